// A file offered to every decoder in turn, as intake does.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "imaging/byte_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareForFuzzing();
  MemoryReadStream stream(data, size);
  if (auto pixmap = DecodeWithLoaders(stream)) {
    volatile unsigned sink = TouchPixels(*pixmap);
    (void)sink;
  }
  return 0;
}
