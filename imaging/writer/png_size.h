#pragma once

#include <cstdint>
#include <optional>

#include "imaging/rules/failure.h"

// Why a PNG file of this size cannot be written, or nothing when it can:
// each side from 1 to limits::kMaxPngSide, worded as libpng words its
// refusal ("libpng error: ...", ending in a line feed). The strip is checked
// here before anything is allocated for it.
std::optional<Failure> PngSizeRefusal(int64_t width, int64_t height);

// The same, raised as a TRuntimeException.
void CheckPngSize(int64_t width, int64_t height);
