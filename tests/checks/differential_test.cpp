// The streaming engine beside the whole-decode model (tests/model) on
// folders made from seeded recipes: pictures of every kind and height, some
// damaged, some with bad ancillary chunks, duplicates, a strip too wide, a
// write that fails, and bands and intake sizes cut small so that little
// pictures cross every band edge. Status and messages must be the model's,
// the strip must keep every rule of its file (the strip check) and hold the
// model's pixels, and nothing may be left behind (HowEngineStrays).

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "tests/harness/engine_run.h"
#include "tests/harness/folder_recipe.h"
#include "tests/model/whole_decode_model.h"
#include "tests/support/strip_check.h"
#include "tests/support/test_support.h"

namespace {

using namespace differential;
using strip_model::RunModel;
using testing_support::TempDir;

// The program's own budget, under which these folders' verdicts were drawn.
const uint64_t kBudget = DefaultPixelBudget();

TEST(Differential, StreamingEngineGivesTheWholeDecodeModelsOutcome) {
  constexpr uint32_t kFolders = 800;
  // How the folders ended, so that a recipe change that stops reaching an
  // outcome shows here rather than leaving it untested.
  int written = 0, unloadable = 0, too_wide = 0, write_failed = 0;
  for (uint32_t seed = 0; seed < kFolders; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(64);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    const FolderRecipe recipe = MakeFolderRecipe(bytes.data(), bytes.size(), FIXTURES_DIR);
    SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + recipe.Describe());

    TempDir dir;
    recipe.WriteInto(dir.path());
    const RunOutcome model = RunModel(dir.path(), recipe.max_file_bytes, kBudget);
    const EngineOutcome engine = RunEngine(dir.path(), recipe.max_file_bytes, recipe.tuning, kBudget);
    EXPECT_EQ(HowEngineStrays(model, engine), "");
    if (HasFailure()) break;  // one folder's report says it

    written += model.status == 0;
    unloadable += model.err.find("can't load image") != std::string::npos;
    too_wide += model.err.find("exceeds user limits") != std::string::npos;
    write_failed += model.err.find("Error writing to stream") != std::string::npos;
  }
  EXPECT_GT(written, 0);
  EXPECT_GT(unloadable, 0);
  EXPECT_GT(too_wide, 0);
  EXPECT_GT(write_failed, 0);
}

// Kinds the seeded folders do not draw (their list is fixed, so that a
// recipe found by the fuzz target keeps its meaning): a 1-bit BMP, grey and
// RGB PNG whose tRNS key becomes alpha, and run-length TGA, one of them with
// packets that cross a row's end (no encoder at hand writes those), in bands
// of a row and with nothing decoded whole at intake. A TGA is taken by its
// content under a selected name.
TEST(Differential, KindsOutsideTheRecipesGiveTheWholeDecodeModelsOutcome) {
  const std::pair<const char*, const char*> fixtures[] = {{"tga_bmp/bmp1_v3.bmp", "a.bmp"},
                                                          {"png_grey_trns.png", "b.png"},
                                                          {"png_rgb_trns.png", "c.png"},
                                                          {"tall/tga32_rle_7x37.tga", "d.bmp"}};
  TempDir dir;
  for (const auto& [fixture, name] : fixtures)
    std::filesystem::copy_file(std::filesystem::path(FIXTURES_DIR) / fixture, dir / name);
  // 3 x 4, 24 bits: a run of 5, raw 4, a run of 3, each crossing a row's end.
  // The header: run-length true colour, 3 x 4, 24 bits, no ID field.
  testing_support::Bytes crossing = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0, 24, 0};
  for (const uint8_t byte : {0x84, 10, 20, 30, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 0x82, 200, 100, 50})
    crossing.push_back(byte);
  testing_support::WriteFile(dir / "e.bmp", crossing);

  StripTuning tuning;
  tuning.decode_whole_up_to_bytes = 0;
  tuning.band_bytes = 1;
  tuning.band_rows_at_least = 1;
  const RunOutcome model = RunModel(dir.path(), 0, kBudget);
  const EngineOutcome engine = RunEngine(dir.path(), 0, tuning, kBudget);
  EXPECT_EQ(model.status, 0) << model.err;
  EXPECT_EQ(HowEngineStrays(model, engine), "");
  ASSERT_TRUE(model.strip.has_value());
  const testing_support::StripCheck strip = testing_support::ReadRgba(*model.strip);
  EXPECT_EQ(strip.width, 13u + 3 + 3 + 7 + 3) << strip.problem;  // every picture in it
}

}  // namespace
