// The platform layer of the system the tests run on, and the name
// conversions every system builds.

#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/folder_listing.h"
#include "tests/support/mounts.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// A name and its exact UTF-16 spelling; the conversion must lead from each to the other.
struct RoundTripCase {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.what; }

// A lone surrogate, or a trail unit before a lead, gets a three-byte spelling of its own in both
// directions. A UTF-16 name with unpaired units therefore still round trips, while a proper pair
// becomes one four-byte character.
const RoundTripCase kRoundTripCases[] = {
    {"plain", "rose.jpg", u"rose.jpg"},
    {"Greek", "\xCE\xB5\xCE\xB9\xCE\xBA\xCF\x8C\xCE\xBD\xCE\xB1.png", u"\u03B5\u03B9\u03BA\u03CC\u03BD\u03B1.png"},
    {"Chinese", "\xE5\x9B\xBE\xE7\x89\x87.jpg", u"\u56FE\u7247.jpg"},
    {"outside the basic plane", "\xF0\x9F\x8C\xB9.bmp", u"\U0001F339.bmp"},
    {"lone lead surrogate", "a\xED\xA0\x80.png", std::u16string(u"a") + char16_t{0xD800} + u".png"},
    {"lone trail surrogate", "\xED\xBF\xBF", std::u16string(1, char16_t{0xDFFF})},
    {"trail before lead", "\xED\xB0\x80\xED\xA0\x80", std::u16string{char16_t{0xDC00}, char16_t{0xD800}}},
    {"empty", "", u""},
};

class NameRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Both directions are checked on each case, so a conversion that is one-to-one only one way fails.
TEST_P(NameRoundTripTest, NamesRoundTripThroughUtf16) {
  const RoundTripCase& c = GetParam();
  EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8);
  EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16);
}

INSTANTIATE_TEST_SUITE_P(Names, NameRoundTripTest, ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& info) { return CaseName(info.param.what); });

struct NoUtf8Case {
  const char* what;
  std::string bytes;
};

void PrintTo(const NoUtf8Case& c, std::ostream* os) { *os << c.what; }

// Every entry must make Utf8ToUtf16 return no value at all, rather than a partial conversion. This
// covers overlong forms, values past the last code point, and a pair written as two three-byte
// sequences. The last is accepted only as one four-byte character, so each UTF-16 string has a
// single UTF-8 spelling.
const NoUtf8Case kNoUtf8Cases[] = {
    {"Latin-1", std::string("caf\xE9.png")},
    {"stray continuation", std::string("\x80", 1)},
    {"cut short", std::string("\xE5\x9B", 2)},
    {"overlong slash in two bytes", std::string("\xC0\xAF", 2)},
    {"overlong slash in three bytes", std::string("\xE0\x80\xAF", 3)},
    {"past U+10FFFF", std::string("\xF4\x90\x80\x80", 4)},
    {"a pair spelled as two", std::string("\xED\xA0\xBC\xED\xBC\xB9", 6)},
};

class NoUtf8Test : public ::testing::TestWithParam<NoUtf8Case> {};

TEST_P(NoUtf8Test, BytesThatAreNoUtf8AreRefused) {
  const NoUtf8Case& c = GetParam();
  // The bytes are printed on failure because the case name alone does not show them.
  EXPECT_FALSE(platform::Utf8ToUtf16(c.bytes).has_value()) << testing::PrintToString(c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Names, NoUtf8Test, ::testing::ValuesIn(kNoUtf8Cases),
                         [](const auto& info) { return CaseName(info.param.what); });

TEST(PlatformTest, ListsEveryEntryInTheSystemsOrder) {
  TempDir dir;
  // A hidden name, a space, a UTF-8 name and one that is not UTF-8 must all come back as their
  // bytes.
  for (const char* name : {"b.png", ".hidden", "a b.jpg", "\xE5\x9B\xBE.bmp", "caf\xE9"})
    WriteFile(dir / name, std::string("x"));
  fs::create_directory(dir / "folder");
  std::vector<std::string> expected;
  // The expectation is directory_iterator's own order, so ListFolder is held to the system's order
  // and not to any sorting.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    expected.push_back(entry.path().filename().string());

  EXPECT_EQ(platform::ListFolder(dir.path().string(), true), expected);
  // With false, . and .. each appear once on top of the other entries; directory_iterator never
  // lists them.
  std::vector<std::string> with_dots = platform::ListFolder(dir.path().string(), false);
  EXPECT_EQ(std::count(with_dots.begin(), with_dots.end(), "."), 1);
  EXPECT_EQ(std::count(with_dots.begin(), with_dots.end(), ".."), 1);
  EXPECT_EQ(with_dots.size(), expected.size() + 2);
  // A missing path and a path to a regular file both give an empty list.
  EXPECT_TRUE(platform::ListFolder((dir / "missing").string(), true).empty());
  EXPECT_TRUE(platform::ListFolder((dir / "b.png").string(), true).empty());
}

TEST(PlatformTest, EntersAFolderAndReportsItAsTheWorkingDirectory) {
  TempDir dir;
  const fs::path before = fs::current_path();
  ASSERT_TRUE(platform::EnterFolder(dir.path().string()));
  const std::string now = platform::CurrentFolder();
  // The working directory belongs to the whole process, so it is restored before any check that
  // could fail, keeping other tests out of a folder TempDir removes.
  fs::current_path(before);
  // canonical resolves links in the temporary path, as the working directory the system reports
  // has them resolved.
  EXPECT_EQ(now, fs::canonical(dir.path()).string());
  EXPECT_FALSE(platform::EnterFolder((dir / "missing").string()));
}

TEST(PlatformTest, OpenFileAllowanceRaisesTheSoftLimitToTheHardOne) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The soft limit can only be lowered to 64 and raised back when the hard limit is finite and
  // above 64.
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max <= 64)
    GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
  const rlimit lowered{64, limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  // The call must both return the hard limit and raise the soft limit to it, which getrlimit then
  // confirms.
  EXPECT_EQ(platform::OpenFileAllowance(), uint64_t{limit.rlim_max});
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, limit.rlim_max);
  EXPECT_EQ(now.rlim_max, limit.rlim_max);
  // Restores the process's original limits for the tests that follow.
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(PlatformTest, LargePagesComeZeroedAndWritable) {
  constexpr size_t kBytes = size_t{3} << 20;
  uint8_t* memory = platform::AllocateZeroedPages(kBytes);
  ASSERT_NE(memory, nullptr);
  // Every byte of the 3 MiB is checked for zero, and the first and last are written to show the
  // whole range is usable.
  EXPECT_TRUE(std::all_of(memory, memory + kBytes, [](uint8_t byte) { return byte == 0; }));
  memory[0] = memory[kBytes - 1] = 0xAB;
  EXPECT_EQ(memory[kBytes - 1], 0xAB);
  platform::ReleasePages(memory, kBytes);
  // A floor any machine running the tests is expected to exceed.
  EXPECT_GE(platform::PhysicalMemoryBytes(), uint64_t{64} << 20);
}

TEST(PlatformTest, FileReadsFromWhereItIsMoved) {
  TempDir dir;
  WriteFile(dir / "bytes", std::string("new bytes"));
  platform::File reader = platform::File::OpenForReading((dir / "bytes").string());
  ASSERT_TRUE(reader.IsOpen());
  char buf[16] = {};
  // Seeking to 4 skips "new ", so the read returns the 5 bytes left though the buffer holds 16.
  // The next read returns 0, not an empty optional, at the end.
  ASSERT_TRUE(reader.Seek(4));
  EXPECT_EQ(reader.Read(buf, sizeof buf), std::optional<size_t>(5));
  EXPECT_EQ(std::string(buf, 5), "bytes");
  EXPECT_EQ(reader.Read(buf, sizeof buf), std::optional<size_t>(0));
  // Size is the whole file, 9 bytes, whatever the read position.
  EXPECT_EQ(reader.Size(), std::optional<uint64_t>(9));
  EXPECT_TRUE(reader.Close());
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_FALSE(platform::File::OpenForReading((dir / "missing").string()).IsOpen());
}

// Where a pending file is made: the test's own folder, whose file system
// has anonymous files where it is Linux's usual (ext4, tmpfs, XFS, btrfs),
// and an exFAT file system, which has none.
enum class Disk { kTestFolder, kExfat };

struct PendingCase {
  const char* what;
  Disk disk;
};

void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.what; }

// Each case gives strip.png the old content "earlier", in the test folder or on a freshly mounted
// exFAT image. Every test can then check that the target keeps its bytes until PutInPlace.
class PendingFileTest : public ::testing::TestWithParam<PendingCase> {
 protected:
  void SetUp() override {
    if (GetParam().disk == Disk::kExfat) {
      fs::create_directory(dir_ / "exfat");
      // A 32 MiB image file backs the mount; where mounting fails the case is skipped, not failed.
      exfat_ = std::make_unique<ExfatMount>(dir_ / "exfat", dir_ / "exfat.img", 32 << 20);
      if (!exfat_->mounted()) GTEST_SKIP() << "no exFAT file system here: " << exfat_->error();
      folder_ = dir_ / "exfat";
    } else {
      folder_ = dir_.path();
    }
    WriteFile(Target(), std::string("earlier"));
  }
  // Unmounts before the members are destroyed, so TempDir removes an ordinary folder.
  void TearDown() override { exfat_.reset(); }

  fs::path Target() const { return folder_ / "strip.png"; }

  // Writes the text at the file's start, as the writer places its bytes.
  static bool WriteText(platform::PendingFile& file, const std::string& text) {
    // One run written at offset 0; WriteAllAt takes an array of runs.
    const platform::PendingFile::Run run{text.data(), text.size()};
    return file.WriteAllAt(0, &run, 1);
  }

  std::unique_ptr<platform::PendingFile> Create() {
    // The counter starts at 1 and rises on every call, so a taken name leads the pending file to
    // ask for the next one.
    return platform::PendingFile::Create(Target().string(), [this] {
      return (folder_ / ("strip.png." + std::to_string(++names_given_) + ".tmp")).string();
    });
  }

  // What the folder holds but the target.
  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    for (const std::string& name : Entries(folder_))
      if (name != "strip.png" && !IsFuseHidden(name)) names.push_back(name);
    return names;
  }

  // Whether the folder's file system makes anonymous files (O_TMPFILE).
  bool HasAnonymousFiles() const {
    // A descriptor from O_TMPFILE means the folder's file system makes unnamed files; it is closed
    // at once.
    const int fd = open(folder_.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

  TempDir dir_;
  std::unique_ptr<ExfatMount> exfat_;
  fs::path folder_;
  int names_given_ = 0;
};

TEST_P(PendingFileTest, IsUnseenAndHeldUntilPutInPlaceInOneStep) {
  const auto file = Create();
  ASSERT_NE(file, nullptr);
  // The pending file must be anonymous exactly where the fixture's probe found O_TMPFILE support.
  EXPECT_EQ(file->anonymous(), HasAnonymousFiles());
  EXPECT_TRUE(WriteText(*file, "new bytes"));
  // Writing leaves the target's old bytes; nothing appears under strip.png until PutInPlace.
  EXPECT_EQ(ReadFile(Target()), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  // An anonymous file has no name; a named one is held against removal.
  const std::vector<std::string> others = Others();
  EXPECT_EQ(others, file->anonymous() ? std::vector<std::string>{} : std::vector<std::string>{"strip.png.1.tmp"});
  for (const std::string& name : others) {
    // A named pending file is held, so RemoveUnheldFile must refuse to delete it while it is being
    // written.
    EXPECT_FALSE(platform::RemoveUnheldFile((folder_ / name).string()));
  }

  EXPECT_TRUE(file->FinishWriting());
  // After FinishWriting, further writes are refused.
  EXPECT_FALSE(WriteText(*file, "more"));
  ASSERT_TRUE(file->PutInPlace());
  EXPECT_EQ(ReadFile(Target()), Bytes({'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'}));
  // Putting the file in place consumes the temporary name, so nothing is left beside the target.
  EXPECT_EQ(Others(), std::vector<std::string>{});
}

TEST_P(PendingFileTest, NotPutInPlaceLeavesNothing) {
  // Finished but not put in place, and not even finished.
  for (const bool finish : {true, false}) {
    {
      // The file is destroyed at the end of the inner scope without being put in place.
      const auto file = Create();
      ASSERT_NE(file, nullptr);
      EXPECT_TRUE(WriteText(*file, "new bytes"));
      if (finish) {
        EXPECT_TRUE(file->FinishWriting());
      }
    }
    // Either way the target keeps its old bytes and no temporary name is left behind.
    EXPECT_EQ(ReadFile(Target()), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    EXPECT_EQ(Others(), std::vector<std::string>{});
  }
}

TEST_P(PendingFileTest, TakenNamesAreSkippedAndATargetThatIsAFolderRefusesIt) {
  // Names given that exist already are passed over, whatever they hold.
  WriteFile(folder_ / "strip.png.1.tmp", std::string("someone's"));
  fs::create_directory(folder_ / "strip.png.2.tmp");
  fs::remove(Target());
  // With a folder where the target was, PutInPlace has nowhere to put the file.
  fs::create_directory(Target());
  {
    const auto file = Create();
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(WriteText(*file, "x"));
    EXPECT_TRUE(file->FinishWriting());
    EXPECT_FALSE(file->PutInPlace());
  }
  EXPECT_TRUE(fs::is_directory(Target()));
  // Whether the pending file was anonymous or took the next free name, it leaves nothing behind.
  // Only the two existing entries remain, and the file among them keeps its content.
  EXPECT_EQ(Others(), (std::vector<std::string>{"strip.png.1.tmp", "strip.png.2.tmp"}));
  EXPECT_EQ(ReadFile(folder_ / "strip.png.1.tmp"), Bytes({'s', 'o', 'm', 'e', 'o', 'n', 'e', '\'', 's'}));
}

const PendingCase kPendingCases[] = {
    {"test folder", Disk::kTestFolder},
    {"exFAT", Disk::kExfat},
};

INSTANTIATE_TEST_SUITE_P(Disks, PendingFileTest, ::testing::ValuesIn(kPendingCases),
                         [](const auto& info) { return CaseName(info.param.what); });

TEST(PlatformTest, OnlyAnUnheldRegularFileIsRemovedAsALeftover) {
  TempDir dir;
  WriteFile(dir / "unheld", std::string("x"));
  WriteFile(dir / "held", std::string("x"));
  fs::create_directory(dir / "folder");
  // A link to a removable file is refused, since the link itself is not a regular file.
  fs::create_symlink("unheld", dir / "link");
  const int held = open((dir / "held").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  // An exclusive flock is what makes the file count as held.
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  EXPECT_TRUE(platform::RemoveUnheldFile((dir / "unheld").string()));
  EXPECT_FALSE(platform::RemoveUnheldFile((dir / "held").string()));
  EXPECT_FALSE(platform::RemoveUnheldFile((dir / "folder").string()));
  EXPECT_FALSE(platform::RemoveUnheldFile((dir / "link").string()));
  EXPECT_FALSE(platform::RemoveUnheldFile((dir / "missing").string()));
  // Only the unheld regular file is gone; the link remains, though it now points at nothing.
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"folder", "held", "link"}));
  close(held);
  // Once the locking descriptor is closed, the same file counts as unheld and is removed.
  EXPECT_TRUE(platform::RemoveUnheldFile((dir / "held").string()));
}

}  // namespace
