// Intake: every file opened by content through the decoder chain, and the
// picture reported when one cannot be loaded.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "imaging/rules/runtime_error.h"
#include "strip/ribbonwright.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_dir_); }

  // The message AddImageToStrip raises, or "" when it takes the file.
  static std::string Refusal(Ribbonwright& st, const std::string& name) {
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

TEST_F(IntakeTest, FilesAreTakenByContentWhateverTheirNames) {
  std::filesystem::copy_file(Fixture("jpeg_colour.jpg"), dir_ / "jpeg.png");
  std::filesystem::copy_file(Fixture("tga_bmp/tga24_raw.tga"), dir_ / "tga.bmp");
  std::filesystem::copy_file(Fixture("png_rgb8.png"), dir_ / "png.jpg");
  auto st = CreateRibbonwright();
  for (const char* name : {"jpeg.png", "tga.bmp", "png.jpg", "jpeg.png"}) EXPECT_EQ(Refusal(*st, name), "") << name;
  ASSERT_EQ(st->Images->Count(), 4u);
  ASSERT_EQ(st->intake().Finish(*st->Images), std::nullopt);
  auto first = *st->Images->begin();
  auto last = *std::prev(st->Images->end());
  EXPECT_EQ(first->flags, DYNAMICIMAGE);
  EXPECT_EQ(first->name, "jpeg.png");
  // The same name twice is two pictures, each with its own decoder.
  EXPECT_NE(first->source, last->source);
  EXPECT_EQ(first->width, last->width);
}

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

const WholeCase kWholeCases[] = {
    {"one byte over the limit: streams", 400 * 300 * 4 - 1, true},
    {"exactly the limit: decoded whole", 400 * 300 * 4, false},
};

class IntakeWholeTest : public IntakeTest, public ::testing::WithParamInterface<WholeCase> {};

TEST_P(IntakeWholeTest, PicturesUpToTheLimitAreDecodedWholeAndTheirFilesClosed) {
  const WholeCase& c = GetParam();
  std::filesystem::copy_file(Fixture("png_gradient_400x300.png"), dir_ / "p.png");
  auto st = CreateRibbonwright();
  st->settings.streaming_files_allowed = 1;
  st->settings.tuning.decode_whole_up_to_bytes = c.decode_whole_up_to_bytes;
  ASSERT_EQ(Refusal(*st, "p.png"), "");
  ASSERT_EQ(st->Images->Count(), 1u);
  ASSERT_EQ(st->intake().Finish(*st->Images), std::nullopt);
  const auto image = *st->Images->begin();
  EXPECT_EQ(image->source->streams_from_file(), c.streams);
  EXPECT_EQ(image->width, 400);
  EXPECT_EQ(image->height, 300);
}

INSTANTIATE_TEST_SUITE_P(Cases, IntakeWholeTest, ::testing::ValuesIn(kWholeCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// A streamed picture keeps the file it was opened from until its last row,
// so what happens to the file's name or bytes after intake must not change
// the picture, and a file cut short under the run must not pass for a short
// file. The pictures are larger than a file stream reads ahead, so rows are
// still read from the file after intake.
enum class AfterIntake { kRemoved, kRenamed, kReplaced, kCutShort, kCompleted };

struct ChangeCase {
  const char* fixture;  // under large/
  AfterIntake change;
};

const char* ChangeName(AfterIntake change) {
  switch (change) {
    case AfterIntake::kRemoved: return "removed";
    case AfterIntake::kRenamed: return "renamed";
    case AfterIntake::kReplaced: return "replaced";
    case AfterIntake::kCutShort: return "cut_short";
    case AfterIntake::kCompleted: return "completed";
  }
  return "";
}

void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.fixture << ", " << ChangeName(c.change);
}

class ChangeAfterIntakeTest : public IntakeTest {
 protected:
  struct Outcome {
    std::string error;
    std::string reports;
    Bytes strip;
  };

  // A run over `name` and a second picture after it, every picture streamed,
  // with `change` done between intake and the strip.
  Outcome Run(const std::string& name, const std::function<void()>& change) {
    std::filesystem::copy_file(Fixture("tall/png_rgb8_9x41.png"), dir_ / "z.png",
                               std::filesystem::copy_options::overwrite_existing);
    Outcome outcome;
    auto st = CreateRibbonwright();
    st->settings.tuning.decode_whole_up_to_bytes = 0;
    try {
      st->AddImageToStrip(name);
      st->AddImageToStrip("z.png");
      change();
      st->GenerateStrip("strip.png");
      outcome.strip = ReadFile(dir_ / "strip.png");
      std::filesystem::remove(dir_ / "strip.png");
    } catch (const TRuntimeException& error) {
      outcome.error = error.Message();
    }
    outcome.reports = st->intake().reports();
    st->Free();
    return outcome;
  }
};

class FileChangedAfterIntakeTest : public ChangeAfterIntakeTest,
                                   public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(FileChangedAfterIntakeTest, PictureIsTheFileAsOpenedOrCannotBeLoaded) {
  const ChangeCase& c = GetParam();
  const Bytes bytes = ReadFile(Fixture(std::string("large/") + c.fixture));
  ASSERT_GT(bytes.size(), 80000u);  // more than a stream reads ahead
  const Bytes half(bytes.begin(), bytes.begin() + bytes.size() / 2);
  const std::string name = std::string("a.") + (c.fixture + std::strlen(c.fixture) - 3);
  const fs::path path = dir_ / name;

  // The picture as it is opened, and the same run with nothing changed.
  const Bytes& opened = c.change == AfterIntake::kCompleted ? half : bytes;
  WriteFile(path, opened);
  const Outcome unchanged = Run(name, [] {});

  WriteFile(path, opened);
  const Outcome outcome = Run(name, [&] {
    switch (c.change) {
      case AfterIntake::kRemoved:
        std::filesystem::remove(path);
        break;
      case AfterIntake::kRenamed:
        std::filesystem::rename(path, dir_ / "elsewhere");
        break;
      case AfterIntake::kReplaced:  // another file put in its place under its name
        WriteFile(dir_ / "other", ReadFile(Fixture("tall/png_rgb8_9x41.png")));
        std::filesystem::rename(dir_ / "other", path);
        break;
      case AfterIntake::kCutShort:
        std::filesystem::resize_file(path, half.size());
        break;
      case AfterIntake::kCompleted:  // the rest of a file that was short when opened
        WriteFile(path, bytes);
        break;
    }
  });

  if (c.change == AfterIntake::kCutShort) {
    EXPECT_EQ(outcome.error, "can't load image " + name);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "strip.png"));
  } else {
    EXPECT_EQ(outcome.error, unchanged.error);
    EXPECT_EQ(outcome.reports, unchanged.reports);
    EXPECT_TRUE(outcome.strip == unchanged.strip) << "strip bytes differ";
  }
}

// The progressive JPEG and the interlaced PNG wait for their turn with
// their file alone, and read it again from its start then.
constexpr const char* kLargeFixtures[] = {"bmp24_256x192.bmp", "png_rgb8_256x192.png", "jpeg_256x192.jpg",
                                          "jpeg_progressive_256x192.jpg", "png_interlaced_256x192.png"};
constexpr AfterIntake kChanges[] = {AfterIntake::kRemoved, AfterIntake::kRenamed,
                                    AfterIntake::kReplaced, AfterIntake::kCutShort,
                                    AfterIntake::kCompleted};

std::vector<ChangeCase> ChangeCases() {
  std::vector<ChangeCase> cases;
  for (const char* fixture : kLargeFixtures)
    for (AfterIntake change : kChanges) cases.push_back({fixture, change});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, FileChangedAfterIntakeTest, ::testing::ValuesIn(ChangeCases()),
                         [](const auto& info) {
                           return CaseName(std::string(info.param.fixture) + "_" +
                                           ChangeName(info.param.change));
                         });

// A column picture (interlaced PNG, progressive JPEG) reads its header
// again at its turn. Another picture written over its file in place
// since intake, differing from it in one field of its header, is a file
// changed under the run: believed, its rows would not fit the memory and
// the columns made for the picture as it was opened, or would fill them
// with another picture's pixels.
struct HeaderChangeCase {
  const char* what;
  const char* opened;   // as intake finds it
  const char* written;  // written over it before its turn
};

void PrintTo(const HeaderChangeCase& c, std::ostream* os) { *os << c.what; }

const HeaderChangeCase kHeaderChanges[] = {
    {"interlaced PNG wider", "large/png_interlaced_256x192.png", "changed/png_interlaced_257x192.png"},
    {"interlaced PNG taller", "large/png_interlaced_256x192.png", "changed/png_interlaced_256x193.png"},
    {"interlaced PNG RGBA for RGB", "large/png_interlaced_256x192.png",
     "changed/png_interlaced_rgba_256x192.png"},
    {"progressive JPEG wider", "large/jpeg_progressive_256x192.jpg", "changed/jpeg_progressive_257x192.jpg"},
    {"progressive JPEG taller", "large/jpeg_progressive_256x192.jpg", "changed/jpeg_progressive_256x193.jpg"},
    {"progressive JPEG grey for colour", "large/jpeg_progressive_256x192.jpg",
     "changed/jpeg_progressive_grey_256x192.jpg"},
};

class HeaderChangedInPlaceTest : public ChangeAfterIntakeTest,
                                 public ::testing::WithParamInterface<HeaderChangeCase> {};

TEST_P(HeaderChangedInPlaceTest, ColumnPictureWhoseHeaderChangedCannotBeLoaded) {
  const HeaderChangeCase& c = GetParam();
  const std::string name = std::string("a.") + (c.opened + std::strlen(c.opened) - 3);
  const fs::path path = dir_ / name;
  WriteFile(path, ReadFile(Fixture(c.opened)));
  const Outcome unchanged = Run(name, [] {});
  ASSERT_EQ(unchanged.error, "");

  // As long as the file it replaces, so that the run does not take it for
  // a file cut short: only its header tells.
  const Bytes opened = ReadFile(Fixture(c.opened));
  Bytes written = ReadFile(Fixture(c.written));
  ASSERT_LT(written.size(), opened.size());
  written.resize(opened.size(), 0);
  WriteFile(path, opened);
  const Outcome outcome = Run(name, [&] { WriteFile(path, written); });
  EXPECT_EQ(outcome.error, "can't load image " + name);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "strip.png"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderChangedInPlaceTest, ::testing::ValuesIn(kHeaderChanges),
                         [](const auto& info) { return CaseName(info.param.what); });

}  // namespace
