#pragma once

#include <cstdint>

namespace strip_png {

// PNG's lengths, sizes and CRCs are written most significant byte first.
inline void PutBigEndian32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

}  // namespace strip_png
