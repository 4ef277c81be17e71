// The built program, copied into a folder of its own and run as a user would.

#include <gtest/gtest.h>

#include <string>

#include "driver/run.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

// Bytes that decode as no picture stop the whole run: the message names the file, with no trailing
// newline, nothing goes to standard output, and no strip file is made.
TEST(RunEndToEnd, UnloadablePictureStopsTheRunWithItsName) {
  TempDir dir;
  WriteFile(dir / "broken.png", std::string("this is no picture"));
  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't load image broken.png");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / kStripFileName));
}

// A subfolder is selected by its name alone, so it fails to load just as a broken file does.
TEST(RunEndToEnd, SubfolderWithPictureExtensionStopsTheRun) {
  TempDir dir;
  std::filesystem::create_directory(dir / "d.png");
  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't load image d.png");
}

TEST(RunEndToEnd, UnselectedNamesArePassedOverSilently) {
  TempDir dir;
  // Each of these names has a last-dot extension that is not exactly "jpg", "bmp" or "png", or has
  // none, so none is opened even though none holds a picture.
  for (const char* name : {"photo.JPG", "photo.jpeg", "photo.Png", "x.tga", "README", "shot.",
                           "photo.png.bak"})
    WriteFile(dir / name, std::string("not a picture"));
  const RunResult run = RunIn(dir.path());
  // Nothing was taken in, so the strip is empty and cannot be written.
  EXPECT_EQ(run.err, "libpng error: Image width or height is zero in IHDR\n");
  EXPECT_EQ(run.status, 255);
  EXPECT_FALSE(std::filesystem::exists(dir / kStripFileName));
}

// The program lists the folder it is installed in, not its working directory, and ignores its
// arguments: it fails on mine.jpg, never on theirs.jpg, and "--help" prints no help.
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
