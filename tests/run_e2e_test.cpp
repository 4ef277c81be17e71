// The built program, copied into a folder of its own and run as a user would.

#include <gtest/gtest.h>

#include "driver/run.h"
#include "tests/support/png_file.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

// A file with a picture extension but junk content ends the run with status 255 and its bare name
// on stderr, prints nothing to stdout and leaves no strip file.
TEST(RunEndToEnd, UnloadablePictureStopsTheRunWithItsName) {
  TempDir dir;
  WriteFile(dir / "broken.png", std::string("this is no picture"));
  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't load image broken.png");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / kStripFileName));
}

// A folder whose name has a picture extension is taken as a picture and fails to load like a
// broken file.
TEST(RunEndToEnd, SubfolderWithPictureExtensionStopsTheRun) {
  TempDir dir;
  std::filesystem::create_directory(dir / "d.png");
  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't load image d.png");
}

// Leading space, a byte that is no UTF-8, a backslash and extra dots must all reach the message
// unchanged.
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
TEST(RunEndToEnd, GreekAndChineseNamesAreTakenAndReportedInUtf8) {
  const std::string greek = "\xCE\xB5\xCE\xB9\xCE\xBA\xCF\x8C\xCE\xBD\xCE\xB1.png";  // εικόνα.png
  const std::string chinese = "\xE5\x9B\xBE\xE7\x89\x87.jpg";                    // 图片.jpg
  {
    TempDir dir;
    const Bytes picture = ReadFile(Fixture("png_grey8.png"));  // 5 x 2
    WriteFile(dir / greek, picture);
    // Two 5 x 2 pictures side by side give a 10 x 2 strip.
    WriteFile(dir / chinese, picture);  // the content decides, not the extension
    const RunResult run = RunIn(dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const DecodedPng strip = ReadPngPixels(ReadFile(dir / kStripFileName), 4);
    EXPECT_EQ(strip.width, 10u);
    EXPECT_EQ(strip.height, 2u);
  }
  // Each name gets its own folder, because the run stops at the first picture it cannot load.
  for (const std::string& name : {greek, chinese}) {
    SCOPED_TRACE(name);
    TempDir dir;
    WriteFile(dir / name, std::string("not a picture"));
    const RunResult run = RunIn(dir.path());
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "can't load image " + name);
  }
}

TEST(RunEndToEnd, UnselectedNamesArePassedOverSilently) {
  TempDir dir;
  // Extensions differing in case, .jpeg, other extensions, none, an empty one, and a picture
  // extension followed by another are all skipped without a message.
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
  // The program is copied into home but started from elsewhere with arguments; reporting mine.jpg
  // shows it lists its own folder and ignores both the working directory and the arguments.
  const auto exe = InstallRibbonwright(home.path());
  WriteFile(home / "mine.jpg", std::string("not a picture"));
  WriteFile(elsewhere / "theirs.jpg", std::string("not a picture"));
  const RunResult run = RunProgram(exe, elsewhere.path(), {"theirs.jpg", "--help"});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't load image mine.jpg");
}

}  // namespace
