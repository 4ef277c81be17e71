// The strip's last step, its file put in place of its name: where that
// fails, the run fails naming the strip, whatever it wrote before, and
// leaves the folder as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/rules/runtime_error.h"
#include "strip/ribbonwright.h"
#include "tests/support/folder_listing.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// A folder at the strip's name is taken for a picture by a run that lists
// it (its name ends in .png): here the pictures are handed over by name,
// so the rename is the first step that meets it.
TEST(WriteStripTest, StripThatCannotTakeItsNameFailsTheRunAndLeavesTheFolder) {
  TempDir dir;
  fs::copy_file(Fixture("png_rgba_twin.png"), dir / "a.png");
  fs::copy_file(Fixture("large/png_interlaced_256x192.png"), dir / "b.png");  // a column picture
  fs::create_directories(dir / "strip.png" / "inside");
  const std::string strip = (dir / "strip.png").string();

  auto st = CreateRibbonwright();
  std::string error;
  try {
    st->AddImageToStrip((dir / "a.png").string());
    st->AddImageToStrip((dir / "b.png").string());
    st->GenerateStrip(strip);
  } catch (const TRuntimeException& raised) {
    error = raised.Message();
  }
  EXPECT_EQ(error, "can't write image " + strip);
  EXPECT_EQ(st->intake().reports(), "");
  EXPECT_TRUE(fs::is_directory(dir / "strip.png" / "inside"));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"a.png", "b.png", "strip.png"}));
  st->Free();
}

}  // namespace
