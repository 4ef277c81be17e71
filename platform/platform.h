#pragma once

// The few things the program asks of the operating system, one
// implementation per system (posix/, windows/: a file a concern, the same
// names on both sides). Names and paths are UTF-8 bytes on every system;
// the Windows side converts them at its calls. Nothing here composes a
// message for the user: calls say whether they worked and the callers
// decide what to report.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Readies the process before any work: on POSIX a write past the file size
// limit then fails like a full disk instead of ending the process, and
// large blocks of memory go back to the system when freed; on
// Windows the standard streams pass bytes through unchanged and no error
// dialog ever waits for a user.
void PrepareProcess();

// Stop signals (SIGINT, SIGTERM, SIGHUP) end a run cleanly. From this call
// on they are blocked in the calling thread and in every thread it starts
// later, and one thread of their own waits for them. On one it removes the
// named temporary files of the pending files that exist (PendingFile), then
// ends the process by that same signal, its default action restored, having
// printed nothing; a pending file being put in place meanwhile finishes
// first. A signal the process was started with ignored stays ignored. Call
// once, from the main thread, before it starts any other thread. Windows
// sends a windowless program no such signals: nothing to do there.
void EndRunOnStopSignals();

// The run's outcome is decided and is about to be reported: a stop signal
// from now on no longer ends the process, which ends as the run did. Never
// returns when a stop signal is already being handled: the process is
// ending by it.
void SettleRun();

// The absolute path of the running executable, as the operating system
// knows it (argv[0] may be relative, a link or anything the caller chose).
// Empty when it cannot be found. Call it before any change of working
// directory: where /proc is missing, POSIX falls back on the name the
// program was started by, which may be relative.
std::string ExecutablePath();

// The folder that holds the running executable; empty when unknown.
std::string ExecutableFolder();

// Where a path's folder part ends: its last separator ('/', and on Windows
// '\\' too), or npos for a bare name.
size_t LastSeparator(const std::string& path);

// Makes `path` the working directory. False when it cannot be entered.
bool EnterFolder(const std::string& path);

// The absolute path of the working directory; empty if it cannot be read.
// Raises std::bad_alloc when the memory to tell cannot be had.
std::string CurrentFolder();

// The bare names of every entry of a folder, in the order the system
// enumerates them, unsorted. With skip_dots, exactly "." and ".." are left
// out. Empty when the folder cannot be opened or read to its end; raises
// std::bad_alloc when the memory to list it cannot be had, and sets
// *out_of_files when the system would open no more files for the process.
std::vector<std::string> ListFolder(const std::string& path, bool skip_dots, bool* out_of_files = nullptr);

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

  bool IsOpen() const { return native_ != kNone; }

  // Reads up to n bytes; the count read (0 at the end), or nothing on an
  // input error.
  std::optional<size_t> Read(void* buf, size_t n);
  // Moves to an absolute offset. False when the system refuses it.
  bool Seek(uint64_t pos);
  // The file's size now, in bytes; nothing when the system cannot tell.
  std::optional<uint64_t> Size() const;
  // Closes now. False when the system reports an error.
  bool Close();

 private:
  static constexpr intptr_t kNone = -1;
  explicit File(intptr_t native) : native_(native) {}
  intptr_t native_ = kNone;
};

// A new file made to take the place of `target` once it is whole. Until it
// is put in place no other run can reach, replace or remove it, and nothing
// of it is left behind however the process ends, as far as the system
// allows:
// - POSIX: an anonymous file (Linux's O_TMPFILE) in the target's folder,
//   given a name only when it is put in place; the kernel frees it when the
//   process ends, even by SIGKILL or a power cut. Where the file system has
//   no anonymous files (FAT, exFAT, some network file systems) or /proc is
//   missing (an anonymous file is named through /proc/self/fd), a file under
//   a temporary name of this run's own, created exclusively and locked
//   (flock) for as long as it exists: it is removed on every end the process
//   sees, stop signals included, and a leftover of a killed run is removed
//   by a later run (RemoveUnheldFile).
// - Windows: a file under a temporary name of this run's own, marked just
//   after it is made to be deleted when its handle closes, which the system
//   does for a killed process too; the mark is cleared only as it is put in
//   place. No other process may delete it meanwhile.
// The temporary names come from the caller, who chooses them unique.
class PendingFile {
 public:
  // Creates it in the target's folder. `temporary_name` gives a new name in
  // that folder at each call, for as many tries as names are found taken.
  // Null when it cannot be created.
  static std::unique_ptr<PendingFile> Create(const std::string& target,
                                             std::function<std::string()> temporary_name);

  // Removes it unless it was put in place.
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Writes the runs one after another from an absolute offset, whatever
  // was written before, as one write where the system gathers them;
  // several threads may write different parts of the file at once. False
  // when any byte could not be written (disk full, file size limit, I/O
  // error).
  struct Run {
    const void* data;
    size_t size;
  };
  bool WriteAllAt(uint64_t offset, const Run* runs, size_t count) const;
  // Sets aside room on the disk for the file's first `bytes` bytes, so
  // that writing them cannot run out of it; the file's size becomes at
  // least that. kNoRoom when the disk or the file size limit cannot hold
  // them, kNotSupported where the file system sets nothing aside.
  enum class Reservation { kReserved, kNotSupported, kNoRoom };
  Reservation Reserve(uint64_t bytes);
  // Ends the writing, checking it: closing reports a write that failed late
  // on some file systems (network ones, say). No write may follow.
  bool FinishWriting();
  // Puts it in place of the target in one step, replacing what the target
  // held: at every moment the target names either the earlier file or this
  // one, whole. False leaves the target as it was.
  bool PutInPlace();

  // Whether it has no name in its folder until it is put in place.
  bool anonymous() const;

  // Only Create makes these; each system defines its own state.
  struct State;
  explicit PendingFile(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// Removes a temporary file left by another run, unless a live process holds
// it: on POSIX its lock (flock) tells, on Windows its open handle refuses
// deletion. Only regular files are removed. True when it was removed.
bool RemoveUnheldFile(const std::string& name);

}  // namespace platform
