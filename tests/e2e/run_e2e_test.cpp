// The built program, copied into a folder of its own and run as a user would.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "driver/run.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/png_file.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

TEST(RunEndToEnd, UnloadablePictureStopsTheRunWithItsName) {
  TempDir dir;
  WriteFile(dir / "broken.png", std::string("this is no picture"));
  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't load image broken.png");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / kStripFileName));
}

TEST(RunEndToEnd, SubfolderWithPictureExtensionStopsTheRun) {
  TempDir dir;
  std::filesystem::create_directory(dir / "d.png");
  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't load image d.png");
}

TEST(RunEndToEnd, NamesAreCarriedAsBytes) {
  if (UnderWindows()) GTEST_SKIP() << "a Windows name holds no backslash and no bytes that are no UTF-8";
  TempDir dir;
  const std::string name = " caf\xE9 \\ .x.bmp";
  WriteFile(dir / name, std::string("BMx"));
  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't load image " + name);
}

// Names outside any one legacy code page: taken on every system, and an
// unloadable one reported in UTF-8.
struct Utf8Name {
  const char* what;
  std::string name;
};

void PrintTo(const Utf8Name& c, std::ostream* os) { *os << c.what; }

const Utf8Name kUtf8Names[] = {
    {"Greek", "\xCE\xB5\xCE\xB9\xCE\xBA\xCF\x8C\xCE\xBD\xCE\xB1.png"},  // εικόνα.png
    {"Chinese", "\xE5\x9B\xBE\xE7\x89\x87.jpg"},                           // 图片.jpg
};

TEST(RunEndToEnd, GreekAndChineseNamesAreTaken) {
  TempDir dir;
  const Bytes picture = ReadFile(Fixture("png_grey8.png"));  // 5 x 2
  for (const Utf8Name& c : kUtf8Names) WriteFile(dir / c.name, picture);  // the content decides, not the extension
  const RunResult run = RunIn(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const DecodedPng strip = ReadPngPixels(ReadFile(dir / kStripFileName), 4);
  EXPECT_EQ(strip.width, 10u);
  EXPECT_EQ(strip.height, 2u);
}

class Utf8NameEndToEnd : public ::testing::TestWithParam<Utf8Name> {};

TEST_P(Utf8NameEndToEnd, UnloadableOneIsReportedInUtf8) {
  const Utf8Name& c = GetParam();
  TempDir dir;
  WriteFile(dir / c.name, std::string("not a picture"));
  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't load image " + c.name);
}

INSTANTIATE_TEST_SUITE_P(Names, Utf8NameEndToEnd, ::testing::ValuesIn(kUtf8Names),
                         [](const auto& info) { return CaseName(info.param.what); });

TEST(RunEndToEnd, UnselectedNamesArePassedOverSilently) {
  TempDir dir;
  for (const char* name : {"photo.JPG", "photo.jpeg", "photo.Png", "x.tga", "README", "shot.",
                           "photo.png.bak"})
    WriteFile(dir / name, std::string("not a picture"));
  const RunResult run = RunIn(dir.path());
  // Nothing was taken in, so the strip is empty and cannot be written.
  EXPECT_EQ(run.err, "libpng error: Image width or height is zero in IHDR\n");
  EXPECT_EQ(run.status, 255);
  EXPECT_FALSE(std::filesystem::exists(dir / kStripFileName));
}

TEST(RunEndToEnd, ListsItsOwnFolderWhateverTheStartingDirectoryAndArguments) {
  TempDir home, elsewhere;
  const auto exe = InstallRibbonwright(home.path());
  WriteFile(home / "mine.jpg", std::string("not a picture"));
  WriteFile(elsewhere / "theirs.jpg", std::string("not a picture"));
  const RunResult run = RunProgram(exe, elsewhere.path(), {"theirs.jpg", "--help"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't load image mine.jpg");
}

}  // namespace
