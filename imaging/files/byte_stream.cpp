/*
 * Reads bytes either from memory or through a buffer over one file, limited to the size the file
 * had when it was opened. FileReadStream keeps file_pos_ as the file offset just past the buffered
 * bytes, so Pos subtracts what is still unread in the buffer, and a Seek inside the buffered span
 * only moves buffer_pos_.
 */
#include "imaging/files/byte_stream.h"

#include <algorithm>
#include <cstring>

#include "imaging/rules/runtime_error.h"

size_t ByteStream::ReadUpTo(void* buf, size_t n) {
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    const size_t got = Read(out + done, n - done);
    // A 0 from Read means the data ended, so the loop stops there.
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::unique_ptr<FileReadStream> FileReadStream::Open(const std::string& name) {
  platform::File file = platform::File::OpenForReading(name);
  if (!file.IsOpen()) return nullptr;
  const std::optional<uint64_t> size = file.Size();
  if (!size) return nullptr;
  return std::make_unique<FileReadStream>(std::move(file), *size, OpenedTag{});
}

FileReadStream::FileReadStream(platform::File file, uint64_t size, OpenedTag)
    : file_(std::move(file)), size_(size) {}

size_t FileReadStream::ReadFromFile(void* buf, size_t n) {
  // Bytes appended since opening lie past size_ and are never read.
  const uint64_t left = file_pos_ < size_ ? size_ - file_pos_ : 0;
  if (left == 0) return 0;
  const std::optional<size_t> got = file_.Read(buf, static_cast<size_t>(std::min<uint64_t>(n, left)));
  // Nothing read before the stored size means the file shrank, which raises an error instead of
  // looking like an early end.
  if (!got || *got == 0) throw TStreamReadException();
  file_pos_ += *got;
  return *got;
}

size_t FileReadStream::Read(void* buf, size_t n) {
  if (n == 0) return 0;
  if (buffer_pos_ == buffer_end_) {
    // Large reads go straight into the caller's memory: no second copy.
    buffer_pos_ = buffer_end_ = 0;
    if (n >= kBufferBytes) return ReadFromFile(buf, n);
    // The buffer is rebuilt here after Rest freed it.
    buffer_.resize(kBufferBytes);
    buffer_end_ = ReadFromFile(buffer_.data(), kBufferBytes);
    if (buffer_end_ == 0) return 0;
  }
  const size_t count = std::min(n, buffer_end_ - buffer_pos_);
  std::memcpy(buf, buffer_.data() + buffer_pos_, count);
  buffer_pos_ += count;
  return count;
}

void FileReadStream::Seek(uint64_t pos) {
  const uint64_t buffer_start = file_pos_ - buffer_end_;
  // Example: after a full 65536-byte fill from offset 0, a seek to 1000 only sets buffer_pos_ to
  // 1000.
  if (pos >= buffer_start && pos <= file_pos_) {
    buffer_pos_ = static_cast<size_t>(pos - buffer_start);
    return;
  }
  if (!file_.Seek(pos)) throw TStreamReadException();
  file_pos_ = pos;
  buffer_pos_ = buffer_end_ = 0;
}

void FileReadStream::Rest() {
  // The bytes buffered and not yet read are read again from the file; where
  // it cannot be sought back to them, the buffer stays.
  const uint64_t pos = Pos();
  if (pos != file_pos_) {
    if (!file_.Seek(pos)) return;
    file_pos_ = pos;
  }
  buffer_pos_ = buffer_end_ = 0;
  // Swapping with an empty vector releases the buffer's capacity, which clearing alone would keep.
  std::vector<uint8_t>().swap(buffer_);
}

size_t MemoryReadStream::Read(void* buf, size_t n) {
  // Seek accepts any position, so one past the end reads nothing.
  if (pos_ >= size_) return 0;
  const size_t count = std::min<uint64_t>(n, size_ - pos_);
  std::memcpy(buf, data_ + pos_, count);
  pos_ += count;
  return count;
}
