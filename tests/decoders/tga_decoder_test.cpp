/*
 * Tests the TGA opener on its own through OpenBytes, without the rest of the decoder chain. It
 * checks which fixtures it refuses and why, which headers built with Tga::Build it refuses or
 * takes at their size, what pixels hand-written data decodes to, and that a tiny run-length file
 * declaring the largest picture stays cheap. Each header and pixel case runs once for every entry
 * of kBandings and is read through ReadInBands, so a decode must come out the same however its
 * rows are requested. Expected pixels are written as R, G, B (and A) and widened with ToRgba
 * before they are compared.
 */
#include "imaging/decoders/tga_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <ostream>
#include <string>
#include <tuple>

#include "imaging/decoders/decoder_chain.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/made_files.h"

namespace {

using namespace testing_support;

// The pictures Pillow wrote, against its own decode of them, are rows of
// the reference table in decoder_contract_test.cpp.

TEST(TgaDecoder, RefusesOtherTgaKindsAndEveryBmp) {
  for (const auto& entry : fs::directory_iterator(Fixture("tga_bmp"))) {
    const std::string name = entry.path().filename().string();
    // rfind at position 0 is a prefix test: "bmp24_v3.bmp" counts as a BMP, while "tga24_raw.tga"
    // does not.
    const bool bmp = name.rfind("bmp", 0) == 0;
    // Only the BMPs and the two TGA kinds that are not decoded are checked; every other TGA in the
    // folder is skipped here.
    if (!bmp && name != "tga_colourmapped.tga" && name != "tga_grey.tga") continue;
    const Refusal why = OpenBytes(OpenTga, ReadFile(entry.path())).refusal;
    EXPECT_EQ(why, bmp ? Refusal::kNotThisFormat : Refusal::kUnsupported) << name;
  }
  // An empty input has no header to match, so it is not a TGA at all rather than a damaged one.
  EXPECT_EQ(OpenBytes(OpenTga, {}).refusal, Refusal::kNotThisFormat);
}

// Headers alone: refused for a reason, or taken at their size with every
// pixel missing (zero bytes: transparent at 16 and 32 bits, else opaque).
struct HeaderCase {
  const char* name;
  Tga tga;
  Refusal why;  // kNone: taken
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// Each row changes one or two fields from Tga's defaults. The 4096 and 4097 rows pin the cap on a
// side from both sides, and a zero side is bad data rather than an empty picture. A colour map of
// type 1 is unsupported, but type 2 is not a TGA at all.
const HeaderCase kHeaderCases[] = {
    {"width 4096", {.width = 4096}, Refusal::kNone},
    {"width 4097", {.width = 4097}, Refusal::kOverBudget},
    {"width 0", {.width = 0}, Refusal::kBadData},
    {"height 4096", {.height = 4096}, Refusal::kNone},
    {"height 4097", {.height = 4097}, Refusal::kOverBudget},
    {"height 0", {.height = 0}, Refusal::kBadData},
    {"colour map with a true-colour type", {.colourmaptype = 1}, Refusal::kUnsupported},
    {"colour map type 2", {.colourmaptype = 2}, Refusal::kNotThisFormat},
    {"grey", {.imgtype = 3}, Refusal::kUnsupported},
    {"run-length colour-mapped", {.imgtype = 9}, Refusal::kUnsupported},
    {"run-length grey", {.imgtype = 11}, Refusal::kUnsupported},
    {"8 bits", {.psize = 8}, Refusal::kUnsupported},
    {"31 bits", {.psize = 31}, Refusal::kUnsupported},
    {"15 bits", {.psize = 15}, Refusal::kNone},
    {"16 bits run-length", {.imgtype = 10, .psize = 16}, Refusal::kNone},
    {"colour-mapped type without a map", {.imgtype = 1, .psize = 32}, Refusal::kNone},
};

// The cases are crossed with every banding, so each header is also read in each band size.
class TgaHeaderTest : public ::testing::TestWithParam<std::tuple<HeaderCase, Banding>> {};

TEST_P(TgaHeaderTest, TakesOnlyTrueColourUpTo4096) {
  const auto& [c, banding] = GetParam();
  const Bytes file = c.tga.Build();
  const OpenedPicture opened = OpenBytes(OpenTga, file);
  EXPECT_EQ(opened.refusal, c.why);
  ASSERT_EQ(opened.picture != nullptr, c.why == Refusal::kNone);
  if (!opened.picture) return;
  EXPECT_EQ(opened.picture->width(), c.tga.width);
  EXPECT_EQ(opened.picture->height(), c.tga.height);
  // The missing pixel depends on depth: at 16 and 32 bits zero bytes mean transparent black
  // {0,0,0,0}, while at 15 and 24 bits they mean opaque black {0,0,0,255}.
  const bool alpha = c.tga.psize == 16 || c.tga.psize == 32;
  const Bytes missing = {0, 0, 0, static_cast<uint8_t>(alpha ? 0 : 255)};
  Bytes every_pixel_missing;
  for (int i = 0; i < c.tga.width * c.tga.height; ++i)
    every_pixel_missing.insert(every_pixel_missing.end(), missing.begin(), missing.end());
  const RowsRead read = ReadInBands(*opened.picture, banding);
  EXPECT_TRUE(read.whole);
  EXPECT_EQ(read.rgba, every_pixel_missing);
}

INSTANTIATE_TEST_SUITE_P(Cases, TgaHeaderTest,
                         ::testing::Combine(::testing::ValuesIn(kHeaderCases), ::testing::ValuesIn(kBandings)),
                         [](const auto& info) {
                           return CaseName(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Pixels stated by hand as R, G, B, and A at 16 and 32 bits; rows top
// first. A file that ends early gives zero bytes for what it lacks, which
// at 15 and 24 bits are opaque.
struct PixelCase {
  const char* name;
  Tga tga;
  Bytes pixels;
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

// In the 15-bit row, the little-endian 0x7C00 has all five red bits set, and 31 shifted up by 3
// gives 248. 0x8000 sets only the ignored top bit and comes out black. In the run-length rows a
// packet byte with its high bit set repeats one value (0x83 & 0x7F) + 1 = 4 times, and 0x02 is
// followed by 3 raw pixels.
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

class TgaPixelTest : public ::testing::TestWithParam<std::tuple<PixelCase, Banding>> {};

// The same case table drives every depth, and the alpha flag chooses whether the expected triples
// or quadruples are widened to RGBA.
TEST_P(TgaPixelTest, GivesTheStatedPixels) {
  const auto& [c, banding] = GetParam();
  const Bytes file = c.tga.Build();
  const OpenedPicture opened = OpenBytes(OpenTga, file);
  // On failure the refusal is printed, showing why a case meant to be taken was refused.
  ASSERT_TRUE(opened.picture) << opened.refusal;
  const bool alpha = c.tga.psize == 16 || c.tga.psize == 32;
  const RowsRead read = ReadInBands(*opened.picture, banding);
  EXPECT_TRUE(read.whole);
  EXPECT_EQ(read.rgba, ToRgba(alpha ? PF_RGBA8888 : PF_RGB888, c.pixels));
}

INSTANTIATE_TEST_SUITE_P(Cases, TgaPixelTest,
                         ::testing::Combine(::testing::ValuesIn(kPixelCases), ::testing::ValuesIn(kBandings)),
                         [](const auto& info) {
                           return CaseName(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Run-length data is expanded whole when the file is opened; a few bytes
// declaring the largest picture (64 MiB of stored pixels) cost no memory
// for the rows they lack, which come out as the missing pixel.
TEST(TgaDecoder, TinyRunLengthFileDeclaringTheLargestPictureCostsNoMemory) {
  // The single run packet 0x81 covers just two pixels of a 4096 by 4096 picture at 32 bits, which
  // is 64 MiB if stored whole.
  const Bytes file = Tga{.imgtype = 10, .width = 4096, .height = 4096, .psize = 32,
                         .data = {0x81, 1, 2, 3, 4}}.Build();
  const uint64_t before = ResidentBytes();
  const std::unique_ptr<PictureSource> picture = OpenBytes(OpenTga, file).picture;
  ASSERT_TRUE(picture);
  // The band is prefilled with 0xEE so that any byte the read leaves untouched shows up as
  // nonzero.
  Bytes band(size_t{4} * 4096 * 16, 0xEE);
  // TGA rows are stored bottom-up, so the two decoded pixels land in the bottom row. These 16 top
  // rows are all missing, which at 32 bits means all-zero bytes.
  ASSERT_TRUE(picture->ReadRows(band.data(), size_t{4} * 4096, 16));  // the top rows
  EXPECT_EQ(std::count(band.begin(), band.end(), 0), static_cast<ptrdiff_t>(band.size()));
  // Resident memory may grow by less than 32 MiB, half of what the expanded picture would take.
  EXPECT_LT(ResidentBytes() - before, uint64_t{32} << 20);
}

}  // namespace
