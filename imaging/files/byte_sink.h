#pragma once

#include <cstddef>

// Where a writer puts the bytes it produces, a piece at a time: a file, or
// memory. False from either call means the bytes were not all taken (a full
// disk, say); the writer stops there.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const void* data, size_t size) = 0;
  // Hands on whatever the sink holds back.
  virtual bool Flush() = 0;
};
