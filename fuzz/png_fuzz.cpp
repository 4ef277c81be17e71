// One file offered to the PNG decoder alone: its opening step, then its rows.

#include "fuzz/fuzz_support.h"
#include "imaging/decoders/png_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzOpening(OpenPng, data, size);
}
