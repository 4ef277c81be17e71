/*
 * Checks the strip's sides against the PNG limit, either as an optional failure or as an
 * exception.
 */
#include "imaging/writer/png_size.h"

#include "imaging/rules/limits.h"
#include "imaging/rules/runtime_error.h"

std::optional<Failure> PngSizeRefusal(int64_t width, int64_t height) {
  // Zero or negative sides are refused before the upper limit is checked.
  if (width <= 0 || height <= 0) return Failure::Of(Failure::Kind::kStripSideZero);
  if (width > limits::kMaxPngSide || height > limits::kMaxPngSide)
    return Failure::Of(Failure::Kind::kStripSideOverLimit);
  return std::nullopt;
}

void CheckPngSize(int64_t width, int64_t height) {
  if (const std::optional<Failure> refused = PngSizeRefusal(width, height)) throw TRuntimeException(*refused);
}
