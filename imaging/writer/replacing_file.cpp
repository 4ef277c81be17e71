/*
 * Writes a new file through platform::PendingFile and puts it in place of the name only on Commit.
 * Create first removes the name's leftover temporary files, then gives PendingFile a maker of
 * fresh random names. Writes go in by offset only, and Commit finishes the file before renaming
 * it.
 */
#include "imaging/writer/replacing_file.h"

#include <chrono>
#include <cstring>
#include <random>

namespace {

constexpr char kTemporarySuffix[] = ".tmp";
constexpr size_t kTokenDigits = 16;

// 64 random bits. The names they make are created exclusively, so a rare
// repeat costs only another try.
uint64_t RandomToken() {
  try {
    std::random_device device;
    return (uint64_t{device()} << 32) ^ device();
  } catch (const std::exception&) {
    // No source of randomness: the clock, spread out.
    return std::mt19937_64(static_cast<uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()))();
  }
}

// Removes every leftover of `name` in its folder that no live run holds.
void RemoveLeftovers(const std::string& name) {
  // Splits the name at its last separator. A bare name lists the current folder, and each entry is
  // checked and removed by its bare name.
  const size_t end = platform::LastSeparator(name);
  const std::string folder = end == std::string::npos ? std::string() : name.substr(0, end + 1);
  const std::string base = end == std::string::npos ? name : name.substr(end + 1);
  for (const std::string& entry : platform::ListFolder(folder.empty() ? "." : folder, true))
    if (ReplacingFile::IsTemporaryNameOf(base, entry)) platform::RemoveUnheldFile(folder + entry);
}

}  // namespace

std::string ReplacingFile::TemporaryName(const std::string& name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  uint64_t token = RandomToken();
  std::string digits(kTokenDigits, '0');
  // The token's nibbles become the 16 lower-case hex digits, lowest nibble first; a token ending
  // in 0x2f gives digits starting "f2".
  for (char& digit : digits) {
    digit = kDigits[token & 15];
    token >>= 4;
  }
  return name + "." + digits + kTemporarySuffix;
}

bool ReplacingFile::IsTemporaryNameOf(const std::string& name, const std::string& entry) {
  if (entry == name + kTemporarySuffix) return true;  // an earlier version's
  const size_t suffix = std::strlen(kTemporarySuffix);
  // Otherwise the entry must be exactly the name, ".", 16 digits and ".tmp". Any other length or
  // part is not a leftover.
  if (entry.size() != name.size() + 1 + kTokenDigits + suffix || entry.compare(0, name.size(), name) != 0 ||
      entry[name.size()] != '.' || entry.compare(entry.size() - suffix, suffix, kTemporarySuffix) != 0)
    return false;
  // Only lower-case hex digits are accepted, matching what TemporaryName makes.
  for (size_t i = name.size() + 1; i < name.size() + 1 + kTokenDigits; ++i)
    if (!((entry[i] >= '0' && entry[i] <= '9') || (entry[i] >= 'a' && entry[i] <= 'f'))) return false;
  return true;
}

std::unique_ptr<ReplacingFile> ReplacingFile::Create(const std::string& name) {
  // Leftovers are removed before the new file exists.
  RemoveLeftovers(name);
  auto file = platform::PendingFile::Create(name, [name] { return TemporaryName(name); });
  if (!file) return nullptr;
  return std::make_unique<ReplacingFile>(std::move(file), CreatedTag{});
}

ReplacingFile::ReplacingFile(std::unique_ptr<platform::PendingFile> file, CreatedTag)
    : file_(std::move(file)) {}

bool ReplacingFile::WriteAt(uint64_t offset, const platform::PendingFile::Run* runs, size_t count) const {
  return file_->WriteAllAt(offset, runs, count);
}

bool ReplacingFile::Reserve(uint64_t bytes) {
  // Only kNoRoom counts as failure. Any other result, including one where nothing was set aside,
  // is success.
  return file_->Reserve(bytes) != platform::PendingFile::Reservation::kNoRoom;
}

ReplacingFile::CommitResult ReplacingFile::Commit() {
  // Finishing can report a write that failed late (on network file systems, say).
  if (!file_->FinishWriting()) return CommitResult::kWriteFailed;
  // Renaming comes only after finishing succeeded, so a write that failed late never reaches the
  // name.
  if (!file_->PutInPlace()) return CommitResult::kRenameFailed;
  return CommitResult::kDone;
}
