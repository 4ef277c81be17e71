#pragma once

// The plain way to make a strip, kept as the model the streaming engine must
// match: each selected file decoded whole, one after another in listing
// order, the first that fails ending the run; then a canvas of the whole
// strip, every picture pasted into it, and the canvas written. No band, no
// thread, no file kept open.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>


namespace strip_model {

// What a run leaves: the exit status the program would have, what it would
// print on the standard error stream, and the strip's bytes when one was
// written.
struct RunOutcome {
  int status = 0;
  std::string err;
  std::optional<std::vector<uint8_t>> strip;
};

// Memory for strips' bytes, kept from one folder to the next by a caller
// that compares many (the fuzz target): a strip is as large as the folder's
// pictures together, and taking fresh memory for each, which the kernel
// then clears, costs more than reading and writing it.
// RunModel and the harness's RunEngine take the memory of their strips from
// it when given.
class StripBuffers {
 public:
  // An empty buffer, with the memory of one given back earlier if there is one.
  std::vector<uint8_t> Take();
  void Keep(std::vector<uint8_t>&& buffer);
  // Keeps the memory of the outcome's strip, which the outcome then no longer has.
  void GiveBack(RunOutcome& outcome);

 private:
  std::vector<std::vector<uint8_t>> spare_;
};

// The model's run over `folder`. A picture over `pixel_budget` bytes cannot
// be loaded, as in the engine's run under that budget. A strip file longer
// than max_file_bytes (when not 0) is a write that fails. The strip is
// libpng's writing of the model's canvas: its pixels are the reference, not
// its bytes.
RunOutcome RunModel(const std::filesystem::path& folder, uint64_t max_file_bytes,
                    uint64_t pixel_budget, StripBuffers* buffers = nullptr);

}  // namespace strip_model
