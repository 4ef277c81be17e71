#pragma once

// Finding the chunks of a PNG file. Header-only, shared with the
// whole-decode model (tests/model).

#include <cstdint>
#include <cstring>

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

}  // namespace testing_support
