// The built program where pictures are decoded out of listing order: the
// strip streams, so a picture's damage may come to light after later files
// were opened, after the strip's size was known to be refused, or after the
// write failed. The outcome must be that of decoding each file whole, one
// after another in listing order: the first that cannot be loaded is
// reported, with the libpng lines of the pictures before it and its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/run.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/folder_listing.h"
#include "tests/support/test_support.h"
#include "tests/support/too_wide_bmp.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The pictures of a folder in the order the program will list them: every
// entry but the program itself.
std::vector<std::string> PicturesInListingOrder(const fs::path& folder) {
  std::vector<std::string> names = ListingOrder(folder);
  std::erase(names, InstalledName());
  return names;
}

// A picture of 400 x 300 (streamed, not decoded at intake) whose data ends
// in the middle: libpng fails on it only once its rows are asked for.
Bytes DamagedInItsRows() {
  Bytes file = ReadFile(Fixture("png_gradient_400x300.png"));
  file.resize(file.size() * 2 / 3);
  return file;
}

// A whole small picture whose text chunk has a wrong checksum: libpng warns
// and goes on.
Bytes WithAWarning() {
  const Bytes picture = ReadFile(Fixture("png_rgb8.png"));
  const size_t after_ihdr = 8 + 25;
  Bytes file(picture.begin(), picture.begin() + after_ihdr);
  const Bytes text = {0, 0, 0, 4, 't', 'E', 'X', 't', 'a', 0, 'b', 'c', 0xDE, 0xAD, 0xBE, 0xEF};
  file.insert(file.end(), text.begin(), text.end());
  file.insert(file.end(), picture.begin() + after_ihdr, picture.end());
  return file;
}

// A BMP header declaring a picture 1,000,001 pixels wide and 1 high, with no
// rows: it loads, and makes the strip too wide to write.
Bytes TooWideForAStrip() { return TooWideBmp(FIXTURES_DIR); }

const std::string kLibpngCut = "libpng error: Read Error\n";

struct OrderCase {
  const char* name;
  std::function<std::vector<Bytes>()> files;  // in listing order, made when the case runs
  RunLimits limits;
  std::string err;  // with NAME0, NAME1... standing for the files' names
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

std::string WithNames(std::string text, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string mark = "NAME" + std::to_string(i);
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), names[i]);
  }
  return text;
}

Bytes Gradient() { return ReadFile(Fixture("png_gradient_400x300.png")); }

const Bytes kNoPicture = {'n', 'o'};
const std::string kTextWarning = "libpng warning: tEXt: CRC error\n";

const OrderCase kOrderCases[] = {
    {"damage met while writing, before a file that is no picture",
     [] { return std::vector<Bytes>{DamagedInItsRows(), kNoPicture}; }, {}, kLibpngCut + "can't load image NAME0"},
    {"a warning, then damage met while writing",
     [] { return std::vector<Bytes>{WithAWarning(), DamagedInItsRows(), kNoPicture}; }, {},
     kTextWarning + kLibpngCut + "can't load image NAME1"},
    {"later pictures' lines are not shown", [] { return std::vector<Bytes>{kNoPicture, WithAWarning()}; }, {},
     "can't load image NAME0"},
    {"a strip too wide, and a picture damaged after it",
     [] { return std::vector<Bytes>{TooWideForAStrip(), DamagedInItsRows()}; }, {},
     kLibpngCut + "can't load image NAME1"},
    {"a strip too wide, every picture whole", [] { return std::vector<Bytes>{WithAWarning(), TooWideForAStrip()}; },
     {}, kTextWarning + "libpng error: image size exceeds user limits in IHDR\n"},
    {"a write that fails, and a picture damaged after it",
     [] { return std::vector<Bytes>{Gradient(), DamagedInItsRows()}; }, {.max_file_bytes = 100},
     kLibpngCut + "can't load image NAME1"},
    {"a write that fails, every picture whole", [] { return std::vector<Bytes>{WithAWarning(), Gradient()}; },
     {.max_file_bytes = 100}, kTextWarning + "Error writing to stream"},
};

class ListingOrderEndToEnd : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ListingOrderEndToEnd, TheFirstPictureInListingOrderThatCannotBeLoadedIsReported) {
  const OrderCase& c = GetParam();
  if (UnderWindows() && c.limits.max_file_bytes != 0)
    GTEST_SKIP() << "a file size limit (RLIMIT_FSIZE) is a POSIX notion: Wine itself dies of it";
  const std::vector<Bytes> files = c.files();
  TempDir dir;
  for (size_t i = 0; i < files.size(); ++i) WriteFile(dir / ("p" + std::to_string(i) + ".png"), Bytes{});
  const fs::path exe = InstallRibbonwright(dir.path());
  const std::vector<std::string> names = PicturesInListingOrder(dir.path());
  ASSERT_EQ(names.size(), files.size());
  for (size_t i = 0; i < names.size(); ++i) WriteFile(dir / names[i], files[i]);

  const RunResult run = RunProgram(exe, dir.path(), {}, c.limits);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, WithNames(c.err, names));
  // Nothing new in the folder: no strip, no temporary file.
  std::vector<std::string> before = names;
  before.push_back(InstalledName());
  std::sort(before.begin(), before.end());
  EXPECT_EQ(Entries(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingOrderEndToEnd, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST(OrderingEndToEnd, WarningsOfACompletedRunAreShownInListingOrder) {
  TempDir dir;
  for (const char* name : {"a.png", "b.png", "c.png"}) WriteFile(dir / name, Bytes{});
  const fs::path exe = InstallRibbonwright(dir.path());
  const std::vector<std::string> names = PicturesInListingOrder(dir.path());
  // Only the last in the listing warns; the large one in the middle streams.
  WriteFile(dir / names[0], ReadFile(Fixture("png_rgb8.png")));
  WriteFile(dir / names[1], ReadFile(Fixture("png_gradient_400x300.png")));
  WriteFile(dir / names[2], WithAWarning());
  const RunResult run = RunProgram(exe, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "libpng warning: tEXt: CRC error\n");
  EXPECT_TRUE(fs::exists(dir / kStripFileName));
}

}  // namespace
