// The platform layer of the system the tests run on, and the name
// conversions every system builds.

#include "platform/platform.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "platform/utf16.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// One name in both encodings, with a label used both to print the case and to name its test; every
// case must convert exactly in each direction.
struct RoundTripCase {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

// Lets gtest print a failing case by its label rather than by its raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.what; }

// On the UTF-16 side the surrogate cases hold unpaired units, each of which must map to its own
// three-byte UTF-8 sequence and back unchanged; a trail followed by a lead stays two separate
// units rather than being combined.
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

// Checking both directions shows the two conversions undo each other on every listed name, the
// empty one included.
TEST_P(NameRoundTripTest, NamesRoundTripThroughUtf16) {
  const RoundTripCase& c = GetParam();
  EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8);
  EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16);
}

// The name generator turns each label into a valid test name through CaseName.
INSTANTIATE_TEST_SUITE_P(Names, NameRoundTripTest, ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& info) { return CaseName(info.param.what); });

struct NoUtf8Case {
  const char* what;
  std::string bytes;
};

void PrintTo(const NoUtf8Case& c, std::ostream* os) { *os << c.what; }

// Byte sequences Utf8ToUtf16 must refuse; a lead surrogate followed by a trail, each in three-byte
// form, is refused here, although a trail before a lead is accepted as a round trip above.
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
  // The bytes are added to the failure message because the label alone does not show them.
  EXPECT_FALSE(platform::Utf8ToUtf16(c.bytes).has_value()) << testing::PrintToString(c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Names, NoUtf8Test, ::testing::ValuesIn(kNoUtf8Cases),
                         [](const auto& info) { return CaseName(info.param.what); });

// The names cover a hidden file, a space, a non-ASCII name and a byte that is no UTF-8, plus a
// subfolder.
TEST(PlatformTest, ListsEveryEntryInTheSystemsOrder) {
  TempDir dir;
  for (const char* name : {"b.png", ".hidden", "a b.jpg", "\xE5\x9B\xBE.bmp", "caf\xE9"})
    WriteFile(dir / name, std::string("x"));
  fs::create_directory(dir / "folder");
  // The expected list is built in whatever order directory_iterator yields, so ListFolder must
  // keep the system's order rather than sort.
  std::vector<std::string> expected;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    expected.push_back(entry.path().filename().string());

  // With true, "." and ".." are left out; with false, each appears exactly once and the other
  // entries are unchanged in count.
  EXPECT_EQ(platform::ListFolder(dir.path().string(), true), expected);
  std::vector<std::string> with_dots = platform::ListFolder(dir.path().string(), false);
  EXPECT_EQ(std::count(with_dots.begin(), with_dots.end(), "."), 1);
  EXPECT_EQ(std::count(with_dots.begin(), with_dots.end(), ".."), 1);
  EXPECT_EQ(with_dots.size(), expected.size() + 2);
  // A missing folder and a path to a plain file both give an empty list rather than an error.
  EXPECT_TRUE(platform::ListFolder((dir / "missing").string(), true).empty());
  EXPECT_TRUE(platform::ListFolder((dir / "b.png").string(), true).empty());
}

TEST(PlatformTest, EntersAFolderAndReportsItAsTheWorkingDirectory) {
  TempDir dir;
  const fs::path before = fs::current_path();
  ASSERT_TRUE(platform::EnterFolder(dir.path().string()));
  const std::string now = platform::CurrentFolder();
  // The starting directory is restored before any expectation, so later tests in the same process
  // run where they began even if this one fails.
  fs::current_path(before);
  // Compared against the canonical path, so the reported folder must match the resolved form of
  // the temporary directory.
  EXPECT_EQ(now, fs::canonical(dir.path()).string());
  EXPECT_FALSE(platform::EnterFolder((dir / "missing").string()));
}

TEST(PlatformTest, OpenFileAllowanceRaisesTheSoftLimitToTheHardOne) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Skipped when the hard limit is unlimited or at most 64, since the soft limit must be lowered
  // below the hard one for the raise to show.
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max <= 64)
    GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
  const rlimit lowered{64, limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  // The call must return the hard limit and leave the soft limit equal to it, with the hard limit
  // untouched; the original limits are put back afterwards.
  EXPECT_EQ(platform::OpenFileAllowance(), uint64_t{limit.rlim_max});
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, limit.rlim_max);
  EXPECT_EQ(now.rlim_max, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(PlatformTest, LargePagesComeZeroedAndWritable) {
  // 3 << 20 is 3,145,728 bytes; every byte must read zero, and the first and last are written to
  // show the whole range is usable.
  constexpr size_t kBytes = size_t{3} << 20;
  uint8_t* memory = platform::AllocateZeroedPages(kBytes);
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(std::all_of(memory, memory + kBytes, [](uint8_t byte) { return byte == 0; }));
  memory[0] = memory[kBytes - 1] = 0xAB;
  EXPECT_EQ(memory[kBytes - 1], 0xAB);
  platform::ReleasePages(memory, kBytes);
  // 64 << 20 is 67,108,864 bytes, a floor any test machine should exceed.
  EXPECT_GE(platform::PhysicalMemoryBytes(), uint64_t{64} << 20);
}

TEST(PlatformTest, NewFileIsExclusiveAndReplacesTheEarlierOneInOneStep) {
  TempDir dir;
  const std::string target = (dir / "strip.png").string();
  const std::string temporary = (dir / "strip.png.tmp").string();
  WriteFile(target, std::string("earlier"));
  // CreateNew refuses a path that already exists, whether a file or a folder.
  EXPECT_FALSE(platform::File::CreateNew(target).IsOpen());  // exists already
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(platform::File::CreateNew((dir / "folder").string()).IsOpen());

  platform::File file = platform::File::CreateNew(temporary);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_TRUE(file.WriteAll("new bytes", 9));
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  // ReplaceFile moves the temporary over the target, so the target holds the new bytes and the
  // temporary is gone.
  ASSERT_TRUE(platform::ReplaceFile(temporary, target));
  EXPECT_EQ(ReadFile(target), (Bytes{'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'}));
  EXPECT_FALSE(fs::exists(temporary));

  platform::File reader = platform::File::OpenForReading(target);
  ASSERT_TRUE(reader.IsOpen());
  char buf[16] = {};
  // Seeking to 4 skips "new ", so a 16-byte read returns the 5 remaining bytes, and the next read
  // returns 0 at the end, not an empty optional.
  ASSERT_TRUE(reader.Seek(4));
  EXPECT_EQ(reader.Read(buf, sizeof buf), std::optional<size_t>(5));
  EXPECT_EQ(std::string(buf, 5), "bytes");
  EXPECT_EQ(reader.Read(buf, sizeof buf), std::optional<size_t>(0));

  // A second removal fails because the file is gone, and ReplaceFile fails once the temporary no
  // longer exists.
  EXPECT_TRUE(platform::RemoveFile(target));
  EXPECT_FALSE(platform::RemoveFile(target));
  EXPECT_FALSE(platform::ReplaceFile(temporary, target));  // nothing to put in place
}

}  // namespace
