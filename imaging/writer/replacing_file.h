#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/files/byte_sink.h"
#include "platform/platform.h"

// A file written where no other run can reach it and put in place of its
// name in one step once it is complete, so that the name holds either the
// earlier file or the whole new one, never a part of it, whatever other
// runs do meanwhile and however this one ends (platform::PendingFile).
//
// Where it needs a name before it is in place, the name is the file's name
// followed by ".", 16 lower-case hexadecimal digits drawn at random, and
// ".tmp". Its extension is therefore never one the run selects, so such a
// file is never taken in as a picture. One that no live run holds is a
// leftover (of a run killed where no anonymous file could be had, or of
// an earlier version, which wrote the file's name followed by ".tmp"), and
// Create removes it.
class ReplacingFile final : public ByteSink {
 public:
  // Removes the leftovers of the name, then creates the new file, with the
  // permissions a plain create gives (0666 less the umask). Null when it
  // cannot be created.
  static std::unique_ptr<ReplacingFile> Create(const std::string& name);

  // A new temporary name for `name`, different at each call.
  static std::string TemporaryName(const std::string& name);
  // Whether `entry`, a bare name in the folder of `name`, is one of the
  // names a leftover of `name` can have.
  static bool IsTemporaryNameOf(const std::string& name, const std::string& entry);

  // Removes the new file unless Commit put it in place.
  ~ReplacingFile() override = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Buffered writes. False once any write has failed; a failure sticks, so
  // later calls fail too.
  bool Write(const void* data, size_t size) override;
  bool Flush() override;

  // Writes the runs one after another straight to the file from an
  // absolute offset, past the buffer: for a file made in parts, each put at
  // its place by the thread that made it (several at once). False when the
  // write failed; nothing sticks here, the caller keeps count. Not to be
  // mixed with Write.
  bool WriteAt(uint64_t offset, const platform::PendingFile::Run* runs, size_t count) const;

  // Sets aside `bytes` on the disk for the file (it may not be written
  // past them). False only when the disk or the file size limit cannot
  // hold them; where the file system sets nothing aside, true.
  bool Reserve(uint64_t bytes);

  enum class CommitResult { kDone, kWriteFailed, kRenameFailed };
  // Flushes and finishes the file, checking both, then puts it in place of
  // the name. Anything but kDone leaves the name as it was.
  CommitResult Commit();

  // Only Create makes these; the tag keeps the constructor to it.
  struct CreatedTag {};
  ReplacingFile(std::unique_ptr<platform::PendingFile> file, CreatedTag);

 private:
  static constexpr size_t kBufferBytes = 64 * 1024;
  std::unique_ptr<platform::PendingFile> file_;
  std::vector<uint8_t> buffer_;
  size_t buffered_ = 0;
  bool failed_ = false;
};
