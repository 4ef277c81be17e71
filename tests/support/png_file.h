#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/test_support.h"

namespace testing_support {

struct DecodedPng {
  uint32_t width = 0, height = 0;
  Bytes pixels;  // rows one after another, `channels` bytes a pixel
};

// The pixels of a PNG file as libpng's own simplified reader gives them,
// apart from the decoder under test (OpenPng), 8 bits a channel:
// 1 channel grey, 3 RGB, 4 RGBA. Adds a test failure and returns no pixels
// when libpng refuses the file.
DecodedPng ReadPngPixels(const Bytes& file, int channels);

}  // namespace testing_support
