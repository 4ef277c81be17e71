#pragma once

#include <cstring>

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
