#pragma once

// A picture that loads but makes any strip holding it too wide to write.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/bytes.h"

namespace testing_support {

// The header alone of tests/fixtures/tga_bmp/bmp24_v3.bmp (under
// `fixtures`), declaring 1,000,001 x 1 pixels of 24 bits and holding no
// rows: it loads, and no strip that holds it can be written.
inline Bytes TooWideBmp(const std::filesystem::path& fixtures) {
  std::ifstream in(fixtures / "tga_bmp/bmp24_v3.bmp", std::ios::binary);
  Bytes file(std::istreambuf_iterator<char>(in), {});
  file.resize(54);
  const uint32_t width = 1000001, height = 1;
  for (int i = 0; i < 4; ++i) {  // little-endian fields
    file[18 + i] = static_cast<uint8_t>(width >> (8 * i));
    file[22 + i] = static_cast<uint8_t>(height >> (8 * i));
  }
  return file;
}

}  // namespace testing_support
