#pragma once

#include <cstdint>

// Raises TRuntimeException unless a PNG file of this size can be written:
// each side from 1 to limits::kMaxPngSide, worded as libpng words its
// refusal ("libpng error: ...", ending in a line feed). The strip is checked
// here before anything is allocated for it.
void CheckPngSize(int64_t width, int64_t height);
