/*
 * Collects small writes in a 64 KiB buffer and passes them to the ReplacingFile as runs placed at
 * the running end offset, so the file grows from its start in order; Commit flushes what is left
 * before putting the file in place of its name. A failed write sets a flag that Write and Flush
 * check first, so after one failure every later call fails, Commit included.
 */
#include "tests/support/buffered_file_sink.h"

#include <cstring>
#include <utility>

namespace testing_support {

std::unique_ptr<BufferedFileSink> BufferedFileSink::Create(const std::string& name) {
  std::unique_ptr<ReplacingFile> file = ReplacingFile::Create(name);
  if (!file) return nullptr;
  return std::make_unique<BufferedFileSink>(std::move(file));
}

BufferedFileSink::BufferedFileSink(std::unique_ptr<ReplacingFile> file)
    : file_(std::move(file)), buffer_(kBufferBytes) {}

bool BufferedFileSink::Write(const void* data, size_t size) {
  if (failed_) return false;
  // A piece that would overflow the buffer first empties it, so the bytes keep their order in the
  // file.
  if (buffered_ + size > kBufferBytes) {
    if (!Flush()) return false;
    // Pieces as large as the buffer go straight to the file: no second copy.
    if (size >= kBufferBytes) return Append(data, size);
  }
  std::memcpy(buffer_.data() + buffered_, data, size);
  buffered_ += size;
  return true;
}

bool BufferedFileSink::Flush() {
  if (failed_) return false;
  const size_t size = buffered_;
  // Cleared before the append, so a failed flush does not leave the same bytes queued for a second
  // write.
  buffered_ = 0;
  return Append(buffer_.data(), size);
}

bool BufferedFileSink::Append(const void* data, size_t size) {
  const platform::PendingFile::Run run{data, size};
  failed_ = !file_->WriteAt(written_, &run, 1);
  written_ += size;
  return !failed_;
}

ReplacingFile::CommitResult BufferedFileSink::Commit() {
  if (!Flush()) return ReplacingFile::CommitResult::kWriteFailed;
  return file_->Commit();
}

}  // namespace testing_support
