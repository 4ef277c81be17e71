// The platform layer on Windows: open files, and how many the process may
// hold.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace platform {

uint64_t OpenFileAllowance() {
  // Files are Win32 handles, not C runtime descriptors: the only bound is
  // the system's per-process handle table, millions of entries.
  return uint64_t{1} << 20;
}

namespace {

HANDLE NativeHandle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

}  // namespace

File::~File() {
  if (IsOpen()) CloseHandle(NativeHandle(native_));
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) CloseHandle(NativeHandle(native_));
    native_ = other.native_;
    other.native_ = kNone;
  }
  return *this;
}

File File::OpenForReading(const std::string& name) {
  const auto path = SystemPath(name);
  if (!path) return File();
  // Others may go on reading, writing or even removing the file meanwhile,
  // as they may on POSIX systems.
  const HANDLE handle =
      CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return File();
  File file(reinterpret_cast<intptr_t>(handle));
  // Folders fail to open above; devices and pipes are refused here.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return File();
  return file;
}

std::optional<size_t> File::Read(void* buf, size_t n) {
  DWORD got = 0;
  if (!ReadFile(NativeHandle(native_), buf, static_cast<DWORD>(std::min(n, kLargestPiece)), &got,
                nullptr))
    return std::nullopt;
  return got;
}

bool File::Seek(uint64_t pos) {
  if (pos > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())) return false;
  LARGE_INTEGER offset;
  offset.QuadPart = static_cast<LONGLONG>(pos);
  return SetFilePointerEx(NativeHandle(native_), offset, nullptr, FILE_BEGIN) != 0;
}

std::optional<uint64_t> File::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(NativeHandle(native_), &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

bool File::Close() {
  if (!IsOpen()) return false;
  const HANDLE handle = NativeHandle(native_);
  native_ = kNone;
  return CloseHandle(handle) != 0;
}

}  // namespace platform
