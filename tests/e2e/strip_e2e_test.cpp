// The built program on real pictures, run as a user would, and what the
// user finds in the folder afterwards.

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/run.h"
#include "tests/support/folder_listing.h"
#include "tests/support/mounts.h"
#include "tests/support/png_file.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

void CopyExample(const std::string& name, const TempDir& dir) { fs::copy_file(Example(name), dir / name); }

// One picture as the strip must hold it: the CRC-32 of each row's RGBA bytes.
struct Block {
  std::string name;
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> row_crcs;
};

// Pillow's decode of every shipped example (make_strip_fixtures.sh).
std::map<std::string, Block> ExampleBlocks() {
  std::ifstream in(Fixture("examples_rows.txt"));
  std::map<std::string, Block> blocks;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Block block;
    fields >> block.name >> block.width >> block.height;
    std::string crc;
    while (fields >> crc) block.row_crcs.push_back(static_cast<uint32_t>(std::stoul(crc, nullptr, 16)));
    blocks[block.name] = block;
  }
  return blocks;
}

Block BlockOf(const std::string& name, const DecodedPng& png) {
  Block block{name, png.width, png.height, {}};
  for (uint32_t y = 0; y < png.height; ++y)
    block.row_crcs.push_back(static_cast<uint32_t>(
        crc32(0, png.pixels.data() + size_t{y} * png.width * 4, png.width * 4)));
  return block;
}

// The names a run is expected to take, in the order it lists this folder.
// Which names those are each test states itself; only their order, the
// file system's, is found here.
std::vector<std::string> InListingOrder(const TempDir& dir, const std::set<std::string>& taken) {
  std::vector<std::string> names;
  for (const std::string& name : ListingOrder(dir.path()))
    if (taken.count(name)) names.push_back(name);
  EXPECT_EQ(names.size(), taken.size()) << "a name expected to be taken is not in the folder";
  return names;
}

// The strip holds the blocks side by side in this order, top-aligned, with
// transparent black below the shorter ones.
void ExpectStripOf(const DecodedPng& strip, const std::vector<Block>& blocks) {
  uint32_t width = 0, height = 0;
  for (const Block& block : blocks) {
    width += block.width;
    height = std::max(height, block.height);
  }
  ASSERT_EQ(strip.width, width);
  ASSERT_EQ(strip.height, height);
  size_t x = 0;
  for (const Block& block : blocks) {
    int wrong_rows = 0;
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* row = strip.pixels.data() + (size_t{y} * width + x) * 4;
      const bool right =
          y < block.height
              ? crc32(0, row, block.width * 4) == block.row_crcs.at(y)
              : std::all_of(row, row + block.width * 4, [](uint8_t byte) { return byte == 0; });
      if (!right && ++wrong_rows == 1) ADD_FAILURE() << block.name << ": row " << y << " differs";
    }
    EXPECT_EQ(wrong_rows, 0) << block.name << " at column " << x;
    x += block.width;
  }
}

DecodedPng ReadStrip(const TempDir& dir) { return ReadPngPixels(ReadFile(dir / kStripFileName), 4); }

TEST(StripEndToEnd, EmptyFolderEndsWithLibpngsMessageAndNoFile) {
  TempDir dir;
  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "libpng error: Image width or height is zero in IHDR\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{InstalledName()});
}

TEST(StripEndToEnd, ShippedExamplesAppearEachAtItsColumn) {
  TempDir dir;
  for (const char* name : {"granite.bmp", "logo.jpg", "rose.jpg", "wizard.png"}) CopyExample(name, dir);
  // Pictures under names whose extension, the text after the last dot, is
  // not exactly "jpg", "bmp" or "png": passed over, so they add no column.
  // (No two names differ only in case, nor end in a dot, which Windows
  // would not keep apart.)
  fs::copy_file(Example("rose.jpg"), dir / "rose.jpg.jpeg");
  fs::copy_file(Example("logo.jpg"), dir / "logo copy.JPG");
  fs::copy_file(Example("wizard.png"), dir / "wizard.png.bak");
  fs::copy_file(Example("wizard.png"), dir / "wizard copy.Png");
  fs::copy_file(Example("granite.bmp"), dir / "granite");
  const std::vector<std::string> order =
      InListingOrder(dir, {"granite.bmp", "logo.jpg", "rose.jpg", "wizard.png"});
  const RunResult run = RunIn(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");

  const auto examples = ExampleBlocks();
  std::vector<Block> blocks;
  for (const std::string& name : order) blocks.push_back(examples.at(name));
  ExpectStripOf(ReadStrip(dir), blocks);
}

TEST(StripEndToEnd, SecondRunTakesTheStripInAndWritesTheWiderOneOverIt) {
  TempDir dir;
  CopyExample("rose.jpg", dir);
  CopyExample("logo.jpg", dir);
  ASSERT_EQ(RunIn(dir.path()).status, 0);
  const Block first = BlockOf(kStripFileName, ReadStrip(dir));

  const std::vector<std::string> order = InListingOrder(dir, {kStripFileName, "logo.jpg", "rose.jpg"});
  const RunResult run = RunIn(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;

  const auto examples = ExampleBlocks();
  std::vector<Block> blocks;
  for (const std::string& name : order)
    blocks.push_back(name == kStripFileName ? first : examples.at(name));
  ExpectStripOf(ReadStrip(dir), blocks);
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{kStripFileName, "logo.jpg", InstalledName(), "rose.jpg"}));
}

TEST(StripEndToEnd, WriteThatFailsLeavesTheEarlierStripAndNoTemporaryFile) {
  if (UnderWindows()) GTEST_SKIP() << "a file size limit (RLIMIT_FSIZE) is a POSIX notion";
  TempDir dir;
  CopyExample("rose.jpg", dir);  // 140 x 92: a strip of about 52 KB, the next one about 104 KB

  // Too little room for the first strip: the final flush fails.
  RunResult run = RunIn(dir.path(), {.max_file_bytes = 20000});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "Error writing to stream");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{InstalledName(), "rose.jpg"}));

  ASSERT_EQ(RunIn(dir.path()).status, 0);
  const Bytes earlier = ReadFile(dir / kStripFileName);

  // Room for part of the second strip: a write fails midway, while libpng
  // is still producing the file.
  run = RunIn(dir.path(), {.max_file_bytes = 30000});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "Error writing to stream");
  EXPECT_EQ(ReadFile(dir / kStripFileName), earlier);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{kStripFileName, InstalledName(), "rose.jpg"}));
}

TEST(StripEndToEnd, StripThatCannotBeCreatedIsReportedAndTheEarlierOneKept) {
  // A folder on a read-only file system: no file can be made in it, not
  // even an anonymous one, whatever the user's privileges.
  TempDir dir;
  TmpfsMount disk(dir.path(), 64 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  CopyExample("rose.jpg", dir);
  ASSERT_EQ(RunIn(dir.path()).status, 0);
  const Bytes earlier = ReadFile(dir / kStripFileName);
  if (!disk.MakeReadOnly()) GTEST_SKIP() << "cannot make the tmpfs read-only: " << disk.error();

  const RunResult run = RunProgram(dir / InstalledName(), dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, std::string("can't write image ") + kStripFileName);
  EXPECT_EQ(ReadFile(dir / kStripFileName), earlier);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{kStripFileName, InstalledName(), "rose.jpg"}));
}

}  // namespace
