#include "imaging/files/replacing_file.h"

#include <cstring>

std::unique_ptr<ReplacingFile> ReplacingFile::Create(const std::string& name) {
  const std::string temporary = TemporaryName(name);
  // A leftover of an interrupted write goes first, so the new file gets
  // fresh permissions; the exclusive create then refuses anything that
  // could not be removed (a folder of that name) instead of writing into it.
  platform::RemoveFile(temporary);
  platform::File file = platform::File::CreateNew(temporary);
  if (!file.IsOpen()) return nullptr;
  return std::make_unique<ReplacingFile>(std::move(file), name, CreatedTag{});
}

ReplacingFile::ReplacingFile(platform::File file, std::string name, CreatedTag)
    : file_(std::move(file)), name_(std::move(name)), temporary_name_(TemporaryName(name_)),
      buffer_(kBufferBytes) {}

ReplacingFile::~ReplacingFile() {
  if (file_.IsOpen()) file_.Close();
  if (!committed_) platform::RemoveFile(temporary_name_);
}

bool ReplacingFile::Write(const void* data, size_t size) {
  if (failed_) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (buffered_ + size > kBufferBytes) {
    if (!Flush()) return false;
    // Pieces as large as the buffer go straight to the file: no second copy.
    if (size >= kBufferBytes) {
      failed_ = !file_.WriteAll(bytes, size);
      return !failed_;
    }
  }
  std::memcpy(buffer_.data() + buffered_, bytes, size);
  buffered_ += size;
  return true;
}

bool ReplacingFile::Flush() {
  if (failed_) return false;
  failed_ = !file_.WriteAll(buffer_.data(), buffered_);
  buffered_ = 0;
  return !failed_;
}

bool ReplacingFile::WriteAt(uint64_t offset, const void* data, size_t size) const {
  return file_.WriteAllAt(offset, data, size);
}

ReplacingFile::CommitResult ReplacingFile::Commit() {
  const bool flushed = Flush();
  // Closing can report a write that failed late (on network file systems, say).
  const bool closed = file_.Close();
  if (!flushed || !closed) return CommitResult::kWriteFailed;
  if (!platform::ReplaceFile(temporary_name_, name_)) return CommitResult::kRenameFailed;
  committed_ = true;
  return CommitResult::kDone;
}
