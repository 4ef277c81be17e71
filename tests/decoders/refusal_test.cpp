// Why the decoder chain refuses a file: the user reads one message for every
// refusal, so these tests are where a refusal for the wrong reason shows.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "imaging/decoders/decoder_chain.h"
#include "imaging/pixels/pixmap.h"
#include "imaging/decoders/refusal.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

Bytes Load(const char* fixture) { return ReadFile(Fixture(fixture)); }

void Put32BigEndian(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void Put32LittleEndian(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A real PNG file given another width, its IHDR's CRC made right again, so
// that only the size is wrong with it.
Bytes PngOfWidth(uint32_t width) {
  Bytes png = Load("png_rgb8.png");
  Put32BigEndian(png, 16, width);
  Put32BigEndian(png, 29, static_cast<uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

// A real baseline JPEG file whose frame header declares another height.
Bytes JpegOfHeight(uint16_t height) {
  Bytes jpeg = Load("jpeg_colour.jpg");
  for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(height);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no baseline frame header in jpeg_colour.jpg";
  return jpeg;
}

Bytes Bmp24With(size_t at, uint32_t value) {
  Bytes bmp = Load("tga_bmp/bmp24_v3.bmp");
  Put32LittleEndian(bmp, at, value);
  return bmp;
}

Bytes Tga24OfWidth(uint16_t width) {
  Bytes tga = Load("tga_bmp/tga24_raw.tga");
  tga[12] = static_cast<uint8_t>(width);
  tga[13] = static_cast<uint8_t>(width >> 8);
  return tga;
}

Bytes Cut(Bytes file, size_t size) {
  file.resize(size);
  return file;
}

struct RefusalCase {
  const char* name;
  Bytes (*make)();
  Refusal expected;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, GivesTheReason) {
  const Bytes file = GetParam().make();
  const OpenedPicture opened =
      OpenPicture(std::make_unique<MemoryReadStream>(file.data(), file.size()), DefaultPixelBudget());
  EXPECT_EQ(opened.refusal, GetParam().expected);
  EXPECT_EQ(opened.picture != nullptr, GetParam().expected == Refusal::kNone);
}

constexpr uint32_t kBmpHeaderSize = 14, kBmpWidth = 18, kBmpHeight = 22;

INSTANTIATE_TEST_SUITE_P(
    Files, RefusalTest,
    ::testing::Values(
        // Taken, one of each kind, as a baseline for the rows that damage them.
        RefusalCase{"png", [] { return Load("png_rgb8.png"); }, Refusal::kNone},
        RefusalCase{"jpeg", [] { return Load("jpeg_colour.jpg"); }, Refusal::kNone},
        RefusalCase{"bmp", [] { return Load("tga_bmp/bmp24_v3.bmp"); }, Refusal::kNone},
        RefusalCase{"tga", [] { return Load("tga_bmp/tga24_raw.tga"); }, Refusal::kNone},
        RefusalCase{"tga_colour_mapped_without_map",
                    [] {
                      Bytes tga = Load("tga_bmp/tga24_raw.tga");
                      tga[2] = 1;  // colour-mapped, though the header declares no map
                      return tga;
                    },
                    Refusal::kNone},
        // No decoder's kind.
        RefusalCase{"empty", [] { return Bytes{}; }, Refusal::kNotThisFormat},
        RefusalCase{"text", [] { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }, Refusal::kNotThisFormat},
        // Damaged.
        RefusalCase{"png_cut_in_its_header", [] { return Cut(Load("png_rgb8.png"), 20); }, Refusal::kBadData},
        RefusalCase{"jpeg_cut_before_its_frame", [] { return Cut(Load("jpeg_colour.jpg"), 100); },
                    Refusal::kBadData},
        RefusalCase{"bmp_header_of_20_bytes", [] { return Bmp24With(kBmpHeaderSize, 20); }, Refusal::kBadData},
        RefusalCase{"bmp_negative_width", [] { return Bmp24With(kBmpWidth, 0xFFFFFFF0); }, Refusal::kBadData},
        RefusalCase{"tga_zero_width", [] { return Tga24OfWidth(0); }, Refusal::kBadData},
        // Sound variants not decoded here.
        RefusalCase{"jpeg_cmyk", [] { return Load("jpeg_cmyk.jpg"); }, Refusal::kUnsupported},
        RefusalCase{"bmp_16_bit", [] { return Load("tga_bmp/bmp16_565.bmp"); }, Refusal::kUnsupported},
        RefusalCase{"bmp_run_length", [] { return Load("tga_bmp/bmp8_rle.bmp"); }, Refusal::kUnsupported},
        RefusalCase{"bmp_os2_header", [] { return Load("tga_bmp/bmp24_os2.bmp"); }, Refusal::kUnsupported},
        RefusalCase{"tga_grey", [] { return Load("tga_bmp/tga_grey.tga"); }, Refusal::kUnsupported},
        RefusalCase{"tga_with_colour_map", [] { return Load("tga_bmp/tga_colourmapped.tga"); },
                    Refusal::kUnsupported},
        // Each format's cap on a side, both sides of it.
        RefusalCase{"png_a_million_wide", [] { return PngOfWidth(1000000); }, Refusal::kNone},
        RefusalCase{"png_a_million_and_one_wide", [] { return PngOfWidth(1000001); }, Refusal::kOverBudget},
        RefusalCase{"jpeg_65500_high", [] { return JpegOfHeight(65500); }, Refusal::kNone},
        RefusalCase{"jpeg_65501_high", [] { return JpegOfHeight(65501); }, Refusal::kOverBudget},
        RefusalCase{"bmp_height_int32_min", [] { return Bmp24With(kBmpHeight, 0x80000000); },
                    Refusal::kOverBudget},
        RefusalCase{"tga_4096_wide", [] { return Tga24OfWidth(4096); }, Refusal::kNone},
        RefusalCase{"tga_4097_wide", [] { return Tga24OfWidth(4097); }, Refusal::kOverBudget}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusalTest, AFileThatCannotBeOpenedIsUnreadable) {
  TempDir dir;
  EXPECT_EQ(OpenPicture((dir / "missing.png").string(), DefaultPixelBudget()).refusal, Refusal::kUnreadable);
  EXPECT_EQ(OpenPicture(dir.path().string(), DefaultPixelBudget()).refusal, Refusal::kUnreadable);  // a folder
}

// A file that fails to read within a PNG's header (a disk error, or the
// file cut short under the run) is unreadable, and libpng's report of it
// stays for the run to print.
TEST(RefusalTest, AStreamThatFailsInAHeaderIsUnreadableWithTheLibrarysReport) {
  const Bytes file = Load("png_rgb8.png");
  const OpenedPicture opened =
      OpenPicture(std::make_unique<FailingStream>(file, 20), DefaultPixelBudget());  // inside IHDR
  EXPECT_FALSE(opened.picture);
  EXPECT_EQ(opened.refusal, Refusal::kUnreadable);
  EXPECT_EQ(opened.reports, "libpng error: Read Error\n");
}

// The pixel budget, both sides of it, for each format: a picture counts as
// a pixmap of its samples would take (rows padded to 4 bytes), whether or
// not it is ever held whole. At exactly that many bytes it is taken, at one
// byte less refused.
struct BudgetCase {
  const char* name;
  const char* fixture;
  int bytes_per_pixel;  // as the budget counts the samples
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class PixelBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(PixelBudgetTest, TakesExactlyTheBudget) {
  const Bytes file = Load(GetParam().fixture);
  const auto open = [&](uint64_t budget) {
    return OpenPicture(std::make_unique<MemoryReadStream>(file.data(), file.size()), budget);
  };
  const OpenedPicture unbounded = open(DefaultPixelBudget());
  ASSERT_TRUE(unbounded.picture);
  const uint64_t pitch = (uint64_t(GetParam().bytes_per_pixel) * unbounded.picture->width() + 3) / 4 * 4;
  const uint64_t bytes = pitch * unbounded.picture->height();

  EXPECT_EQ(open(bytes).refusal, Refusal::kNone);
  EXPECT_EQ(open(bytes - 1).refusal, Refusal::kOverBudget);
}

INSTANTIATE_TEST_SUITE_P(Formats, PixelBudgetTest,
                         ::testing::Values(BudgetCase{"png", "png_rgb8.png", 3},
                                           BudgetCase{"png_interlaced", "png_rgba_twin_interlaced.png", 4},
                                           BudgetCase{"jpeg", "jpeg_colour.jpg", 3},
                                           BudgetCase{"jpeg_grey", "jpeg_grey.jpg", 1},
                                           BudgetCase{"bmp", "tga_bmp/bmp24_v3.bmp", 3},
                                           BudgetCase{"bmp32", "tga_bmp/bmp32_pillow.bmp", 4},
                                           BudgetCase{"tga", "tga_bmp/tga24_raw.tga", 3},
                                           BudgetCase{"tga_run_length", "tga_bmp/tga32_rle.tga", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
