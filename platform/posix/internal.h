#pragma once

// Where the POSIX pending file (pending_file.cpp) meets the stop-signal
// guard (stop_signals.cpp), and what leftover removal (leftovers.cpp)
// shares with it.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace platform {

// A pending file's state. While its temporary name exists and is this
// run's (a named file, or an anonymous one in the instant it is linked),
// the state is in the stop guard's list, so that a stop signal removes it.
struct PendingFile::State {
  int fd = -1;      // the writes go through this one; closed by FinishWriting
  int holder = -1;  // the same open file again: keeps its lock past FinishWriting and names it for linking
  bool anonymous = false;
  bool in_place = false;
  std::string target;
  std::string name;  // the temporary name, while it exists
  std::function<std::string()> temporary_name;
  State* next_listed = nullptr;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (holder >= 0) ::close(holder);
  }
};

// The stop guard's mutex: held to create or remove a named temporary file
// and to put a pending file in place, and for good by the thread that
// handles a stop signal (stop_signals.cpp says why).
std::mutex& StopGuardMutex();

// Adds a pending file's state to the stop guard's list, or takes it out,
// as its temporary name comes to exist or goes; with the mutex held.
void List(PendingFile::State& state);
void Unlist(PendingFile::State& state);

// Whether two stats are of one file: the same device and inode.
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace platform
