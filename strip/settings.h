#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/pixels/pixmap.h"

// How a run cuts its work. The outcome never depends on it: the defaults
// suit a desktop, and tests make both small so that little pictures take
// every road big ones do.
struct StripTuning {
  // Pictures up to this many bytes of RGBA are decoded whole at intake, on
  // threads beside it, and their files closed: a folder of thousands of
  // icons then holds few files open, and the cost is a few megabytes at most.
  uint64_t decode_whole_up_to_bytes = 256 * 1024;
  // A band is this many bytes of the strip or band_rows_at_least rows,
  // whichever is more: large enough that handing bands between threads
  // costs nothing, small enough that two of them stay a few megabytes.
  uint64_t band_bytes = 2 << 20;
  // A JPEG decoder makes its rows 8 or 16 at a time. In a band thinner than
  // that, one band of a very wide strip holds all of its pictures' decoding
  // and the next few none, and the writer waits on the busy one: on forty
  // phone photos side by side, 3-row bands took a quarter longer than 16.
  uint32_t band_rows_at_least = 16;
};

// What the engine is given for a run. Each step reads them as it starts,
// so that a caller (a test) may change them between steps.
struct StripSettings {
  StripTuning tuning;
  // The most pixel memory one picture may declare, and the bands take;
  // tests make it small.
  uint64_t pixel_budget = DefaultPixelBudget();
  // Files the pictures may keep open, those that stream and the small ones
  // waiting for their whole decode; pictures past that many are decoded
  // whole at intake, at once, and their files closed.
  size_t streaming_files_allowed = 0;
};
