// One file offered to the BMP decoder alone.

#include "fuzz/fuzz_support.h"
#include "imaging/decoders/bmp_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzDecoder(DecodeBmp, data, size);
}
