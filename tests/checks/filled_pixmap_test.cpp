// The model's pictures of files that ended early: only what the decoder
// filled is read when they are pasted into the canvas.

#include "tests/model/filled_pixmap.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/decoded_pixels.h"

namespace {

using namespace testing_support;

// The decoder filled one band of rows, perhaps with part of one more.
// Unfilled pixel bytes hold 0x77 here, so reading one would show; in the
// canvas they read as a zero pixel converted.
struct FilledCase {
  const char* name;
  PixelFormat format;
  bool bottom_up;
  Bytes canvas;  // R, G, B, A, top row first
};

void PrintTo(const FilledCase& c, std::ostream* os) { *os << c.name; }

const FilledCase kFilledCases[] = {
    {"bottom-up, no alpha: opaque black", PF_BGR888, true,
     {0, 0, 0, 255, 0, 0, 0, 255,  //
      9, 8, 7, 255, 0, 0, 0, 255,  //
      3, 2, 1, 255, 6, 5, 4, 255}},
    {"top-down, alpha: transparent", PF_BGRA8888, false,
     {3, 2, 1, 4, 7, 6, 5, 8,  //
      11, 10, 9, 12, 0, 0, 0, 0,  //
      0, 0, 0, 0, 0, 0, 0, 0}},
};

class FilledPixmapTest : public ::testing::TestWithParam<FilledCase> {};

TEST_P(FilledPixmapTest, OnlyWhatTheDecoderFilledIsRead) {
  const FilledCase& c = GetParam();
  const int bpp = BytesPerPixel(c.format);
  Picture picture{c.format, 2, 3, Bytes(2 * 3 * bpp, 0x77)};
  // The file held one whole row (the bottom or the top one), then one
  // pixel of the middle row; their bytes count up from 1 in file order.
  const int whole_row = c.bottom_up ? 2 : 0;
  uint8_t value = 1;
  for (int i = 0; i < 2 * bpp; ++i) picture.pixels[whole_row * 2 * bpp + i] = value++;
  for (int i = 0; i < bpp; ++i) picture.pixels[2 * bpp + i] = value++;
  strip_model::FilledPixmap filled(MakePixmap(picture));
  filled.MarkFilled(1, 1, c.bottom_up);
  // Every pixel of the canvas is written over: none keeps its 0x55 bytes.
  const auto canvas = MakePixmap({PF_RGBA8888, 2, 3, Bytes(2 * 3 * 4, 0x55)});
  ASSERT_TRUE(strip_model::Paste(*canvas, filled, 0, 0));
  EXPECT_EQ(PixelBytes(*canvas), c.canvas);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilledPixmapTest, ::testing::ValuesIn(kFilledCases),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
