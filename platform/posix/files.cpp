// The platform layer on Linux and other POSIX systems: open files, and how
// many the process may hold.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {

uint64_t OpenFileAllowance() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Some systems refuse an unlimited soft limit; the old one then stands.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

File::~File() {
  if (IsOpen()) ::close(static_cast<int>(native_));
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) ::close(static_cast<int>(native_));
    native_ = other.native_;
    other.native_ = kNone;
  }
  return *this;
}

File File::OpenForReading(const std::string& name) {
  // O_NONBLOCK keeps a pipe with no writer from hanging the open; such
  // entries are refused below anyway.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return File();
  File file(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return File();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

std::optional<size_t> File::Read(void* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(native_), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

bool File::Seek(uint64_t pos) {
  return pos <= static_cast<uint64_t>(INT64_MAX) &&
         ::lseek(static_cast<int>(native_), static_cast<off_t>(pos), SEEK_SET) >= 0;
}

std::optional<uint64_t> File::Size() const {
  struct stat info;
  if (::fstat(static_cast<int>(native_), &info) != 0 || info.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

bool File::Close() {
  if (!IsOpen()) return false;
  const int fd = static_cast<int>(native_);
  native_ = kNone;
  return ::close(fd) == 0;
}

}  // namespace platform
