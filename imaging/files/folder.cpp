#include "imaging/files/folder.h"

#include <algorithm>
#include <cstdint>

#include "imaging/rules/limits.h"
#include "imaging/rules/runtime_error.h"
#include "platform/platform.h"

std::string CurrentDir() { return platform::CurrentFolder(); }

std::vector<std::string> LoadDir(const std::string& path, bool skip_dots) {
  bool out_of_files = false;
  std::vector<std::string> names = platform::ListFolder(path, skip_dots, &out_of_files);
  // A folder the system would not open for want of files is no empty
  // folder: taking it for one would say there is nothing to put in the strip.
  if (out_of_files) throw TRuntimeException(Failure::Of(Failure::Kind::kCantListFolder));
  return names;
}

size_t OpenFileAllowance() {
  // An unlimited or huge limit still stops somewhere sensible.
  const uint64_t usable = std::min(platform::OpenFileAllowance(), limits::kMaxStreamingFiles);
  return usable > limits::kReservedFiles ? static_cast<size_t>(usable - limits::kReservedFiles) : 0;
}
