#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

// A readable, seekable byte stream: what the decoders read.
//
// Past the end of the data nothing is invented: Read and ReadUpTo say how
// much they got and leave the rest of the buffer as it was.
// Only an input error (not the end of the data) raises TStreamReadException.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads up to n bytes; returns how many were read, 0 at the end.
  virtual size_t Read(void* buf, size_t n) = 0;
  virtual uint64_t Pos() const = 0;
  virtual void Seek(uint64_t pos) = 0;
  // Frees what the stream buffers, for a stream not read for a while; the
  // next Read goes on from where it stands.
  virtual void Rest() {}

  // Reads until n bytes were read or the end is reached; returns how many
  // were read. The rest of buf keeps what it held.
  size_t ReadUpTo(void* buf, size_t n);
};

// A regular file opened read-only, read through a buffer of its own.
//
// It reads the file as it was when opened, so that a picture whose rows are
// decoded later in the run is the picture that was opened: bytes added since
// are not read, and bytes gone since (the file cut short under us) raise
// TStreamReadException instead of reading as a file that ends early.
class FileReadStream final : public ByteStream {
 public:
  // Null when the name is not a regular file that can be opened for reading
  // (missing, a folder, a pipe or device, access denied).
  static std::unique_ptr<FileReadStream> Open(const std::string& name);

  // Only Open makes streams; the tag keeps the constructor to it.
  struct OpenedTag {};
  FileReadStream(platform::File file, uint64_t size, OpenedTag);
  FileReadStream(const FileReadStream&) = delete;
  FileReadStream& operator=(const FileReadStream&) = delete;

  size_t Read(void* buf, size_t n) override;
  uint64_t Pos() const override { return file_pos_ - (buffer_end_ - buffer_pos_); }
  void Seek(uint64_t pos) override;
  void Rest() override;

 private:
  size_t ReadFromFile(void* buf, size_t n);

  static constexpr size_t kBufferBytes = 64 * 1024;
  platform::File file_;
  uint64_t size_;  // the file's size when it was opened
  uint64_t file_pos_ = 0;  // offset of the file, just past buffer_end_
  std::vector<uint8_t> buffer_;  // empty while resting
  size_t buffer_pos_ = 0;
  size_t buffer_end_ = 0;
};

// Bytes already in memory; tests and fuzz targets feed decoders through it.
class MemoryReadStream final : public ByteStream {
 public:
  MemoryReadStream(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}

  size_t Read(void* buf, size_t n) override;
  uint64_t Pos() const override { return pos_; }
  void Seek(uint64_t pos) override { pos_ = pos; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t pos_ = 0;
};
