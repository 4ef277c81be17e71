// The built program where the world is hostile: a disk that fills, entries
// that are not there or not files by the time they are read, headers that
// claim far more than the file holds, a folder of thousands of pictures
// under a low open-file limit, and names made of awkward bytes. Whatever
// happens, nothing the user had is lost.

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/run.h"
#include "tests/support/bytes.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/folder_listing.h"
#include "tests/support/mounts.h"
#include "tests/support/png_file.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// What a sanitizer's runtime adds to a run's peak (shadow memory, its own
// allocator): memory the program does not control.
#ifdef RIBBONWRIGHT_SANITIZED
constexpr uint64_t kSanitizerMemory = 96 * kMiB;
#else
constexpr uint64_t kSanitizerMemory = 0;
#endif
// Why a bound on peak memory is not checked when a launcher runs the program.
constexpr char kEmulatorsMemory[] =
    "peak memory not checked: a launcher (RIBBONWRIGHT_LAUNCHER) runs the program, so the "
    "memory measured is the emulator's, not the program's";

// Width and height from the strip's IHDR, without decoding its pixels.
std::pair<uint32_t, uint32_t> StripSize(const fs::path& folder) {
  uint8_t head[24] = {};
  std::ifstream(folder / kStripFileName, std::ios::binary).read(reinterpret_cast<char*>(head), 24);
  return {BigEndian32(&head[16]), BigEndian32(&head[20])};
}

void PutBigEndian16(Bytes& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
}

void PutBigEndian32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void PutLittleEndian(Bytes& bytes, size_t at, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(FaultsEndToEnd, DiskThatFillsDuringTheWriteLeavesTheEarlierStrip) {
  TempDir dir;
  const uint64_t program_bytes = fs::file_size(ExecutableUnderTest());
  TmpfsMount disk(dir.path(), program_bytes + 2 * kMiB);  // a disk that really fills
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();

  fs::copy_file(Example("rose.jpg"), dir / "rose.jpg");  // a strip of about 52 KB
  ASSERT_EQ(RunIn(dir.path()).status, 0);
  const Bytes earlier = ReadFile(dir / kStripFileName);

  // Fill the disk but for about half of the next strip (rose and the earlier strip).
  struct statvfs free_space;
  ASSERT_EQ(statvfs(dir.path().c_str(), &free_space), 0);
  const uint64_t available = uint64_t{free_space.f_bavail} * free_space.f_frsize;
  ASSERT_GT(available, 200000u);
  WriteFile(dir / "filler", Bytes(available - 50000, 0x5A));

  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "Error writing to stream");
  EXPECT_EQ(ReadFile(dir / kStripFileName), earlier);
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{kStripFileName, "filler", InstalledName(), "rose.jpg"}));
}

struct GoneCase {
  const char* what;
  std::function<void(const fs::path&)> make;  // makes the entry at this path
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.what; }

const GoneCase kGoneCases[] = {
    {"removed since the listing (a link to it)", [](const fs::path& p) { fs::create_symlink("gone.jpg", p); }},
    {"link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }},
    {"pipe with no writer", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
    {"endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
};

class GoneEntryEndToEnd : public ::testing::TestWithParam<GoneCase> {};

TEST_P(GoneEntryEndToEnd, EntryThatIsGoneOrNoFileWhenLoadedStopsTheRunAndKeepsTheStrip) {
  if (UnderWindows())
    GTEST_SKIP() << "a Windows folder holds no pipes or devices, and Wine does not list a link "
                    "whose target is missing";
  const GoneCase& c = GetParam();
  TempDir dir;
  fs::copy_file(Example("rose.jpg"), dir / "rose.jpg");
  ASSERT_EQ(RunIn(dir.path()).status, 0);
  const Bytes earlier = ReadFile(dir / kStripFileName);
  c.make(dir / "x.png");

  const RunResult run = RunIn(dir.path(), {.max_seconds = 20});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't load image x.png");
  EXPECT_EQ(ReadFile(dir / kStripFileName), earlier);
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{kStripFileName, InstalledName(), "rose.jpg", "x.png"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, GoneEntryEndToEnd, ::testing::ValuesIn(kGoneCases),
                         [](const auto& info) { return CaseName(info.param.what); });

// Small files from the fixtures with their size fields rewritten to claim
// the largest picture each format can state (1,000,000 each way where the
// fields allow it); the pixel data stays a few hundred bytes.
Bytes TgaClaiming(uint16_t width, uint16_t height) {
  Bytes file = ReadFile(Fixture("tga_bmp/tga24_raw.tga"));
  PutLittleEndian(file, 12, width, 2);
  PutLittleEndian(file, 14, height, 2);
  return file;
}

Bytes BmpClaiming(uint32_t width, uint32_t height) {
  Bytes file = ReadFile(Fixture("tga_bmp/bmp24_v3.bmp"));
  PutLittleEndian(file, 18, width, 4);
  PutLittleEndian(file, 22, height, 4);
  return file;
}

Bytes PngClaiming(uint32_t width, uint32_t height) {
  Bytes file = ReadFile(Fixture("png_rgb8.png"));
  PutBigEndian32(file, 16, width);
  PutBigEndian32(file, 20, height);
  PutBigEndian32(file, 29, static_cast<uint32_t>(crc32(0, &file[12], 17)));  // IHDR stays valid
  return file;
}

// A whole small PNG with one more chunk before its end: text that claims
// 2 GB, of which the file holds a few bytes.
Bytes PngWithTextClaiming2GB() {
  const Bytes picture = ReadFile(Fixture("png_rgb8.png"));
  const size_t end = picture.size() - 12;  // IEND
  Bytes file(picture.begin(), picture.begin() + end);
  const Bytes text = {0x7F, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't', 'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  file.insert(file.end(), text.begin(), text.end());
  file.insert(file.end(), picture.begin() + end, picture.end());
  return file;
}

Bytes JpegClaiming(uint16_t width, uint16_t height) {
  Bytes file = ReadFile(Fixture("jpeg_grey.jpg"));
  const uint8_t sof0[] = {0xFF, 0xC0};
  const auto sof = std::search(file.begin(), file.end(), sof0, sof0 + 2);
  if (sof == file.end()) ADD_FAILURE() << "jpeg_grey.jpg has no baseline frame header";
  const size_t at = static_cast<size_t>(sof - file.begin());
  PutBigEndian16(file, at + 5, height);
  PutBigEndian16(file, at + 7, width);
  return file;
}

struct HugeCase {
  const char* name;  // the extension selects it; the content decides
  std::function<Bytes()> file;
  const char* libpng_says;  // before the intake error
};

void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.name; }

const HugeCase kHugeCases[] = {
    {"tga 65535 x 65535.png", [] { return TgaClaiming(65535, 65535); }, ""},  // over the 4096 limit
    {"bmp 1000000 x 1000000.bmp", [] { return BmpClaiming(1000000, 1000000); }, ""},
    {"png 1000000 x 1000000.png", [] { return PngClaiming(1000000, 1000000); }, ""},
    {"jpeg 65535 x 65535.jpg", [] { return JpegClaiming(65535, 65535); }, ""},  // over libjpeg's 65500
    {"png text of 2 GB.png", PngWithTextClaiming2GB,
     "libpng warning: tEXt: chunk data is too large\nlibpng error: Read Error\n"},
};

class HugeDeclaredEndToEnd : public ::testing::TestWithParam<HugeCase> {};

TEST_P(HugeDeclaredEndToEnd, HugeDeclaredPictureIsRefusedWithoutItsMemory) {
  const HugeCase& c = GetParam();
  const Bytes file = c.file();
  EXPECT_LT(file.size(), 1000u);
  TempDir dir;
  WriteFile(dir / c.name, file);
  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, c.libpng_says + std::string("can't load image ") + c.name);
  EXPECT_FALSE(fs::exists(dir / kStripFileName));
  // The refusal was checked all the same; a failure in it fails the test.
  if (UnderLauncher()) GTEST_SKIP() << kEmulatorsMemory;
  EXPECT_LT(run.peak_rss_bytes, 100 * kMiB + kSanitizerMemory);
}

INSTANTIATE_TEST_SUITE_P(Files, HugeDeclaredEndToEnd, ::testing::ValuesIn(kHugeCases),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST(FaultsEndToEnd, LargeAllowedPictureWithNoRowsCostsOnlyTheStrip) {
  // 54 bytes declaring 4000 x 4000 at 32 bits: 64 MB of rows the file lacks.
  // They are transparent black in the strip, and no memory is spent on them:
  // nothing writes or reads them (on some kernels even reading untouched
  // memory costs a real page).
  if (UnderLauncher()) GTEST_SKIP() << kEmulatorsMemory;
  const uint32_t side = 4000;
  Bytes file = BmpClaiming(side, side);
  file[28] = 32;    // bits a pixel
  file.resize(54);  // the header alone; the rows would start here

  TempDir dir;
  WriteFile(dir / "empty rows.bmp", file);
  const RunResult run = RunIn(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(StripSize(dir.path()), std::make_pair(side, side));
  // The strip streams: a run holds a few bands of it (2 MiB each) and the
  // picture's decoder, never the 64 MB of the strip or of the picture. Half
  // the strip leaves room for the process itself.
  const uint64_t strip_bytes = uint64_t{side} * side * 4;
  EXPECT_LT(run.peak_rss_bytes, strip_bytes / 2 + kSanitizerMemory);
}

TEST(FaultsEndToEnd, ThousandsOfPicturesUnderALowOpenFileLimit) {
  TempDir dir;
  const Bytes png = ReadFile(Fixture("png_grey8.png"));         // 5 x 2
  const Bytes bmp = ReadFile(Fixture("tga_bmp/bmp24_v3.bmp"));  // 13 x 9
  for (int i = 0; i < 1000; ++i) {
    WriteFile(dir / ("p" + std::to_string(i) + ".png"), png);
    WriteFile(dir / ("b" + std::to_string(i) + ".bmp"), bmp);
  }
  // A Windows program holds files by handles, which have no such limit;
  // it still reads the thousands of pictures. The small pictures waiting
  // for their decode beside intake hold files too: at 20 descriptors only
  // four are left to all the pictures.
  for (const unsigned limit : {64u, 20u}) {
    const RunResult run = RunIn(dir.path(), {.max_open_files = UnderWindows() ? 0u : limit});
    ASSERT_EQ(run.status, 0) << "limit " << limit << ": " << run.err;
    EXPECT_EQ(StripSize(dir.path()), std::make_pair(1000u * (5 + 13), 9u)) << "limit " << limit;
    fs::remove(dir / kStripFileName);
  }
}

// With the standard streams the only files the system lets it hold, the
// folder cannot be listed: a failure of its own, not an empty folder. The
// statically linked release executables get that far; a dynamically linked
// one is stopped before it starts, by the loader, which needs files too.
TEST(FaultsEndToEnd, NoFileLeftToOpenIsSaidAsSuch) {
  if (UnderWindows() || UnderLauncher())
    GTEST_SKIP() << "Windows has no such limit, and an emulator needs files of its own";
  TempDir dir;
  WriteFile(dir / "a.png", ReadFile(Fixture("png_grey8.png")));
  WriteFile(dir / kStripFileName, ReadFile(Fixture("png_rgba8.png")));
  const RunResult run = RunIn(dir.path(), {.max_open_files = 3});
  if (run.status == 127 && run.err.find("error while loading shared libraries") != std::string::npos)
    GTEST_SKIP() << "dynamically linked: " << run.err;
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't list the folder of the executable: too many open files");
  EXPECT_TRUE(ReadFile(dir / kStripFileName) == ReadFile(Fixture("png_rgba8.png")));
}

// Pictures large enough to be streamed keep their files open until the strip
// is written; those past the descriptors the limit leaves are decoded whole
// at intake instead, with the same strip.
TEST(FaultsEndToEnd, StreamedPicturesPastTheOpenFileLimitAreDecodedWhole) {
  if (UnderWindows()) GTEST_SKIP() << "a Windows program holds files by handles, which have no such limit";
  TempDir dir;
  const Bytes png = ReadFile(Fixture("png_gradient_400x300.png"));  // 480,000 bytes of RGBA
  for (int i = 0; i < 100; ++i) WriteFile(dir / ("p" + std::to_string(i) + ".png"), png);
  const RunResult unlimited = RunIn(dir.path());
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;
  const Bytes strip = ReadFile(dir / kStripFileName);
  fs::remove(dir / kStripFileName);

  const RunResult limited = RunIn(dir.path(), {.max_open_files = 64});
  ASSERT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(StripSize(dir.path()), std::make_pair(100u * 400, 300u));
  EXPECT_TRUE(ReadFile(dir / kStripFileName) == strip) << "strip bytes differ";
}

struct AwkwardName {
  const char* what;
  std::string name;
  bool posix_only;  // a Windows name holds neither a backslash nor a line feed, and is Unicode
  std::string unloadable = "not a picture";  // what an unloadable file of that name holds
};

void PrintTo(const AwkwardName& c, std::ostream* os) { *os << c.what; }

const AwkwardName kAwkwardNames[] = {
    {"space", "with space.png", false},
    {"leading dot", ".hidden.png", false},
    {"extension alone", ".png", false},
    // Outside any one legacy code page: taken on every system, reported in UTF-8.
    {"UTF-8", "\xE6\x97\xA5\xE6\x9C\xAC utf-8.png", false},
    {"Greek", "\xCE\xB5\xCE\xB9\xCE\xBA\xCF\x8C\xCE\xBD\xCE\xB1.png", false},  // εικόνα.png
    {"Chinese", "\xE5\x9B\xBE\xE7\x89\x87.jpg", false},                           // 图片.jpg
    // Device names on Windows, unless a program asks for the file itself.
    {"device name con", "con.png", false},
    {"device name nul", "nul.jpg", false},
    {"device name com1", "com1.bmp", false},
    {"backslash", "back\\slash.png", true},
    {"Latin-1 byte", "caf\xE9 latin-1.png", true},
    // Unloadable as a BMP cut short, not as no picture at all.
    {"leading space, Latin-1 byte and backslash", " caf\xE9 \\ .x.bmp", true, "BMx"},
    {"line feed", "line\nfeed.png", true},
};

std::vector<std::string> AwkwardNamesHere() {
  std::vector<std::string> names;
  for (const AwkwardName& c : kAwkwardNames)
    if (!c.posix_only || !UnderWindows()) names.push_back(c.name);
  return names;
}

TEST(FaultsEndToEnd, AwkwardNamesAreAllTaken) {
  const std::vector<std::string> names = AwkwardNamesHere();
  const Bytes picture = ReadFile(Fixture("png_grey8.png"));  // 5 x 2
  TempDir dir;
  // The content decides, not the extension.
  for (const std::string& name : names) WriteFile(dir / name, picture);
  const RunResult run = RunIn(dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Decoded whole by libpng, not only its header read.
  const DecodedPng strip = ReadPngPixels(ReadFile(dir / kStripFileName), 4);
  EXPECT_EQ(std::make_pair(strip.width, strip.height), std::make_pair(uint32_t(5 * names.size()), 2u));
}

class AwkwardNameEndToEnd : public ::testing::TestWithParam<AwkwardName> {};

TEST_P(AwkwardNameEndToEnd, UnloadableOneIsReportedByteForByte) {
  const AwkwardName& c = GetParam();
  if (c.posix_only && UnderWindows()) GTEST_SKIP() << "no Windows name holds these bytes";
  TempDir dir;
  WriteFile(dir / c.name, c.unloadable);
  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "can't load image " + c.name);
}

INSTANTIATE_TEST_SUITE_P(Names, AwkwardNameEndToEnd, ::testing::ValuesIn(kAwkwardNames),
                         [](const auto& info) { return CaseName(info.param.what); });

}  // namespace
