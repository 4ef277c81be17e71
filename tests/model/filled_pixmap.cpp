#include "tests/model/filled_pixmap.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "imaging/pixels/convert_pixels.h"

namespace strip_model {

namespace {

// Row `y` of `picture` into `out`, by `convert`: what the decoder filled,
// then the zero pixel converted for the rest, which stays unread.
void ConvertFilledRow(const FilledPixmap& picture, int64_t y, uint8_t* out, ConvertRowFn convert,
                      PixelFormat out_format) {
  const TPixmap& pixmap = *picture.pixmap;
  int64_t filled = 0;  // pixels of this row the decoder wrote, from the left
  if (y >= picture.filled_top && y < int64_t{picture.filled_top} + picture.filled_rows)
    filled = pixmap.width;
  else if (y == picture.partial_row)
    filled = picture.partial_pixels;
  if (filled > 0) convert(pixmap.PixelPtr(0, y), out, filled);
  if (filled == pixmap.width) return;

  const uint8_t zero_in[4] = {};
  uint8_t missing[4] = {};
  convert(zero_in, missing, 1);
  const int out_bytes = BytesPerPixel(out_format);
  if (std::none_of(missing, missing + out_bytes, [](uint8_t b) { return b != 0; })) {
    std::memset(out + filled * out_bytes, 0, static_cast<size_t>(pixmap.width - filled) * out_bytes);
    return;
  }
  for (int64_t x = filled; x < pixmap.width; ++x) std::memcpy(out + x * out_bytes, missing, out_bytes);
}

}  // namespace

FilledPixmap::FilledPixmap(std::shared_ptr<TPixmap> whole)
    : pixmap(std::move(whole)), filled_rows(pixmap ? pixmap->height : 0) {}

void FilledPixmap::MarkFilled(int32_t rows, int32_t next_row_pixels, bool bottom_up) {
  const int32_t height = pixmap->height;
  filled_rows = rows;
  filled_top = bottom_up ? height - rows : 0;
  const int32_t next = bottom_up ? filled_top - 1 : rows;
  const bool has_next = next_row_pixels > 0 && next >= 0 && next < height;
  partial_row = has_next ? next : -1;
  partial_pixels = has_next ? next_row_pixels : 0;
}

bool Paste(TPixmap& canvas, const FilledPixmap& picture, int64_t x, int64_t y) {
  const TPixmap& source = *picture.pixmap;
  // The caller places pictures by its own arithmetic; this check is what
  // guarantees that no placement can reach outside the pixel memory.
  if (x < 0 || y < 0 || x + source.width > canvas.width || y + source.height > canvas.height)
    return false;
  const ConvertRowFn convert = RowConverter(source.format, canvas.format);
  if (!convert) return false;
  if (source.width == 0) return true;
  for (int64_t row = 0; row < source.height; ++row)
    ConvertFilledRow(picture, row, canvas.PixelPtr(x, y + row), convert, canvas.format);
  return true;
}

}  // namespace strip_model
