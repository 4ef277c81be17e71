#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "imaging/image_loader.h"
#include "imaging/runtime_error.h"
#include "strip/ribbonwright.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

// Test decoders: each accepts files that start with its own tag and returns
// a 1 x 1 pixmap whose byte records which decoder made it.
template <char kTag>
std::shared_ptr<TPixmap> TagDecoder(ByteStream& in) {
  if (in.ReadByte() != static_cast<uint8_t>(kTag)) return nullptr;
  auto pixmap = CreatePixmap(1, 1, PF_I8, 4);
  pixmap->pixels[0] = static_cast<uint8_t>(kTag);
  return pixmap;
}

// Reads past anything and then fails the way a broken disk would.
std::shared_ptr<TPixmap> ThrowingStreamDecoder(ByteStream& in) {
  in.ReadInt();
  throw TStreamReadException();
}

std::shared_ptr<TPixmap> BuggyDecoder(ByteStream& in) {
  if (in.ReadByte() == 'X') throw std::logic_error("decoder bug");
  return nullptr;
}

class IntakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearPixmapLoaders();
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previous_dir_);
    ClearPixmapLoaders();
  }
  static uint8_t FirstByte(const TImage& image) { return image.pixmaps.at(0)->pixels[0]; }

  TempDir dir_;
  std::filesystem::path previous_dir_;
};

TEST_F(IntakeTest, LastRegisteredDecoderIsTriedFirstAndEachSeesTheFirstByte) {
  RegisterPixmapLoader({"A", TagDecoder<'A'>});
  RegisterPixmapLoader({"throws", ThrowingStreamDecoder});
  RegisterPixmapLoader({"B", TagDecoder<'B'>});
  WriteFile(dir_ / "a.png", std::string("A..."));
  WriteFile(dir_ / "b.png", std::string("B..."));

  auto st = CreateRibbonwright();
  st->AddImageToStrip("a.png");  // B refuses, the stream error is a refusal, A accepts
  st->AddImageToStrip("b.png");
  st->AddImageToStrip("a.png");  // the same name again: a separate image

  ASSERT_EQ(st->Images->Count(), 3u);
  std::string tags;
  std::vector<TPixmap*> pixmaps;
  for (const auto& image : *st->Images) {
    tags += static_cast<char>(FirstByte(*image));
    EXPECT_EQ(image->flags, DYNAMICIMAGE);
    EXPECT_EQ(image->width, 1);
    ASSERT_EQ(image->pixmaps.size(), 1u);
    pixmaps.push_back(image->pixmaps[0].get());
  }
  EXPECT_EQ(tags, "ABA");
  EXPECT_NE(pixmaps[0], pixmaps[2]);
}

TEST_F(IntakeTest, UnloadableNameRaisesAndKeepsEarlierImages) {
  RegisterPixmapLoader({"A", TagDecoder<'A'>});
  WriteFile(dir_ / "a.png", std::string("A"));
  WriteFile(dir_ / "bad.png", std::string("not a picture"));
  WriteFile(dir_ / "empty.png", Bytes{});
  std::filesystem::create_directory(dir_ / "folder.png");

  auto st = CreateRibbonwright();
  st->AddImageToStrip("a.png");
  for (const std::string name : {"bad.png", "empty.png", "folder.png", "missing.png"}) {
    try {
      st->AddImageToStrip(name);
      ADD_FAILURE() << name << " was accepted";
    } catch (const TRuntimeException& error) {
      EXPECT_EQ(error.Message(), "can't load image " + name);
    }
  }
  ASSERT_EQ(st->Images->Count(), 1u);
  EXPECT_EQ(FirstByte(**st->Images->begin()), 'A');
  EXPECT_EQ(st->StripImage, nullptr);
  EXPECT_EQ(st->Width, 0.0f);

  st->Free();
  EXPECT_EQ(st->Images, nullptr);
}

TEST_F(IntakeTest, OtherDecoderErrorsPassThrough) {
  RegisterPixmapLoader({"A", TagDecoder<'X'>});
  RegisterPixmapLoader({"buggy", BuggyDecoder});
  WriteFile(dir_ / "x.png", std::string("X"));
  auto st = CreateRibbonwright();
  EXPECT_THROW(st->AddImageToStrip("x.png"), std::logic_error);
  EXPECT_EQ(st->Images->Count(), 0u);
}

}  // namespace
