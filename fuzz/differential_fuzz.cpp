// The input is a recipe for a folder of pictures (tests/harness): the
// streaming engine must end every such folder as the whole-decode model
// does, with the same status and messages, a strip that keeps every rule of
// its file and holds the model's pixels, and leave nothing behind
// (HowEngineStrays).

#ifdef __linux__
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/fuzz_support.h"
#include "tests/harness/engine_run.h"
#include "tests/harness/folder_recipe.h"
#include "tests/model/whole_decode_model.h"

namespace fs = std::filesystem;
using namespace differential;
using strip_model::RunModel;

namespace {

#ifdef __linux__
bool OnMemoryFileSystem(const fs::path& folder) {
  struct statfs info {};
  return ::statfs(folder.c_str(), &info) == 0 &&
         (info.f_type == TMPFS_MAGIC || info.f_type == static_cast<decltype(info.f_type)>(RAMFS_MAGIC));
}
#endif

// Where the folder goes: the temporary directory (TMPDIR), unless it is on
// a disk and a memory file system is at hand. Each input's files are made
// and removed there: on a disk, the kernel's work on them is a good part of
// the process's time.
fs::path ScratchParent() {
  const fs::path temporary = fs::temp_directory_path();
#ifdef __linux__
  const fs::path shared_memory = "/dev/shm";
  if (!OnMemoryFileSystem(temporary) && OnMemoryFileSystem(shared_memory) &&
      ::access(shared_memory.c_str(), W_OK | X_OK) == 0)
    return shared_memory;
#endif
  return temporary;
}

// The folder every input is spelled into, one for the process
// (ScratchParent), emptied before each input and removed with what is in
// it when the process ends.
class WorkFolder {
 public:
  WorkFolder() {
    std::string pattern = (ScratchParent() / "ribbonwright-differential-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~WorkFolder() { Remove(); }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const fs::path& path() const { return path_; }
  void Empty() const {
    for (const auto& entry : fs::directory_iterator(path_)) fs::remove(entry.path());
  }
  void Remove() const {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  fs::path path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Kept from one input to the next: the pictures are read once, and the
  // strips' memory is reused.
  static const RecipePictures pictures(FIXTURES_DIR);
  static const WorkFolder folder;
  static StripBuffers buffers;
  folder.Empty();

  const FolderRecipe recipe = MakeFolderRecipe(data, size, pictures);
  recipe.WriteInto(folder.path());
  RunOutcome model = RunModel(folder.path(), recipe.max_file_bytes, kFolderFuzzPixelBudget, &buffers);
  EngineOutcome engine =
      RunEngine(folder.path(), recipe.max_file_bytes, recipe.tuning, kFolderFuzzPixelBudget, &buffers);
  const std::string strays = HowEngineStrays(model, engine);
  if (!strays.empty()) {
    std::fprintf(stderr, "folder:\n%s\nmodel:  status %d, \"%s\", %s\nengine strays: %s\n",
                 recipe.Describe().c_str(), model.status, model.err.c_str(),
                 model.strip ? "a strip" : "no strip", strays.c_str());
    // The input the fuzzer keeps spells the folder again.
    folder.Remove();
    std::abort();
  }
  buffers.GiveBack(model);
  buffers.GiveBack(engine.run);
  return 0;
}
