// The platform layer on Linux and other POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/platform.h"
#include "platform/posix.h"

namespace platform {

void PrepareProcess() {
  // A write past the file size limit would otherwise end the process on the
  // spot, leaving the temporary strip behind; ignored, it fails like a full
  // disk and is reported.
  std::signal(SIGXFSZ, SIG_IGN);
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
  return path ? std::string(path.get()) : std::string();
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

std::vector<std::string> ListFolder(const std::string& path, bool skip_dots) {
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

uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_bytes = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_bytes <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_bytes);
}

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

uint8_t* AllocateZeroedPages(size_t bytes) {
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // A picture decoded whole is touched from end to end once written; huge
  // pages cut the cost of faulting it in by hundreds of times.
  madvise(memory, bytes, MADV_HUGEPAGE);
#endif
  return static_cast<uint8_t*>(memory);
}

void ReleasePages(uint8_t* memory, size_t bytes) { munmap(memory, bytes); }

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

File File::CreateNew(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd < 0 ? File() : File(fd);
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

bool File::WriteAll(const void* data, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t written = ::write(static_cast<int>(native_), bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;  // disk full, file size limit, I/O error
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

bool File::WriteAllAt(uint64_t offset, const void* data, size_t n) const {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    const ssize_t written = ::pwrite(static_cast<int>(native_), bytes, n, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;  // disk full, file size limit, I/O error
    bytes += written;
    offset += static_cast<uint64_t>(written);
    n -= static_cast<size_t>(written);
  }
  return true;
}

bool File::Close() {
  if (!IsOpen()) return false;
  const int fd = static_cast<int>(native_);
  native_ = kNone;
  return ::close(fd) == 0;
}

bool RemoveFile(const std::string& name) { return ::unlink(name.c_str()) == 0; }

bool ReplaceFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace platform
