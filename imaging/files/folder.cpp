#include "imaging/files/folder.h"

#include <algorithm>
#include <cstdint>

#include "imaging/rules/limits.h"
#include "platform/platform.h"

std::string CurrentDir() { return platform::CurrentFolder(); }

std::vector<std::string> LoadDir(const std::string& path, bool skip_dots) {
  return platform::ListFolder(path, skip_dots);
}

size_t OpenFileAllowance() {
  // An unlimited or huge limit still stops somewhere sensible.
  const uint64_t usable = std::min(platform::OpenFileAllowance(), limits::kMaxStreamingFiles);
  return usable > limits::kReservedFiles ? static_cast<size_t>(usable - limits::kReservedFiles) : 0;
}
