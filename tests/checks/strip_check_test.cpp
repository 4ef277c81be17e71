// The strip check itself: a strip the layout frames passes, and each broken
// rule is named, even where every CRC has been made right again.

#include <zlib.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "imaging/writer/checksum_chain.h"
#include "imaging/writer/framed_piece.h"
#include "imaging/writer/framing.h"
#include "imaging/writer/png_layout.h"
#include "tests/support/png_writer.h"
#include "tests/support/bytes.h"
#include "tests/support/memory_sink.h"
#include "tests/support/numbered_picture.h"
#include "tests/support/piece_bytes.h"
#include "tests/support/strip_check.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
using strip_png::Layout;

// 80100 raw bytes: two stored blocks, ten chunks. (Below 32 KiB zlib too
// puts the rows in one block, as the strip's rule does.)
const Picture kPicture = Numbered(200, 100);

// Builds the strip file the way the writer lays it out. The layout fixes the whole size. The
// chain's head goes at the front and the tail at the very end. One framed piece covers raw bytes 0
// up to raw_bytes, taken from the pixels with a stride of 800 (200 pixels of 4 bytes), and goes
// right after the head. The CRC patches that chain.Add collected are written last, so that no
// later copy overwrites them.
Bytes Framed() {
  const Layout layout(kPicture.width, kPicture.height);
  Bytes file(layout.file_bytes());
  strip_png::ChecksumChain chain(layout);
  const Bytes head = chain.Head();
  std::copy(head.begin(), head.end(), file.begin());
  std::vector<strip_png::CrcPatch> patches;
  strip_png::FramedPiece piece;
  chain.Add(FramePiece(layout, {kPicture.pixels.data(), 800, 0}, 0, layout.raw_bytes(), piece), patches);
  const Bytes bytes = PieceBytes(piece);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<ptrdiff_t>(head.size()));
  const Bytes tail = chain.Tail();
  std::copy(tail.begin(), tail.end(), file.end() - static_cast<ptrdiff_t>(tail.size()));
  for (const strip_png::CrcPatch& patch : patches) std::copy(patch.bytes, patch.bytes + 4, &file[patch.offset]);
  return file;
}

// Makes every chunk's CRC right again after a change inside it.
void FixCrcs(Bytes& file) {
  // Walks the chunks from offset 8, just past the PNG signature. Each chunk takes 12 + length
  // bytes: 4 of length, 4 of type, the data, then 4 of CRC. The CRC covers the type and the data
  // and is stored big-endian. A chunk whose declared length runs past the end stops the walk and
  // is left unchanged.
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = BigEndian32(&file[at]);
    if (at + 12 + length > file.size()) return;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &file[at + 4], 4 + length));
    for (int i = 0; i < 4; ++i) file[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
}

// The file offset of zlib stream byte s.
size_t Stream(uint64_t s) { return static_cast<size_t>(Layout(kPicture.width, kPicture.height).FileOffsetOfStream(s)); }

// One change made to a framed strip, with the text that the problem the check reports must
// contain.
struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
  const char* says;  // in the problem found
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

// Offsets are traced from the stream layout. Stream bytes 0–1 are the zlib header, byte 2 the
// stored block's header byte, 3–4 LEN and 5–6 NLEN. So 2 + 5 + 801 is row 1's filter byte, past
// row 0's filter byte and its 800 pixel bytes. File byte 19 is the low byte of IHDR's width (8
// signature bytes, then 8 of length and type). Adler-32 ends just before the 4-byte IDAT CRC and
// the 12-byte IEND chunk.
const Damage kDamages[] = {
    {"a pixel changed", [](Bytes& f) { f[Stream(100)] ^= 1; }, "CRC differs"},
    {"IHDR width changed", [](Bytes& f) { f[19] ^= 1; }, "IHDR CRC"},
    {"row 1 filtered, CRCs right", [](Bytes& f) { f[Stream(2 + 5 + 801)] = 1, FixCrcs(f); }, "row 1 has filter 1"},
    {"NLEN changed, CRCs right", [](Bytes& f) { f[Stream(5)] ^= 1, FixCrcs(f); }, "NLEN"},
    {"Adler-32 changed, CRCs right",
     [](Bytes& f) { f[f.size() - 12 - 4 - 1] ^= 1, FixCrcs(f); }, "Adler-32 differs"},
    {"a byte after IEND", [](Bytes& f) { f.push_back(0); }, "bytes after IEND"},
    {"cut inside IEND", [](Bytes& f) { f.pop_back(); }, "IEND"},
    {"zlib's stored blocks (libpng's file)",
     [](Bytes& f) {
       // A file from the general PNG writer, not the strip framing, so its zlib stored blocks
       // break the strip's block rule.
       MemorySink sink;
       WritePixmapPNG(*MakePixmap(kPicture), sink, 0);
       f = sink.bytes;
     },
     "block 0 holds"},
};

class StripCheckTest : public ::testing::TestWithParam<Damage> {};

// The unchanged framed file must show no problem, and the pixels the check gives back must equal
// the picture byte for byte.
TEST(StripCheck, FramedStripPassesWithItsPixels) {
  const StripCheck check = CheckStripBytes(Framed(), true);
  EXPECT_EQ(check.problem, "");
  EXPECT_TRUE(check.rgba == kPicture.pixels);
}

// Each row damages a fresh framed file. The check runs a second time only to print the problem
// when the expected phrase is missing.
TEST_P(StripCheckTest, BrokenRuleIsNamed) {
  Bytes file = Framed();
  GetParam().apply(file);
  EXPECT_NE(CheckStripBytes(file).problem.find(GetParam().says), std::string::npos)
      << CheckStripBytes(file).problem;
}

INSTANTIATE_TEST_SUITE_P(Damages, StripCheckTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return CaseName(info.param.name); });

}  // namespace
