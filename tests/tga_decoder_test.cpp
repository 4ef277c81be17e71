/*
 * Tests DecodeTga and OpenTga against pictures written by Pillow, against files built in place by
 * Tga::Build, and against a pixmap memory budget. Fixture cases compare a whole 13 x 9 decode with
 * an RGBA reference; header cases check which field values are accepted and which pixel format
 * each gives; pixel cases state the exact pixmap bytes for each pixel size, run-length packets and
 * files cut short; budget cases check that both entry points refuse a 4096 x 4096 x 32-bit picture
 * one byte over the budget.
 */
#include "imaging/decoders/tga_decoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/decoded_pixels.h"

namespace {

using namespace testing_support;

// A TGA file built field by field; each case sets only the fields it is about.
struct Tga {
  // Build writes no id field of its own: when idlen is set, data must begin with that many bytes.
  uint8_t idlen = 0;
  uint8_t colourmaptype = 0;
  // TGA image type; 2 is uncompressed true colour, 10 its run-length form.
  uint8_t imgtype = 2;
  uint16_t width = 1;
  uint16_t height = 1;
  uint8_t psize = 24;
  // The image descriptor byte; the cases set 0x20, the top-left origin bit, to show it is not
  // consulted.
  uint8_t attbits = 0;
  Bytes data = {};  // after the header: the id field, then the pixels

  Bytes Build() const {
    // The 18-byte header: the nine zeros are the colour-map specification and the x and y origin;
    // width and height are little-endian.
    Bytes file = {idlen, colourmaptype, imgtype, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                  static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                  static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8),
                  psize, attbits};
    file.insert(file.end(), data.begin(), data.end());
    return file;
  }
};

// Pictures written by Pillow, against Pillow's own decode of them.
struct FixtureCase {
  const char* file;
  const char* reference;
  PixelFormat format;
  bool upside_down;  // the file's origin bits, which are not consulted, say top-left
};

// Makes gtest name the case by its file in failure messages instead of dumping the struct's bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class TgaFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(TgaFixtureTest, DecodesToTheReferencePixels) {
  const FixtureCase& c = GetParam();
  auto pixmap = DecodeFile(DecodeTga, Fixture(std::string("tga_bmp/") + c.file));
  ASSERT_TRUE(pixmap);
  EXPECT_EQ(pixmap->format, c.format);
  // ASSERT, since the comparison below reads the reference as 13 pixels a row.
  ASSERT_EQ(pixmap->width, 13);
  ASSERT_EQ(pixmap->height, 9);
  const Bytes expected =
      ReadRgbaReference(Fixture(std::string("tga_bmp/") + c.reference + ".rgba"), 13, c.upside_down);
  EXPECT_EQ(FirstDifference(AsRgba(*pixmap), expected, 13), "");
}

INSTANTIATE_TEST_SUITE_P(
    Pillow, TgaFixtureTest,
    ::testing::Values(FixtureCase{"tga24_raw.tga", "photo", PF_RGB888, false},
                      FixtureCase{"tga24_rle.tga", "photo", PF_RGB888, false},
                      FixtureCase{"tga32_raw.tga", "alpha", PF_RGBA8888, false},
                      FixtureCase{"tga32_rle.tga", "alpha", PF_RGBA8888, false},
                      FixtureCase{"tga24_topleft.tga", "photo", PF_RGB888, true}),
    [](const auto& info) { return CaseName(info.param.file); });

TEST(TgaDecoder, RefusesOtherTgaKindsAndEveryBmp) {
  for (const auto& entry : fs::directory_iterator(Fixture("tga_bmp"))) {
    const std::string name = entry.path().filename().string();
    // Every file whose name starts with "bmp", plus the grey and colour-mapped TGA kinds, must be
    // refused; the other fixtures are left to the Pillow cases.
    const bool other = name.rfind("bmp", 0) == 0 || name == "tga_colourmapped.tga" ||
                       name == "tga_grey.tga";
    if (other) {
      EXPECT_FALSE(DecodeFile(DecodeTga, entry.path())) << name;
    }
  }
  // An empty input is refused as well.
  EXPECT_FALSE(DecodeBytes(DecodeTga, {}));
}

struct HeaderCase {
  const char* name;
  Tga tga;
  bool accepted;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// Each dimension is accepted up to 4096 and refused at 4097 and at 0; 15 and 16 bits are accepted,
// 8 and 31 are not; image type 1 with no colour map is accepted, and the pixel cases show it
// decodes to transparent black.
const HeaderCase kHeaderCases[] = {
    {"width 4096", {.width = 4096}, true},
    {"width 4097", {.width = 4097}, false},
    {"width 0", {.width = 0}, false},
    {"height 4096", {.height = 4096}, true},
    {"height 4097", {.height = 4097}, false},
    {"height 0", {.height = 0}, false},
    {"colour map with a true-colour type", {.colourmaptype = 1}, false},
    {"colour map type 2", {.colourmaptype = 2}, false},
    {"grey", {.imgtype = 3}, false},
    {"run-length colour-mapped", {.imgtype = 9}, false},
    {"run-length grey", {.imgtype = 11}, false},
    {"8 bits", {.psize = 8}, false},
    {"31 bits", {.psize = 31}, false},
    {"15 bits", {.psize = 15}, true},
    {"16 bits run-length", {.imgtype = 10, .psize = 16}, true},
    {"colour-mapped type without a map", {.imgtype = 1, .psize = 32}, true},
};

class TgaHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TgaHeaderTest, AcceptsOnlyTrueColourUpTo4096) {
  const HeaderCase& c = GetParam();
  auto pixmap = DecodeBytes(DecodeTga, c.tga.Build());
  ASSERT_EQ(pixmap != nullptr, c.accepted);
  if (!pixmap) return;
  EXPECT_EQ(pixmap->width, c.tga.width);
  EXPECT_EQ(pixmap->height, c.tga.height);
  // The format follows the pixel size alone: 16 and 32 bits carry alpha, 15 and 24 do not.
  const bool alpha = c.tga.psize == 16 || c.tga.psize == 32;
  EXPECT_EQ(pixmap->format, alpha ? PF_RGBA8888 : PF_RGB888);
}

INSTANTIATE_TEST_SUITE_P(Cases, TgaHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// Pixels stated by hand: `pixels` are the pixmap's bytes, top row first.
struct PixelCase {
  const char* name;
  Tga tga;
  // Rows the file stores first are the picture's bottom rows, so a cut-short file leaves the top
  // rows zero: 8 bytes at 24 bits fill the bottom row's two pixels and leave the top row empty.
  Bytes pixels;
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

// At 15 bits, bytes 0x00 0x7C read little-endian as 0x7C00, whose red field holds 31; shifted up 3
// that gives 248. At 16 bits a set top bit gives alpha 0 and a clear one 255. A packet byte with
// its top bit set is a run of (low 7 bits + 1) copies of one pixel, so 0x83 gives 4; without it,
// that many raw pixels follow, so 0x02 gives 3. Packets run on across row ends, and pixels past
// the last row are dropped.
const PixelCase kPixelCases[] = {
    {"15 bits: 5-bit channels shifted up, top bit ignored",
     {.width = 5, .psize = 15, .data = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x00, 0x80, 0xFF, 0x7F}},
     {248, 0, 0, 0, 248, 0, 0, 0, 248, 0, 0, 0, 248, 248, 248}},
    {"16 bits: top bit set is transparent",
     {.width = 3, .psize = 16, .data = {0x00, 0x80, 0xFF, 0x7F, 0x00, 0xFC}},
     {0, 0, 0, 0, 248, 248, 248, 255, 248, 0, 0, 0}},
    {"24 bits are B, G, R", {.data = {1, 2, 3}}, {3, 2, 1}},
    {"32 bits are B, G, R, A", {.psize = 32, .data = {1, 2, 3, 4}}, {3, 2, 1, 4}},
    {"rows bottom-up even under a top-left origin",
     {.height = 2, .attbits = 0x20, .data = {1, 2, 3, 4, 5, 6}},
     {6, 5, 4, 3, 2, 1}},
    {"id field skipped", {.idlen = 3, .data = {9, 9, 9, 1, 2, 3}}, {3, 2, 1}},
    {"run packet 0x83, raw packet 0x02",
     {.imgtype = 10, .width = 7, .data = {0x83, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
     {3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
    {"run packet crossing a row end carries on",
     {.imgtype = 10, .width = 3, .height = 2, .data = {0x84, 1, 2, 3, 0x00, 4, 5, 6}},
     {3, 2, 1, 3, 2, 1, 6, 5, 4, 3, 2, 1, 3, 2, 1, 3, 2, 1}},
    {"raw packet crossing a row end carries on",
     {.imgtype = 10,
      .width = 3,
      .height = 2,
      .data = {0x04, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 0x80, 6, 6, 6}},
     {4, 4, 4, 5, 5, 5, 6, 6, 6, 1, 1, 1, 2, 2, 2, 3, 3, 3}},
    {"run past the last row dropped",
     {.imgtype = 10, .width = 2, .data = {0xFF, 1, 2, 3, 0x7F, 4, 5, 6}},
     {3, 2, 1, 3, 2, 1}},
    {"colour-mapped type without a map is transparent black",
     {.imgtype = 1, .width = 2, .psize = 32, .data = {1, 2, 3, 4, 5, 6, 7, 8}},
     {0, 0, 0, 0, 0, 0, 0, 0}},
    {"cut inside a row: pixels not stored whole are zero",
     {.width = 2, .height = 2, .data = {1, 2, 3, 4, 5, 6, 7, 8}},
     {0, 0, 0, 0, 0, 0, 3, 2, 1, 6, 5, 4}},
    {"cut short at 16 bits: missing pixels are transparent",
     {.width = 2, .psize = 16, .data = {0xFF, 0x7F}},
     {248, 248, 248, 255, 0, 0, 0, 0}},
    {"cut inside a raw packet", {.imgtype = 10, .width = 3, .data = {0x02, 1, 2, 3, 4, 5}},
     {3, 2, 1, 0, 0, 0, 0, 0, 0}},
    {"cut inside a run packet's value", {.imgtype = 10, .width = 2, .data = {0x81, 1, 2}},
     {0, 0, 0, 0, 0, 0}},
    {"header only", {.width = 2, .height = 2, .psize = 32}, Bytes(16, 0)},
};

class TgaPixelTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(TgaPixelTest, DecodesToTheStatedBytes) {
  const PixelCase& c = GetParam();
  auto pixmap = DecodeBytes(DecodeTga, c.tga.Build());
  ASSERT_TRUE(pixmap);
  // PixelBytes is compared whole, so a wrong size fails as surely as a wrong value.
  EXPECT_EQ(PixelBytes(*pixmap), c.pixels);
}

INSTANTIATE_TEST_SUITE_P(Cases, TgaPixelTest, ::testing::ValuesIn(kPixelCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// The budget against a 4096 x 4096 picture at 32 bits: 67,108,864 bytes of
// pixels. The whole decode and the opening step intake takes draw the line
// at the same byte.
struct BudgetCase {
  const char* name;
  uint64_t budget;
  bool accepted;
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

const BudgetCase kBudgetCases[] = {
    {"one byte short of the pixels", 4096 * 4096 * 4 - 1, false},
    {"exactly the pixels", 4096 * 4096 * 4, true},
};

class TgaBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(TgaBudgetTest, PictureOverTheMemoryBudgetIsRefused) {
  const BudgetCase& c = GetParam();
  // Header only, with no pixel data: a refusal here comes from the declared size alone.
  const Bytes file = Tga{.width = 4096, .height = 4096, .psize = 32}.Build();
  ScopedPixmapBudget budget(c.budget);
  EXPECT_EQ(DecodeBytes(DecodeTga, file) != nullptr, c.accepted);
  // The opening step must draw the line at the same byte as the whole decode.
  EXPECT_EQ(OpenBytes(OpenTga, file) != nullptr, c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Cases, TgaBudgetTest, ::testing::ValuesIn(kBudgetCases),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
