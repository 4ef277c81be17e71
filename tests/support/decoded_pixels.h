#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/files/byte_stream.h"
#include "imaging/decoders/decoder_chain.h"
#include "imaging/decoders/picture_source.h"
#include "imaging/decoders/refusal.h"
#include "imaging/pixels/pixmap.h"
#include "tests/support/test_support.h"

namespace testing_support {

// The pixel bytes in the pixmap's own format, rows top first, without the
// padding at the end of each row.
Bytes PixelBytes(const TPixmap& pixmap);

// Pixels of any format with colour, one after another, as R, G, B, A: grey
// is copied to R, G and B, and A is 255 in formats without it. Lets a table
// state the pixels a decoder gives in the terms of its file. A pixel cut
// short, or a format without colour, throws std::logic_error.
Bytes ToRgba(PixelFormat format, const Bytes& pixels);

// Raw R, G, B, A reference pixels, optionally turned upside down.
Bytes ReadRgbaReference(const fs::path& path, int width, bool upside_down);

// "" when the RGBA pictures are equal, else where and how they first differ.
std::string FirstDifference(const Bytes& actual, const Bytes& expected, int width);

// A small picture stated by hand: rows one after another, no padding.
struct Picture {
  PixelFormat format;
  int32_t width, height;
  Bytes pixels;
};

// The picture as a pixmap whose row padding holds 0xEE, a value that must
// never reach any output.
std::shared_ptr<TPixmap> MakePixmap(const Picture& picture);

// A test-case name for GoogleTest: every character but letters and digits
// becomes "_".
std::string CaseName(std::string name);

// Serves the first `good_bytes` of a file, then fails as a broken disk does.
class FailingStream final : public ByteStream {
 public:
  FailingStream(const Bytes& file, size_t good_bytes) : file_(file), good_bytes_(good_bytes) {}
  size_t Read(void* buf, size_t n) override;
  uint64_t Pos() const override { return pos_; }
  void Seek(uint64_t pos) override { pos_ = pos; }

 private:
  const Bytes& file_;
  size_t good_bytes_;
  size_t pos_ = 0;
};

// Runs a decoder's opening step over bytes in memory, under `pixel_budget`
// (the program's own by default), then hands the picture what the chain
// hands it: the reports of its opening, and a stream over `bytes`, which
// must outlive it, if it streams. A result whose picture and refusal
// disagree (a picture refused, or none taken) fails the test.
OpenedPicture OpenBytes(OpenPictureFn open, const Bytes& bytes,
                        uint64_t pixel_budget = DefaultPixelBudget());

// Ways of reading a picture's rows: the heights of the bands asked for, in
// turn, over and over (0: all that are left). Band edges are where a
// streaming decoder goes wrong, so every test of a decoder's rows reads
// each picture each way.
struct Banding {
  const char* name;
  std::vector<int32_t> rows;
};
inline const Banding kBandings[] = {{"all_rows", {0}}, {"bands_of_1_and_3", {1, 3}}};
inline void PrintTo(const Banding& banding, std::ostream* os) { *os << banding.name; }

// What reading a picture as the strip does gave: the opening step, then its
// rows in bands.
struct RowsRead {
  Refusal why = Refusal::kNotThisFormat;  // the opening step's: kNone when it opened
  int32_t width = 0, height = 0;
  bool whole = false;    // every row decoded
  Bytes rgba;            // the rows that decoded, top first, packed
  std::string reports;  // what the library reported, opening first
};

// Reads every row `picture` has left through ReadRows, in bands as
// `banding` says, each band's rows further apart than their pixels. Stops
// at the first band that does not decode. A band that writes past a row's
// 4 * width bytes, or a count of rows done that does not move on by the
// band's rows, fails the test.
RowsRead ReadInBands(PictureSource& picture, const Banding& banding);

// Opens `bytes` as OpenBytes does, then reads the picture's rows as above.
RowsRead ReadInBands(OpenPictureFn open, const Bytes& bytes, const Banding& banding,
                     uint64_t pixel_budget = DefaultPixelBudget());

// Bytes of this process's memory that are resident now.
uint64_t ResidentBytes();

}  // namespace testing_support
