#pragma once

// The few things the program asks of the operating system, one
// implementation per system (posix.cpp, windows.cpp). Names and paths are
// UTF-8 bytes on every system; the Windows side converts them at its calls.
// Nothing here composes a message for the user: calls say whether they
// worked and the callers decide what to report.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Readies the process before any work: on POSIX a write past the file size
// limit then fails like a full disk instead of ending the process; on
// Windows the standard streams pass bytes through unchanged and no error
// dialog ever waits for a user.
void PrepareProcess();

// The absolute path of the running executable, as the operating system
// knows it (argv[0] may be relative, a link or anything the caller chose).
// Empty when it cannot be found. Call it before any change of working
// directory: where /proc is missing, POSIX falls back on the name the
// program was started by, which may be relative.
std::string ExecutablePath();

// The folder that holds the running executable; empty when unknown.
std::string ExecutableFolder();

// Makes `path` the working directory. False when it cannot be entered.
bool EnterFolder(const std::string& path);

// The absolute path of the working directory; empty if it cannot be read.
std::string CurrentFolder();

// The bare names of every entry of a folder, in the order the system
// enumerates them, unsorted. With skip_dots, exactly "." and ".." are left
// out. Empty when the folder cannot be opened or read to its end.
std::vector<std::string> ListFolder(const std::string& path, bool skip_dots);

// The machine's physical memory in bytes; 0 when it cannot be told.
uint64_t PhysicalMemoryBytes();

// Raises the soft limit on open files to the hard one and returns how many
// files the process may then hold open at once, standard streams included.
uint64_t OpenFileAllowance();

// Zero-filled memory straight from the system, pages committed as touched.
// Null when it cannot be had. Release with the same size.
uint8_t* AllocateZeroedPages(size_t bytes);
void ReleasePages(uint8_t* memory, size_t bytes);

// An open file: a descriptor on POSIX, a handle on Windows. Closed when it
// goes, unless Close was called.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept : native_(other.native_) { other.native_ = kNone; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // A regular file opened read-only, or a closed File when the name is
  // missing, unreadable or not a regular file (a folder, pipe or device).
  // Opening never waits on a pipe that has no writer.
  static File OpenForReading(const std::string& name);
  // A new file opened write-only. Refuses, with a closed File, a name that
  // already exists, whatever it is.
  static File CreateNew(const std::string& name);

  bool IsOpen() const { return native_ != kNone; }

  // Reads up to n bytes; the count read (0 at the end), or nothing on an
  // input error.
  std::optional<size_t> Read(void* buf, size_t n);
  // Moves to an absolute offset. False when the system refuses it.
  bool Seek(uint64_t pos);
  // The file's size now, in bytes; nothing when the system cannot tell.
  std::optional<uint64_t> Size() const;
  // Writes all n bytes. False when any could not be written (disk full,
  // file size limit, I/O error).
  bool WriteAll(const void* data, size_t n);
  // Writes all n bytes at an absolute offset, whatever the file position;
  // several threads may write different parts of one file at once. False
  // as WriteAll.
  bool WriteAllAt(uint64_t offset, const void* data, size_t n) const;
  // Closes now, reporting what closing says: a late write error shows here
  // on some file systems.
  bool Close();

 private:
  static constexpr intptr_t kNone = -1;
  explicit File(intptr_t native) : native_(native) {}
  intptr_t native_ = kNone;
};

// Removes a file. False when it is not there or cannot be removed.
bool RemoveFile(const std::string& name);

// Puts the file `from` in place of `to` in one step, replacing what `to`
// held: at every moment `to` names either the earlier file or the new one.
bool ReplaceFile(const std::string& from, const std::string& to);

}  // namespace platform
