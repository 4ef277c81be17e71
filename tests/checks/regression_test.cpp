// Files that once made a decoder, the load chain or the streaming engine go
// wrong (tests/regressions, found by the fuzz targets), each replayed the way
// its target meets it and held to a stated verdict. Each runs in a child
// process whose address space is capped, so that a fault that returns as a
// huge allocation (a 103-byte PNG once took 1.9 GB for a text chunk) fails
// its row instead of passing quietly on a machine with the memory to spare.
//
// The fuzz targets still replay these files with their seed corpora
// (fuzz/CMakeLists.txt); here each file has a verdict, and every file under
// tests/regressions must have a row.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "imaging/decoders/bmp_decoder.h"
#include "imaging/decoders/decoder_chain.h"
#include "imaging/decoders/png_decoder.h"
#include "tests/harness/folder_recipe.h"
#include "tests/harness/engine_run.h"
#include "tests/model/whole_decode_model.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

fs::path RegressionsDir() { return fs::path(FIXTURES_DIR).parent_path() / "regressions"; }

// The budgets the fuzz targets run under (fuzz/fuzz_support.h): the
// verdicts are those the files were found with, whatever the machine's
// memory.
constexpr uint64_t kDecoderBudget = kFuzzPixelBudget;
constexpr uint64_t kFolderBudget = kFolderFuzzPixelBudget;

// How much address space a row may take beyond what the process held when
// it forked: far above anything a row needs (budgets of at most 16 MiB), far
// below the faults seen (1.9 GB for a text chunk; 7.5 GB the load-chain
// harness asked for a band of a picture 268 million pixels wide). A row
// that runs the band workers may also take their stacks, one a core.
[[maybe_unused]] constexpr uint64_t kAllocationCap = uint64_t{1} << 30;

uint64_t BandWorkerStacks() {
  rlimit stack{};
  getrlimit(RLIMIT_STACK, &stack);  // the default size of a thread's stack
  const uint64_t each = stack.rlim_cur == RLIM_INFINITY ? uint64_t{8} << 20 : stack.rlim_cur;
  return std::max(1u, std::thread::hardware_concurrency()) * each;
}

std::string Size(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Each replay gives a verdict: "refused", or "accepted W x H", then what
// the libraries reported, if anything.
std::string WithReports(std::string verdict, const std::string& reports) {
  return reports.empty() ? verdict : verdict + "; " + reports;
}

// As the bmp target does: the opening step, then its rows in bands
// ("damaged" when they do not all read).
std::string ReplayBmp(const Bytes& file) {
  const std::unique_ptr<PictureSource> picture = OpenBytes(OpenBmp, file, kDecoderBudget).picture;
  if (!picture) return "refused";
  const bool whole = ReadEveryBand(*picture);
  return (whole ? "accepted " : "damaged ") + Size(picture->width(), picture->height());
}

// As the png target does: the opening step, then every row in bands; a
// picture whose rows do not all decode is refused. libpng's reports kept.
std::string ReplayPng(const Bytes& file) {
  const RowsRead read = ReadInBands(OpenPng, file, kBandings[1], kDecoderBudget);
  return WithReports(read.whole ? "accepted " + Size(read.width, read.height) : "refused", read.reports);
}

// As intake does: the file offered to each decoder in turn, then every row
// it claims decoded ("damaged" when they do not all decode).
std::string ReplayLoadChain(const Bytes& file) {
  OpenedPicture opened =
      OpenPicture(std::make_unique<MemoryReadStream>(file.data(), file.size()), kDecoderBudget);
  if (!opened.picture) return WithReports("refused", opened.reports);
  PictureSource& picture = *opened.picture;
  const bool whole = picture.Verify();
  return WithReports((whole ? "accepted " : "damaged ") + Size(picture.width(), picture.height()),
                      picture.reports());
}

// As the differential target does: the folder the recipe spells, run by the
// streaming engine and by the whole-decode model. The verdict is the
// engine's exit status and what it prints, or how it strays from the model.
std::string ReplayFolder(const Bytes& recipe_bytes) {
  const differential::FolderRecipe recipe =
      differential::MakeFolderRecipe(recipe_bytes.data(), recipe_bytes.size(), FIXTURES_DIR);
  TempDir dir;
  recipe.WriteInto(dir.path());
  const strip_model::RunOutcome model =
      strip_model::RunModel(dir.path(), recipe.max_file_bytes, kFolderBudget);
  const differential::EngineOutcome engine =
      differential::RunEngine(dir.path(), recipe.max_file_bytes, recipe.tuning, kFolderBudget);
  const std::string strays = differential::HowEngineStrays(model, engine);
  if (!strays.empty()) return "engine strays from the model: " + strays;
  return "status " + std::to_string(engine.run.status) + (engine.run.strip ? ", a strip" : ", no strip") +
         (engine.run.err.empty() ? "" : "; " + engine.run.err);
}

// Bytes of address space this process holds now.
[[maybe_unused]] uint64_t AddressSpaceBytes() {  // unused under a sanitizer
  std::ifstream statm("/proc/self/statm");
  uint64_t total_pages = 0;
  statm >> total_pages;
  return total_pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Runs `replay` in a child process under the allocation cap (with
// `allowance` more) and returns its verdict, or how the child ended when it
// gave none.
std::string InCappedChild(const std::function<std::string()>& replay, uint64_t allowance = 0) {
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(channel[0]);
#ifndef RIBBONWRIGHT_SANITIZED
    // A sanitizer reserves terabytes of address space for its shadow memory
    // at start, so no cap on it can tell a fault from the sanitizer's own
    // reservations; under a sanitizer the row runs uncapped (its verdict
    // still counts, and AddressSanitizer reports allocations far over
    // physical memory itself).
    // One allocator arena: each thread's own would reserve 64 MiB of
    // address space it never uses.
    mallopt(M_ARENA_MAX, 1);
    const rlim_t cap = AddressSpaceBytes() + kAllocationCap + allowance;
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
#else
    (void)allowance;
#endif
    std::string verdict;
    try {
      verdict = replay();
    } catch (const std::bad_alloc&) {
      verdict = "allocation refused under the cap";
    } catch (const TRuntimeException& error) {
      verdict = "exception: " + error.Message();
    } catch (const std::exception& error) {
      verdict = std::string("exception: ") + error.what();
    }
    const char* at = verdict.data();
    for (size_t left = verdict.size(); left > 0;) {
      const ssize_t written = write(channel[1], at, left);
      if (written <= 0) _exit(4);
      at += written;
      left -= static_cast<size_t>(written);
    }
    close(channel[1]);
    _exit(0);
  }
  close(channel[1]);
  std::string verdict;
  char buffer[4096];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    verdict.append(buffer, static_cast<size_t>(n));
  }
  close(channel[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return verdict + " [child ended by signal " + std::to_string(WTERMSIG(status)) + "]";
  if (WEXITSTATUS(status) != 0) return verdict + " [child exited with " + std::to_string(WEXITSTATUS(status)) + "]";
  return verdict;
}

struct RegressionCase {
  const char* file;  // under tests/regressions
  std::string (*replay)(const Bytes&);
  const char* verdict;
  bool band_workers = false;  // the replay runs the engine, with a thread a core
};

void PrintTo(const RegressionCase& c, std::ostream* os) { *os << c.file; }

const RegressionCase kRegressionCases[] = {
    // Top-down, 0 pixels wide: the fuzz harness once walked every one of its
    // empty rows.
    {"bmp/zero-width-billion-rows.bmp", ReplayBmp, "accepted 0 x 1342176845"},
    // libpng allocated and cleared 1.9 GB for the text chunk's declared length.
    // Under the cap that allocation fails, and libpng's report of it would
    // take the place of this one.
    {"png/text_chunk_claiming_1.9_GB.png", ReplayPng,
     "refused; libpng warning: tEXt: chunk data is too large\nlibpng error: Read Error\n"},
    // The fuzz harness once asked for a band 7.5 GB wide.
    {"load_chain/bmp_0_rows_268M_wide.bmp", ReplayLoadChain, "accepted 268435472 x 0"},
    // Folders on which the engine once parted from the model over memory
    // (a strip of one band held a second band's memory, so a strip whose
    // canvas fitted the budget could be refused as not enough memory).
    {"differential/canvas_over_the_budget_that_bounds_pictures", ReplayFolder,
     "status 0, a strip; libpng warning: tEXt: CRC error\n", true},
    {"differential/one_band_strip_over_twice_its_budget", ReplayFolder,
     "status 255, no strip; Error writing to stream", true},
};

class RegressionTest : public ::testing::TestWithParam<RegressionCase> {};

TEST_P(RegressionTest, FileGivesItsVerdictWithinTheAllocationCap) {
  const RegressionCase& c = GetParam();
  const Bytes file = ReadFile(RegressionsDir() / c.file);
  EXPECT_EQ(InCappedChild([&] { return c.replay(file); }, c.band_workers ? BandWorkerStacks() : 0),
            c.verdict);
}

INSTANTIATE_TEST_SUITE_P(Files, RegressionTest, ::testing::ValuesIn(kRegressionCases),
                         [](const auto& info) { return CaseName(info.param.file); });

// The cap itself: an allocation the size of the text chunk's is refused in
// the child, so a row whose fault returns cannot pass by taking the memory.
TEST(RegressionFiles, AllocationOfAFaultsSizeIsRefusedUnderTheCap) {
#ifdef RIBBONWRIGHT_SANITIZED
  GTEST_SKIP() << "no cap under a sanitizer (see InCappedChild)";
#else
  const auto allocate = [] {
    std::vector<uint8_t> chunk(size_t{1900} << 20);
    return "allocated " + std::to_string(chunk.size()) + " bytes";
  };
  EXPECT_EQ(InCappedChild(allocate), "allocation refused under the cap");
#endif
}

TEST(RegressionFiles, EveryFileHasARow) {
  std::set<std::string> rows;
  for (const RegressionCase& c : kRegressionCases) rows.insert(c.file);
  for (const auto& entry : fs::recursive_directory_iterator(RegressionsDir())) {
    if (!entry.is_regular_file() || entry.path().filename() == ".gitattributes") continue;
    const std::string name = fs::relative(entry.path(), RegressionsDir()).generic_string();
    EXPECT_TRUE(rows.count(name)) << name << " has no row in kRegressionCases";
  }
}

}  // namespace
