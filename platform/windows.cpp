// The platform layer on Windows: wide-character calls throughout, names
// converted from and to the program's UTF-8 at each call.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h names its own ReplaceFileW so; this file defines the layer's.
#undef ReplaceFile

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/platform.h"
#include "platform/utf16.h"

namespace platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

std::optional<std::wstring> Wide(const std::string& utf8) {
  const auto units = Utf8ToUtf16(utf8);
  if (!units) return std::nullopt;
  return std::wstring(units->begin(), units->end());
}

std::string Narrow(const wchar_t* wide, size_t length) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide), length));
}

// Calls that take a buffer and return the length they need (with the
// terminator) when it is too small, or the length written (without it).
template <typename Call>
std::wstring GrowingBufferCall(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::wstring();
    if (length < buffer.size()) return buffer.substr(0, length);
    buffer.resize(std::max<size_t>(length, buffer.size() * 2));
  }
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The system path for a name the program uses. A bare name (what a listing
// gives) is joined to the working folder in the "\\?\" form, which the
// system takes as it stands: so "con.png" is that file and not the console,
// and a name may end in a dot or a space, as names made by other programs
// can. Paths are left to the system's usual reading.
std::optional<std::wstring> SystemPath(const std::string& name) {
  auto wide = Wide(name);
  if (!wide || wide->empty()) return std::nullopt;
  for (const wchar_t c : *wide)
    if (IsSeparator(c) || c == L':') return wide;
  std::wstring folder = GrowingBufferCall(
      [](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
  if (folder.empty()) return wide;
  for (wchar_t& c : folder)
    if (c == L'/') c = L'\\';
  std::wstring path;
  if (folder.rfind(L"\\\\?\\", 0) == 0)
    path = folder;
  else if (folder.rfind(L"\\\\", 0) == 0)
    path = L"\\\\?\\UNC\\" + folder.substr(2);  // \\server\share
  else
    path = L"\\\\?\\" + folder;
  if (!IsSeparator(path.back())) path += L'\\';
  return path + *wide;
}

}  // namespace

void PrepareProcess() {
  // Messages are UTF-8 bytes ending in "\n"; text mode would turn that
  // into "\r\n". A program started without streams (from the desktop) has
  // no descriptor to set.
  if (_fileno(stderr) >= 0) _setmode(_fileno(stderr), _O_BINARY);
  if (_fileno(stdout) >= 0) _setmode(_fileno(stdout), _O_BINARY);
  // No window opens: a drive that is not ready fails the call instead of
  // asking the user to insert a disk.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::string ExecutablePath() {
  const std::wstring path = GrowingBufferCall([](wchar_t* buffer, DWORD size) -> DWORD {
    const DWORD length = GetModuleFileNameW(nullptr, buffer, size);
    // A cut name fills the buffer exactly: ask for a wider one.
    return length == size ? size + 1 : length;
  });
  return Narrow(path.data(), path.size());
}

std::string ExecutableFolder() {
  const std::string executable = ExecutablePath();
  const size_t separator = executable.find_last_of("\\/");
  if (separator == std::string::npos) return std::string();
  // "C:\ribbonwright.exe" lives in "C:\", not in "C:".
  if (separator > 0 && executable[separator - 1] == ':') return executable.substr(0, separator + 1);
  return executable.substr(0, separator);
}

bool EnterFolder(const std::string& path) {
  const auto wide = Wide(path);
  return wide && SetCurrentDirectoryW(wide->c_str()) != 0;
}

std::string CurrentFolder() {
  const std::wstring path = GrowingBufferCall(
      [](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
  return Narrow(path.data(), path.size());
}

std::vector<std::string> ListFolder(const std::string& path, bool skip_dots) {
  std::vector<std::string> names;
  auto pattern = Wide(path);
  if (!pattern || pattern->empty()) return names;
  if (!IsSeparator(pattern->back())) *pattern += L'\\';
  *pattern += L'*';
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = Narrow(entry.cFileName, wcslen(entry.cFileName));
    if (skip_dots && (name == "." || name == "..")) continue;
    names.push_back(name);
  } while (FindNextFileW(find, &entry));
  // A listing cut short by a read error is no listing.
  const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(find);
  if (!complete) names.clear();
  return names;
}

uint64_t PhysicalMemoryBytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

uint64_t OpenFileAllowance() {
  // Files are Win32 handles, not C runtime descriptors: the only bound is
  // the system's per-process handle table, millions of entries.
  return uint64_t{1} << 20;
}

uint8_t* AllocateZeroedPages(size_t bytes) {
  return static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void ReleasePages(uint8_t* memory, size_t) { VirtualFree(memory, 0, MEM_RELEASE); }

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

File File::CreateNew(const std::string& name) {
  const auto path = SystemPath(name);
  if (!path) return File();
  const HANDLE handle = CreateFileW(path->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<intptr_t>(handle));
}

namespace {

// ReadFile and WriteFile count in DWORDs; larger requests go in pieces.
constexpr size_t kLargestPiece = size_t{1} << 30;

}  // namespace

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

bool File::WriteAll(const void* data, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    DWORD written = 0;
    if (!WriteFile(NativeHandle(native_), bytes, static_cast<DWORD>(std::min(n, kLargestPiece)),
                   &written, nullptr) ||
        written == 0)
      return false;  // disk full, quota, I/O error
    bytes += written;
    n -= written;
  }
  return true;
}

bool File::WriteAllAt(uint64_t offset, const void* data, size_t n) const {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // On a handle opened for synchronous writes the offset in OVERLAPPED
    // places the write, and the call returns once it is done.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(NativeHandle(native_), bytes, static_cast<DWORD>(std::min(n, kLargestPiece)), &written,
                   &at) ||
        written == 0)
      return false;  // disk full, quota, I/O error
    bytes += written;
    offset += written;
    n -= written;
  }
  return true;
}

bool File::Close() {
  if (!IsOpen()) return false;
  const HANDLE handle = NativeHandle(native_);
  native_ = kNone;
  return CloseHandle(handle) != 0;
}

bool RemoveFile(const std::string& name) {
  const auto path = SystemPath(name);
  return path && DeleteFileW(path->c_str()) != 0;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  const auto from_path = SystemPath(from);
  const auto to_path = SystemPath(to);
  // A rename within the folder is one step; write-through returns only once
  // it is on the disk.
  return from_path && to_path &&
         MoveFileExW(from_path->c_str(), to_path->c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace platform
