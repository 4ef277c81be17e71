#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decoders/decoder_chain.h"
#include "imaging/decoders/picture_source.h"
#include "imaging/files/byte_stream.h"
#include "imaging/pixels/pixmap.h"

// Fuzzed headers may declare any size. A small budget keeps every
// allocation far below libFuzzer's memory limit, and keeps the sanitizer's
// cost of making and poisoning huge blocks from throttling the search.
inline void PrepareForFuzzing() {
  static const bool ready = [] {
    SetPixmapMemoryBudget(uint64_t{1} << 20);
    return true;
  }();
  (void)ready;
}

// Reads every byte a decoder claims to have produced, so a pixmap whose
// fields and memory disagree shows up under AddressSanitizer. memchr is
// checked by the sanitizer over its whole range without the per-byte cost
// of an instrumented loop.
inline unsigned TouchPixels(const TPixmap& pixmap) {
  const int64_t row_bytes = int64_t{pixmap.width} * BytesPerPixel(pixmap.format);
  if (pixmap.pitch < row_bytes || pixmap.pitch * pixmap.height > pixmap.capacity) __builtin_trap();
  // A picture may be 0 pixels wide and a billion rows high: nothing to read.
  if (row_bytes == 0) return 0;
  unsigned found = 0;
  for (int32_t y = 0; y < pixmap.height; ++y)
    found += std::memchr(pixmap.PixelPtr(0, y), 0xA5, static_cast<size_t>(row_bytes)) != nullptr;
  return found;
}

// Feeds one input to a decoder and reads back whatever it accepted.
inline int FuzzDecoder(std::shared_ptr<TPixmap> (*decode)(ByteStream&), const uint8_t* data,
                       size_t size) {
  PrepareForFuzzing();
  MemoryReadStream stream(data, size);
  if (auto pixmap = decode(stream)) {
    volatile unsigned sink = TouchPixels(*pixmap);
    (void)sink;
  }
  return 0;
}

// Reads every row a picture claims as the strip reads them, a few at a time
// (bands of uneven heights in turn), into rows wider than the picture's.
inline void ReadEveryRow(PictureSource& picture) {
  // No rows, nothing to read; and such a picture may be of any width.
  if (picture.height() == 0) return;
  const size_t row_bytes = 4 * static_cast<size_t>(picture.width()) + 4;
  constexpr int32_t kBandRows[] = {1, 3, 16};
  std::vector<uint8_t> band(row_bytes * 16);
  // A picture 0 pixels wide may declare billions of rows: a bounded number
  // of bands shows all there is to see.
  for (int count = 0; count < 100000 && picture.rows_done() < picture.height(); ++count)
    if (!picture.ReadRows(band.data() + 4, row_bytes, kBandRows[count % 3])) break;
  volatile uint8_t sink = band[row_bytes - 1];
  (void)sink;
}

// Feeds one input to a decoder's opening step as the decoder chain does,
// then reads every row of what it accepted.
inline int FuzzOpening(OpenPictureFn open, const uint8_t* data, size_t size) {
  PrepareForFuzzing();
  auto stream = std::make_unique<MemoryReadStream>(data, size);
  std::string messages;
  Refusal why = Refusal::kNotThisFormat;
  std::unique_ptr<PictureSource> picture = open(*stream, messages, why);
  if (!picture) return 0;
  picture->TakeOver(std::move(messages), picture->streams_from_file() ? std::move(stream) : nullptr);
  ReadEveryRow(*picture);
  return 0;
}
