// The input is a recipe for a folder of pictures (tests/model): the
// streaming engine must end every such folder as the whole-decode model
// does, with the same status and messages, a strip that keeps every rule of
// its file and holds the model's pixels, and leave nothing behind
// (HowEngineStrays).

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "tests/model/folder_recipe.h"
#include "tests/model/whole_decode_model.h"

namespace fs = std::filesystem;
using namespace strip_model;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareForFuzzing();
  // Pictures of these folders are a few hundred pixels on a side; damage may
  // make them declare more, up to this budget. Two bands of any strip that
  // can be written fit in it, so "not enough memory" is never an outcome.
  SetPixmapMemoryBudget(uint64_t{16} << 20);
  static const fs::path folder = [] {
    char name[] = "/tmp/ribbonwright-differential-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    return fs::path(name);
  }();
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());

  const FolderRecipe recipe = MakeFolderRecipe(data, size, FIXTURES_DIR);
  recipe.WriteInto(folder);
  const RunOutcome model = RunModel(folder, recipe.max_file_bytes);
  const EngineOutcome engine = RunEngine(folder, recipe.max_file_bytes, recipe.tuning);
  const std::string strays = HowEngineStrays(model, engine);
  if (!strays.empty()) {
    std::fprintf(stderr, "folder:\n%s\nmodel:  status %d, \"%s\", %s\nengine strays: %s\n",
                 recipe.Describe().c_str(), model.status, model.err.c_str(),
                 model.strip ? "a strip" : "no strip", strays.c_str());
    std::abort();
  }
  return 0;
}
