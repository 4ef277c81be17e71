#pragma once

// A picture whose every pixel says where it belongs.

#include <cstdint>

#include "tests/support/decoded_pixels.h"

namespace testing_support {

// RGBA; pixel (x, y) holds x, y, k, 255 - x. Where a pixel lands shows
// whether it was placed and read right; `k` tells pictures apart, and the
// alpha varies so that a lost or altered alpha shows too.
inline Picture Numbered(int32_t width, int32_t height, uint8_t k = 0) {
  Picture picture{PF_RGBA8888, width, height, {}};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      picture.pixels.insert(picture.pixels.end(),
                            {static_cast<uint8_t>(x), static_cast<uint8_t>(y), k,
                             static_cast<uint8_t>(255 - x)});
  return picture;
}

}  // namespace testing_support
