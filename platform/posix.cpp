// The platform layer on Linux and other POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <type_traits>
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

namespace {

constexpr size_t kHuge = size_t{2} << 20;

// A block a little short of a whole number of huge pages is mapped rounded
// up to one (at most an eighth more), so that its end is huge too.
size_t MappedBytes(size_t bytes) {
  const size_t whole_huge = (bytes + kHuge - 1) / kHuge * kHuge;
  return whole_huge - bytes <= bytes / 8 ? whole_huge : bytes;
}

}  // namespace

uint8_t* AllocateZeroedPages(size_t bytes) {
  // Where a first touch of a page is dear (under some hypervisors a fault
  // costs over 10 microseconds), huge pages cut that cost hundreds of
  // times; they need 2 MiB-aligned memory, so a larger block is mapped
  // with room to align it, and what lies outside is given back.
  bytes = MappedBytes(bytes);
  const size_t room = bytes >= kHuge ? kHuge : 0;
  void* memory = mmap(nullptr, bytes + room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  auto* start = static_cast<uint8_t*>(memory);
  if (room != 0) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto round_up = [page](size_t n) { return (n + page - 1) / page * page; };
    const size_t mapped = round_up(bytes + room);
    const size_t head = (kHuge - reinterpret_cast<uintptr_t>(start) % kHuge) % kHuge;
    const size_t kept = round_up(bytes);
    if (head != 0) munmap(start, head);
    if (mapped - head - kept != 0) munmap(start + head + kept, mapped - head - kept);
    start += head;
  }
#ifdef MADV_HUGEPAGE
  madvise(start, bytes, MADV_HUGEPAGE);
#endif
  return start;
}

void ReleasePages(uint8_t* memory, size_t bytes) { munmap(memory, MappedBytes(bytes)); }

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

bool File::Close() {
  if (!IsOpen()) return false;
  const int fd = static_cast<int>(native_);
  native_ = kNone;
  return ::close(fd) == 0;
}

namespace {

// Writes all n bytes to a descriptor; false on any failure but an interrupt.
bool WriteAllTo(int fd, const void* data, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t written = ::write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;  // disk full, file size limit, I/O error
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The name through which an open file can be linked into a folder without
// privileges (linkat with AT_SYMLINK_FOLLOW).
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

// A pending file's state. While its temporary name exists and is this
// run's (a named file, or an anonymous one in the instant it is linked),
// the state is in the stop guard's list, so that a stop signal removes it.
struct PendingFile::State {
  int fd = -1;      // the writes go through this one; closed by FinishWriting
  int holder = -1;  // the same open file again: keeps its lock past FinishWriting and names it for linking
  bool anonymous = false;
  bool in_place = false;
  std::string target;
  std::string name;  // the temporary name, while it exists
  std::function<std::string()> temporary_name;
  State* next_listed = nullptr;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (holder >= 0) ::close(holder);
  }
};

namespace {

// What a stop signal must undo, shared by the thread that waits for stop
// signals and by the pending files of the other threads: the process's one
// instance, `stop_guard`. It is set up before main runs (constant
// initialisation) and never torn down (trivially destructible), so a signal
// that comes while the process exits still finds it whole. Everything in it
// is read and written with its mutex held.
struct StopGuard {
  // Held to create or remove a named temporary file and to put a pending
  // file in place, and for good by the thread that handles a stop signal:
  // a rename into place and the removal of the temporary files never
  // interleave, and nothing is renamed once a signal is being handled.
  std::mutex mutex;
  PendingFile::State* listed = nullptr;  // the pending files whose temporary name exists now
  bool settled = false;                  // the run's outcome is decided: stop signals no longer end it

  // The stop-signal thread, if one was started, and the signals it waits
  // for: the main thread's alone (EndRunOnStopSignals, SettleRun), with no
  // need of the mutex.
  bool watching = false;
  pthread_t watcher{};
  sigset_t waited{};
  int any_waited = 0;
};
static_assert(std::is_trivially_destructible_v<StopGuard>);
constinit StopGuard stop_guard;

void List(PendingFile::State& state) {
  state.next_listed = stop_guard.listed;
  stop_guard.listed = &state;
}

void Unlist(PendingFile::State& state) {
  for (PendingFile::State** at = &stop_guard.listed; *at; at = &(*at)->next_listed)
    if (*at == &state) {
      *at = state.next_listed;
      break;
    }
  state.next_listed = nullptr;
}

// The stop-signal thread's whole life: wait for one, then end the process
// by it, unless the run has settled its outcome by then (SettleRun wakes it
// so for it to end).
void* HandleStopSignal(void*) {
  int signal_number = 0;
  while (sigwait(&stop_guard.waited, &signal_number) != 0) {
  }
  stop_guard.mutex.lock();  // held until the process ends: nothing is renamed into place after this
  if (stop_guard.settled) {
    stop_guard.mutex.unlock();
    return nullptr;  // the run ends as it decided; later signals stay blocked
  }
  for (const PendingFile::State* state = stop_guard.listed; state; state = state->next_listed)
    ::unlink(state->name.c_str());
  // An anonymous file goes with the process. The default action, unblocked
  // in this thread, ends the whole process by this signal.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // only if the signal could not end it
  return nullptr;
}

// An anonymous file in `folder` that can be linked in later, locked; -1
// where the file system has none or /proc is missing.
int CreateAnonymous(const std::string& folder) {
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat opened, named;
  if (::fstat(fd, &opened) != 0 || ::stat(DescriptorPath(fd).c_str(), &named) != 0 ||
      !SameFile(opened, named)) {
    ::close(fd);
    return -1;
  }
  // Its lock guards the instant it has a name, as it is put in place.
  ::flock(fd, LOCK_EX | LOCK_NB);
  return fd;
#else
  (void)folder;
  return -1;
#endif
}

}  // namespace

void EndRunOnStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  bool any = false;
  for (const int signal_number : kStopSignals) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&signals, signal_number);
      any = true;
    }
  }
  if (!any || stop_guard.watching) return;
  stop_guard.waited = signals;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  if (pthread_create(&stop_guard.watcher, nullptr, HandleStopSignal, nullptr) != 0) {
    // No thread to wait for them: they keep their default action, and a
    // named temporary file of a run they stop is left for a later run.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return;
  }
  stop_guard.watching = true;
  for (const int signal_number : kStopSignals)
    if (sigismember(&signals, signal_number) == 1) stop_guard.any_waited = signal_number;
}

void SettleRun() {
  {
    const std::lock_guard<std::mutex> lock(stop_guard.mutex);
    stop_guard.settled = true;
  }
  // The stop-signal thread has nothing left to do: woken by one of its
  // signals, it sees the run settled and ends, so no thread outlives the run.
  if (stop_guard.watching) {
    stop_guard.watching = false;
    pthread_kill(stop_guard.watcher, stop_guard.any_waited);
    pthread_join(stop_guard.watcher, nullptr);
  }
}

PendingFile::PendingFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<PendingFile> PendingFile::Create(const std::string& target,
                                                 std::function<std::string()> temporary_name) {
  auto state = std::make_unique<State>();
  state->target = target;
  state->temporary_name = std::move(temporary_name);
  state->fd = CreateAnonymous(FolderOf(target));
  state->anonymous = state->fd >= 0;
  // A file of a name of its own, then. Another run's clean-up may take it
  // for a leftover in the instant between its creation and its lock, and
  // remove it: a file found so is given up for a new name. Where the file
  // system has no locks, no run removes another's file.
  for (int tries = 0; state->fd < 0 && tries < 100; ++tries) {
    const std::string name = state->temporary_name();
    {
      const std::lock_guard<std::mutex> lock(stop_guard.mutex);
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return nullptr;
      }
      state->fd = fd;
      state->name = name;
      List(*state);
    }
    struct stat info;
    const bool locked = ::flock(state->fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    if (locked && ::fstat(state->fd, &info) == 0 && info.st_nlink > 0) break;
    const std::lock_guard<std::mutex> lock(stop_guard.mutex);
    Unlist(*state);
    state->name.clear();
    ::close(state->fd);
    state->fd = -1;
  }
  if (state->fd < 0) return nullptr;
  const int fd = state->fd;
  auto file = std::make_unique<PendingFile>(std::move(state));
  file->state_->holder = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (file->state_->holder < 0) return nullptr;  // going, it removes its name
  return file;
}

PendingFile::~PendingFile() {
  State& state = *state_;
  if (state.fd >= 0) ::close(state.fd);
  state.fd = -1;
  if (!state.in_place && !state.name.empty()) {
    // Removed while still locked, so no other run takes it for a leftover.
    const std::lock_guard<std::mutex> lock(stop_guard.mutex);
    ::unlink(state.name.c_str());
    Unlist(state);
  }
}

bool PendingFile::anonymous() const { return state_->anonymous; }

bool PendingFile::WriteAll(const void* data, size_t n) {
  return state_->fd >= 0 && WriteAllTo(state_->fd, data, n);
}

bool PendingFile::WriteAllAt(uint64_t offset, const void* data, size_t n) const {
  if (state_->fd < 0) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    const ssize_t written = ::pwrite(state_->fd, bytes, n, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;  // disk full, file size limit, I/O error
    bytes += written;
    offset += static_cast<uint64_t>(written);
    n -= static_cast<size_t>(written);
  }
  return true;
}

bool PendingFile::WriteAllAt(uint64_t offset, const Run* runs, size_t count) const {
  if (state_->fd < 0) return false;
  std::vector<iovec> left(count);
  for (size_t i = 0; i < count; ++i) left[i] = {const_cast<void*>(runs[i].data), runs[i].size};
  size_t first = 0;
  while (first < count) {
    if (left[first].iov_len == 0) {
      ++first;
      continue;
    }
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    const int batch = static_cast<int>(std::min<size_t>(count - first, IOV_MAX));
    const ssize_t written = ::pwritev(state_->fd, &left[first], batch, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;  // disk full, file size limit, I/O error
    offset += static_cast<uint64_t>(written);
    // A short write leaves the rest of the runs to the next call.
    for (size_t done = static_cast<size_t>(written); done > 0;) {
      const size_t step = std::min(done, left[first].iov_len);
      left[first].iov_base = static_cast<uint8_t*>(left[first].iov_base) + step;
      left[first].iov_len -= step;
      done -= step;
      if (left[first].iov_len == 0) ++first;
    }
  }
  return true;
}

PendingFile::Reservation PendingFile::Reserve(uint64_t bytes) {
  if (state_->fd < 0 || bytes > static_cast<uint64_t>(INT64_MAX)) return Reservation::kNoRoom;
#ifdef __linux__
  // A disk whose free blocks, reserved ones included, plainly cannot hold
  // the file refuses it at once: tmpfs's fallocate takes its pages one by
  // one until the disk is full, as slowly as writing them. A file system
  // that reports no size is left to fallocate.
  struct statvfs disk {};
  if (::fstatvfs(state_->fd, &disk) == 0 && disk.f_blocks > 0 &&
      static_cast<unsigned __int128>(disk.f_bfree) * disk.f_frsize < bytes)
    return Reservation::kNoRoom;
  // fallocate itself, not posix_fallocate, which writes the whole file in
  // zeros where the file system cannot set room aside.
  for (;;) {
    if (::fallocate(state_->fd, 0, 0, static_cast<off_t>(bytes)) == 0) return Reservation::kReserved;
    if (errno == EINTR) continue;
    if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) return Reservation::kNoRoom;
    return Reservation::kNotSupported;
  }
#else
  return Reservation::kNotSupported;
#endif
}

bool PendingFile::FinishWriting() {
  State& state = *state_;
  if (state.fd < 0 || state.holder < 0) return false;
  const int fd = state.fd;
  state.fd = -1;
  return ::close(fd) == 0;
}

bool PendingFile::PutInPlace() {
  State& state = *state_;
  if (state.fd >= 0 || state.holder < 0 || state.in_place) return false;  // writing not finished
  // A rename that replaces a file makes ext4 and btrfs start writing the new
  // one's contents to disk first, a good part of a second for a large strip.
  // Started here, that work no longer falls between an anonymous file's link
  // and its rename, where a killed run would leave the linked name behind.
  struct stat existing {};
  if (::stat(state.target.c_str(), &existing) == 0) ::sync_file_range(state.holder, 0, 0, SYNC_FILE_RANGE_WRITE);
  const std::lock_guard<std::mutex> lock(stop_guard.mutex);
  if (state.anonymous) {
    // A link cannot replace a name, so the file is linked under a name of
    // its own first, then renamed over the target.
    const std::string descriptor = DescriptorPath(state.holder);
    for (int tries = 0; state.name.empty() && tries < 100; ++tries) {
      const std::string name = state.temporary_name();
      if (::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        state.name = name;
        List(state);
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (state.name.empty()) return false;
  }
  if (std::rename(state.name.c_str(), state.target.c_str()) != 0) {
    if (state.anonymous) {
      ::unlink(state.name.c_str());
      Unlist(state);
      state.name.clear();
    }
    return false;
  }
  Unlist(state);
  state.name.clear();
  state.in_place = true;
  return true;
}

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
