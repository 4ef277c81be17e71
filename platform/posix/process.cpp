// The platform layer on Linux and other POSIX systems: the process's
// start-up, the executable's path, and folders.

#include <dirent.h>
#include <sys/auxv.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix.h"

namespace platform {

void PrepareProcess() {
  // A write past the file size limit would otherwise end the process on the
  // spot, leaving the temporary strip behind; ignored, it fails like a full
  // disk and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
#ifdef __GLIBC__
  // glibc raises its mmap threshold to the largest block freed so far (up
  // to 32 MiB): once a photo's decode buffers (libjpeg's DCT coefficients,
  // several megabytes each) are freed, the next photos' come from the heaps
  // and are never given back whole, so a folder of many such photos held
  // ever more (170 MiB for 26 photos). A fixed threshold maps every large
  // block and unmaps it when freed: 96 MiB for them, whatever their number,
  // for the cost of the kernel clearing those pages again for each photo.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // One heap for every thread. glibc gives each thread that allocates a
  // heap of its own, reserving 64 MiB of address space at whatever moment
  // that thread first allocates: under an address-space limit (ulimit -v,
  // a container's) a run then succeeded or ran out of memory by the timing
  // of its threads. The threads allocate little (pixels and large buffers
  // are mapped apart), so sharing one heap costs them nothing measurable.
  mallopt(M_ARENA_MAX, 1);
#endif
}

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

size_t LastSeparator(const std::string& path) { return path.rfind('/'); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ExecutableFolder() {
  const std::string executable = ExecutablePath();
  return executable.empty() ? std::string() : FolderOf(executable);
}

bool EnterFolder(const std::string& path) { return chdir(path.c_str()) == 0; }

std::string CurrentFolder() {
  std::unique_ptr<char, decltype(&free)> path(getcwd(nullptr, 0), &free);
  // Memory refused is no folder that cannot be read: the caller hears of it.
  if (!path && errno == ENOMEM) throw std::bad_alloc();
  return path ? std::string(path.get()) : std::string();
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::vector<std::string> ListFolder(const std::string& path, bool skip_dots, bool* out_of_files) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  std::vector<std::string> names;
  if (!dir && errno == ENOMEM) throw std::bad_alloc();
  if (!dir && out_of_files) *out_of_files = errno == EMFILE || errno == ENFILE;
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
  if (errno == ENOMEM) throw std::bad_alloc();
  if (errno != 0) names.clear();
  return names;
}

}  // namespace platform
