// The platform layer on Windows: wide-character calls throughout, names
// converted from and to the program's UTF-8 at each call.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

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

size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

std::string ExecutableFolder() {
  const std::string executable = ExecutablePath();
  const size_t separator = LastSeparator(executable);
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

bool File::Close() {
  if (!IsOpen()) return false;
  const HANDLE handle = NativeHandle(native_);
  native_ = kNone;
  return CloseHandle(handle) != 0;
}

void EndRunOnStopSignals() {}

void SettleRun() {}

namespace {

bool WriteAllTo(HANDLE handle, const void* data, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(std::min(n, kLargestPiece)), &written, nullptr) ||
        written == 0)
      return false;  // disk full, quota, I/O error
    bytes += written;
    n -= written;
  }
  return true;
}

// Sets or clears the mark that deletes the file when its last handle closes.
bool MarkForDeletion(HANDLE handle, bool mark) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = mark ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Renames the open file to `name` (a full path), replacing a file of that
// name if `replace`. POSIX semantics (Windows 10 1607 on, NTFS) let it
// replace a file another program has open; where the system refuses them,
// the classic rename, which does not.
bool Rename(HANDLE handle, const std::wstring& name, bool replace) {
  const DWORD name_bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->RootDirectory = nullptr;
  info->FileNameLength = name_bytes;
  std::memcpy(info->FileName, name.data(), name_bytes);
  // The flags share the first field with ReplaceIfExists.
  constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  const DWORD flags = (replace ? kReplaceIfExists : 0) | kPosixSemantics;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  if (SetFileInformationByHandle(handle, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())))
    return true;
  std::memset(buffer.data(), 0, sizeof flags);
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
}

// Puts the open file in place of `target` (a full path). Where the system
// will not replace the target because another program has it open (another
// run taking the earlier strip in, say), the target is renamed aside to
// `aside` first, which those programs allow as they share its deletion, and
// marked to be deleted once they close it: for that instant the name holds
// nothing. Should the file still not take the name, the target goes back.
bool PutOver(HANDLE handle, const std::wstring& target, const std::wstring& aside) {
  if (Rename(handle, target, true)) return true;
  const HANDLE earlier = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (earlier == INVALID_HANDLE_VALUE) return false;
  bool placed = false;
  if (Rename(earlier, aside, false)) {
    placed = Rename(handle, target, false);
    if (placed)
      MarkForDeletion(earlier, true);
    else
      Rename(earlier, target, false);
  }
  CloseHandle(earlier);
  return placed;
}

}  // namespace

struct PendingFile::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;    // its temporary name
  std::wstring target;  // where it goes
  std::function<std::string()> temporary_name;
  bool marked = false;  // deleted when the handle closes
  bool finished = false;
  bool in_place = false;
};

PendingFile::PendingFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<PendingFile> PendingFile::Create(const std::string& target,
                                                 std::function<std::string()> temporary_name) {
  const auto target_path = SystemPath(target);
  if (!target_path) return nullptr;
  auto state = std::make_unique<State>();
  state->target = *target_path;
  state->temporary_name = std::move(temporary_name);
  for (int tries = 0; state->handle == INVALID_HANDLE_VALUE && tries < 100; ++tries) {
    const auto path = SystemPath(state->temporary_name());
    if (!path) return nullptr;
    // DELETE access to rename it by its handle; no one else may delete it.
    const HANDLE handle = CreateFileW(path->c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    state->handle = handle;
    state->path = *path;
  }
  if (state->handle == INVALID_HANDLE_VALUE) return nullptr;
  // Where the mark cannot be set, the file is deleted by name on every end
  // the program sees, and a later run removes what a killed one left.
  state->marked = MarkForDeletion(state->handle, true);
  return std::make_unique<PendingFile>(std::move(state));
}

PendingFile::~PendingFile() {
  State& state = *state_;
  if (state.handle != INVALID_HANDLE_VALUE) CloseHandle(state.handle);
  if (!state.in_place && !state.marked) DeleteFileW(state.path.c_str());
}

bool PendingFile::anonymous() const { return false; }

bool PendingFile::WriteAll(const void* data, size_t n) {
  return !state_->finished && WriteAllTo(state_->handle, data, n);
}

bool PendingFile::WriteAllAt(uint64_t offset, const void* data, size_t n) const {
  if (state_->finished) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // On a handle opened for synchronous writes the offset in OVERLAPPED
    // places the write, and the call returns once it is done.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(state_->handle, bytes, static_cast<DWORD>(std::min(n, kLargestPiece)), &written, &at) ||
        written == 0)
      return false;  // disk full, quota, I/O error
    bytes += written;
    offset += written;
    n -= written;
  }
  return true;
}

// Windows gathers only whole pages from page-aligned memory: the runs are
// copied into one block and written at once.
bool PendingFile::WriteAllAt(uint64_t offset, const Run* runs, size_t count) const {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += runs[i].size;
  const auto block = std::make_unique_for_overwrite<uint8_t[]>(total);
  uint8_t* at = block.get();
  for (size_t i = 0; i < count; ++i) {
    if (runs[i].size != 0) std::memcpy(at, runs[i].data, runs[i].size);
    at += runs[i].size;
  }
  return WriteAllAt(offset, block.get(), total);
}

PendingFile::Reservation PendingFile::Reserve(uint64_t bytes) {
  if (state_->finished) return Reservation::kNoRoom;
  // Allocation, not the end of the file: clusters set aside for writes.
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes);
  if (SetFileInformationByHandle(state_->handle, FileAllocationInfo, &allocation, sizeof allocation))
    return Reservation::kReserved;
  const DWORD error = GetLastError();
  // ERROR_DISK_QUOTA_EXCEEDED, which older MinGW headers lack.
  constexpr DWORD kDiskQuotaExceeded = 1295;
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == kDiskQuotaExceeded)
    return Reservation::kNoRoom;
  return Reservation::kNotSupported;
}

// Every write was checked as it was made; the handle stays open to rename
// the file by it.
bool PendingFile::FinishWriting() {
  if (state_->finished) return false;
  state_->finished = true;
  return true;
}

bool PendingFile::PutInPlace() {
  State& state = *state_;
  if (!state.finished || state.in_place) return false;
  if (state.marked && !MarkForDeletion(state.handle, false)) return false;
  const auto aside = SystemPath(state.temporary_name());
  if (!aside || !PutOver(state.handle, state.target, *aside)) {
    if (state.marked) MarkForDeletion(state.handle, true);
    return false;
  }
  state.in_place = true;
  CloseHandle(state.handle);
  state.handle = INVALID_HANDLE_VALUE;
  return true;
}

bool RemoveUnheldFile(const std::string& name) {
  const auto path = SystemPath(name);
  // A live run's temporary file is open without sharing its deletion (and
  // marked for deletion already): the system refuses to delete it.
  return path && DeleteFileW(path->c_str()) != 0;
}

}  // namespace platform
