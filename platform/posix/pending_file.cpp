// The platform layer on Linux and other POSIX systems: the pending file, an
// anonymous or named temporary file that takes its target's place.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix.h"
#include "platform/posix/internal.h"

namespace platform {

namespace {

// The name through which an open file can be linked into a folder without
// privileges (linkat with AT_SYMLINK_FOLLOW).
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An anonymous file in `folder` that can be linked in later, locked; -1
// where the file system has none or /proc is missing.
int CreateAnonymous(const std::string& folder) {
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0 || ::stat(DescriptorPath(fd).c_str(), &named) != 0 ||
      !SameFile(opened, named)) {
    ::close(fd);
    return -1;
  }
  // Its lock guards the instant it has a name, as it is put in place.
  ::flock(fd, LOCK_EX | LOCK_NB);
  return fd;
#else
  (void)folder;
  return -1;
#endif
}

}  // namespace

PendingFile::PendingFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<PendingFile> PendingFile::Create(const std::string& target,
                                                 std::function<std::string()> temporary_name) {
  // Made first, so that from the moment a file exists, whatever fails
  // (memory included) leaves it to the destructor to remove.
  auto file = std::make_unique<PendingFile>(std::make_unique<State>());
  State* state = file->state_.get();
  state->target = target;
  state->temporary_name = std::move(temporary_name);
  state->fd = CreateAnonymous(FolderOf(target));
  state->anonymous = state->fd >= 0;
  // A file of a name of its own, then. Another run's clean-up may take it
  // for a leftover in the instant between its creation and its lock, and
  // remove it: a file found so is given up for a new name. Where the file
  // system has no locks, no run removes another's file.
  for (int tries = 0; state->fd < 0 && tries < 100; ++tries) {
    std::string name = state->temporary_name();
    {
      const std::lock_guard<std::mutex> lock(StopGuardMutex());
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return nullptr;
      }
      state->fd = fd;
      state->name = std::move(name);  // no allocation between the file and its record
      List(*state);
    }
    struct stat info;
    const bool locked = ::flock(state->fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    if (locked && ::fstat(state->fd, &info) == 0 && info.st_nlink > 0) break;
    const std::lock_guard<std::mutex> lock(StopGuardMutex());
    Unlist(*state);
    state->name.clear();
    ::close(state->fd);
    state->fd = -1;
  }
  if (state->fd < 0) return nullptr;
  state->holder = ::fcntl(state->fd, F_DUPFD_CLOEXEC, 0);
  if (state->holder < 0) return nullptr;  // going, it removes its name
  return file;
}

PendingFile::~PendingFile() {
  State& state = *state_;
  if (state.fd >= 0) ::close(state.fd);
  state.fd = -1;
  if (!state.in_place && !state.name.empty()) {
    // Removed while still locked, so no other run takes it for a leftover.
    const std::lock_guard<std::mutex> lock(StopGuardMutex());
    ::unlink(state.name.c_str());
    Unlist(state);
  }
}

bool PendingFile::anonymous() const { return state_->anonymous; }

bool PendingFile::WriteAllAt(uint64_t offset, const Run* runs, size_t count) const {
  if (state_->fd < 0) return false;
  std::vector<iovec> left(count);
  for (size_t i = 0; i < count; ++i) left[i] = {const_cast<void*>(runs[i].data), runs[i].size};
  size_t first = 0;
  while (first < count) {
    if (left[first].iov_len == 0) {
      ++first;
      continue;
    }
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    const int batch = static_cast<int>(std::min<size_t>(count - first, IOV_MAX));
    const ssize_t written = ::pwritev(state_->fd, &left[first], batch, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;  // disk full, file size limit, I/O error
    offset += static_cast<uint64_t>(written);
    // A short write leaves the rest of the runs to the next call.
    for (size_t done = static_cast<size_t>(written); done > 0;) {
      const size_t step = std::min(done, left[first].iov_len);
      left[first].iov_base = static_cast<uint8_t*>(left[first].iov_base) + step;
      left[first].iov_len -= step;
      done -= step;
      if (left[first].iov_len == 0) ++first;
    }
  }
  return true;
}

PendingFile::Reservation PendingFile::Reserve(uint64_t bytes) {
  if (state_->fd < 0 || bytes > static_cast<uint64_t>(INT64_MAX)) return Reservation::kNoRoom;
#ifdef __linux__
  // A disk whose free blocks, reserved ones included, plainly cannot hold
  // the file refuses it at once: tmpfs's fallocate takes its pages one by
  // one until the disk is full, as slowly as writing them. A file system
  // that reports no size is left to fallocate.
  struct statvfs disk {};
  if (::fstatvfs(state_->fd, &disk) == 0 && disk.f_blocks > 0 &&
      static_cast<unsigned __int128>(disk.f_bfree) * disk.f_frsize < bytes)
    return Reservation::kNoRoom;
  // fallocate itself, not posix_fallocate, which writes the whole file in
  // zeros where the file system cannot set room aside.
  for (;;) {
    if (::fallocate(state_->fd, 0, 0, static_cast<off_t>(bytes)) == 0) return Reservation::kReserved;
    if (errno == EINTR) continue;
    if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) return Reservation::kNoRoom;
    return Reservation::kNotSupported;
  }
#else
  return Reservation::kNotSupported;
#endif
}

bool PendingFile::FinishWriting() {
  State& state = *state_;
  if (state.fd < 0 || state.holder < 0) return false;
  const int fd = state.fd;
  state.fd = -1;
  return ::close(fd) == 0;
}

bool PendingFile::PutInPlace() {
  State& state = *state_;
  if (state.fd >= 0 || state.holder < 0 || state.in_place) return false;  // writing not finished
  // A rename that replaces a file makes ext4 and btrfs start writing the new
  // one's contents to disk first, a good part of a second for a large strip.
  // Started here, that work no longer falls between an anonymous file's link
  // and its rename, where a killed run would leave the linked name behind.
  struct stat existing {};
  if (::stat(state.target.c_str(), &existing) == 0) ::sync_file_range(state.holder, 0, 0, SYNC_FILE_RANGE_WRITE);
  const std::lock_guard<std::mutex> lock(StopGuardMutex());
  if (state.anonymous) {
    // A link cannot replace a name, so the file is linked under a name of
    // its own first, then renamed over the target.
    const std::string descriptor = DescriptorPath(state.holder);
    for (int tries = 0; state.name.empty() && tries < 100; ++tries) {
      std::string name = state.temporary_name();
      if (::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        state.name = std::move(name);  // no allocation between the link and its record
        List(state);
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (state.name.empty()) return false;
  }
  if (std::rename(state.name.c_str(), state.target.c_str()) != 0) {
    if (state.anonymous) {
      ::unlink(state.name.c_str());
      Unlist(state);
      state.name.clear();
    }
    return false;
  }
  Unlist(state);
  state.name.clear();
  state.in_place = true;
  return true;
}

}  // namespace platform
