// The platform layer on Linux and other POSIX systems: removing the
// temporary file a killed run left behind.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace platform {

bool RemoveUnheldFile(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened, named;
  // Its owner holds the lock from the moment it is created until it is
  // renamed or removed; a file no one holds is a killed run's.
  const bool unheld = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                      ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(name.c_str(), &named) == 0 &&
                      SameFile(opened, named);
  const bool removed = unheld && ::unlink(name.c_str()) == 0;
  ::close(fd);
  return removed;
}

}  // namespace platform
