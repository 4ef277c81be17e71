#pragma once

// Bytes of files the tests build and take apart. Header-only, so that the
// whole-decode model (tests/model) shares it without the test binary's
// other support code.

#include <cstdint>
#include <vector>

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// The 32-bit big-endian value at p (PNG lengths, sizes and checksums).
inline uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace testing_support
