// The strip's file is set aside whole on the disk before its head is
// written: a disk that cannot hold all of it (the pixels, and the filter
// bytes, blocks' and chunks' framing, head and tail around them) fails the
// writer at once, before any pixel; a disk that can hold it is not refused.

#include "imaging/writer/strip_png_writer.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "imaging/writer/png_layout.h"
#include "imaging/writer/replacing_file.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/mounts.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// A strip of 256 x 1000: its pixels fill exactly 250 pages of 4 KiB, its
// framing a little of a 251st.
constexpr int64_t kWidth = 256, kHeight = 1000;
constexpr uint64_t kPage = 4096;

uint64_t FreeBytes(const fs::path& folder) {
  struct statvfs disk {};
  if (statvfs(folder.c_str(), &disk) != 0) return 0;
  return uint64_t{disk.f_bfree} * disk.f_frsize;
}

struct RoomCase {
  const char* what;
  bool whole_file;  // room for the whole file, else for its pixels alone
  bool fails;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.what; }

const RoomCase kRoomCases[] = {
    {"room for the whole file", true, false},
    {"room for its pixels but not their framing", false, true},
};

class StripRoomTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(StripRoomTest, DiskThatCannotHoldTheWholeFileFailsTheWriterAtOnce) {
  const RoomCase& c = GetParam();
  const strip_png::Layout layout(kWidth, kHeight);
  const uint64_t pixel_bytes = 4 * kWidth * kHeight;
  ASSERT_EQ(pixel_bytes % kPage, 0u);
  ASSERT_GT(layout.file_bytes(), pixel_bytes);
  ASSERT_LT(layout.file_bytes(), pixel_bytes + kPage);
  const uint64_t room = c.whole_file ? pixel_bytes + kPage : pixel_bytes;

  TempDir dir;
  TmpfsMount disk(dir.path(), room + 16 * kPage);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  // A filler leaves exactly `room` free.
  ASSERT_GT(FreeBytes(dir.path()), room);
  WriteFile(dir / "filler", Bytes(FreeBytes(dir.path()) - room, 0x5A));
  ASSERT_EQ(FreeBytes(dir.path()), room);

  const std::unique_ptr<ReplacingFile> file = ReplacingFile::Create((dir / "strip.png").string());
  ASSERT_NE(file, nullptr);
  const StripPngWriter writer(*file, kWidth, kHeight);
  EXPECT_EQ(writer.failed(), c.fails);
}

INSTANTIATE_TEST_SUITE_P(Cases, StripRoomTest, ::testing::ValuesIn(kRoomCases),
                         [](const auto& info) { return CaseName(info.param.what); });

}  // namespace
