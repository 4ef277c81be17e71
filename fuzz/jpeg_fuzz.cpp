// One file offered to the JPEG decoder alone: its opening step, then its rows.

#include "fuzz/fuzz_support.h"
#include "imaging/decoders/jpeg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzOpening(OpenJpeg, data, size);
}
