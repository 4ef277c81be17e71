#include "imaging/writer/png_size.h"

#include "imaging/rules/failure.h"
#include "imaging/rules/limits.h"
#include "imaging/rules/runtime_error.h"

void CheckPngSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) throw TRuntimeException(Failure::Of(Failure::Kind::kStripSideZero));
  if (width > limits::kMaxPngSide || height > limits::kMaxPngSide)
    throw TRuntimeException(Failure::Of(Failure::Kind::kStripSideOverLimit));
}
