#include "imaging/decoders/png_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "imaging/rules/runtime_error.h"
#include "tests/support/png_writer.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/png_chunks.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

// Every picture is read as the strip reads it: the opening step, then its
// rows in bands, each way of kBandings.

struct AcceptCase {
  const char* fixture;
  PixelFormat format;  // of the samples below: PF_I8, PF_RGB888 or PF_RGBA8888
  int32_t width, height;
  Bytes pixels;  // rows packed, top to bottom
};

// Sample values as the fixture script writes them; expanded and stripped
// values worked out by hand (2-bit x 85, 4-bit x 17, 16-bit high byte).
const AcceptCase kAcceptCases[] = {
    {"png_grey1.png", PF_I8, 5, 2, {0, 255, 0, 255, 255, 255, 0, 0, 255, 0}},
    {"png_grey2.png", PF_I8, 5, 2, {0, 85, 170, 255, 170, 255, 170, 85, 0, 85}},
    {"png_grey4.png", PF_I8, 5, 2, {0, 17, 119, 136, 255, 255, 238, 34, 51, 68}},
    {"png_grey8.png", PF_I8, 5, 2, {0, 1, 127, 200, 255, 255, 254, 128, 2, 9}},
    // 0x12AB keeps 0x12 (rounding would give 0x13); 0x00FF gives 0, 0x7FFF 0x7F.
    {"png_grey16.png", PF_I8, 5, 2, {0x12, 0xFF, 0x00, 0x80, 0x00, 0xAB, 0x01, 0x7F, 0xFF, 0x12}},
    {"png_grey_alpha.png", PF_RGBA8888, 3, 2,
     {200, 200, 200, 50, 0, 0, 0, 255, 255, 255, 255, 0,  //
      17, 17, 17, 128, 90, 90, 90, 1, 254, 254, 254, 254}},
    {"png_grey_trns.png", PF_RGBA8888, 3, 2,  // grey 100 is the transparent one
     {100, 100, 100, 0, 0, 0, 0, 255, 255, 255, 255, 255,  //
      100, 100, 100, 0, 7, 7, 7, 255, 101, 101, 101, 255}},
    {"png_rgb8.png", PF_RGB888, 3, 2,
     {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 250, 128, 7, 255, 255, 255}},
    {"png_rgb16.png", PF_RGB888, 3, 2,
     {0x12, 0x00, 0xFF, 0x01, 0x01, 0xFF, 0xAB, 0x12, 0x80, 255, 255, 255, 0, 0, 0, 0, 0, 0}},
    {"png_rgba8.png", PF_RGBA8888, 3, 2,
     {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 9, 8, 7, 6, 200, 100, 50, 25}},
    {"png_rgb_trns.png", PF_RGBA8888, 3, 2,  // 10, 20, 30 is the transparent colour
     {10, 20, 30, 0, 10, 20, 31, 255, 40, 50, 60, 255,  //
      10, 20, 30, 0, 0, 0, 0, 255, 255, 255, 255, 255}},
    {"png_palette.png", PF_RGB888, 4, 2,  // indices 0 1 2 3 / 3 2 1 0
     {255, 0, 0, 0, 255, 0, 0, 0, 255, 12, 34, 56, 12, 34, 56, 0, 0, 255, 0, 255, 0, 255, 0, 0}},
    {"png_palette_trns.png", PF_RGBA8888, 4, 2,  // tRNS 0, 128; entries 2 and 3 not covered
     {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 12, 34, 56, 255,  //
      12, 34, 56, 255, 0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0}},
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.fixture; }

class PngLayoutTest : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(PngLayoutTest, GivesItsSamplesAsRgbaRows) {
  const AcceptCase& c = GetParam();
  const Bytes file = ReadFile(Fixture(c.fixture));
  for (const Banding& banding : kBandings) {
    SCOPED_TRACE(banding.name);
    const RowsRead read = ReadInBands(OpenPng, file, banding);
    ASSERT_EQ(read.why, Refusal::kNone);
    EXPECT_EQ(read.width, c.width);
    EXPECT_EQ(read.height, c.height);
    EXPECT_TRUE(read.whole);
    EXPECT_EQ(read.rgba, ToRgba(c.format, c.pixels));
    EXPECT_EQ(read.reports, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PngLayoutTest, ::testing::ValuesIn(kAcceptCases),
                         [](const auto& info) { return CaseName(info.param.fixture); });

// 13 x 11 pictures whose samples follow a formula (see the fixture script);
// each is stored plain and interlaced, and both must give the formula.
struct TwinCase {
  const char* file;
  std::function<Bytes(int, int)> pixel;  // x, y -> R, G, B, A
};

void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.file; }

Bytes RgbaTwinPixel(int x, int y) {
  return Bytes{uint8_t(16 * x + y), uint8_t(20 * y), uint8_t(7 * (x + y)), uint8_t(255 - 10 * x)};
}

// 16-bit grey and alpha, high bytes kept.
Bytes Ga16TwinPixel(int x, int y) {
  const auto grey = uint8_t((0x1357 * x + 0x0101 * y) >> 8);
  return Bytes{grey, grey, grey, uint8_t((0xFFFF - 0x1111 * y - x) >> 8)};
}

const TwinCase kTwinCases[] = {
    {"png_rgba_twin.png", RgbaTwinPixel},
    {"png_rgba_twin_interlaced.png", RgbaTwinPixel},
    {"png_ga16_twin.png", Ga16TwinPixel},
    {"png_ga16_twin_interlaced.png", Ga16TwinPixel},
};

class PngTwinTest : public ::testing::TestWithParam<TwinCase> {};

TEST_P(PngTwinTest, PlainAndInterlacedFilesGiveTheFormula) {
  const TwinCase& c = GetParam();
  Bytes expected;
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 13; ++x) {
      const Bytes pixel = c.pixel(x, y);
      expected.insert(expected.end(), pixel.begin(), pixel.end());
    }
  const Bytes file = ReadFile(Fixture(c.file));
  for (const Banding& banding : kBandings) {
    SCOPED_TRACE(banding.name);
    const RowsRead read = ReadInBands(OpenPng, file, banding);
    ASSERT_EQ(read.why, Refusal::kNone);
    ASSERT_EQ(read.width, 13);
    ASSERT_EQ(read.height, 11);
    EXPECT_TRUE(read.whole);
    EXPECT_EQ(FirstDifference(read.rgba, expected, 13), "");
    EXPECT_EQ(read.reports, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PngTwinTest, ::testing::ValuesIn(kTwinCases),
                         [](const auto& info) { return CaseName(info.param.file); });

// --- damaged files, built from a good one ---------------------------------

Bytes GoodFile() { return ReadFile(Fixture("png_rgba_twin.png")); }

Bytes Cut(size_t size) {
  Bytes file = GoodFile();
  file.resize(size);
  return file;
}

// The good file with its IHDR width (field 0) or height (field 1) changed.
Bytes WithIhdrSide(int field, uint32_t value) {
  Bytes file = GoodFile();
  const size_t ihdr = FindChunk(file, "IHDR");
  Bytes data(file.begin() + ihdr + 8, file.begin() + ihdr + 8 + 13);
  for (int i = 0; i < 4; ++i) data[4 * field + i] = uint8_t(value >> (24 - 8 * i));
  const Bytes chunk = Chunk("IHDR", data);
  std::copy(chunk.begin(), chunk.end(), file.begin() + ihdr);
  return file;
}

Bytes WithIhdrWidth(uint32_t width) { return WithIhdrSide(0, width); }
Bytes WithIhdrHeight(uint32_t height) { return WithIhdrSide(1, height); }

// A black grey picture as libpng writes it, compressed hard: a picture a
// million pixels long in a few kilobytes.
Bytes WrittenByLibpng(int32_t width, int32_t height) {
  TempDir dir;
  SavePixmapPNG(*CreatePixmap(width, height, PF_I8, 4, DefaultPixelBudget()), (dir / "written.png").string(), 9);
  return ReadFile(dir / "written.png");
}

Bytes WithByteFlipped(size_t offset) {
  Bytes file = GoodFile();
  file[offset] ^= 0x01;
  return file;
}

Bytes WithChunkBeforeIdat(const Bytes& chunk) {
  Bytes file = GoodFile();
  file.insert(file.begin() + FindChunk(file, "IDAT"), chunk.begin(), chunk.end());
  return file;
}

Bytes WithChunkBeforeIend(const Bytes& chunk, Bytes file = GoodFile()) {
  file.insert(file.begin() + FindChunk(file, "IEND"), chunk.begin(), chunk.end());
  return file;
}

// Garbage where the pixels are over: an IDAT chunk after the one that
// holds the whole stream, its checksum wrong.
Bytes WithIdatOfBadChecksumAfterThePixels(Bytes file = GoodFile()) {
  Bytes idat = Chunk("IDAT", {1, 2, 3, 4});
  idat.back() ^= 0xFF;
  return WithChunkBeforeIend(idat, std::move(file));
}

// The same picture interlaced: decoded whole at its first row, pass after
// pass, so the damage after its last pixel is met only if the file is read
// on after the last pass.
Bytes Interlaced() { return ReadFile(Fixture("png_rgba_twin_interlaced.png")); }

Bytes WithTextChunkOfBadChecksum() {
  Bytes text_with_bad_crc = Chunk("tEXt", {'a', 0, 'b'});
  text_with_bad_crc.back() ^= 0xFF;
  return WithChunkBeforeIdat(text_with_bad_crc);
}

// Each file is built when its case runs, from the good fixture. Damage in
// the header refuses the file at the opening step; damage further on is
// met while the rows are read, and leaves the picture unloadable.
struct DamageCase {
  const char* what;
  std::function<Bytes()> file;
  Refusal opening;     // kNone: the opening step takes the file
  bool whole;          // and every row decodes
  std::string report;  // exactly what libpng reports, as its own handlers print it
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

const DamageCase kDamageCases[] = {
    {"signature changed", [] { return WithByteFlipped(3); }, Refusal::kNotThisFormat, false, ""},
    {"signature alone", [] { return Cut(8); }, Refusal::kBadData, false, "libpng error: Read Error\n"},
    {"cut inside IDAT", [] { return Cut(FindChunk(GoodFile(), "IDAT") + 20); }, Refusal::kNone, false,
     "libpng error: Read Error\n"},
    {"IEND missing", [] { return Cut(FindChunk(GoodFile(), "IEND")); }, Refusal::kNone, false,
     "libpng error: Read Error\n"},
    {"IDAT checksum wrong", [] { return WithByteFlipped(FindChunk(GoodFile(), "IEND") - 1); },
     Refusal::kNone, false, "libpng error: IDAT: CRC error\n"},
    // zlib finds the damage before the chunk's checksum is read.
    {"IDAT data damaged", [] { return WithByteFlipped(FindChunk(GoodFile(), "IDAT") + 8 + 10); },
     Refusal::kNone, false, "libpng error: IDAT: incorrect data check\n"},
    {"width 0", [] { return WithIhdrWidth(0); }, Refusal::kBadData, false,
     "libpng warning: Image width is zero in IHDR\nlibpng error: Invalid IHDR data\n"},
    // Every row inflates, but the file is damaged after them: the read of
    // the last row reads the rest of the file too, so the band that holds
    // it fails, and the picture with it.
    {"IEND checksum wrong", [] { return WithByteFlipped(GoodFile().size() - 1); }, Refusal::kNone, false,
     "libpng error: IEND: CRC error\n"},
    {"IDAT of bad checksum after the pixels", [] { return WithIdatOfBadChecksumAfterThePixels(); },
     Refusal::kNone, false, "libpng error: IDAT: CRC error\n"},
    {"interlaced, IEND checksum wrong",
     [] {
       Bytes file = Interlaced();
       file.back() ^= 0x01;
       return file;
     },
     Refusal::kNone, false, "libpng error: IEND: CRC error\n"},
    {"interlaced, IDAT of bad checksum after the pixels",
     [] { return WithIdatOfBadChecksumAfterThePixels(Interlaced()); }, Refusal::kNone, false,
     "libpng error: IDAT: CRC error\n"},
    // An ancillary chunk's checksum error is only a warning: the chunk is dropped.
    {"tEXt checksum wrong", WithTextChunkOfBadChecksum, Refusal::kNone, true,
     "libpng warning: tEXt: CRC error\n"},
};

class PngDamageTest : public ::testing::TestWithParam<DamageCase> {};

// The verdict of a damaged file, and libpng's report kept with the picture
// (nothing goes to stderr).
void ExpectVerdict(const DamageCase& c, const RowsRead& read) {
  EXPECT_EQ(read.why, c.opening);
  EXPECT_EQ(read.whole, c.whole);
  EXPECT_EQ(read.reports, c.report);
}

TEST_P(PngDamageTest, DamageAfterTheSignatureIsRefusedWithLibpngsReport) {
  const DamageCase& c = GetParam();
  const Bytes file = c.file();
  for (const Banding& banding : kBandings) {
    SCOPED_TRACE(banding.name);
    testing::internal::CaptureStderr();
    const RowsRead read = ReadInBands(OpenPng, file, banding);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ExpectVerdict(c, read);
  }
}

// A picture the strip has not read to its end is checked as the run's
// verdict checks it, its rows left decoded one at a time: the same verdict
// and report.
TEST_P(PngDamageTest, CheckingTheRowsLeftGivesTheSameVerdict) {
  const DamageCase& c = GetParam();
  const Bytes file = c.file();
  const OpenedPicture opened = OpenBytes(OpenPng, file);
  ASSERT_EQ(opened.refusal, c.opening);
  if (!opened.picture) return;
  EXPECT_EQ(opened.picture->Verify(), c.whole);
  EXPECT_EQ(opened.picture->reports(), c.report);
}

INSTANTIATE_TEST_SUITE_P(Cases, PngDamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return CaseName(info.param.what); });

// libpng takes a side of up to 1,000,000 pixels.
const DamageCase kSideLimitCases[] = {
    {"width 1000000", [] { return WrittenByLibpng(1000000, 1); }, Refusal::kNone, true, ""},
    {"width 1000001", [] { return WithIhdrWidth(1000001); }, Refusal::kOverBudget, false,
     "libpng warning: Image width exceeds user limit in IHDR\nlibpng error: Invalid IHDR data\n"},
    {"height 1000000", [] { return WrittenByLibpng(1, 1000000); }, Refusal::kNone, true, ""},
    {"height 1000001", [] { return WithIhdrHeight(1000001); }, Refusal::kOverBudget, false,
     "libpng warning: Image height exceeds user limit in IHDR\nlibpng error: Invalid IHDR data\n"},
};

class PngSideLimitTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(PngSideLimitTest, SideOfAMillionIsTakenAndOneMoreRefusedWithLibpngsReport) {
  const DamageCase& c = GetParam();
  const Bytes file = c.file();
  for (const Banding& banding : kBandings) {
    SCOPED_TRACE(banding.name);
    const RowsRead read = ReadInBands(OpenPng, file, banding);
    ExpectVerdict(c, read);
    if (read.why != Refusal::kNone) continue;
    // A million black pixels, opaque.
    EXPECT_EQ(int64_t{read.width} * read.height, 1000000);
    EXPECT_EQ(read.rgba, ToRgba(PF_I8, Bytes(1000000, 0)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PngSideLimitTest, ::testing::ValuesIn(kSideLimitCases),
                         [](const auto& info) { return CaseName(info.param.what); });

}  // namespace
