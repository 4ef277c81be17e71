/*
 * Holds the BMP decoder to stated outcomes. Fixture files and hand-built headers are checked for
 * the refusal reason each must get. Hand-stated pixels for small built files must come back the
 * same whatever banding the rows are read in. Tiny files declaring huge pictures must open without
 * costing memory for the rows they lack. Every file but the fixtures is built by the Bmp builder;
 * fields left out of each designated initializer keep the builder's defaults.
 */
#include "imaging/decoders/bmp_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/decoders/decoder_chain.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/made_files.h"

namespace {

using namespace testing_support;

// Masks as a little-endian 32-bit pixel sees them, so kR, kG, kB and kA pick bytes in B, G, R, A
// order. With the masks reversed the file is refused.
constexpr uint32_t kR = 0x00FF0000, kG = 0x0000FF00, kB = 0x000000FF, kA = 0xFF000000;

// The pictures ImageMagick and Pillow wrote, against Pillow's decode, are
// rows of the reference table in decoder_contract_test.cpp.

TEST(BmpDecoder, RefusesRunLengthSixteenBitsOs2AndTga) {
  // Run-length, 5-6-5 and OS/2 BMPs are recognised but unsupported. The TGA files are not taken
  // for BMPs at all.
  const std::pair<const char*, Refusal> files[] = {
      {"bmp8_rle.bmp", Refusal::kUnsupported},    {"bmp16_565.bmp", Refusal::kUnsupported},
      {"bmp24_os2.bmp", Refusal::kUnsupported},   {"tga24_raw.tga", Refusal::kNotThisFormat},
      {"tga32_rle.tga", Refusal::kNotThisFormat},
  };
  for (const auto& [name, reason] : files) {
    const Bytes file = ReadFile(Fixture(std::string("tga_bmp/") + name));
    EXPECT_EQ(OpenBytes(OpenBmp, file).refusal, reason) << name;
  }
  // Empty input is also not this format, rather than bad data.
  EXPECT_EQ(OpenBytes(OpenBmp, {}).refusal, Refusal::kNotThisFormat);
}

// Headers refused, each for its reason.
struct RefusalCase {
  // Unset Bmp fields keep the builder's defaults, so each row changes only what it tests.
  const char* name;
  Bmp bmp;
  Refusal why;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// A 24-bit pixel is 3 bytes, and BMP rows are padded to a multiple of 4. In kTwoEntries, entry 0
// is 10, 20, 30 and entry 1 is 40, 50, 60, each followed by a reserved byte.
const Bytes kPixel = {1, 2, 3, 0};  // one padded 24-bit row
const Bytes kTwoEntries = {10, 20, 30, 0, 40, 50, 60, 0};

// A 12-byte header is unsupported, but 39 bytes is bad data. A height of INT32_MIN, whose
// magnitude 2147483648 does not fit an int32, is refused as over budget.
const RefusalCase kRefusalCases[] = {
    {"not BM", {.signature = "BA", .rows = kPixel}, Refusal::kNotThisFormat},
    {"header size 12", {.size = 12, .rows = kPixel}, Refusal::kUnsupported},
    {"header size 39", {.size = 39, .rows = kPixel}, Refusal::kBadData},
    {"0 bits", {.bits = 0, .rows = kPixel}, Refusal::kUnsupported},
    {"2 bits", {.bits = 2, .rows = kPixel}, Refusal::kUnsupported},
    {"16 bits", {.bits = 16, .rows = kPixel}, Refusal::kUnsupported},
    {"16 bits 5-6-5", {.bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}, .rows = kPixel},
     Refusal::kUnsupported},
    {"run-length 8", {.bits = 8, .compression = 1, .rows = kPixel}, Refusal::kUnsupported},
    {"run-length 4", {.bits = 4, .compression = 2, .rows = kPixel}, Refusal::kUnsupported},
    {"JPEG inside", {.compression = 4, .rows = kPixel}, Refusal::kUnsupported},
    {"PNG inside", {.compression = 5, .rows = kPixel}, Refusal::kUnsupported},
    {"bit fields at 24 bits", {.compression = 3, .masks = {kR, kG, kB}, .rows = kPixel},
     Refusal::kUnsupported},
    {"bit fields in R, G, B byte order",
     {.bits = 32, .compression = 3, .masks = {kB, kG, kR}, .rows = kPixel}, Refusal::kUnsupported},
    {"alpha bit field in the low byte",
     {.bits = 32, .compression = 6, .masks = {kR, kG, kB, 0xFF}, .rows = kPixel}, Refusal::kUnsupported},
    {"negative width", {.width = -1, .rows = kPixel}, Refusal::kBadData},
    {"height INT32_MIN", {.height = INT32_MIN, .rows = kPixel}, Refusal::kOverBudget},
};

class BmpRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Only the refusal reason is compared, with the default budget.
TEST_P(BmpRefusalTest, RefusesForItsReason) {
  const RefusalCase& c = GetParam();
  EXPECT_EQ(OpenBytes(OpenBmp, c.bmp.Build()).refusal, c.why);
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// Pixels stated by hand as the file's own kind of pixel: B, G, R, and A at
// 32 bits; rows top first. A file that ends early gives zero bytes for what
// it lacks, which at 24 bits and below are opaque.
struct PixelCase {
  // Width and height are the expected dimensions, 1 by 1 unless a row says otherwise.
  const char* name;
  Bmp bmp;
  Bytes pixels;
  int width = 1;
  int height = 1;
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

// Entry i is B = i, G = 7, R = 255 - i. So index 200 gives 200, 7, 55, index 255 gives 255, 7, 0,
// and index 7 gives 7, 7, 248.
Bytes Palette256() {
  Bytes palette = {};
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), 7, uint8_t(255 - i), 0});
  return palette;
}

// Worked cases. Bottom-up rows {1,2,3,0} and {4,5,6,0} come out top first as 4,5,6 then 1,2,3. At
// 1 bit, 0xA0 then 0x40 give indices 1,0,1,0,0,0,0,0,0,1. At 4 bits, 0x10, 0x20 give indices 1, 0,
// 2, and 2 is past cols, hence black. In "hoffset inside the palette", 14 + 40 header bytes plus 8
// palette bytes put the rows at 62, past offset 58.
const PixelCase kPixelCases[] = {
    {"24 bits: rows padded, bottom-up", {.height = 2, .rows = {1, 2, 3, 0, 4, 5, 6, 0}},
     Bytes{4, 5, 6, 1, 2, 3}, 1, 2},
    {"negative height: top-down", {.height = -2, .rows = {1, 2, 3, 0, 4, 5, 6, 0}},
     Bytes{1, 2, 3, 4, 5, 6}, 1, 2},
    {"width 0", {.width = 0, .height = 3}, Bytes{}, 0, 3},
    {"height 0", {.width = 2, .height = 0}, Bytes{}, 2, 0},
    {"header size 52", {.size = 52, .rows = kPixel}, Bytes{1, 2, 3}},
    {"header size 56", {.size = 56, .rows = kPixel}, Bytes{1, 2, 3}},
    {"header size 64", {.size = 64, .rows = kPixel}, Bytes{1, 2, 3}},
    {"header size 108", {.size = 108, .rows = kPixel}, Bytes{1, 2, 3}},
    {"header size 124 with a gap", {.size = 124, .gap = 6, .rows = kPixel}, Bytes{1, 2, 3}},
    {"rows at hoffset past a gap", {.gap = 5, .rows = kPixel}, Bytes{1, 2, 3}},
    {"hoffset inside the header: rows right after it", {.rows = kPixel, .hoffset = 10},
     Bytes{1, 2, 3}},
    {"hoffset inside the palette: rows right after it",
     {.bits = 8, .cols = 2, .palette = kTwoEntries, .rows = {1, 0, 0, 0}, .hoffset = 58},
     Bytes{40, 50, 60}},

    {"1 bit: most significant first, two entries though cols says 1",
     {.width = 10, .bits = 1, .cols = 1, .palette = kTwoEntries, .rows = {0xA0, 0x40, 0, 0}},
     Bytes{40, 50, 60, 10, 20, 30, 40, 50, 60, 10, 20, 30, 10, 20, 30,
           10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 40, 50, 60},
     10},
    {"1 bit: two entries though cols says 200",
     {.width = 2, .bits = 1, .cols = 200, .palette = kTwoEntries, .rows = {0x40, 0, 0, 0}},
     Bytes{10, 20, 30, 40, 50, 60}, 2},
    {"4 bits: high half first, entries past cols black",
     {.width = 3, .bits = 4, .cols = 2, .palette = kTwoEntries, .rows = {0x10, 0x20, 0, 0}},
     Bytes{40, 50, 60, 10, 20, 30, 0, 0, 0}, 3},
    {"8 bits: cols above 256 reads 256 entries",
     {.width = 2, .bits = 8, .cols = 1000, .palette = Palette256(), .rows = {255, 7, 0, 0}},
     Bytes{255, 7, 0, 7, 7, 248}, 2},
    {"8 bits: cols 0 means 256",
     {.bits = 8, .palette = Palette256(), .rows = {200, 0, 0, 0}}, Bytes{200, 7, 55}},

    {"32 bits: the fourth byte is alpha",
     {.width = 2, .bits = 32, .rows = {1, 2, 3, 0, 4, 5, 6, 128}},
     Bytes{1, 2, 3, 0, 4, 5, 6, 128}, 2},
    {"32 bits: all fourth bytes 0 means opaque",
     {.width = 2, .bits = 32, .rows = {1, 2, 3, 0, 4, 5, 6, 0}},
     Bytes{1, 2, 3, 255, 4, 5, 6, 255}, 2},
    {"bit fields without an alpha mask: opaque",
     {.bits = 32, .compression = 3, .masks = {kR, kG, kB}, .rows = {1, 2, 3, 0}},
     Bytes{1, 2, 3, 255}},
    {"bit fields with an alpha mask of 0: opaque",
     {.size = 56, .bits = 32, .compression = 3, .masks = {kR, kG, kB, 0}, .rows = {1, 2, 3, 0}},
     Bytes{1, 2, 3, 255}},
    {"bit fields with an alpha mask: zero alpha kept",
     {.size = 108, .bits = 32, .compression = 3, .masks = {kR, kG, kB, kA}, .rows = {1, 2, 3, 0}},
     Bytes{1, 2, 3, 0}},
    {"alpha bit fields after a 40-byte header",
     {.bits = 32, .compression = 6, .masks = {kR, kG, kB, kA}, .rows = {1, 2, 3, 0}},
     Bytes{1, 2, 3, 0}},

    {"header only: black", {.width = 2, .height = 2}, Bytes(12, 0), 2, 2},
    {"cut inside a pixel: pixels not stored whole are black",
     {.width = 2, .height = 2, .rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10}},
     Bytes{7, 8, 9, 0, 0, 0, 1, 2, 3, 4, 5, 6}, 2, 2},
    {"cut at 8 bits: black, not the row before",
     {.width = 3, .height = 2, .bits = 8, .cols = 2, .palette = kTwoEntries, .rows = {1, 1, 1, 0, 0}},
     Bytes{10, 20, 30, 0, 0, 0, 0, 0, 0, 40, 50, 60, 40, 50, 60, 40, 50, 60}, 3, 2},
    {"cut at 32 bits: what arrived opaque, the rest transparent",
     {.width = 2, .height = 2, .bits = 32, .rows = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}},
     Bytes{7, 8, 9, 255, 0, 0, 0, 0, 1, 2, 3, 255, 4, 5, 6, 255}, 2, 2},
};

// Each pixel case is crossed with every banding, so the result must not depend on how rows are
// split into bands.
class BmpPixelTest : public ::testing::TestWithParam<std::tuple<PixelCase, Banding>> {};

TEST_P(BmpPixelTest, GivesTheStatedPixels) {
  const auto& [c, banding] = GetParam();
  const Bytes file = c.bmp.Build();
  const OpenedPicture opened = OpenBytes(OpenBmp, file);
  ASSERT_TRUE(opened.picture) << opened.refusal;
  EXPECT_EQ(opened.picture->width(), c.width);
  EXPECT_EQ(opened.picture->height(), c.height);
  // The read must report every row read as well as matching the pixels.
  const RowsRead read = ReadInBands(*opened.picture, banding);
  EXPECT_TRUE(read.whole);
  // Expected pixels are given in the file's own byte order: B, G, R below 32 bits, and B, G, R, A
  // at 32 bits. ToRgba turns them into RGBA for comparison.
  EXPECT_EQ(read.rgba, ToRgba(c.bmp.bits == 32 ? PF_BGRA8888 : PF_BGR888, c.pixels));
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpPixelTest,
                         ::testing::Combine(::testing::ValuesIn(kPixelCases), ::testing::ValuesIn(kBandings)),
                         [](const auto& info) {
                           return CaseName(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A few bytes declaring a gigabyte: opening it reads what is there and
// costs no memory for the rest, and the rows it lacks come out as the
// missing pixel, a band at a time.
TEST(BmpDecoder, TinyFileDeclaringAHugePictureCostsNoMemory) {
  // The first picture is 8192 × 32768 × 4 bytes, which is 1 GiB. The second is a single 8-bit row
  // of 300 million pixels. Both fit the 2 GiB budget given to the opening step.
  const Bmp cases[] = {
      // All fourth bytes 0: the look for alpha at opening must stop at the data too.
      {.width = 8192, .height = 32768, .bits = 32, .rows = {1, 2, 3, 0}},
      {.width = 300'000'000, .bits = 8, .cols = 2, .palette = kTwoEntries, .rows = {1}},
  };
  for (const Bmp& bmp : cases) {
    const Bytes file = bmp.Build();
    const uint64_t before = ResidentBytes();
    const std::unique_ptr<PictureSource> picture = OpenBytes(OpenBmp, file, uint64_t{2} << 30).picture;
    ASSERT_TRUE(picture) << bmp.width;
    EXPECT_EQ(picture->width(), bmp.width);
    EXPECT_EQ(picture->height(), bmp.height);
    // Opening may grow resident memory by under 64 MiB, far below what either declared picture
    // would need.
    EXPECT_LT(ResidentBytes() - before, uint64_t{64} << 20) << bmp.width;
    // A band of the 300-million-pixel row would take 1.2 GB of the test's
    // own memory. The tall picture's top rows are past the data: transparent.
    if (bmp.bits != 32) continue;
    // 8192 × 4 × 16 gives a 512 KiB band. It is filled with 0xEE so that any byte the read leaves
    // unwritten shows. The positive height makes the file bottom-up, and its 4 data bytes are the
    // bottom row, so the top 16 rows lie past the data and must all read as zero.
    Bytes band(size_t{4} * bmp.width * 16, 0xEE);
    ASSERT_TRUE(picture->ReadRows(band.data(), size_t{4} * bmp.width, 16));
    EXPECT_EQ(std::count(band.begin(), band.end(), 0), static_cast<ptrdiff_t>(band.size()));
    EXPECT_LT(ResidentBytes() - before, uint64_t{64} << 20);
  }
}

}  // namespace
