#pragma once

// BMP and TGA files made field by field, for headers and damage no encoder
// writes: each case sets only the fields it is about.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/bytes.h"

namespace testing_support {

inline void Put16(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
inline void Put32(Bytes& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}

// A BMP file built field by field; each case sets only the fields it is
// about. The info header is padded with zeros to `size` bytes.
struct Bmp {
  const char* signature = "BM";
  uint32_t size = 40;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t cols = 0;
  std::vector<uint32_t> masks = {};  // from byte 54: inside a longer header, after a 40-byte one
  Bytes palette = {};
  size_t gap = 0;  // filler bytes between the palette and the rows
  Bytes rows = {};
  std::optional<uint32_t> hoffset = {};  // where the rows really start when not set

  Bytes Build() const {
    Bytes info;
    Put32(info, size);
    Put32(info, static_cast<uint32_t>(width));
    Put32(info, static_cast<uint32_t>(height));
    Put16(info, 1);
    Put16(info, bits);
    Put32(info, compression);
    Put32(info, static_cast<uint32_t>(rows.size()));
    Put32(info, 2835);
    Put32(info, 2835);
    Put32(info, cols);
    Put32(info, 0);
    for (uint32_t mask : masks) Put32(info, mask);
    if (info.size() < size) info.resize(size, 0);
    info.insert(info.end(), palette.begin(), palette.end());
    info.insert(info.end(), gap, 0xEE);
    const auto rows_start = static_cast<uint32_t>(14 + info.size());
    info.insert(info.end(), rows.begin(), rows.end());

    Bytes file = {uint8_t(signature[0]), uint8_t(signature[1])};
    Put32(file, static_cast<uint32_t>(14 + info.size()));
    Put32(file, 0);
    Put32(file, hoffset.value_or(rows_start));
    file.insert(file.end(), info.begin(), info.end());
    return file;
  }
};

// A TGA file built field by field; each case sets only the fields it is about.
struct Tga {
  uint8_t idlen = 0;
  uint8_t colourmaptype = 0;
  uint8_t imgtype = 2;
  uint16_t width = 1;
  uint16_t height = 1;
  uint8_t psize = 24;
  uint8_t attbits = 0;
  Bytes data = {};  // after the header: the id field, then the pixels

  Bytes Build() const {
    Bytes file = {idlen, colourmaptype, imgtype, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                  static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                  static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
                  psize, attbits};
    file.insert(file.end(), data.begin(), data.end());
    return file;
  }
};

}  // namespace testing_support
