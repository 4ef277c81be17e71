// Intake: every file opened by content through the decoder chain, and the
// picture reported when one cannot be loaded.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "imaging/runtime_error.h"
#include "strip/ribbonwright.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

// Each test runs with its own temporary folder as the working directory, so bare file names reach
// it; TearDown puts the earlier directory back.
class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_dir_); }

  // The message AddImageToStrip raises, or "" when it takes the file.
  static std::string Refusal(Ribbonwright& st, const std::string& name) {
    // Only TRuntimeException is turned into a message; any other exception leaves Refusal and
    // fails the test.
    try {
      st.AddImageToStrip(name);
    } catch (const TRuntimeException& error) {
      return error.Message();
    }
    return "";
  }

  TempDir dir_;
  std::filesystem::path previous_dir_;
};

// The extensions lie about the content (a JPEG named .png, a TGA named .bmp, a PNG named .jpg),
// and every file must still be taken.
TEST_F(IntakeTest, FilesAreTakenByContentWhateverTheirNames) {
  std::filesystem::copy_file(Fixture("jpeg_colour.jpg"), dir_ / "jpeg.png");
  std::filesystem::copy_file(Fixture("tga_bmp/tga24_raw.tga"), dir_ / "tga.bmp");
  std::filesystem::copy_file(Fixture("png_rgb8.png"), dir_ / "png.jpg");
  auto st = CreateRibbonwright();
  // jpeg.png is added twice, which must give four images, not three.
  for (const char* name : {"jpeg.png", "tga.bmp", "png.jpg", "jpeg.png"}) EXPECT_EQ(Refusal(*st, name), "") << name;
  ASSERT_EQ(st->Images->Count(), 4u);
  auto first = *st->Images->begin();
  auto last = *std::prev(st->Images->end());
  EXPECT_EQ(first->flags, DYNAMICIMAGE);
  EXPECT_EQ(first->name, "jpeg.png");
  // The same name twice is two pictures, each with its own decoder.
  EXPECT_NE(first->source, last->source);
  EXPECT_EQ(first->width, last->width);
}

// Unreadable text, an empty file, a folder, a missing name and a CMYK JPEG must each raise the
// same message while the image already taken stays.
TEST_F(IntakeTest, UnloadableNameRaisesAndKeepsEarlierImages) {
  std::filesystem::copy_file(Fixture("png_rgb8.png"), dir_ / "a.png");
  WriteFile(dir_ / "bad.png", std::string("not a picture"));
  WriteFile(dir_ / "empty.png", Bytes{});
  std::filesystem::create_directory(dir_ / "folder.png");
  std::filesystem::copy_file(Fixture("jpeg_cmyk.jpg"), dir_ / "cmyk.jpg");

  auto st = CreateRibbonwright();
  ASSERT_EQ(Refusal(*st, "a.png"), "");
  for (const std::string name : {"bad.png", "empty.png", "folder.png", "missing.png", "cmyk.jpg"})
    EXPECT_EQ(Refusal(*st, name), "can't load image " + name);
  ASSERT_EQ(st->Images->Count(), 1u);
  EXPECT_EQ(st->StripImage, nullptr);
  EXPECT_EQ(st->Width, 0.0f);

  // Free must release the image list as well.
  st->Free();
  EXPECT_EQ(st->Images, nullptr);
}

// A 400 x 300 picture (480,000 bytes of RGBA) against the size up to which
// intake decodes a picture whole and closes its file.
struct WholeCase {
  const char* name;
  uint64_t decode_whole_up_to_bytes;
  bool streams;
};

void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

// 400 x 300 x 4 = 480,000 bytes: a limit of 479,999 makes intake stream the file, while 480,000
// decodes it whole, so the limit itself counts as fitting.
const WholeCase kWholeCases[] = {
    {"one byte over the limit: streams", 400 * 300 * 4 - 1, true},
    {"exactly the limit: decoded whole", 400 * 300 * 4, false},
};

class IntakeWholeTest : public IntakeTest, public ::testing::WithParamInterface<WholeCase> {};

TEST_P(IntakeWholeTest, PicturesUpToTheLimitAreDecodedWholeAndTheirFilesClosed) {
  const WholeCase& c = GetParam();
  std::filesystem::copy_file(Fixture("png_gradient_400x300.png"), dir_ / "p.png");
  auto st = CreateRibbonwright();
  st->StreamingFilesAllowed = 1;
  st->Tuning.decode_whole_up_to_bytes = c.decode_whole_up_to_bytes;
  ASSERT_EQ(Refusal(*st, "p.png"), "");
  ASSERT_EQ(st->Images->Count(), 1u);
  const auto image = *st->Images->begin();
  // Whether the source still reads from its file tells which path intake took; the size must be
  // the same either way.
  EXPECT_EQ(image->source->streams_from_file(), c.streams);
  EXPECT_EQ(image->width, 400);
  EXPECT_EQ(image->height, 300);
}

// Each case's test name comes from its description through CaseName.
INSTANTIATE_TEST_SUITE_P(Cases, IntakeWholeTest, ::testing::ValuesIn(kWholeCases),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
