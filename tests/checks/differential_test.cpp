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
#include <string>
#include <vector>

#include "tests/model/folder_recipe.h"
#include "tests/model/whole_decode_model.h"
#include "tests/support/test_support.h"

namespace {

using namespace strip_model;
using testing_support::TempDir;

TEST(Differential, StreamingEngineGivesTheWholeDecodeModelsOutcome) {
  constexpr uint32_t kFolders = 400;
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
    const RunOutcome model = RunModel(dir.path(), recipe.max_file_bytes);
    const EngineOutcome engine = RunEngine(dir.path(), recipe.max_file_bytes, recipe.tuning);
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
// RGB PNG whose tRNS key becomes alpha, beside a run-length TGA, in bands
// of a row and with nothing decoded whole at intake.
TEST(Differential, KindsOutsideTheRecipesGiveTheWholeDecodeModelsOutcome) {
  const char* const pictures[] = {"tga_bmp/bmp1_v3.bmp", "png_grey_trns.png", "png_rgb_trns.png",
                                  "tall/tga32_rle_7x263.tga"};
  TempDir dir;
  int n = 0;
  for (const char* picture : pictures) {
    const std::filesystem::path source = std::filesystem::path(FIXTURES_DIR) / picture;
    std::filesystem::copy_file(source, dir / ("p" + std::to_string(n++) + source.extension().string()));
  }
  StripTuning tuning;
  tuning.decode_whole_up_to_bytes = 0;
  tuning.band_bytes = 1;
  tuning.band_rows_at_least = 1;
  const RunOutcome model = RunModel(dir.path(), 0);
  const EngineOutcome engine = RunEngine(dir.path(), 0, tuning);
  EXPECT_EQ(model.status, 0) << model.err;
  EXPECT_EQ(HowEngineStrays(model, engine), "");
}

}  // namespace
