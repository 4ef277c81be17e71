#pragma once

// The differential harness: the program's own run (the streaming engine)
// over a folder, in this process, and how its outcome strays from the
// whole-decode model's (tests/model). The differential test, the
// regression replays and the differential fuzz target compare by it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "strip/ribbonwright.h"
#include "tests/model/whole_decode_model.h"

namespace differential {

using strip_model::RunOutcome;
using strip_model::StripBuffers;

// The program's own run (the streaming engine) over `folder`, in this
// process, under `pixel_budget` (the builder's settings.pixel_budget): the folder is
// the working one meanwhile, and a strip longer than max_file_bytes fails
// to be written as on a full disk. The strip, if any,
// is read back and removed, and so is a temporary file left behind, which
// counts as a fault: `leftovers` names whatever the run added to the folder
// besides a strip of a successful run.
struct EngineOutcome {
  RunOutcome run;
  std::vector<std::string> leftovers;
};
EngineOutcome RunEngine(const std::filesystem::path& folder, uint64_t max_file_bytes,
                        const StripTuning& tuning, uint64_t pixel_budget,
                        StripBuffers* buffers = nullptr);

// How the engine's run strays from the model's: "" when the exit status and
// messages are the same, nothing is left behind, and both or neither wrote
// a strip, the engine's keeping every rule of the strip check
// (tests/support/strip_check.h) and holding the model's pixels as libpng
// reads them. The two files' bytes differ (zlib cuts the model's stored
// blocks): pixels and structure are compared, not bytes.
std::string HowEngineStrays(const RunOutcome& model, const EngineOutcome& engine);

}  // namespace differential
