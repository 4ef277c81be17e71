#include "tests/support/held_file.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>

#include "tests/support/test_support.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// The kernel takes a reader's buffer only if it holds the largest write
// request (max_write, set to its least below) with its headers.
constexpr size_t kRequestBufferBytes = 64 * 1024;
constexpr uint32_t kMaxWrite = 4096;

// The file's attributes never change: the kernel may keep them a day.
constexpr uint64_t kAttributesValidSeconds = 24 * 3600;

template <typename T>
const T* ArgumentOf(const uint8_t* request, size_t size) {
  return size >= sizeof(fuse_in_header) + sizeof(T) ? reinterpret_cast<const T*>(request + sizeof(fuse_in_header))
                                                    : nullptr;
}

}  // namespace

HeldFile::HeldFile(fs::path where, Bytes bytes, uint64_t hold_from, uint64_t hold_to)
    : where_(std::move(where)), bytes_(std::move(bytes)), hold_from_(hold_from), hold_to_(hold_to) {
  device_ = open("/dev/fuse", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (device_ < 0) {
    error_ = std::string("/dev/fuse: ") + std::strerror(errno);
    return;
  }
  if (pipe2(stop_, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // The root of the file system is the file itself, so it is mounted over a
  // file; its type bits (rootmode, in octal) say so.
  try {
    WriteFile(where_, Bytes{});
  } catch (const std::exception& error) {
    error_ = error.what();
    return;
  }
  std::ostringstream options;
  options << "fd=" << device_ << ",rootmode=" << std::oct << S_IFREG << std::dec << ",user_id=" << getuid()
          << ",group_id=" << getgid() << ",max_read=" << kMaxRead;
  if (mount("ribbonwright-held", where_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.str().c_str()) != 0) {
    error_ = std::string("mounting a FUSE file: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
  thread_ = std::thread([this] { Serve(); });
}

HeldFile::~HeldFile() {
  if (thread_.joinable()) {
    const char stop = 0;
    while (write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  // Closing the device ends the connection: a read still held fails.
  if (device_ >= 0) close(device_);
  if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  for (const int fd : stop_)
    if (fd >= 0) close(fd);
  std::error_code ignored;
  fs::remove(where_, ignored);
}

bool HeldFile::AwaitHeldRead(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return held_changed_.wait_for(lock, limit, [this] { return !held_.empty(); });
}

void HeldFile::Serve() {
  std::vector<uint8_t> request(kRequestBufferBytes);
  for (;;) {
    pollfd waits[2] = {{device_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    const ssize_t got = read(device_, request.data(), request.size());
    if (got < 0) {
      // EAGAIN: nothing after all; ENOENT: a request abandoned as it was
      // read. Anything else (ENODEV once unmounted) ends the file system.
      if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;
      return;
    }
    if (static_cast<size_t>(got) >= sizeof(fuse_in_header)) Handle(request.data(), static_cast<size_t>(got));
  }
}

void HeldFile::Handle(const uint8_t* request, size_t size) {
  const auto& in = *reinterpret_cast<const fuse_in_header*>(request);
  switch (in.opcode) {
    case FUSE_INIT: {
      const auto* init = ArgumentOf<fuse_init_in>(request, size);
      fuse_init_out out{};
      out.major = FUSE_KERNEL_VERSION;
      out.minor = FUSE_KERNEL_MINOR_VERSION;
      out.max_readahead = init ? init->max_readahead : 0;
      out.max_write = kMaxWrite;
      out.time_gran = 1;
      // A kernel older than 7.23 takes the short form of the answer.
      Reply(in.unique, 0, &out, init && init->minor >= 23 ? sizeof out : FUSE_COMPAT_22_INIT_OUT_SIZE);
      return;
    }
    case FUSE_GETATTR: {
      fuse_attr_out out{};
      out.attr_valid = kAttributesValidSeconds;
      out.attr.ino = FUSE_ROOT_ID;
      out.attr.size = bytes_.size();
      out.attr.blocks = (bytes_.size() + 511) / 512;
      out.attr.mode = S_IFREG | 0444;
      out.attr.nlink = 1;
      out.attr.uid = getuid();
      out.attr.gid = getgid();
      out.attr.blksize = 4096;
      Reply(in.unique, 0, &out, sizeof out);
      return;
    }
    case FUSE_OPEN: {
      fuse_open_out out{};
      out.fh = 1;
      out.open_flags = FOPEN_DIRECT_IO;  // no page cache: each read comes here as made
      Reply(in.unique, 0, &out, sizeof out);
      return;
    }
    case FUSE_READ: {
      const auto* asked = ArgumentOf<fuse_read_in>(request, size);
      if (!asked) break;
      if (asked->offset >= hold_from_ && asked->offset < hold_to_) {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(in.unique);
        held_changed_.notify_all();
        return;
      }
      const uint64_t from = std::min<uint64_t>(asked->offset, bytes_.size());
      const uint64_t to = std::min<uint64_t>(bytes_.size(), from + asked->size);
      Reply(in.unique, 0, bytes_.data() + from, static_cast<size_t>(to - from));
      return;
    }
    case FUSE_INTERRUPT: {
      // The kernel interrupts a held read only for a signal its thread
      // takes: the process is ending, or the read is made again.
      const auto* interrupt = ArgumentOf<fuse_interrupt_in>(request, size);
      if (!interrupt) return;
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto found = std::find(held_.begin(), held_.end(), interrupt->unique);
      if (found == held_.end()) return;  // answered already
      held_.erase(found);
      held_changed_.notify_all();
      Reply(interrupt->unique, -EINTR, nullptr, 0);
      return;
    }
    case FUSE_FLUSH:
    case FUSE_RELEASE:
      Reply(in.unique, 0, nullptr, 0);
      return;
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
      return;  // never answered
  }
  Reply(in.unique, -ENOSYS, nullptr, 0);
}

void HeldFile::Reply(uint64_t unique, int error, const void* data, size_t size) const {
  fuse_out_header out{};
  out.len = static_cast<uint32_t>(sizeof out + size);
  out.error = error;
  out.unique = unique;
  iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(data), size}};
  // ENOENT: the request was abandoned meanwhile; nothing waits for it.
  while (writev(device_, parts, size > 0 ? 2 : 1) < 0 && errno == EINTR) {
  }
}

}  // namespace testing_support
