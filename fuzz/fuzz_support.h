#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decoders/decoder_chain.h"
#include "imaging/decoders/picture_source.h"
#include "imaging/files/byte_stream.h"
#include "imaging/pixels/pixmap.h"

// Fuzzed headers may declare any size. A small pixel budget keeps every
// allocation far below libFuzzer's memory limit, and keeps the sanitizer's
// cost of making and poisoning huge blocks from throttling the search.
inline constexpr uint64_t kFuzzPixelBudget = uint64_t{1} << 20;

// The differential target's folders hold pictures a few hundred pixels on a
// side; damage may make them declare more, up to this budget. Two bands of
// any strip that can be written fit in it, so "not enough memory" is never
// an outcome.
inline constexpr uint64_t kFolderFuzzPixelBudget = uint64_t{16} << 20;

// Reads a picture's rows as the strip reads them: a few at a time, in bands
// of uneven heights in turn, into a band wider than the picture whose last
// row ends where its memory does, so that a row written too long shows
// under AddressSanitizer. False once a band fails.
inline bool ReadEveryBand(PictureSource& picture) {
  // No rows, nothing to read; and such a picture may be of any width.
  if (picture.height() == 0) return true;
  const size_t row_bytes = 4 * static_cast<size_t>(picture.width()) + 4;
  constexpr int32_t kBandRows[] = {1, 3, 16};
  std::vector<uint8_t> band(row_bytes * 16);
  // A picture 0 pixels wide may declare billions of rows: a bounded number
  // of bands shows all there is to see.
  for (int count = 0; count < 100000 && picture.rows_done() < picture.height(); ++count)
    if (!picture.ReadRows(band.data() + 4, row_bytes, kBandRows[count % 3])) return false;
  volatile uint8_t sink = band[row_bytes - 1];
  (void)sink;
  return true;
}

// Feeds one input to a decoder's opening step as the decoder chain does,
// then reads every row of what it accepted.
inline int FuzzOpening(OpenPictureFn open, const uint8_t* data, size_t size) {
  auto stream = std::make_unique<MemoryReadStream>(data, size);
  auto [picture, reports, refusal] = open(*stream, kFuzzPixelBudget);
  if (!picture) return 0;
  picture->TakeOver(std::move(reports), picture->streams_from_file() ? std::move(stream) : nullptr);
  ReadEveryBand(*picture);
  return 0;
}
