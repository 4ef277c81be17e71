// A file offered to every decoder in turn, as intake does, and its rows
// read as the strip reads them: a few at a time, into a band wider than the
// picture.

#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "imaging/decoders/decoder_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareForFuzzing();
  OpenedPicture opened = OpenPicture(std::make_unique<MemoryReadStream>(data, size));
  if (!opened.picture) return 0;
  PictureSource& picture = *opened.picture;
  // No rows, nothing to read; and such a picture may be of any width.
  if (picture.height() == 0) return 0;
  const size_t row_bytes = 4 * static_cast<size_t>(picture.width()) + 4;
  constexpr int32_t kBandRows = 7;
  std::vector<uint8_t> band(row_bytes * kBandRows);
  // A picture 0 pixels wide may declare billions of rows: a bounded number
  // of bands shows all there is to see.
  for (int band_count = 0; band_count < 100000 && picture.rows_done() < picture.height(); ++band_count)
    if (!picture.ReadRows(band.data() + 4, row_bytes, kBandRows)) break;
  volatile uint8_t sink = band[row_bytes - 1];
  (void)sink;
  return 0;
}
