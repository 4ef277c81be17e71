#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/decoders/picture_source.h"

// The strip's plan: where each picture goes and how the rows are cut into
// bands. Sizes are 64-bit sums, so no picture can overlap, leave a gap or
// reach past the edge at any size.
struct StripPlan {
  struct Column {
    PictureSource* picture;
    int64_t x;  // where the picture starts, in pixels
  };
  std::vector<Column> columns;  // in listing order
  int64_t width = 0;
  int64_t height = 0;
  int32_t band_rows = 0;  // of every band but perhaps the last

  uint64_t row_bytes() const { return 4 * static_cast<uint64_t>(width); }
};

// One band of strip rows, RGBA, each row StripPlan::row_bytes() long.
struct Band {
  std::vector<uint8_t> pixels;
  int64_t first_row = 0;
  int32_t rows = 0;
};

// Which thread does what. The thread that calls Run hands each finished
// band to `write` and, between bands, finds the first picture that failed.
// Meanwhile the workers fill the next band, one task per picture: a task is
// handed its picture and its band by value and touches nothing else. A
// picture is one task's alone until the band's job ends (BandWorkers::Wait),
// when it comes back to the calling thread, and then goes to one task of
// the next band. A task keeps its band alive itself, so no band can go
// while a task still writes into it.
class BandPipeline {
 public:
  // Receives each finished band in order, on the thread that called Run;
  // returns false once writing has failed, after which no band is offered.
  using WriteFn = std::function<bool(const Band&)>;

  // Holds the two bands the pipeline turns over. Raises std::bad_alloc when
  // they do not fit the pixel memory budget or cannot be had.
  explicit BandPipeline(const StripPlan& plan);

  // Decodes every band and offers each to `write`. A picture found damaged
  // stops the writing: the pictures before it are still decoded to their
  // end, so that an earlier failure is found first, and those after it no
  // longer are. Returns the index of the first damaged picture in listing
  // order, or the number of pictures when every one decoded.
  size_t Run(const WriteFn& write);

 private:
  const StripPlan& plan_;
  std::shared_ptr<Band> bands_[2];
};
