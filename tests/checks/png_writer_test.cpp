// libpng's writer of a whole pixmap (tests/support/png_writer.h), which
// writes the model's strip and the tests' pictures: its bytes, its pixels,
// and what is left on disk when it cannot write a file.

#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/writer/replacing_file.h"
#include "imaging/rules/runtime_error.h"
#include "tests/support/png_writer.h"
#include "tests/support/bytes.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/folder_listing.h"
#include "tests/support/numbered_picture.h"
#include "tests/support/png_file.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const Bytes kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct Chunk {
  std::string type;
  Bytes data;
};

// Splits a PNG file into its chunks, checking the signature and every CRC.
std::vector<Chunk> Chunks(const Bytes& file) {
  // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, which is
  // why a chunk needs 12 + length bytes; a truncated tail stops the loop and is reported below.
  std::vector<Chunk> chunks;
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), kSignature);
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t length = BigEndian32(&file[at]);
    if (at + 12 + length > file.size()) break;
    const uint8_t* typed = &file[at + 4];
    // The CRC covers the type and the data but not the length, so it is reckoned from `typed` over
    // 4 + length bytes.
    EXPECT_EQ(BigEndian32(typed + 4 + length), crc32(0, typed, 4 + length)) << "chunk CRC";
    chunks.push_back({std::string(typed, typed + 4), Bytes(typed + 4, typed + 4 + length)});
    at += 12 + length;
  }
  EXPECT_EQ(at, file.size()) << "bytes after the last whole chunk";
  return chunks;
}

// Joins the data of every IDAT chunk in file order: the zlib stream is split across them and is
// only readable whole.
Bytes Idat(const std::vector<Chunk>& chunks) {
  Bytes stream;
  for (const Chunk& chunk : chunks)
    if (chunk.type == "IDAT") stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  return stream;
}

class PngWriterTest : public ::testing::Test {
 protected:
  fs::path Path() const { return dir_ / "strip.png"; }

  // Saves `picture` to strip.png at `compression` and returns the file's bytes; each call writes
  // over the same path, so comparing two Write results compares two successive files.
  Bytes Write(const Picture& picture, int compression = 0) {
    SavePixmapPNG(*MakePixmap(picture), Path().string(), compression);
    return ReadFile(Path());
  }

  // Writes and returns the message of the error it must raise.
  std::string Refusal(const TPixmap& pixmap) { return Refusal(pixmap, Path()); }
  // Returns what the save raised, as the message the program would print; "(no error)" when the
  // save succeeds, so the EXPECT shows the mismatch instead of the test stopping.
  std::string Refusal(const TPixmap& pixmap, const fs::path& path) {
    try {
      SavePixmapPNG(pixmap, path.string(), 0);
    } catch (const TRuntimeException& error) {
      return error.Message();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "(no error)";
  }

  std::vector<std::string> Entries() const { return testing_support::Entries(dir_.path()); }

  TempDir dir_;
};

// 73 bytes = 8 signature + 25 IHDR (12 + 13) + 28 IDAT (12 + 16) + 12 IEND.
TEST_F(PngWriterTest, OnePixelGivesThe73ByteLayout) {
  const Bytes file = Write({PF_RGBA8888, 1, 1, {10, 20, 30, 0}});
  ASSERT_EQ(file.size(), 73u);
  const auto chunks = Chunks(file);
  ASSERT_EQ(chunks.size(), 3u);

  EXPECT_EQ(chunks[0].type, "IHDR");
  // Width 1 and height 1 big-endian, bit depth 8, colour type 6 (RGBA), then compression, filter
  // and interlace all 0.
  EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}));

  EXPECT_EQ(chunks[1].type, "IDAT");
  const Bytes& z = chunks[1].data;
  // 2 bytes of zlib header, 5 of stored-block header, 5 of row data, 4 of Adler-32.
  ASSERT_EQ(z.size(), 16u);
  EXPECT_EQ(z[0] & 0x0F, 8) << "deflate";
  EXPECT_EQ((z[0] << 8 | z[1]) % 31, 0) << "zlib header check bits";
  EXPECT_EQ(z[1] >> 6, 0) << "level 0";
  // One final stored block of 5 bytes: filter byte 0 and the pixel, its
  // colour kept under alpha 0; then Adler-32 of those bytes, reckoned by
  // hand: a = 1 + 0 + 10 + 20 + 30 + 0 = 61, b = 1 + 11 + 31 + 61 + 61 = 165.
  EXPECT_EQ(Bytes(z.begin() + 2, z.end()),
            (Bytes{0x01, 0x05, 0x00, 0xFA, 0xFF, 0, 10, 20, 30, 0, 0x00, 0xA5, 0x00, 0x3D}));

  EXPECT_EQ(chunks[2].type, "IEND");
  // IEND has no data, so its CRC, over the type alone, is the same in every PNG.
  EXPECT_EQ(Bytes(file.end() - 4, file.end()), (Bytes{0xAE, 0x42, 0x60, 0x82}));
}

TEST_F(PngWriterTest, LargeCanvasFillsFullChunksOfStoredRowsWithFilterNone) {
  const Picture picture = Numbered(100, 50);  // 50 rows of 1 + 400 bytes: three chunks
  const Bytes file = Write(picture);
  const auto chunks = Chunks(file);
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  // n counts the IDAT chunks, everything between IHDR and IEND; all but the last must be full
  // 8192-byte chunks.
  const size_t n = chunks.size() - 2;
  for (size_t i = 1; i <= n; ++i) {
    EXPECT_EQ(chunks[i].type, "IDAT");
    if (i < n) {
      EXPECT_EQ(chunks[i].data.size(), 8192u) << "IDAT " << i;
    }
  }
  const Bytes zlib = Idat(chunks);
  const size_t L = zlib.size();
  EXPECT_GE(chunks[n].data.size(), 1u);
  // The last chunk takes the rest, 1 to 8192 bytes, so n is L / 8192 rounded up.
  EXPECT_EQ(n, (L + 8191) / 8192);
  // 45 = 8 signature + 25 IHDR + 12 IEND; each IDAT adds 12 bytes of length, type and CRC around
  // its data.
  EXPECT_EQ(file.size(), 45 + L + 12 * n);

  // Level 0: the stream is nothing but stored blocks around the rows.
  Bytes rows;
  // Skips the 2-byte zlib header; each stored block is a header byte (bit 0 final, bits 1 and 2
  // the type, 00 for stored), LEN and NLEN of two bytes each, then LEN raw bytes, hence at + 5.
  size_t at = 2;
  bool final_block = false;
  while (!final_block && at + 5 <= L) {
    ASSERT_EQ(zlib[at] & 0x06, 0) << "block at " << at << " is not stored";
    final_block = zlib[at] & 1;
    // LEN is little-endian: low byte first.
    const size_t length = zlib[at + 1] | zlib[at + 2] << 8;
    ASSERT_LE(at + 5 + length, L);
    rows.insert(rows.end(), zlib.begin() + at + 5, zlib.begin() + at + 5 + length);
    at += 5 + length;
  }
  EXPECT_TRUE(final_block);
  EXPECT_EQ(at + 4, L) << "only the Adler-32 follows the last block";
  // Each row carries its filter byte before its 100 x 4 pixel bytes: 50 x 401.
  ASSERT_EQ(rows.size(), 50u * 401);
  for (size_t y = 0; y < 50; ++y) {
    // Filter type 0 (None) means the bytes after it must equal the picture's row unchanged.
    EXPECT_EQ(rows[y * 401], 0) << "filter type of row " << y;
    EXPECT_TRUE(std::equal(rows.begin() + y * 401 + 1, rows.begin() + (y + 1) * 401,
                           picture.pixels.begin() + y * 400))
        << "row " << y;
  }
  EXPECT_EQ(ReadPngPixels(file, 4).pixels, picture.pixels);
}

struct FormatCase {
  const char* name;
  Picture picture;
  int colour_type;
  int channels;
  Bytes decoded;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// Three-byte and one-byte rows of width 2 are padded in the pixmap.
const FormatCase kFormatCases[] = {
    {"RGBA", {PF_RGBA8888, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}, 6, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"BGRA", {PF_BGRA8888, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}}, 6, 4, {3, 2, 1, 4, 7, 6, 5, 8}},
    {"RGB", {PF_RGB888, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, 2, 3,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    {"BGR", {PF_BGR888, 1, 2, {10, 20, 30, 40, 50, 60}}, 2, 3, {30, 20, 10, 60, 50, 40}},
    {"grey", {PF_I8, 2, 2, {0, 128, 200, 255}}, 0, 1, {0, 128, 200, 255}},
    {"alpha", {PF_A8, 2, 1, {0, 77}}, 6, 4, {255, 255, 255, 0, 255, 255, 255, 77}},
};

class PngWriterFormatTest : public PngWriterTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PngWriterFormatTest, EachFormatIsWrittenInItsColourType) {
  const FormatCase& c = GetParam();
  const Bytes file = Write(c.picture);
  ASSERT_GT(file.size(), 26u);
  // IHDR's data starts at byte 16 (8 signature, 4 length, 4 type): width 16 to 19, height 20 to
  // 23, bit depth 24, colour type 25.
  EXPECT_EQ(file[24], 8) << "bit depth";
  EXPECT_EQ(file[25], c.colour_type);
  EXPECT_EQ(ReadPngPixels(file, c.channels).pixels, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(Formats, PngWriterFormatTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return CaseName(info.param.name); });

struct ConversionCase {
  const char* name;
  Picture given;
  Picture converted;
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

const ConversionCase kConversionCases[] = {
    {"BGRA as RGBA", {PF_BGRA8888, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
     {PF_RGBA8888, 2, 1, {3, 2, 1, 4, 7, 6, 5, 8}}},
    {"BGR as RGB", {PF_BGR888, 1, 2, {10, 20, 30, 40, 50, 60}}, {PF_RGB888, 1, 2, {30, 20, 10, 60, 50, 40}}},
    {"alpha as white RGBA", {PF_A8, 1, 1, {77}}, {PF_RGBA8888, 1, 1, {255, 255, 255, 77}}},
};

class PngWriterConversionTest : public PngWriterTest,
                                public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(PngWriterConversionTest, SwappedAndAlphaFormatsGiveTheFileOfTheirConversion) {
  const ConversionCase& c = GetParam();
  // Byte-for-byte equal files: the swapped and alpha-only formats reach the file only as their RGB
  // or RGBA conversion.
  EXPECT_EQ(Write(c.given), Write(c.converted));
}

INSTANTIATE_TEST_SUITE_P(Formats, PngWriterConversionTest, ::testing::ValuesIn(kConversionCases),
                         [](const auto& info) { return CaseName(info.param.name); });

// A level under 0 must give the level-0 file and one over 9 the level-9 file.
TEST_F(PngWriterTest, CompressionIsClampedToZlibLevels) {
  const Picture picture = Numbered(64, 64);
  const Bytes level0 = Write(picture, 0), level9 = Write(picture, 9);
  EXPECT_EQ(Write(picture, -3), level0);
  EXPECT_EQ(Write(picture, 12), level9);
  EXPECT_LT(level9.size(), level0.size());
  // The first IDAT's data starts at 41 (8 + 25 + 4 + 4): byte 41 is CMF, byte 42 FLG, whose top
  // two bits are FLEVEL.
  EXPECT_EQ(level9[42] >> 6, 3) << "zlib header says maximum compression";
  EXPECT_EQ(ReadPngPixels(level9, 4).pixels, picture.pixels);
}

struct SizeCase {
  int32_t width, height;
  std::string message;  // "" when the file is written
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << " x " << c.height; }

// libpng's own words, raised with their closing line feed.
const std::string kZeroSide = "libpng error: Image width or height is zero in IHDR\n";
const std::string kOverLimits = "libpng error: image size exceeds user limits in IHDR\n";

const SizeCase kSizeCases[] = {
    {0, 0, kZeroSide},           {3, 0, kZeroSide},           {0, 3, kZeroSide},
    {1000001, 1, kOverLimits},   {1, 1000001, kOverLimits},
    // The largest side libpng takes is written.
    {1000000, 1, ""},            {1, 1000000, ""},
};

class PngWriterSizeTest : public PngWriterTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PngWriterSizeTest, SizeLimitsAreLibpngsAndRefusalsLeaveTheEarlierFileAlone) {
  const SizeCase& c = GetParam();
  const std::string earlier = "an earlier strip";
  WriteFile(Path(), earlier);
  // 1000000 x 1 RGBA needs 4 MB, within the default budget; a zero side must still give a pixmap
  // so that the refusal comes from the writer.
  const auto pixmap = CreatePixmap(c.width, c.height, PF_RGBA8888, 4, DefaultPixelBudget());
  ASSERT_NE(pixmap, nullptr);
  if (c.message.empty()) {
    SavePixmapPNG(*pixmap, Path().string(), 0);
    const Bytes file = ReadFile(Path());
    ASSERT_GT(file.size(), 24u);
    // Width and height read back from IHDR.
    EXPECT_EQ(BigEndian32(&file[16]), static_cast<uint32_t>(c.width));
    EXPECT_EQ(BigEndian32(&file[20]), static_cast<uint32_t>(c.height));
  } else {
    EXPECT_EQ(Refusal(*pixmap), c.message);
    EXPECT_EQ(ReadFile(Path()), Bytes(earlier.begin(), earlier.end()));
  }
  // Written or refused, nothing is left beside the strip.
  EXPECT_EQ(Entries(), std::vector<std::string>{"strip.png"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngWriterSizeTest, ::testing::ValuesIn(kSizeCases), [](const auto& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

// While it lives, a write past `bytes` fails as on a full disk: the file
// size limit, with the signal it raises ignored, as the program ignores it.
class FileSizeLimit {
 public:
  // std::signal returns the handler it replaces, kept so the destructor can put it back.
  explicit FileSizeLimit(uint64_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    // The soft limit cannot go above the hard one, so it is held to saved_.rlim_max.
    limit.rlim_cur = std::min<rlim_t>(bytes, saved_.rlim_max);
    set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    // The limit goes back before the handler does, so no write can raise SIGXFSZ once it is no
    // longer ignored.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool set() const { return set_; }

 private:
  void (*signal_)(int);
  rlimit saved_{};
  bool set_ = false;
};

struct WriteFailureCase {
  const char* name;
  int32_t width, height;
  // 1 leaves out only the file's last byte.
  uint64_t short_by;  // the limit is the file's size less this
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

// The writer's buffer holds 64 KiB: a file smaller than that reaches the
// disk only when it is committed; a larger one partly before.
const WriteFailureCase kWriteFailureCases[] = {
    {"small file at its commit", 1, 1, 1},
    {"last byte at the commit", 160, 160, 1},
    {"first bytes while writing", 160, 160, 50000},
};

class PngWriterWriteFailureTest : public PngWriterTest,
                                  public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(PngWriterWriteFailureTest, FailedWriteIsReportedAndLeavesTheEarlierFileAlone) {
  const WriteFailureCase& c = GetParam();
  const Picture picture = Numbered(c.width, c.height);
  // The whole file's size, from a write with no limit; the limited write below is the same
  // picture.
  const uint64_t size = Write(picture).size();
  ASSERT_GT(size, c.short_by);
  const std::string earlier = "an earlier strip";
  WriteFile(Path(), earlier);
  {
    // Scoped so that the limit is lifted before the earlier file is read back and before any later
    // test writes.
    const FileSizeLimit limit(size - c.short_by);
    ASSERT_TRUE(limit.set());
    EXPECT_EQ(Refusal(*MakePixmap(picture)), "Error writing to stream");
  }
  EXPECT_EQ(ReadFile(Path()), Bytes(earlier.begin(), earlier.end()));
  EXPECT_EQ(Entries(), std::vector<std::string>{"strip.png"});
}

INSTANTIATE_TEST_SUITE_P(WriteFailures, PngWriterWriteFailureTest, ::testing::ValuesIn(kWriteFailureCases),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST_F(PngWriterTest, ReplacesTheEarlierFileWithPlainCreatePermissions) {
  // 100000 bytes against the new 73: a file written over in place would keep a tail, so the size
  // shows it was replaced.
  WriteFile(Path(), Bytes(100000, 0xAB));
  // Leftovers of interrupted writes, private and full of junk: one of a
  // killed run and one of an earlier version.
  for (const std::string& leftover : {ReplacingFile::TemporaryName(Path().string()), Path().string() + ".tmp"}) {
    WriteFile(leftover, Bytes(5000, 0xCD));
    fs::permissions(leftover, fs::perms::owner_read | fs::perms::owner_write);
  }

  // With umask 027 a file created with 0666 ends 0640; the 0600 leftovers must not pass their
  // permissions on. The old mask is restored at once so that other tests are unaffected.
  const mode_t previous_umask = umask(027);
  const Bytes file = Write({PF_RGBA8888, 1, 1, {1, 2, 3, 4}});
  umask(previous_umask);

  EXPECT_EQ(file.size(), 73u);
  // Both leftovers are gone.
  EXPECT_EQ(Entries(), std::vector<std::string>{"strip.png"});
  struct stat info;
  ASSERT_EQ(stat(Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(PngWriterTest, NameThatCannotBeWrittenLeavesEverythingAsItWas) {
  const auto pixmap = MakePixmap({PF_RGBA8888, 1, 1, {1, 2, 3, 4}});
  const std::string cannot = "can't write image " + Path().string();

  // The strip's name is taken by a folder: the rename fails.
  fs::create_directory(Path());
  WriteFile(Path() / "inside", std::string("kept"));
  EXPECT_EQ(Refusal(*pixmap), cannot);
  EXPECT_EQ(Entries(), std::vector<std::string>{"strip.png"});
  EXPECT_EQ(ReadFile(Path() / "inside"), Bytes({'k', 'e', 'p', 't'}));
  fs::remove_all(Path());

  // The folder is missing: nothing can be created.
  const fs::path elsewhere = dir_ / "missing" / "strip.png";
  EXPECT_EQ(Refusal(*pixmap, elsewhere), "can't write image " + elsewhere.string());
  // Not even the missing folder is created.
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_F(PngWriterTest, FolderNamedLikeALeftoverIsNoLeftover) {
  // An earlier version's temporary name, but a folder: kept as it is.
  const fs::path folder = Path().string() + ".tmp";
  fs::create_directory(folder);
  WriteFile(folder / "inside", std::string("kept"));
  EXPECT_EQ(Write({PF_RGBA8888, 1, 1, {1, 2, 3, 4}}).size(), 73u);
  // The folder keeps its name and its contents; only plain files count as leftovers.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"strip.png", "strip.png.tmp"}));
  EXPECT_EQ(ReadFile(folder / "inside"), Bytes({'k', 'e', 'p', 't'}));
}

}  // namespace
