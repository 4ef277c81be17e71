// The contract every decoder keeps, one table a clause, a row a decoder and
// file: a fifth format adds rows here, not a copied file.
//   - A picture from real encoders, opened by the chain from its file as a
//     run opens it, gives the pixels of a decode apart from ours, every way
//     of kBandings.
//   - The pixel budget: a picture whose memory, measured as its decoder
//     measures it, is exactly the budget opens and gives every row; one
//     byte less is refused as over budget, before anything is allocated.
//   - A stream that fails while the header is read refuses the file as
//     unreadable, with what the library reported up to then.
//   - A stream that fails once the rows are read fails the picture, with
//     what the library reported.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include "imaging/decoders/bmp_decoder.h"
#include "imaging/decoders/decoder_chain.h"
#include "imaging/decoders/jpeg_decoder.h"
#include "imaging/decoders/png_decoder.h"
#include "imaging/decoders/tga_decoder.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/made_files.h"
#include "tests/support/png_chunks.h"

namespace {

using namespace testing_support;

std::function<Bytes()> FixtureFile(const char* name) {
  return [name] { return ReadFile(Fixture(name)); };
}

// The BMP and TGA pictures (tests/fixtures/make_tga_bmp_fixtures.sh): 13 x 9,
// written by ImageMagick and Pillow, each against Pillow's decode in
// tga_bmp/REFERENCE.rgba (R, G, B, A, top row first). TGA files, raw and
// run-length alike, skip an ID field of 0, 1 or 255 bytes and give their
// rows bottom-up under either origin. (The PNG and JPEG pictures are held
// to their references, hand-stated samples and djpeg's PNM files, in their
// own tests.)
struct ReferenceCase {
  const char* file;
  const char* reference;
  bool upside_down;  // the TGA's origin bits, which are not consulted, say top-left
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.file; }

const ReferenceCase kReferenceCases[] = {
    {"bmp24_v3.bmp", "photo", false},
    {"bmp24_v5.bmp", "photo", false},
    {"bmp8_v3.bmp", "photo256", false},
    {"bmp8_v5.bmp", "photo256", false},
    {"bmp4_v3.bmp", "photo16", false},
    {"bmp1_v3.bmp", "mono", false},
    {"bmp32_v5_bitfields.bmp", "alpha", false},
    {"bmp32_pillow.bmp", "alpha", false},
    {"tga24_raw.tga", "photo", false},
    {"tga24_rle.tga", "photo", false},
    {"tga32_raw.tga", "alpha", false},
    {"tga32_rle.tga", "alpha", false},
    {"tga24_topleft.tga", "photo", true},
    {"tga24_rle_topleft.tga", "photo", true},
    {"tga24_raw_id1.tga", "photo", false},
    {"tga24_rle_id1_topleft.tga", "photo", true},
    {"tga24_raw_id255_topleft.tga", "photo", true},
    {"tga24_rle_id255.tga", "photo", false},
};

class ReferencePixelsTest : public ::testing::TestWithParam<std::tuple<ReferenceCase, Banding>> {};

TEST_P(ReferencePixelsTest, GivesTheReferencePixels) {
  const auto& [c, banding] = GetParam();
  const OpenedPicture opened =
      OpenPicture(Fixture(std::string("tga_bmp/") + c.file).string(), DefaultPixelBudget());
  ASSERT_TRUE(opened.picture) << opened.refusal;
  ASSERT_EQ(opened.picture->width(), 13);
  ASSERT_EQ(opened.picture->height(), 9);
  const Bytes expected =
      ReadRgbaReference(Fixture(std::string("tga_bmp/") + c.reference + ".rgba"), 13, c.upside_down);
  const RowsRead read = ReadInBands(*opened.picture, banding);
  EXPECT_TRUE(read.whole);
  EXPECT_EQ(FirstDifference(read.rgba, expected, 13), "");
}

INSTANTIATE_TEST_SUITE_P(Encoders, ReferencePixelsTest,
                         ::testing::Combine(::testing::ValuesIn(kReferenceCases), ::testing::ValuesIn(kBandings)),
                         [](const auto& info) {
                           return CaseName(std::get<0>(info.param).file) + "_" + std::get<1>(info.param).name;
                         });

struct BudgetCase {
  const char* name;
  OpenPictureFn open;
  std::function<Bytes()> file;
  uint64_t budget;
  bool accepted;
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

const Tga kRaw32{.width = 4096, .height = 4096, .psize = 32};
const Tga kRunLength24{.imgtype = 10, .width = 4096, .height = 4096, .psize = 24};
const Bmp kBmp24{.width = 100, .height = 100};

// Each decoder measures the picture's own samples: a JPEG its decoded
// samples (48 x 48 grey: 2,304 bytes) and, progressive, every DCT
// coefficient it holds too (36 blocks of 128 bytes: 4,608 bytes); a PNG its
// samples once expanded (13 x 11 RGBA: 572 bytes), interlaced or not; a BMP
// and a TGA their stored pixels (run-length expanded whole at opening).
const BudgetCase kBudgetCases[] = {
    {"jpeg baseline, one byte short of the pixels", OpenJpeg, FixtureFile("jpeg_grey.jpg"), 2303, false},
    {"jpeg baseline, exactly the pixels", OpenJpeg, FixtureFile("jpeg_grey.jpg"), 2304, true},
    {"jpeg progressive, room for the pixels only", OpenJpeg, FixtureFile("jpeg_grey_progressive.jpg"), 2304,
     false},
    {"jpeg progressive, one byte short of the coefficients", OpenJpeg,
     FixtureFile("jpeg_grey_progressive.jpg"), 4607, false},
    {"jpeg progressive, exactly the coefficients", OpenJpeg, FixtureFile("jpeg_grey_progressive.jpg"), 4608,
     true},
    {"png one byte short of the pixels", OpenPng, FixtureFile("png_rgba_twin.png"), 571, false},
    {"png exactly the pixels", OpenPng, FixtureFile("png_rgba_twin.png"), 572, true},
    {"png interlaced, one byte short of the pixels", OpenPng, FixtureFile("png_rgba_twin_interlaced.png"), 571,
     false},
    {"png interlaced, exactly the pixels", OpenPng, FixtureFile("png_rgba_twin_interlaced.png"), 572, true},
    {"bmp one byte short of the pixels", OpenBmp, [] { return kBmp24.Build(); }, 100 * 300 - 1, false},
    {"bmp exactly the pixels", OpenBmp, [] { return kBmp24.Build(); }, 100 * 300, true},
    {"tga one byte short of the pixels", OpenTga, [] { return kRaw32.Build(); }, 4096 * 4096 * 4 - 1, false},
    {"tga exactly the pixels", OpenTga, [] { return kRaw32.Build(); }, 4096 * 4096 * 4, true},
    {"tga run-length 24 bits one byte short", OpenTga, [] { return kRunLength24.Build(); },
     4096 * 4096 * 3 - 1, false},
    {"tga run-length 24 bits exactly", OpenTga, [] { return kRunLength24.Build(); }, 4096 * 4096 * 3, true},
};

class DecoderBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(DecoderBudgetTest, PictureOverTheMemoryBudgetIsRefused) {
  const BudgetCase& c = GetParam();
  const Bytes file = c.file();
  for (const Banding& banding : kBandings) {
    SCOPED_TRACE(banding.name);
    const RowsRead read = ReadInBands(c.open, file, banding, c.budget);
    EXPECT_EQ(read.why, c.accepted ? Refusal::kNone : Refusal::kOverBudget);
    EXPECT_EQ(read.whole, c.accepted);
  }
}

INSTANTIATE_TEST_SUITE_P(Decoders, DecoderBudgetTest, ::testing::ValuesIn(kBudgetCases),
                         [](const auto& info) { return CaseName(info.param.name); });

struct StreamErrorCase {
  const char* name;
  OpenPictureFn open;
  const char* fixture;
  std::function<size_t(const Bytes&)> good_bytes;  // where the stream fails
  int32_t width, height;
  const char* reports;  // what the library reported: while opening, or once the rows fail
};

void PrintTo(const StreamErrorCase& c, std::ostream* os) { *os << c.name; }

std::function<size_t(const Bytes&)> After(size_t bytes) {
  return [bytes](const Bytes&) { return bytes; };
}
std::function<size_t(const Bytes&)> AllBut(size_t bytes) {
  return [bytes](const Bytes& file) { return file.size() - bytes; };
}
std::function<size_t(const Bytes&)> IntoChunk(const char* type, size_t bytes) {
  return [type, bytes](const Bytes& file) { return FindChunk(file, type) + bytes; };
}

// Failing in the header: within the IHDR, the JPEG's frame header, the
// BMP's and the TGA's own header.
const StreamErrorCase kHeaderCases[] = {
    {"jpeg", OpenJpeg, "jpeg_colour.jpg", [](const Bytes& file) { return file.size() / 2; }, 0, 0, ""},
    {"png", OpenPng, "png_rgba_twin.png", IntoChunk("IHDR", 10), 0, 0, "libpng error: Read Error\n"},
    {"bmp", OpenBmp, "tga_bmp/bmp24_v3.bmp", After(20), 0, 0, ""},
    {"tga", OpenTga, "tga_bmp/tga24_raw.tga", After(10), 0, 0, ""},
};

class StreamErrorInTheHeaderTest : public ::testing::TestWithParam<StreamErrorCase> {};

TEST_P(StreamErrorInTheHeaderTest, RefusesTheFileAsUnreadable) {
  const StreamErrorCase& c = GetParam();
  const Bytes file = ReadFile(Fixture(c.fixture));
  FailingStream in(file, c.good_bytes(file));
  OpenedPicture opened;
  EXPECT_NO_THROW(opened = c.open(in, DefaultPixelBudget()));
  EXPECT_FALSE(opened.picture);
  EXPECT_EQ(opened.refusal, Refusal::kUnreadable);
  EXPECT_EQ(opened.reports, c.reports);
}

INSTANTIATE_TEST_SUITE_P(Decoders, StreamErrorInTheHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// Failing among the rows, past the bytes the opening step reads ahead.
const StreamErrorCase kRowCases[] = {
    {"jpeg", OpenJpeg, "large/jpeg_256x192.jpg", AllBut(1000), 256, 192, ""},
    {"jpeg progressive", OpenJpeg, "large/jpeg_progressive_256x192.jpg", AllBut(1000), 256, 192, ""},
    {"png", OpenPng, "png_rgba_twin.png", IntoChunk("IDAT", 20), 13, 11, "libpng error: Read Error\n"},
    {"png interlaced", OpenPng, "large/png_interlaced_256x192.png", AllBut(1000), 256, 192,
     "libpng error: Read Error\n"},
    {"bmp", OpenBmp, "large/bmp24_256x192.bmp", AllBut(1000), 256, 192, ""},
};

class StreamErrorInTheRowsTest : public ::testing::TestWithParam<StreamErrorCase> {};

TEST_P(StreamErrorInTheRowsTest, FailsThePicture) {
  const StreamErrorCase& c = GetParam();
  const Bytes file = ReadFile(Fixture(c.fixture));
  auto in = std::make_unique<FailingStream>(file, c.good_bytes(file));
  OpenedPicture opened = c.open(*in, DefaultPixelBudget());
  ASSERT_NE(opened.picture, nullptr) << opened.refusal;
  PictureSource& picture = *opened.picture;
  picture.TakeOver(std::move(opened.reports), std::move(in));
  Bytes rows(size_t{4} * c.width * c.height);
  EXPECT_FALSE(picture.ReadRows(rows.data(), size_t{4} * c.width, c.height));
  EXPECT_TRUE(picture.failed());
  EXPECT_EQ(picture.reports(), c.reports);
}

INSTANTIATE_TEST_SUITE_P(Decoders, StreamErrorInTheRowsTest, ::testing::ValuesIn(kRowCases),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
