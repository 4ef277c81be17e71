// The built program's memory against the number of pictures. Pictures that
// give their rows in order stream; those decoded whole before their first
// row (a progressive JPEG, an interlaced PNG) are held one per worker at
// most, so a folder of many of them costs what a folder of a few does.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <thread>

#include "tests/support/decoded_pixels.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;

struct HeldWholeCase {
  const char* held_whole;  // under tests/fixtures/large, 1200 x 1600
  const char* streamed;    // the same photo in a form that streams
};

void PrintTo(const HeldWholeCase& c, std::ostream* os) { *os << c.held_whole; }

const HeldWholeCase kHeldWholeCases[] = {
    {"photo_progressive.jpg", "photo_baseline.jpg"},
    {"photo_interlaced.png", "photo_plain.png"},
};

// Peak memory of a run over `count` copies of one picture.
uint64_t PeakOver(const std::string& fixture, unsigned count) {
  TempDir dir;
  const fs::path source = Fixture("large/" + fixture);
  for (unsigned i = 0; i < count; ++i)
    fs::copy_file(source, dir / ("photo " + std::to_string(i) + source.extension().string()));
  const RunResult run = RunIn(dir.path());
  EXPECT_EQ(run.status, 0) << fixture << " x " << count << ": " << run.err;
  return run.peak_rss_bytes;
}

class HeldWholeEndToEnd : public ::testing::TestWithParam<HeldWholeCase> {};

// A photo held whole takes 7.3 MiB as RGBA (1200 x 1600), its decoder's
// own buffer on top. Once every worker holds one, three times the pictures
// may add no more than the streaming twin adds (a wider strip's bands and
// listing), with room for half a photo of allocator slack.
TEST_P(HeldWholeEndToEnd, ManyCostNoMoreThanOneAWorker) {
  if (UnderLauncher()) GTEST_SKIP() << "peak memory not checked: the memory measured is the launcher's";
#ifdef RIBBONWRIGHT_SANITIZED
  GTEST_SKIP() << "peak memory not checked: a sanitizer keeps freed memory in quarantine";
#endif
  const HeldWholeCase& c = GetParam();
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  const uint64_t few = PeakOver(c.held_whole, workers);
  const uint64_t many = PeakOver(c.held_whole, 3 * workers);
  const uint64_t few_streamed = PeakOver(c.streamed, workers);
  const uint64_t many_streamed = PeakOver(c.streamed, 3 * workers);
  const uint64_t growth = many > few ? many - few : 0;
  const uint64_t streamed_growth = many_streamed > few_streamed ? many_streamed - few_streamed : 0;
  EXPECT_LT(growth, streamed_growth + 4 * kMiB)
      << workers << " pictures: " << few / kMiB << " MiB, " << 3 * workers << ": " << many / kMiB << " MiB";
}

INSTANTIATE_TEST_SUITE_P(Photos, HeldWholeEndToEnd, ::testing::ValuesIn(kHeldWholeCases),
                         [](const auto& info) { return CaseName(info.param.held_whole); });

}  // namespace
