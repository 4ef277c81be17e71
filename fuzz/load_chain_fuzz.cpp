// A file offered to every decoder in turn, as intake does, and its rows
// read as the strip reads them: a few at a time, into a band wider than the
// picture.

#include <memory>

#include "fuzz/fuzz_support.h"
#include "imaging/decoders/decoder_chain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OpenedPicture opened = OpenPicture(std::make_unique<MemoryReadStream>(data, size), kFuzzPixelBudget);
  if (opened.picture) ReadEveryBand(*opened.picture);
  return 0;
}
