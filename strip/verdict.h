#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/decoders/picture_source.h"

// Which picture a run stops at, known in one place: the first in listing
// order that cannot be loaded, or whose memory could not be had. The
// threads that decode pictures report each one they find failed; pictures
// after the first so found no longer count (nothing more of them is
// decoded or written), while those before it go on, so that an earlier
// failure is still found first. The verdict is what decoding each file
// whole, one after another in listing order, would find.
class PictureVerdict {
 public:
  // The picture at `place` in listing order failed: damaged, or short of memory.
  void Found(size_t place) {
    size_t first = first_.load(std::memory_order_relaxed);
    while (place < first && !first_.compare_exchange_weak(first, place, std::memory_order_relaxed)) {
    }
  }
  // No earlier picture was found failed: the work of the picture at `place` still counts.
  bool Counts(size_t place) const { return place <= first_.load(std::memory_order_relaxed); }
  bool AnyFound() const { return first_.load(std::memory_order_relaxed) != kNone; }

  // The verdict on one picture, asked in listing order by whoever settles
  // the run: whether it decodes to its end (what is left of it is decoded
  // now; the pictures before a failed one were decoded whole already).
  bool Loads(size_t place, PictureSource& picture) {
    const bool loads = !picture.failed() && !picture.short_of_memory() && picture.Verify();
    if (!loads) Found(place);
    return loads;
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  std::atomic<size_t> first_{kNone};
};
