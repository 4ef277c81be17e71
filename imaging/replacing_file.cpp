#include "imaging/replacing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::unique_ptr<ReplacingFile> ReplacingFile::Create(const std::string& name) {
  const std::string temporary = TemporaryName(name);
  // A leftover of an interrupted write goes first, so the new file gets
  // fresh permissions; O_EXCL then refuses anything that could not be
  // removed (a folder of that name) instead of writing into it.
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<ReplacingFile>(fd, name, CreatedTag{});
}

ReplacingFile::ReplacingFile(int fd, std::string name, CreatedTag)
    : fd_(fd), name_(std::move(name)), temporary_name_(TemporaryName(name_)),
      buffer_(kBufferBytes) {}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_name_.c_str());
}

bool ReplacingFile::WriteToFile(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;  // disk full, file size limit, I/O error
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool ReplacingFile::Write(const void* data, size_t size) {
  if (failed_) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (buffered_ + size > kBufferBytes) {
    if (!Flush()) return false;
    // Pieces as large as the buffer go straight to the file: no second copy.
    if (size >= kBufferBytes) {
      failed_ = !WriteToFile(bytes, size);
      return !failed_;
    }
  }
  std::memcpy(buffer_.data() + buffered_, bytes, size);
  buffered_ += size;
  return true;
}

bool ReplacingFile::Flush() {
  if (failed_) return false;
  failed_ = !WriteToFile(buffer_.data(), buffered_);
  buffered_ = 0;
  return !failed_;
}

ReplacingFile::CommitResult ReplacingFile::Commit() {
  const bool flushed = Flush();
  // close can report a write that failed late (on network file systems, say).
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!flushed || !closed) return CommitResult::kWriteFailed;
  if (std::rename(temporary_name_.c_str(), name_.c_str()) != 0) return CommitResult::kRenameFailed;
  committed_ = true;
  return CommitResult::kDone;
}
