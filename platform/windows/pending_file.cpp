// The platform layer on Windows: the pending file, a temporary file marked
// for deletion until it takes its target's place.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace platform {

namespace {

// Writes all n bytes at an absolute offset, whatever was written before.
bool WriteAllToAt(HANDLE handle, uint64_t offset, const void* data, size_t n) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // On a handle opened for synchronous writes the offset in OVERLAPPED
    // places the write, and the call returns once it is done.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(std::min(n, kLargestPiece)), &written, &at) ||
        written == 0)
      return false;  // disk full, quota, I/O error
    bytes += written;
    offset += written;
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

// Windows gathers only whole pages from page-aligned memory: the runs are
// copied into one block and written at once.
bool PendingFile::WriteAllAt(uint64_t offset, const Run* runs, size_t count) const {
  if (state_->finished) return false;
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += runs[i].size;
  const auto block = std::make_unique_for_overwrite<uint8_t[]>(total);
  uint8_t* at = block.get();
  for (size_t i = 0; i < count; ++i) {
    if (runs[i].size != 0) std::memcpy(at, runs[i].data, runs[i].size);
    at += runs[i].size;
  }
  return WriteAllToAt(state_->handle, offset, block.get(), total);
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

}  // namespace platform
