#pragma once

#include <cstddef>

// Where the tests' libpng writer (png_writer.h) puts the bytes it produces,
// a piece at a time: a file (buffered_file_sink.h), or memory. False from
// either call means the bytes were not all taken (a full disk, say); the
// writer stops there. The program itself writes its strip in parts at their
// offsets (ReplacingFile::WriteAt) and has no use for it.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const void* data, size_t size) = 0;
  // Hands on whatever the sink holds back.
  virtual bool Flush() = 0;
};
