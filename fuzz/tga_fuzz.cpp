// One file offered to the TGA decoder alone.

#include "fuzz/fuzz_support.h"
#include "imaging/decoders/tga_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzDecoder(DecodeTga, data, size);
}
