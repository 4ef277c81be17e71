#include "driver/startup.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imaging/runtime_error.h"

std::string ResolveStartName(const char* name) {
  if (name == nullptr || *name == '\0') return std::string();
  const std::unique_ptr<char, decltype(&std::free)> path(realpath(name, nullptr), &std::free);
  return path ? std::string(path.get()) : std::string();
}

std::string ExecutablePath() {
  std::vector<char> path(4096);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    // No /proc (a bare chroot or container): the name the kernel started it
    // by, while the working directory is still the one it started in.
    if (length < 0) return ResolveStartName(reinterpret_cast<const char*>(getauxval(AT_EXECFN)));
    if (static_cast<size_t>(length) < path.size()) return std::string(path.data(), length);
    path.resize(path.size() * 2);  // the name may have been cut: try again wider
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void StartUp() {
  // A write past the file size limit would otherwise end the process on the
  // spot, leaving the temporary strip behind; ignored, it fails like a full
  // disk and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string executable = ExecutablePath();
  if (executable.empty())
    throw TRuntimeException("can't find the folder of the executable: /proc/self/exe is unreadable "
                            "and the name it was started by leads nowhere");
  if (chdir(FolderOf(executable).c_str()) != 0)
    throw TRuntimeException("can't enter the folder of the executable");
}
