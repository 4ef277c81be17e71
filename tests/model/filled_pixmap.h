#pragma once

// A picture as the model's decoders leave it: a pixmap of the file's own
// samples, and which of them the file held. A file that ends early fills
// one band of rows, perhaps with part of one row beside it; the rest is
// never written, nor read, so where the memory came straight from the OS
// its pages are never touched at all.

#include <cstdint>
#include <memory>

#include "imaging/pixels/pixmap.h"

namespace strip_model {

struct FilledPixmap {
  FilledPixmap() = default;
  // Every row filled; no picture when `whole` is null.
  explicit FilledPixmap(std::shared_ptr<TPixmap> whole);

  explicit operator bool() const { return pixmap != nullptr; }

  // Records that only `rows` whole rows were stored, in file order from the
  // bottom row up (bottom_up) or the top row down, followed by
  // `next_row_pixels` pixels of the next row.
  void MarkFilled(int32_t rows, int32_t next_row_pixels, bool bottom_up);

  std::shared_ptr<TPixmap> pixmap;
  // Rows filled_top to filled_top + filled_rows - 1 whole, and the first
  // partial_pixels pixels of partial_row (-1: none).
  int32_t filled_top = 0;
  int32_t filled_rows = 0;
  int32_t partial_row = -1;
  int32_t partial_pixels = 0;
};

// Copies `picture` into `canvas` with its top-left corner at (x, y),
// converting each pixel into the canvas's format (see convert_pixels.h).
// Only what the picture's decoder filled is read; the other pixels are
// written as a zero pixel converts (opaque black from a format without
// alpha). What was there is overwritten, alpha included; nothing is
// blended. False, having written nothing, when the picture does not fit
// inside or its format does not convert.
bool Paste(TPixmap& canvas, const FilledPixmap& picture, int64_t x, int64_t y);

}  // namespace strip_model
