#pragma once

#include <cstdint>

// Pixel format codes; bytes are listed in memory order.
enum PixelFormat : int32_t {
  PF_I8 = 1,        // intensity
  PF_A8 = 2,        // alpha
  PF_BGR888 = 3,    // B, G, R
  PF_RGB888 = 4,    // R, G, B
  PF_BGRA8888 = 5,  // B, G, R, A
  PF_RGBA8888 = 6,  // R, G, B, A
};

constexpr PixelFormat PF_STDFORMAT = PF_RGBA8888;

// Bytes per pixel of a format; 0 for a code that names no format.
constexpr int BytesPerPixel(PixelFormat format) {
  switch (format) {
    case PF_I8:
    case PF_A8:
      return 1;
    case PF_BGR888:
    case PF_RGB888:
      return 3;
    case PF_BGRA8888:
    case PF_RGBA8888:
      return 4;
  }
  return 0;
}
