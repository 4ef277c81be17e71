// The strip's file laid out ahead and made in pieces: however the raw bytes
// are cut into pieces, the file is the same, and it keeps every rule of the
// strip check (tests/support/strip_check.h), zlib's inflate and libpng's
// reading included, with the pixels it was made from.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "imaging/writer/checksum_chain.h"
#include "imaging/writer/column_chunks.h"
#include "imaging/writer/framed_piece.h"
#include "imaging/writer/framing.h"
#include "imaging/writer/png_layout.h"
#include "tests/support/bytes.h"
#include "tests/support/numbered_picture.h"
#include "tests/support/piece_bytes.h"
#include "tests/support/strip_check.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
using strip_png::Layout;

struct LayoutCase {
  const char* name;
  int32_t width, height;
  uint32_t block_bytes;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Each row's stream length L = 2 + R + 5 * blocks + 4 for R raw bytes puts
// an edge where its name says (chunks hold 8192 bytes of stream).
const LayoutCase kLayoutCases[] = {
    {"one pixel", 1, 1, Layout::kBlockBytes},
    {"odd width in one block", 3, 7, Layout::kBlockBytes},
    {"rows longer than a chunk", 2100, 3, Layout::kBlockBytes},       // L = 25214
    {"last chunk of 1 byte", 682, 6, Layout::kBlockBytes},            // L = 16385
    {"last chunk of 8192 bytes", 361, 17, Layout::kBlockBytes},      // L = 24576
    {"Adler-32 split 2 + 2 by a chunk edge", 292, 7, Layout::kBlockBytes},  // L = 8194
    {"Adler-32 split 1 + 3 by a chunk edge", 85, 24, Layout::kBlockBytes},  // L = 8195
    // Rows of 1637 raw bytes after the 7 bytes of zlib's and the block's
    // headers: the fifth row's last pixel byte is stream byte 8191, the
    // first chunk's last, so a column that ends the row ends at its edge;
    // the second chunk is not the last, whose CRC the tail makes.
    {"a row's last byte a chunk's last", 409, 12, Layout::kBlockBytes},
    {"blocks shorter than a row", 13, 5, 7},
    // The second block's header at stream 8188: a chunk edge inside it.
    {"block header across a chunk edge", 100, 50, 8181},
    {"block header from a chunk edge", 100, 50, 8185},   // at 8192
    {"block header up to a chunk edge", 100, 50, 8180},  // at 8187..8191
};

class StripLayoutTest : public ::testing::TestWithParam<LayoutCase> {
 protected:
  StripLayoutTest()
      : layout_(GetParam().width, GetParam().height, GetParam().block_bytes),
        picture_(Numbered(GetParam().width, GetParam().height)) {}

  // The file made from pieces cut at `cuts` (ascending raw offsets from 0 to
  // raw_bytes()), each piece framed from a band of `band_rows` rows held in
  // a buffer of its own, as the workers hold them; then the rows of the
  // column pictures `columns`, in the order of `column_rows` (pairs of an
  // area's index and a row), each framed from its own copy of its pixels.
  Bytes Frame(const std::vector<uint64_t>& cuts, int64_t band_rows, const strip_png::ColumnAreas& columns = {},
              const std::vector<std::pair<size_t, int64_t>>& column_rows = {}) const {
    constexpr uint8_t kUnwritten = 0xEE;
    Bytes file(layout_.file_bytes(), kUnwritten);
    const auto put = [&](const strip_png::FramedPiece& framed) {
      for (const strip_png::FramedPiece::Stretch& stretch : framed.Stretches()) {
        uint64_t at = stretch.offset;
        for (const strip_png::ByteRun& run : stretch.runs) {
          std::copy(run.data, run.data + run.size, file.begin() + static_cast<ptrdiff_t>(at));
          at += run.size;
        }
      }
    };
    std::vector<strip_png::CrcPatch> patches;
    const auto patch = [&] {
      for (const strip_png::CrcPatch& p : patches)
        std::copy(p.bytes, p.bytes + 4, file.begin() + static_cast<ptrdiff_t>(p.offset));
      patches.clear();
    };
    strip_png::ColumnChunks shared(layout_, columns);
    strip_png::ChecksumChain chain(layout_, columns.empty() ? nullptr : &shared);
    const Bytes head = chain.Head();
    std::copy(head.begin(), head.end(), file.begin());
    const uint64_t row_bytes = 4 * static_cast<uint64_t>(layout_.width());
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      const uint64_t begin = cuts[i], end = cuts[i + 1];
      if (begin == end) continue;
      // The band holding the piece's rows, copied alone so that reading
      // past it shows under the sanitizers.
      const int64_t first_row = static_cast<int64_t>(begin / layout_.row_bytes()) / band_rows * band_rows;
      const int64_t last_row = static_cast<int64_t>((end - 1) / layout_.row_bytes());
      const Bytes band(picture_.pixels.begin() + first_row * row_bytes,
                       picture_.pixels.begin() + (last_row + 1) * row_bytes);
      strip_png::FramedPiece framed;
      const strip_png::PieceSums sums = FramePiece(layout_, {band.data(), row_bytes, first_row}, begin, end,
                                                   framed, columns, columns.empty() ? nullptr : &shared);
      EXPECT_EQ(framed.size(), layout_.FileCut(end) - layout_.FileCut(begin)) << "piece [" << begin << ", " << end << ")";
      put(framed);
      chain.Add(sums, patches);
    }
    patch();
    strip_png::FramedPiece span;
    strip_png::ColumnRow row;
    for (const auto& [k, y] : column_rows) {
      const strip_png::ColumnArea& area = columns.areas()[k];
      const auto from = picture_.pixels.begin() + static_cast<ptrdiff_t>(y * row_bytes + 4 * area.x);
      const Bytes pixels(from, from + 4 * area.width);
      FrameColumnRow(layout_, area, y, pixels.data(), span, row);
      shared.AddRow(row, span);
      put(span);
      shared.RowWritten(row, patches);
      patch();
    }
    const Bytes tail = chain.Tail(shared.adler());
    EXPECT_EQ(layout_.FileCut(layout_.raw_bytes()) + tail.size(), file.size());
    std::copy(tail.begin(), tail.end(), file.end() - static_cast<ptrdiff_t>(tail.size()));
    return file;
  }

  std::vector<uint64_t> CutEvery(uint64_t step) const {
    std::vector<uint64_t> cuts;
    for (uint64_t at = 0; at < layout_.raw_bytes(); at += step) cuts.push_back(at);
    cuts.push_back(layout_.raw_bytes());
    return cuts;
  }

  Layout layout_;
  Picture picture_;
};

TEST_P(StripLayoutTest, WholeFileKeepsEveryRuleAndHoldsThePixels) {
  const Bytes file = Frame({0, layout_.raw_bytes()}, GetParam().height);
  const uint64_t L = layout_.stream_bytes(), n = layout_.chunk_count();
  EXPECT_EQ(file.size(), 45 + L + 12 * n);
  // Chunks, CRCs, stored blocks, Adler-32, the size formula, zlib's
  // inflate and libpng's reading.
  const StripCheck check = CheckStripBytes(file, true, GetParam().block_bytes);
  EXPECT_EQ(check.problem, "");
  EXPECT_EQ(check.width, static_cast<uint32_t>(GetParam().width));
  EXPECT_EQ(check.height, static_cast<uint32_t>(GetParam().height));
  EXPECT_TRUE(check.rgba == picture_.pixels) << "pixels differ";
}

TEST_P(StripLayoutTest, EveryCutIntoPiecesGivesTheSameFile) {
  const LayoutCase& c = GetParam();
  const Bytes whole = Frame({0, layout_.raw_bytes()}, c.height);
  std::mt19937 random(static_cast<uint32_t>(layout_.raw_bytes()));
  std::vector<uint64_t> scattered{0, layout_.raw_bytes()};
  for (int i = 0; i < 20; ++i) scattered.push_back(random() % layout_.raw_bytes());
  std::sort(scattered.begin(), scattered.end());

  struct Cut {
    std::string name;
    std::vector<uint64_t> cuts;
    int64_t band_rows;
  };
  const Cut cuts[] = {
      {"rows, one band each", CutEvery(layout_.row_bytes()), 1},
      {"every byte, bands of 1 row", CutEvery(1), 1},
      {"pieces of 4093 bytes, bands of 2 rows", CutEvery(4093), 2},
      {"scattered, empty pieces among them", scattered, c.height},
  };
  for (const Cut& cut : cuts) EXPECT_TRUE(Frame(cut.cuts, cut.band_rows) == whole) << cut.name;
}

// Column pictures, the rest of each chunk made by the bands before them:
// their rows in any order give the file the bands would have made alone.
TEST_P(StripLayoutTest, ColumnPicturesWrittenApartGiveTheSameFile) {
  const LayoutCase& c = GetParam();
  const Bytes whole = Frame({0, layout_.raw_bytes()}, c.height);
  const int64_t w = c.width, h = c.height;
  struct Areas {
    std::string name;
    std::vector<strip_png::ColumnArea> areas;
  };
  std::vector<Areas> sets = {{"the whole strip", {{0, w, h}}}};
  if (w >= 2) sets.push_back({"two side by side, the right one shorter", {{0, w / 2, h}, {w / 2, w - w / 2, (h + 1) / 2}}});
  if (w >= 3) sets.push_back({"one between band columns, a row short", {{w / 3, w / 3, std::max<int64_t>(1, h - 1)}}});
  if (w >= 4) sets.push_back({"a pixel wide at each edge", {{0, 1, h}, {w - 1, 1, h}}});
  for (const Areas& set : sets) {
    const strip_png::ColumnAreas columns(set.areas);
    std::vector<std::pair<size_t, int64_t>> in_order;
    for (size_t k = 0; k < set.areas.size(); ++k)
      for (int64_t y = 0; y < set.areas[k].height; ++y) in_order.emplace_back(k, y);
    std::vector<std::pair<size_t, int64_t>> backwards(in_order.rbegin(), in_order.rend());
    std::vector<std::pair<size_t, int64_t>> shuffled = in_order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(static_cast<uint32_t>(in_order.size())));
    const std::vector<uint64_t> rows = CutEvery(layout_.row_bytes()), odd = CutEvery(4093);
    EXPECT_TRUE(Frame({0, layout_.raw_bytes()}, h, columns, in_order) == whole) << set.name << ", in order";
    EXPECT_TRUE(Frame(rows, 1, columns, backwards) == whole) << set.name << ", backwards, bands of a row";
    EXPECT_TRUE(Frame(odd, 2, columns, shuffled) == whole) << set.name << ", shuffled, pieces of 4093 bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, StripLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
