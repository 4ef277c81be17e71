#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
//
// Its bytes go in by positioned writes only (WriteAt), each part at its
// offset, so that threads may write different parts at once.
class ReplacingFile final {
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
  ~ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Writes the runs one after another from an absolute offset, gathered
  // in one write where the system can: for a file made in parts, each put
  // at its place by the thread that made it (several at once). False when
  // the write failed; nothing sticks here, the caller keeps count.
  bool WriteAt(uint64_t offset, const platform::PendingFile::Run* runs, size_t count) const;

  // Sets aside `bytes` on the disk for the file (it may not be written
  // past them). False only when the disk or the file size limit cannot
  // hold them; where the file system sets nothing aside, true.
  bool Reserve(uint64_t bytes);

  enum class CommitResult { kDone, kWriteFailed, kRenameFailed };
  // Finishes the file, checking it (closing reports a write that failed
  // late, on network file systems say), then puts it in place of the name.
  // Every write must have succeeded before: a failed one is the caller's to
  // report, and not committing removes the file. Anything but kDone leaves
  // the name as it was.
  CommitResult Commit();

  // Only Create makes these; the tag keeps the constructor to it.
  struct CreatedTag {};
  ReplacingFile(std::unique_ptr<platform::PendingFile> file, CreatedTag);

 private:
  std::unique_ptr<platform::PendingFile> file_;
};
