#include "imaging/folder.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

std::string CurrentDir() {
  std::unique_ptr<char, decltype(&free)> path(getcwd(nullptr, 0), &free);
  return path ? std::string(path.get()) : std::string();
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::vector<std::string> LoadDir(const std::string& path, bool skip_dots) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  std::vector<std::string> names;
  if (!dir) return names;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (!entry) break;
    const std::string name = entry->d_name;
    if (skip_dots && (name == "." || name == "..")) continue;
    names.push_back(name);
  }
  // A listing cut short by a read error is no listing.
  if (errno != 0) names.clear();
  return names;
}

size_t OpenFileAllowance() {
  constexpr rlim_t kReserved = 16;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  // An unlimited or huge limit still stops somewhere sensible.
  const rlim_t usable = std::min<rlim_t>(limit.rlim_cur, 1 << 20);
  return usable > kReserved ? static_cast<size_t>(usable - kReserved) : 0;
}
