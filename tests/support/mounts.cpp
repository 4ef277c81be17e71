#include "tests/support/mounts.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/test_support.h"

namespace testing_support {

namespace fs = std::filesystem;

TmpfsMount::TmpfsMount(const fs::path& where, uint64_t bytes) : where_(where) {
  const std::string options = "size=" + std::to_string(bytes);
  mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!mounted_) error_ = std::strerror(errno);
}

TmpfsMount::~TmpfsMount() {
  if (mounted_) umount2(where_.c_str(), MNT_DETACH);
}

bool TmpfsMount::MakeReadOnly() {
  if (mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
  error_ = std::strerror(errno);
  return false;
}

ReadOnlyView::ReadOnlyView(const fs::path& folder) : folder_(folder) {
  if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    error_ = std::strerror(errno);
    return;
  }
  // A bind mount takes read-only only when mounted again.
  if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    error_ = std::strerror(errno);
    umount2(folder.c_str(), MNT_DETACH);
    return;
  }
  mounted_ = true;
}

ReadOnlyView::~ReadOnlyView() {
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

namespace {

// A tool of the system's, looked for where Debian installs it.
fs::path Tool(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
    if (access((fs::path(folder) / name).c_str(), X_OK) == 0) return fs::path(folder) / name;
  return fs::path();
}

constexpr long kFuseMagic = 0x65735546;

}  // namespace

namespace {

// A free loop device made to read and write `image`, and to detach itself
// once its last user closes it. The open device, its name in `name`, or -1
// with `error` set.
int AttachLoopDevice(const fs::path& image, std::string& name, std::string& error) {
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    error = std::string("/dev/loop-control: ") + std::strerror(errno);
    return -1;
  }
  const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
  int device = -1;
  // Another process may take the free device first: try the next one.
  for (int tries = 0; device < 0 && backing >= 0 && tries < 10; ++tries) {
    const int number = ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    name = "/dev/loop" + std::to_string(number);
    device = open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (device < 0) continue;
    loop_config config{};
    config.fd = static_cast<uint32_t>(backing);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (ioctl(device, LOOP_CONFIGURE, &config) != 0) {
      close(device);
      device = -1;
    }
  }
  if (device < 0) error = std::string("no loop device: ") + std::strerror(errno);
  if (backing >= 0) close(backing);
  close(control);
  return device;
}

}  // namespace

ExfatMount::ExfatMount(const fs::path& where, const fs::path& image, uint64_t bytes) : where_(where) {
  const fs::path mkfs = Tool("mkfs.exfat"), mounter = Tool("mount.exfat-fuse");
  if (mkfs.empty() || mounter.empty()) {
    error_ = "mkfs.exfat (exfatprogs) or mount.exfat-fuse (exfat-fuse) is not installed "
             "(scripts/install-deps.sh test)";
    return;
  }
  if (access("/dev/fuse", R_OK | W_OK) != 0) {
    error_ = std::string("/dev/fuse: ") + std::strerror(errno);
    return;
  }
  WriteFile(image, Bytes{});
  fs::resize_file(image, bytes);  // sparse: only what mkfs.exfat writes takes room
  const RunResult made = RunProgram(mkfs, where.parent_path(), {image.string()});
  if (made.status != 0) {
    error_ = "mkfs.exfat: " + made.err;
    return;
  }
  std::string device_name;
  const int device = AttachLoopDevice(image, device_name, error_);
  if (device < 0) return;
  const RunResult mounting = RunProgram(mounter, where.parent_path(), {device_name, where.string()});
  struct statfs info {};
  mounted_ = mounting.status == 0 && statfs(where.c_str(), &info) == 0 && info.f_type == kFuseMagic;
  if (!mounted_) error_ = "mount.exfat-fuse: " + mounting.out + mounting.err;
  close(device);  // the file system holds it now, if mounted
}

ExfatMount::~ExfatMount() {
  if (mounted_) umount2(where_.c_str(), MNT_DETACH);
}

bool IsFuseHidden(const std::string& name) { return name.rfind(".fuse_hidden", 0) == 0; }

}  // namespace testing_support
