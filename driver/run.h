#pragma once

#include <memory>
#include <string>

#include "strip/ribbonwright.h"

// The strip's name in the working folder. Its extension is a selected one,
// so the next run takes the previous strip in as a picture.
inline constexpr char kStripFileName[] = "#####__REEEEESSSSSSUUUULLLLTTTT__#####.png";

// The run's only builder; null before it is made and after it is released.
extern std::shared_ptr<Ribbonwright> st;

// The program body: feeds every selected entry of the working folder to the
// builder, in listing order, then has it write the strip (also when nothing
// was selected). A picture that cannot be loaded, or a strip that cannot be
// written, raises TRuntimeException and ends the run there.
// Returns what the decoding libraries reported for the pictures, in listing
// order, for the caller to show; raises with that text put before the
// error's own message when the run fails.
std::string RunStrip(const StripTuning& tuning = {});
