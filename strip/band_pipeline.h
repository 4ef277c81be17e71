#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/decoders/picture_source.h"
#include "imaging/pixels/pixmap.h"
#include "strip/band.h"
#include "strip/verdict.h"
#include "strip/workers.h"

// The strip's plan: where each picture goes and how the rows are cut into
// bands. Sizes are 64-bit sums, so no picture can overlap, leave a gap or
// reach past the edge at any size.
struct StripPlan {
  struct Column {
    // Held with the image that lists it; while the plan runs, one thread
    // at a time works on it (see PictureTurn).
    std::shared_ptr<PictureSource> picture;
    int64_t x;  // where the picture starts, in pixels
    // Decoded whole when its turn comes, after the bands, and written
    // straight into its columns (column_pictures.h); the bands leave its
    // pixels to it.
    bool apart = false;
  };
  std::vector<Column> columns;  // in listing order
  int64_t width = 0;
  int64_t height = 0;
  int32_t band_rows = 0;  // of every band but perhaps the last

  uint64_t row_bytes() const { return 4 * static_cast<uint64_t>(width); }
};

// The right to work on one picture: whoever holds its turn is the one
// thread that may touch it. A turn moves and is never copied; the pipeline
// keeps it while the picture waits and hands it to the task that decodes
// the picture's next part, which gives it back when it ends.
class PictureTurn {
 public:
  PictureTurn() = default;
  explicit PictureTurn(PictureSource& picture) : picture_(&picture) {}
  PictureTurn(PictureTurn&& other) noexcept : picture_(std::exchange(other.picture_, nullptr)) {}
  PictureTurn& operator=(PictureTurn&& other) noexcept {
    picture_ = std::exchange(other.picture_, nullptr);
    return *this;
  }
  PictureTurn(const PictureTurn&) = delete;
  PictureTurn& operator=(const PictureTurn&) = delete;

  PictureSource* operator->() const { return picture_; }
  PictureSource& operator*() const { return *picture_; }

 private:
  PictureSource* picture_ = nullptr;  // owned by the plan's column
};

// Which thread does what. The run's workers run the tasks as soon as
// they can run, with no pause between bands: one task per picture and band
// fills that picture's part of the band, and a band's pieces write it once
// its last part is decoded. A decoding task is handed its picture and its
// band by value and touches nothing else; a picture is one task's alone
// until that task ends, and its part of the next band is queued only then.
// The thread that ends a task, or writes a piece, does the bookkeeping
// under one lock: it finds a picture that failed, queues what has become
// possible, and completes the bands whose pieces are all written, in
// order. A band's memory goes to a later band only once the band is
// completed, and a task keeps its band alive itself. The thread that calls
// Run is one of the workers, and does all the work when no other thread
// could be started.
class BandPipeline {
 public:
  // Bands held at once: while one is written, the next ones are decoded.
  static constexpr int kSlots = 2;

  // Holds the bands the pipeline turns over. Raises std::bad_alloc when
  // together they take more than `pixel_budget` bytes or cannot be had.
  BandPipeline(const StripPlan& plan, uint64_t pixel_budget);

  // Decodes every band on `workers` and offers each to `writer`. A picture
  // that fails (damaged, or short of memory) is told to `verdict` and stops
  // the writing: the pictures before it are still decoded to their end, so
  // that an earlier failure is found first, and those after it no longer
  // are. Raises what a task raised (std::bad_alloc, say).
  void Run(BandWriter& writer, Workers& workers, PictureVerdict& verdict);

 private:
  const StripPlan& plan_;
  std::shared_ptr<Band> bands_[kSlots];
};
