/*
 * Tracks, for each chunk that column pictures write into, the XOR of its CRC parts and how many
 * column rows have yet to bring theirs. The constructor counts those rows; AddRow adds a row's
 * parts before its span is written and fills in the CRCs then complete; RowWritten, after the
 * span, counts the row off and returns as patches the CRCs it completed that are still unwritten.
 */
#include "imaging/writer/column_chunks.h"

#include <algorithm>

#include "imaging/writer/big_endian.h"

namespace strip_png {

namespace {

// The chunks that the pixels of row y of `area` fall in.
template <typename Each>
void ChunksOfRow(const Layout& layout, const ColumnArea& area, int64_t y, Each&& each) {
  // A pixel is 4 bytes, so a row 10 pixels wide spans raw bytes first to first + 39; their stream
  // offsets divided by the chunk size give its first and last chunk.
  const uint64_t first = layout.RawOfPixel(y, area.x);
  const uint64_t last = first + 4 * static_cast<uint64_t>(area.width) - 1;
  const uint64_t from = layout.StreamOfRaw(first) / Layout::kChunkBytes;
  const uint64_t to = layout.StreamOfRaw(last) / Layout::kChunkBytes;
  for (uint64_t c = from; c <= to; ++c) each(c);
}

}  // namespace

ColumnChunks::ColumnChunks(const Layout& layout, const ColumnAreas& areas) : layout_(layout) {
  uint64_t chunks = 0;
  for (const ColumnArea& area : areas.areas())
    ChunksOfRow(layout, area, area.height - 1, [&](uint64_t c) { chunks = std::max(chunks, c + 1); });
  shared_.assign(chunks, false);
  // make_unique value-initialises both arrays, so every part and count starts at zero.
  crc_ = std::make_unique<std::atomic<uint32_t>[]>(chunks);
  rows_left_ = std::make_unique<std::atomic<uint16_t>[]>(chunks);
  for (const ColumnArea& area : areas.areas()) {
    for (int64_t y = 0; y < area.height; ++y) {
      ChunksOfRow(layout, area, y, [&](uint64_t c) {
        shared_[c] = true;
        rows_left_[c].fetch_add(1, std::memory_order_relaxed);
      });
    }
  }
}

void ColumnChunks::AddBandPart(uint64_t chunk, uint32_t crc) {
  crc_[chunk].fetch_xor(crc, std::memory_order_relaxed);
}

uint32_t ColumnChunks::Completed(uint64_t chunk, uint32_t band_crc) const {
  return band_crc ^ crc_[chunk].load(std::memory_order_acquire);
}

void ColumnChunks::AddRow(ColumnRow& row, FramedPiece& bytes) {
  for (const ColumnRow::Part& part : row.parts) crc_[part.chunk].fetch_xor(part.crc, std::memory_order_acq_rel);
  for (ColumnRow::Slot& slot : row.slots) {
    // Only this row's part was missing, and it is in now.
    if (rows_left_[slot.chunk].load(std::memory_order_acquire) != 1) continue;
    PutBigEndian32(bytes.Made(slot.made_at), crc_[slot.chunk].load(std::memory_order_acquire));
    slot.filled = true;
  }
  adler_a_.fetch_add(row.adler.a, std::memory_order_relaxed);
  adler_b_.fetch_add(row.adler.b, std::memory_order_relaxed);
}

void ColumnChunks::RowWritten(const ColumnRow& row, std::vector<CrcPatch>& patches) {
  const uint64_t tail = layout_.FileCut(layout_.raw_bytes());
  for (const ColumnRow::Part& part : row.parts) {
    if (rows_left_[part.chunk].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
    // This row brought the last part.
    const bool filled = std::any_of(row.slots.begin(), row.slots.end(), [&](const ColumnRow::Slot& slot) {
      return slot.chunk == part.chunk && slot.filled;
    });
    const uint64_t offset = layout_.CrcOffset(part.chunk);
    // A slot filled while framing already holds the CRC in the written span.
    if (filled || offset >= tail) continue;  // the tail completes its own
    CrcPatch patch{offset, {}};
    PutBigEndian32(patch.bytes, crc_[part.chunk].load(std::memory_order_acquire));
    patches.push_back(patch);
  }
}

AdlerPart ColumnChunks::adler() const {
  // Each row adds parts below kAdlerBase, so the 64-bit sums are reduced only here.
  return {static_cast<uint32_t>(adler_a_.load() % kAdlerBase), static_cast<uint32_t>(adler_b_.load() % kAdlerBase)};
}

}  // namespace strip_png
