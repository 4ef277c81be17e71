#include "imaging/folder.h"

#include "platform/platform.h"

std::string CurrentDir() { return platform::CurrentFolder(); }

std::vector<std::string> LoadDir(const std::string& path, bool skip_dots) {
  return platform::ListFolder(path, skip_dots);
}
