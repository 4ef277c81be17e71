/*
 * Turns a band of stored rows into RGBA rows, taking the bytes either from rows held in memory or
 * from one seek and read of the file. StoredBand finds where the band starts and how many of its
 * bytes exist. DecodeRows maps picture rows to stored rows, reversing them for bottom-up layouts,
 * converts the whole pixels each row holds and fills the rest of the row with the missing pixel.
 */
#include "imaging/decoders/stored_rows.h"

#include <algorithm>
#include <cstring>

#include "imaging/rules/runtime_error.h"

StoredRowSource::StoredRowSource(int32_t width, int32_t height, const StoredRowLayout& layout,
                                 const StoredPixels& pixels)
    : PictureSource(width, height),
      layout_(layout),
      pixels_(pixels),
      missing_{0, 0, 0, static_cast<uint8_t>(pixels.has_alpha ? 0 : 255)} {}

StoredRowSource::StoredRowSource(int32_t width, int32_t height, const StoredRowLayout& layout,
                                 const StoredPixels& pixels, HeldRows held)
    : StoredRowSource(width, height, layout, pixels) {
  held_ = std::move(held);
}

bool StoredRowSource::StoredBand(int64_t lo, int32_t count, const uint8_t*& stored,
                                 uint64_t& got) {
  const uint64_t from = layout_.start + static_cast<uint64_t>(lo) * layout_.row_bytes;
  const uint64_t band_bytes = layout_.row_bytes * static_cast<uint64_t>(count);
  if (held_) {
    // Held rows need no copy: `got` counts only bytes below `filled`, and is 0 when the band
    // starts at or past them.
    got = held_->filled > from ? std::min(held_->filled - from, band_bytes) : 0;
    stored = got > 0 ? held_->bytes.get() + from : nullptr;
    return true;
  }
  // The band buffer only grows, so later bands of the same size reuse it.
  if (band_.size() < band_bytes) band_.resize(band_bytes);
  try {
    file().Seek(from);
    got = file().ReadUpTo(band_.data(), band_bytes);
  } catch (const TStreamException&) {
    return false;  // an input error: the file cannot be read
  }
  stored = band_.data();
  return true;
}

bool StoredRowSource::DecodeRows(uint8_t* out, size_t pitch, int32_t count) {
  // Picture rows first..first+count-1 are stored rows lo..lo+count-1, in
  // one piece (backwards when the bottom row comes first).
  const int64_t first = rows_done();
  // Bottom-up example: height 10, rows_done 0, count 4 gives lo 6, so stored rows 6..9 are read
  // and stored row 9 is picture row 0.
  const int64_t lo = layout_.top_down ? first : int64_t{height()} - first - count;
  const uint8_t* stored = nullptr;
  uint64_t got = 0;
  if (!StoredBand(lo, count, stored, got)) return false;

  for (int32_t i = 0; i < count; ++i) {
    const int64_t stored_index = layout_.top_down ? i : count - 1 - i;
    const uint64_t offset = static_cast<uint64_t>(stored_index) * layout_.row_bytes;
    // With row_bytes 9 at 24 bits and 7 bytes left for this row, present is 7 and 56 / 24 gives 2
    // whole pixels.
    const uint64_t present = got > offset ? std::min<uint64_t>(got - offset, layout_.row_bytes) : 0;
    // Only pixels that arrived whole.
    const size_t pixels =
        std::min<uint64_t>(static_cast<uint64_t>(width()), present * 8 / layout_.bits_per_pixel);
    uint8_t* row = out + i * pitch;
    if (pixels > 0) pixels_.convert(stored + offset, row, pixels, pixels_.palette);
    for (size_t x = pixels; x < static_cast<size_t>(width()); ++x)
      std::memcpy(row + 4 * x, missing_, 4);
  }
  return true;
}
