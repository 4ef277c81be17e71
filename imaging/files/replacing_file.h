#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/files/byte_sink.h"
#include "platform/platform.h"

// A file written under a temporary name in its own folder and put in place
// in one step once it is complete, so that the name holds either the
// earlier file or the whole new one, never a part of it.
//
// The temporary name is the file's name plus ".tmp". Its extension is
// therefore never one the run selects, so a leftover (after the process was
// killed mid-write, say) is never taken in as a picture; the next write
// removes it and starts afresh.
class ReplacingFile final : public ByteSink {
 public:
  // Creates the temporary file, with the permissions a plain create gives
  // (0666 less the umask). Null when it cannot be created.
  static std::unique_ptr<ReplacingFile> Create(const std::string& name);

  static std::string TemporaryName(const std::string& name) { return name + ".tmp"; }

  // Removes the temporary file unless Commit put it in place.
  ~ReplacingFile() override;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Buffered writes. False once any write has failed; a failure sticks, so
  // later calls fail too.
  bool Write(const void* data, size_t size) override;
  bool Flush() override;

  // Writes straight to the file at an absolute offset, past the buffer:
  // for a file made in parts, each put at its place by the thread that
  // made it (several at once). False when the write failed; nothing
  // sticks here, the caller keeps count. Not to be mixed with Write.
  bool WriteAt(uint64_t offset, const void* data, size_t size) const;

  enum class CommitResult { kDone, kWriteFailed, kRenameFailed };
  // Flushes and closes the temporary file, checking both, then renames it
  // over the name. Anything but kDone leaves the name as it was.
  CommitResult Commit();

  // Only Create makes these; the tag keeps the constructor to it.
  struct CreatedTag {};
  ReplacingFile(platform::File file, std::string name, CreatedTag);

 private:
  static constexpr size_t kBufferBytes = 64 * 1024;
  platform::File file_;
  std::string name_;
  std::string temporary_name_;
  std::vector<uint8_t> buffer_;
  size_t buffered_ = 0;
  bool failed_ = false;
  bool committed_ = false;
};
