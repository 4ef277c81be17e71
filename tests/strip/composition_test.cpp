// Composition: pictures side by side in one RGBA strip, band by band, and
// what is refused before any band is made.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "imaging/rules/runtime_error.h"
#include "strip/ribbonwright.h"
#include "tests/support/bytes.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/numbered_picture.h"
#include "tests/support/png_file.h"
#include "tests/support/strip_check.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// A picture that says its first row costs the whole of it, as a JPEG of
// several scans or an interlaced PNG does: the strip writes it apart, into
// its columns, after the bands.
class WholeFirstSource final : public PictureSource {
 public:
  explicit WholeFirstSource(std::shared_ptr<TPixmap> pixmap)
      : PictureSource(pixmap->width, pixmap->height), rows_(std::move(pixmap)) {}
  bool decoded_whole_first() const override { return true; }

 protected:
  bool DecodeRows(uint8_t* out, size_t pitch, int32_t count) override {
    return rows_.ReadRows(out, pitch, count);
  }

 private:
  PixmapSource rows_;
};

std::shared_ptr<TImage> MakeImage(const Picture& picture, bool whole_first = false) {
  auto pixmap = MakePixmap(picture);
  auto image = CreateImage(picture.width, picture.height, 1, DYNAMICIMAGE);
  if (whole_first) {
    image->source = std::make_shared<WholeFirstSource>(pixmap);
  } else {
    image->source = std::make_shared<PixmapSource>(pixmap);
  }
  return image;
}

// `whole_first` picks the pictures written apart: bit k for picture k.
std::shared_ptr<Ribbonwright> BuilderOf(const std::vector<Picture>& pictures, unsigned whole_first = 0) {
  auto st = CreateRibbonwright();
  for (size_t k = 0; k < pictures.size(); ++k)
    st->Images->AddLast(MakeImage(pictures[k], (whole_first >> k & 1) != 0));
  return st;
}

// The strip's pixels as R, G, B, A, rows top first, read back from its file.
Bytes StripBytes(const fs::path& file) { return ReadPngPixels(ReadFile(file), 4).pixels; }

struct CompositionCase {
  const char* name;
  std::vector<Picture> pictures;
  int32_t width, height;
  Bytes strip;  // R, G, B, A of each strip pixel, top row first
};

void PrintTo(const CompositionCase& c, std::ostream* os) { *os << c.name; }

const std::vector<CompositionCase>& CompositionCases() {
  static const std::vector<CompositionCase> cases = {
      {"grey", {{PF_I8, 2, 1, {0, 200}}}, 2, 1, {0, 0, 0, 255, 200, 200, 200, 255}},
      {"alpha only", {{PF_A8, 1, 1, {77}}}, 1, 1, {255, 255, 255, 77}},
      {"BGR, two padded rows",
       {{PF_BGR888, 2, 2, {10, 20, 30, 1, 2, 3, 40, 50, 60, 4, 5, 6}}},
       2,
       2,
       {30, 20, 10, 255, 3, 2, 1, 255, 60, 50, 40, 255, 6, 5, 4, 255}},
      {"RGB",
       {{PF_RGB888, 3, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}}},
       3,
       1,
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}},
      {"BGRA", {{PF_BGRA8888, 1, 1, {1, 2, 3, 4}}}, 1, 1, {3, 2, 1, 4}},
      {"RGBA keeps colour under any alpha",
       {{PF_RGBA8888, 2, 1, {9, 8, 7, 0, 50, 60, 70, 128}}},
       2,
       1,
       {9, 8, 7, 0, 50, 60, 70, 128}},
      {"taller first",
       {{PF_I8, 1, 2, {10, 20}}, {PF_RGB888, 2, 1, {1, 2, 3, 4, 5, 6}}},
       3,
       2,
       {10, 10, 10, 255, 1, 2, 3, 255, 4, 5, 6, 255,  //
        20, 20, 20, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"shorter first",
       {{PF_RGB888, 2, 1, {1, 2, 3, 4, 5, 6}}, {PF_I8, 1, 2, {10, 20}}},
       3,
       2,
       {1, 2, 3, 255, 4, 5, 6, 255, 10, 10, 10, 255,  //
        0, 0, 0, 0, 0, 0, 0, 0, 20, 20, 20, 255}},
      {"a picture of width 0 adds only its height",
       {{PF_RGBA8888, 0, 3, {}}, {PF_I8, 1, 1, {5}}, {PF_BGR888, 0, 2, {}}},
       1,
       3,
       {5, 5, 5, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  return cases;
}

// Every picture of a case in the bands, or every one written apart.
class CompositionColumnTest : public ::testing::TestWithParam<std::tuple<CompositionCase, bool>> {};

TEST_P(CompositionColumnTest, EachPictureIsConvertedIntoItsColumn) {
  const auto& [c, apart] = GetParam();
  TempDir dir;
  auto st = BuilderOf(c.pictures, apart ? ~0u : 0u);
  EXPECT_EQ(st->GenerateStrip((dir / "strip.png").string()), 0);
  EXPECT_EQ(st->Width, static_cast<float>(c.width));
  EXPECT_EQ(st->Height, static_cast<float>(c.height));
  ASSERT_NE(st->StripImage, nullptr);
  EXPECT_EQ(st->StripImage->width, c.width);
  EXPECT_EQ(st->StripImage->height, c.height);
  EXPECT_EQ(StripBytes(dir / "strip.png"), c.strip);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompositionColumnTest,
                         ::testing::Combine(::testing::ValuesIn(CompositionCases()), ::testing::Bool()),
                         [](const auto& info) {
                           return CaseName(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_written_apart" : "_in_bands");
                         });

// Whether the 30 x 100 picture comes before the 50 x 60 one, whether the
// strip is one band or a band a row (a hundred bands written by both
// workers at once, each 8192-byte chunk spread over 26 of them), and which
// pictures are written apart, into their columns after the bands.
class CompositionOrderTest : public ::testing::TestWithParam<std::tuple<bool, bool, unsigned>> {};

TEST_P(CompositionOrderTest, MixedHeightsAreTopAlignedInListOrder) {
  const auto [tall_first, band_a_row, apart] = GetParam();
  TempDir dir;
  const Picture tall = Numbered(30, 100, 1), low = Numbered(50, 60, 2);
  auto st = tall_first ? BuilderOf({tall, low}, apart) : BuilderOf({low, tall}, apart);
  if (band_a_row) {
    st->settings.tuning.band_bytes = 1;
    st->settings.tuning.band_rows_at_least = 1;
  }
  st->GenerateStrip((dir / "strip.png").string());
  EXPECT_EQ(CheckStripFile(dir / "strip.png").problem, "");
  const Bytes strip = StripBytes(dir / "strip.png");
  ASSERT_EQ(strip.size(), 80u * 100 * 4);
  const int32_t tall_x = tall_first ? 0 : 50, low_x = tall_first ? 30 : 0;
  int wrong = 0;
  for (int32_t y = 0; y < 100; ++y) {
    for (int32_t x = 0; x < 80; ++x) {
      Bytes expected = {0, 0, 0, 0};
      if (x >= tall_x && x < tall_x + 30)
        expected = {static_cast<uint8_t>(x - tall_x), static_cast<uint8_t>(y), 1,
                    static_cast<uint8_t>(255 - (x - tall_x))};
      else if (x >= low_x && x < low_x + 50 && y < 60)
        expected = {static_cast<uint8_t>(x - low_x), static_cast<uint8_t>(y), 2,
                    static_cast<uint8_t>(255 - (x - low_x))};
      const uint8_t* p = &strip[(y * 80 + x) * 4];
      if (Bytes(p, p + 4) != expected && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong, 0);
}

std::string OrderName(const ::testing::TestParamInfo<std::tuple<bool, bool, unsigned>>& info) {
  const char* const apart[] = {"", "_first_apart", "_second_apart", "_both_apart"};
  return std::string(std::get<0>(info.param) ? "tall_30x100_first" : "low_50x60_first") +
         (std::get<1>(info.param) ? "_band_a_row" : "_one_band") + apart[std::get<2>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Orders, CompositionOrderTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Values(0u, 1u, 2u, 3u)),
                         OrderName);

class CompositionRefusalTest : public ::testing::Test {
 protected:
  // Runs GenerateStrip, which must raise; returns the message.
  std::string Refusal(Ribbonwright& st) {
    try {
      st.GenerateStrip((dir_ / "strip.png").string());
    } catch (const TRuntimeException& error) {
      return error.Message();
    }
    return "(no error)";
  }

  TempDir dir_;
};

struct SizeRefusalCase {
  const char* name;
  std::vector<Picture> pictures;
  std::string message;
};

void PrintTo(const SizeRefusalCase& c, std::ostream* os) { *os << c.name; }

const std::string kZeroSide = "libpng error: Image width or height is zero in IHDR\n";
const std::string kOverLimits = "libpng error: image size exceeds user limits in IHDR\n";

const std::vector<SizeRefusalCase>& SizeRefusalCases() {
  static const std::vector<SizeRefusalCase> cases = {
      {"no pictures", {}, kZeroSide},
      {"only a picture of width 0", {{PF_RGBA8888, 0, 4, {}}}, kZeroSide},
      {"only a picture of height 0", {{PF_I8, 4, 0, {}}}, kZeroSide},
      {"1,000,001 wide", {{PF_RGBA8888, 1000000, 0, {}}, {PF_I8, 1, 1, {0}}}, kOverLimits},
      {"1,000,001 high", {{PF_I8, 0, 1000001, {}}, {PF_I8, 1, 1, {0}}}, kOverLimits},
  };
  return cases;
}

class CompositionSizeRefusalTest : public CompositionRefusalTest,
                                   public ::testing::WithParamInterface<SizeRefusalCase> {};

// A band of even one byte would be refused as over budget, so the size
// check must come first for the writer's message to appear.
TEST_P(CompositionSizeRefusalTest, StripTheWriterWouldRefuseGetsNoBand) {
  const SizeRefusalCase& c = GetParam();
  auto st = BuilderOf(c.pictures);
  st->settings.pixel_budget = 0;
  EXPECT_EQ(Refusal(*st), c.message);
  EXPECT_EQ(st->StripImage, nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CompositionSizeRefusalTest, ::testing::ValuesIn(SizeRefusalCases()),
                         [](const auto& info) { return CaseName(info.param.name); });

// Pictures that pass the writer's limits by the least: the strip is written.
struct SizeLimitCase {
  const char* name;
  std::vector<Picture> pictures;
  uint32_t width, height;
};

void PrintTo(const SizeLimitCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SizeLimitCase>& SizeLimitCases() {
  static const std::vector<SizeLimitCase> cases = {
      {"1,000,000 wide", {{PF_RGBA8888, 999999, 0, {}}, {PF_I8, 1, 1, {0}}}, 1000000, 1},
      {"1,000,000 high", {{PF_I8, 0, 1000000, {}}, {PF_I8, 1, 1, {0}}}, 1, 1000000},
  };
  return cases;
}

class CompositionSizeLimitTest : public ::testing::TestWithParam<SizeLimitCase> {};

TEST_P(CompositionSizeLimitTest, StripAtTheWritersLimitIsWritten) {
  const SizeLimitCase& c = GetParam();
  TempDir dir;
  auto st = BuilderOf(c.pictures);
  ASSERT_EQ(st->GenerateStrip((dir / "strip.png").string()), 0);
  ASSERT_NE(st->StripImage, nullptr);
  EXPECT_EQ(st->StripImage->width, static_cast<int32_t>(c.width));
  EXPECT_EQ(st->StripImage->height, static_cast<int32_t>(c.height));
  const Bytes file = ReadFile(dir / "strip.png");
  ASSERT_GT(file.size(), 24u);
  EXPECT_EQ(BigEndian32(&file[16]), c.width);
  EXPECT_EQ(BigEndian32(&file[20]), c.height);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompositionSizeLimitTest, ::testing::ValuesIn(SizeLimitCases()),
                         [](const auto& info) { return CaseName(info.param.name); });

// A 12 x 3 strip (144 bytes of RGBA) of two grey pictures, against the
// budget: the rows held are the first band and what is left below it, at
// most one more band.
struct BandCase {
  const char* name;
  uint64_t band_bytes;  // 0: the default, far more than this strip
  uint32_t rows_at_least;
  uint64_t budget;
  bool written;
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

const BandCase kBandCases[] = {
    {"two-row bands, one byte short of three rows", 4 * 12 * 2, 1, 4 * 12 * 3 - 1, false},
    {"two-row bands, exactly three rows", 4 * 12 * 2, 1, 4 * 12 * 3, true},
    {"one-row bands, one byte short of two rows", 4 * 12, 1, 4 * 12 * 2 - 1, false},
    {"one-row bands, exactly two rows", 4 * 12, 1, 4 * 12 * 2, true},
    // Rows at least: bytes for one row, yet bands of two.
    {"one-row bytes, two rows at least, one byte short of three rows", 4 * 12, 2,
     4 * 12 * 3 - 1, false},
    {"one-row bytes, two rows at least, exactly three rows", 4 * 12, 2, 4 * 12 * 3, true},
    // A strip of one band holds that band alone.
    {"one band, one byte short of the strip", 0, 0, 4 * 12 * 3 - 1, false},
    {"one band, exactly the strip", 0, 0, 4 * 12 * 3, true},
};

class CompositionBandTest : public CompositionRefusalTest,
                            public ::testing::WithParamInterface<BandCase> {};

TEST_P(CompositionBandTest, BandsOverTheMemoryBudgetNameTheStripSize) {
  const BandCase& c = GetParam();
  auto st = BuilderOf({{PF_I8, 7, 3, Bytes(21, 1)}, {PF_I8, 5, 2, Bytes(10, 2)}});
  if (c.band_bytes != 0) st->settings.tuning.band_bytes = c.band_bytes;
  if (c.rows_at_least != 0) st->settings.tuning.band_rows_at_least = c.rows_at_least;
  st->settings.pixel_budget = c.budget;
  if (c.written) {
    EXPECT_NO_THROW(st->GenerateStrip((dir_ / "strip.png").string()));
    EXPECT_EQ(StripBytes(dir_ / "strip.png").size(), 4u * 12 * 3);
  } else {
    EXPECT_EQ(Refusal(*st), "not enough memory for a strip of 12 x 3 pixels");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CompositionBandTest, ::testing::ValuesIn(kBandCases),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
