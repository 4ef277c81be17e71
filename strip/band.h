#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/pixels/pixmap.h"

// A band of the strip, and where a finished band goes: the pipeline that
// fills bands (band_pipeline.h) and what writes them (framed_bands.h) both
// build on this, and neither on the other.

// One band of strip rows, RGBA, each row StripPlan::row_bytes() long.
struct Band {
  // Pixel memory, as a pixmap's: large bands come straight from the OS,
  // zeroed without a clearing pass, so the first write of each page falls
  // to the workers that fill it.
  std::unique_ptr<uint8_t, PixelMemoryDeleter> pixels;
  int64_t first_row = 0;
  int32_t rows = 0;
};

// What becomes of each finished band. Its writing is cut into pieces, which
// the workers run alongside the decoding of later bands; once every piece
// is written, the band is completed, one band at a time and in band order,
// and only then is its memory given to another band.
class BandWriter {
 public:
  virtual ~BandWriter() = default;
  // The tasks that write `band`. Each is handed what it may touch: the
  // band, which nothing changes while they run, and its own piece. A piece
  // may leave its bytes for another thread to write; whichever thread
  // writes them calls `written` then, once for each piece.
  virtual std::vector<std::function<void()>> Pieces(std::shared_ptr<const Band> band,
                                                    std::function<void()> written) = 0;
  // After every piece of the band is written. False once writing has
  // failed, after which no band is offered.
  virtual bool Complete(const Band& band) = 0;
};
