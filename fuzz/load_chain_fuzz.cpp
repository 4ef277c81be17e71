// A file offered to every decoder in turn, as intake does.

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzDecoder(DecodeWithLoaders, data, size);
}
