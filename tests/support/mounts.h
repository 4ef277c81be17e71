#pragma once

// File systems mounted over a test's folder for its lifetime. Mounting needs
// privileges (CI runs as root); where it is refused the test skips, saying
// why.

#include <cstdint>
#include <filesystem>
#include <string>

namespace testing_support {

// A tmpfs of a given size: a disk that really fills, or (made read-only
// once filled) one that refuses every new file.
class TmpfsMount {
 public:
  TmpfsMount(const std::filesystem::path& where, uint64_t bytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  std::string error() const { return error_; }
  // Mounts it again read-only, keeping what it holds. False when refused.
  bool MakeReadOnly();

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string error_;
};

// A folder seen read-only from now on: a read-only view of it bound over
// it, so that even root can no longer add a name to it, while files opened
// in it before stay writable.
class ReadOnlyView {
 public:
  explicit ReadOnlyView(const std::filesystem::path& folder);
  ~ReadOnlyView();
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;

  bool mounted() const { return mounted_; }
  std::string error() const { return error_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string error_;
};

// An exFAT file system, as on a memory card or USB stick: an image made by
// mkfs.exfat (exfatprogs) on a loop device, mounted through FUSE by
// exfat-fuse. Like FAT and some network file systems it has no anonymous
// files (O_TMPFILE). A file removed or replaced while a process holds it
// open is kept by FUSE as a hidden ".fuse_hidden..." entry until it is
// closed. The loop device goes when the file system is unmounted.
class ExfatMount {
 public:
  ExfatMount(const std::filesystem::path& where, const std::filesystem::path& image, uint64_t bytes);
  ~ExfatMount();
  ExfatMount(const ExfatMount&) = delete;
  ExfatMount& operator=(const ExfatMount&) = delete;

  bool mounted() const { return mounted_; }
  std::string error() const { return error_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
  std::string error_;
};

// Whether a folder entry is FUSE's own stand-in for an open file that was
// removed: not the program's.
bool IsFuseHidden(const std::string& name);

}  // namespace testing_support
