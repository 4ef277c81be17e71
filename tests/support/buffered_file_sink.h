#pragma once

// A file written from its start, a piece at a time, through a buffer, then
// put in place of its name: what the tests' libpng writer
// (tests/support/png_writer.h) writes a picture into, in the tests and the
// benchmarks. The strip itself is written in parts at their offsets
// (ReplacingFile::WriteAt) and needs no buffer. Gtest-free: the
// benchmarks use it too.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/writer/replacing_file.h"
#include "tests/support/byte_sink.h"

namespace testing_support {

class BufferedFileSink final : public ByteSink {
 public:
  // The new file of `name` (ReplacingFile::Create); null when it cannot be
  // created.
  static std::unique_ptr<BufferedFileSink> Create(const std::string& name);
  explicit BufferedFileSink(std::unique_ptr<ReplacingFile> file);

  // False once any write has failed; a failure sticks, so later calls fail
  // too.
  bool Write(const void* data, size_t size) override;
  bool Flush() override;

  // Flushes, then commits the file: kWriteFailed when any write failed, now
  // or before. Anything but kDone leaves the name as it was, and the new
  // file goes with the sink.
  ReplacingFile::CommitResult Commit();

 private:
  static constexpr size_t kBufferBytes = 64 * 1024;

  // Writes at the end of what was written so far.
  bool Append(const void* data, size_t size);

  std::unique_ptr<ReplacingFile> file_;
  std::vector<uint8_t> buffer_;
  size_t buffered_ = 0;
  uint64_t written_ = 0;  // bytes in the file, the buffer's not counted
  bool failed_ = false;
};

}  // namespace testing_support
