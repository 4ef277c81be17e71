/*
 * Thin wrappers over the platform layer for the current folder, folder listings and a usable
 * open-file count.
 */
#include "imaging/folder.h"

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"

std::string CurrentDir() { return platform::CurrentFolder(); }

std::vector<std::string> LoadDir(const std::string& path, bool skip_dots) {
  return platform::ListFolder(path, skip_dots);
}

size_t OpenFileAllowance() {
  constexpr uint64_t kReserved = 16;
  // An unlimited or huge limit still stops somewhere sensible.
  const uint64_t usable = std::min<uint64_t>(platform::OpenFileAllowance(), uint64_t{1} << 20);
  // Example: a limit of 1024 gives 1008; a limit of 16 or less gives 0.
  return usable > kReserved ? static_cast<size_t>(usable - kReserved) : 0;
}
