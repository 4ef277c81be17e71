#pragma once

// A ByteSink that keeps what it is given in memory: the model's strip, the
// pictures the tests take apart, the png_writer fuzz target's files.
// Header-only, like bytes.h, so that the model and the fuzz target share it
// without the test binary's other support code.

#include <cstddef>
#include <cstdint>
#include <limits>

#include "tests/support/byte_sink.h"
#include "tests/support/bytes.h"

namespace testing_support {

class MemorySink final : public ByteSink {
 public:
  MemorySink() = default;
  // Refuses any write that would take `bytes` past `limit` bytes, as a full
  // disk would, and says so in `refused`: how the writer stops is then the
  // thing to watch.
  explicit MemorySink(size_t limit) : limit_(limit) {}

  bool Write(const void* data, size_t size) override {
    if (size > limit_ - bytes.size()) {
      refused = true;
      return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
  }
  bool Flush() override { return true; }

  // What was taken so far. An empty buffer with room reserved may be put
  // here first, so that it does not grow while the writer writes.
  Bytes bytes;
  bool refused = false;

 private:
  size_t limit_ = std::numeric_limits<size_t>::max();
};

}  // namespace testing_support
