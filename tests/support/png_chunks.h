#pragma once

// Finding and making the chunks of a PNG file. Header-only, shared with
// the whole-decode model (tests/model).

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/bytes.h"

namespace testing_support {

// The offset of the length field of the first chunk of this type, walking
// the chunks from the signature on; 0 when there is none.
inline size_t FindChunk(const Bytes& png, const char* type) {
  for (size_t at = 8; at + 8 <= png.size();) {
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
    const uint64_t next = at + 12 + uint64_t{BigEndian32(&png[at])};
    if (next > png.size()) break;
    at = static_cast<size_t>(next);
  }
  return 0;
}

// A chunk of this type holding `data`, with its length and CRC.
inline Bytes Chunk(const std::string& type, const Bytes& data) {
  Bytes chunk;
  const auto put32 = [&chunk](uint32_t value) {
    for (int shift : {24, 16, 8, 0}) chunk.push_back(uint8_t(value >> shift));
  };
  put32(uint32_t(data.size()));
  for (char c : type) chunk.push_back(uint8_t(c));
  chunk.insert(chunk.end(), data.begin(), data.end());
  put32(uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4))));
  return chunk;
}

}  // namespace testing_support
