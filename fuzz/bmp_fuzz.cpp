// One file offered to the BMP decoder's opening step alone, and the rows
// of a picture it takes read in bands as the strip reads them.

#include "fuzz/fuzz_support.h"
#include "imaging/decoders/bmp_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzOpening(OpenBmp, data, size);
}
