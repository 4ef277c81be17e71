// The built program on a machine that says no, one call at a time: a
// preloaded library (tests/support/fail_nth.c) refuses the Nth allocation,
// thread start, open, read, write, reservation or rename of a run, for
// every N the run makes, on a folder that takes every road a picture can
// (decoded whole at intake, streamed by libjpeg, libpng's and the stored
// rows' readers, and decoded whole at its turn as a column picture). Each
// run ends with the whole strip, byte for byte that of a run with no
// refusal, or with a message the README lists; the earlier strip stays as
// it was, nothing is left behind, and nothing hangs, aborts or (under
// AddressSanitizer) leaks.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/run.h"
#include "imaging/rules/messages.h"
#include "tests/support/bytes.h"
#include "tests/support/listed_messages.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// The earlier strip, which the run also takes in as a picture.
constexpr char kEarlierStrip[] = "png_rgba8.png";
const char* const kEveryRoad[] = {"small.png", "baseline.jpg", "progressive.jpg",
                                  "interlaced.png", "bmp24.bmp", "tga_raw.bmp"};

void FillFolder(const fs::path& folder) {
  for (const char* name : kEveryRoad) fs::copy_file(Fixture(std::string("every_road/") + name), folder / name);
  fs::copy_file(Fixture(kEarlierStrip), folder / kStripFileName);
}

// A run's folder made from the reference's by hard links: a run replaces
// names and never writes into a file it did not make, and a link costs
// nothing beside a copy of the program.
void LinkFolder(const fs::path& from, const fs::path& to) {
  for (const char* name : kEveryRoad) fs::create_hard_link(from / name, to / name);
  fs::create_hard_link(from / "earlier", to / kStripFileName);
  fs::create_hard_link(from / InstalledName(), to / InstalledName());
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// How many calls of each kind a run made, as the preloaded library counted.
std::map<std::string, long> ReadCounts(const fs::path& path) {
  std::map<std::string, long> counts;
  std::ifstream in(path);
  std::string kind;
  long count = 0;
  while (in >> kind >> count) counts[kind] = count;
  return counts;
}

RunLimits Refusing(const std::string& kind, long at, const fs::path& counts) {
  RunLimits limits;
  limits.max_seconds = 60;  // a run that hangs fails instead of stalling the suite
  limits.environment = {std::string("LD_PRELOAD=") + RIBBONWRIGHT_FAIL_NTH, "FAIL_NTH_KIND=" + kind,
                        "FAIL_NTH_AT=" + std::to_string(at), "FAIL_NTH_COUNTS=" + counts.string()};
  return limits;
}

class RefusalsEndToEnd : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusalsEndToEnd, EveryRefusalEndsInTheWholeStripOrAListedMessage) {
#ifdef RIBBONWRIGHT_TSAN_BUILD
  GTEST_SKIP() << "run in the ordinary and AddressSanitizer builds: under ThreadSanitizer each run "
                  "takes too long for a run per call";
#endif
  if (UnderLauncher() || UnderWindows() || ExecutableUnderTest() != fs::path(RIBBONWRIGHT_EXE))
    GTEST_SKIP() << "a preloaded library reaches only this build's dynamically linked program";
  const std::string kind = GetParam();
  const std::vector<std::string> listed = ReadmeMessages();

  // The run with no refusal: its strip, and how many calls of the kind it makes.
  TempDir reference;
  FillFolder(reference.path());
  const Bytes earlier = ReadFile(reference / kStripFileName);
  fs::copy_file(reference / kStripFileName, reference / "earlier");
  const fs::path counts_file = reference / "counts";
  const RunResult clean = RunIn(reference.path(), Refusing(kind, 0, counts_file));
  ASSERT_EQ(clean.status, 0) << clean.err;
  const Bytes whole = ReadFile(reference / kStripFileName);
  const long calls = ReadCounts(counts_file)[kind];
  if (calls == 0) {
    // A sanitizer's allocator never goes through the C library's malloc.
    EXPECT_EQ(kind, "memory");
    GTEST_SKIP() << "no call of this kind reaches the preloaded library in this build";
  }

  // A run a core at once: each in a folder of its own.
  struct Run {
    long at;
    std::unique_ptr<TempDir> dir;
    std::set<std::string> before;
    fs::path counts;  // beside the folder the run lists, not in it
    StartedProgram program;
  };
  int wholes = 0, failures = 0;
  const auto check = [&](Run& run) {
    SCOPED_TRACE(kind + " call " + std::to_string(run.at) + " of " + std::to_string(calls) + " refused");
    const RunResult result = run.program.Wait();
    ASSERT_EQ(result.signal, 0) << "ended by a signal: " << result.err;
    if (result.status == 0) {
      ++wholes;
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(ReadFile(*run.dir / kStripFileName) == whole) << "a strip that is not the whole strip";
    } else {
      ++failures;
      ASSERT_EQ(result.status, 255) << result.err;
      EXPECT_TRUE(IsListedFailure(result.err, listed)) << "not a listed message: " << result.err;
      // Listed, but the program's own fault: a refusal is always one it knows.
      EXPECT_EQ(result.err.find(messages::kUnexpected), std::string::npos) << result.err;
      EXPECT_TRUE(ReadFile(*run.dir / kStripFileName) == earlier) << "the earlier strip changed";
    }
    EXPECT_EQ(Entries(run.dir->path()), run.before) << "a file left behind or gone";
  };
  const size_t in_flight = std::max(1u, std::thread::hardware_concurrency());
  std::deque<Run> runs;
  for (long at = 1; at <= calls; ++at) {
    auto dir = std::make_unique<TempDir>();
    LinkFolder(reference.path(), dir->path());
    std::set<std::string> before = Entries(dir->path());
    fs::path counts = dir->path().parent_path() / (dir->path().filename().string() + ".counts");
    StartedProgram program = StartProgram(dir->path() / InstalledName(), dir->path(), {},
                                          Refusing(kind, at, counts));
    runs.push_back({at, std::move(dir), std::move(before), std::move(counts), std::move(program)});
    if (runs.size() == in_flight || at == calls) {
      while (!runs.empty()) {
        check(runs.front());
        fs::remove(runs.front().counts);
        runs.pop_front();
        if (HasFatalFailure()) return;
        if (at < calls) break;
      }
    }
  }
  RecordProperty("wholes", wholes);
  RecordProperty("failures", failures);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusalsEndToEnd,
                         ::testing::Values("memory", "thread", "open", "read", "write", "reserve", "rename"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
