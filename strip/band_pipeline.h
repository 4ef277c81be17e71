#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/decoders/picture_source.h"
#include "imaging/pixels/pixmap.h"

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
  // Pixel memory, as a pixmap's: large bands come straight from the OS,
  // zeroed without a clearing pass, so the first write of each page falls
  // to the workers that fill it.
  std::unique_ptr<uint8_t, PixelMemoryDeleter> pixels;
  int64_t first_row = 0;
  int32_t rows = 0;
};

// What becomes of each finished band. Its writing is cut into pieces, which
// the workers run alongside the next band's decoding; once they have all
// run, the band is completed on the thread that called Run, in band order.
class BandWriter {
 public:
  virtual ~BandWriter() = default;
  // The tasks that write `band`. Each is handed what it may touch: the
  // band, which nothing changes while they run, and its own piece.
  virtual std::vector<std::function<void()>> Pieces(std::shared_ptr<const Band> band) = 0;
  // After every piece of the band has run. False once writing has failed,
  // after which no band is offered.
  virtual bool Complete(const Band& band) = 0;
};

// Which thread does what. The thread that calls Run finds, between bands,
// the first picture that failed, and hands each finished band to the
// writer. The workers run one job a band: one task per picture to fill the
// next band, and the pieces that write the band before it. A decoding task
// is handed its picture and its band by value and touches nothing else. A
// picture is one task's alone until the band's job ends
// (BandWorkers::Wait), when it comes back to the calling thread, and then
// goes to one task of the next band. A task keeps its band alive itself, so
// no band can go while a task still uses it.
class BandPipeline {
 public:
  // Holds the two bands the pipeline turns over. Raises std::bad_alloc when
  // they do not fit the pixel memory budget or cannot be had.
  explicit BandPipeline(const StripPlan& plan);

  // Decodes every band and offers each to `writer`. A picture found damaged
  // stops the writing: the pictures before it are still decoded to their
  // end, so that an earlier failure is found first, and those after it no
  // longer are. Returns the index of the first damaged picture in listing
  // order, or the number of pictures when every one decoded.
  size_t Run(BandWriter& writer);

 private:
  const StripPlan& plan_;
  std::shared_ptr<Band> bands_[2];
};
