/*
 * Little-endian reads over any stream, a buffered reader of one regular file, and a reader of
 * bytes in memory. ReadUpTo calls Read until it has n bytes or Read gives 0, and the fixed-width
 * readers rest on it. FileReadStream keeps file_pos_ as the descriptor's offset, just past the
 * buffered bytes, so Seek can stay inside the buffer.
 */
#include "imaging/byte_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imaging/runtime_error.h"

size_t ByteStream::ReadUpTo(void* buf, size_t n) {
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    const size_t got = Read(out + done, n - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

uint8_t ByteStream::ReadByte() {
  uint8_t value = 0;
  ReadUpTo(&value, 1);
  return value;
}

uint16_t ByteStream::ReadShort() {
  // Bytes past the end stay 0: bytes 0x34 then nothing give 0x0034.
  uint8_t bytes[2] = {0, 0};
  ReadUpTo(bytes, 2);
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t ByteStream::ReadInt() {
  uint8_t bytes[4] = {0, 0, 0, 0};
  ReadUpTo(bytes, 4);
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

std::unique_ptr<FileReadStream> FileReadStream::Open(const std::string& name) {
  // O_NONBLOCK keeps a pipe with no writer from hanging the open; such
  // entries are refused below anyway.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<FileReadStream>(fd, OpenedTag{});
}

FileReadStream::FileReadStream(int fd, OpenedTag) : fd_(fd), buffer_(kBufferBytes) {}

FileReadStream::~FileReadStream() { ::close(fd_); }

size_t FileReadStream::ReadFromFile(void* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) {
      file_pos_ += static_cast<uint64_t>(got);
      return static_cast<size_t>(got);
    }
    // A read cut short by a signal is retried; any other failure throws.
    if (errno != EINTR) throw TStreamReadException();
  }
}

size_t FileReadStream::Read(void* buf, size_t n) {
  if (n == 0) return 0;
  if (buffer_pos_ == buffer_end_) {
    // Large reads go straight into the caller's memory: no second copy.
    buffer_pos_ = buffer_end_ = 0;
    // The buffer is empty here, so a request of at least kBufferBytes loses no buffered bytes by
    // bypassing it.
    if (n >= kBufferBytes) return ReadFromFile(buf, n);
    buffer_end_ = ReadFromFile(buffer_.data(), kBufferBytes);
    if (buffer_end_ == 0) return 0;
  }
  const size_t count = std::min(n, buffer_end_ - buffer_pos_);
  std::memcpy(buf, buffer_.data() + buffer_pos_, count);
  buffer_pos_ += count;
  return count;
}

void FileReadStream::Seek(uint64_t pos) {
  // With file_pos_ 8192 and buffer_end_ 4096 the buffer starts at 4096, and Seek(5000) sets
  // buffer_pos_ to 904 without touching the descriptor.
  const uint64_t buffer_start = file_pos_ - buffer_end_;
  if (pos >= buffer_start && pos <= file_pos_) {
    buffer_pos_ = static_cast<size_t>(pos - buffer_start);
    return;
  }
  // Offsets above INT64_MAX do not fit off_t.
  if (pos > static_cast<uint64_t>(INT64_MAX) ||
      ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0)
    throw TStreamReadException();
  file_pos_ = pos;
  buffer_pos_ = buffer_end_ = 0;
}

size_t MemoryReadStream::Read(void* buf, size_t n) {
  // At or past the end, nothing is copied.
  if (pos_ >= size_) return 0;
  const size_t count = std::min<uint64_t>(n, size_ - pos_);
  std::memcpy(buf, data_ + pos_, count);
  pos_ += count;
  return count;
}
