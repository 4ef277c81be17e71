#pragma once

#include <memory>
#include <optional>
#include <string>

#include "imaging/rules/failure.h"

#include "strip/ribbonwright.h"

// The strip's name in the working folder. Its extension is a selected one,
// so the next run takes the previous strip in as a picture.
inline constexpr char kStripFileName[] = "#####__REEEEESSSSSSUUUULLLLTTTT__#####.png";

// The run's only builder; null before it is made and after it is released.
extern std::shared_ptr<Ribbonwright> st;

// How a run ended: what the decoding libraries reported for the pictures,
// in listing order, to be shown first, and the failure that ended the run,
// if it failed.
struct StripRun {
  std::string reports;
  std::optional<Failure> failure;
};

// The program body: feeds every selected entry of the working folder to the
// builder, in listing order, then has it write the strip (also when nothing
// was selected). A picture that cannot be loaded, or a strip that cannot be
// written, ends the run there, with that failure. The builder is released
// either way. `tuning` and `pixel_budget` are the builder's settings.
StripRun RunStrip(const StripTuning& tuning = {}, uint64_t pixel_budget = DefaultPixelBudget());
