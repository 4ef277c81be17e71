// The platform layer on Windows: removing the temporary file a killed run
// left behind.

#include <string>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace platform {

bool RemoveUnheldFile(const std::string& name) {
  const auto path = SystemPath(name);
  // A live run's temporary file is open without sharing its deletion (and
  // marked for deletion already): the system refuses to delete it.
  return path && DeleteFileW(path->c_str()) != 0;
}

}  // namespace platform
