// The platform layer on Windows: the process's start-up, the executable's
// path, and folders, with the system path of a name. Wide-character calls
// throughout, names converted from and to the program's UTF-8 at each call.

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/utf16.h"
#include "platform/windows/internal.h"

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

}  // namespace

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

std::vector<std::string> ListFolder(const std::string& path, bool skip_dots, bool* out_of_files) {
  std::vector<std::string> names;
  auto pattern = Wide(path);
  if (!pattern || pattern->empty()) return names;
  if (!IsSeparator(pattern->back())) *pattern += L'\\';
  *pattern += L'*';
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    if (out_of_files) *out_of_files = GetLastError() == ERROR_TOO_MANY_OPEN_FILES;
    return names;
  }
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

}  // namespace platform
