#include <algorithm>
#include <cstring>

#include "imaging/convert_pixels.h"
#include "imaging/pixmap.h"

bool TPixmap::ConvertRowTo(int64_t y, uint8_t* out, PixelFormat out_format) const {
  const ConvertRowFn convert = RowConverter(format, out_format);
  if (!convert) return false;
  int64_t filled = 0;  // pixels of this row the decoder wrote, from the left
  if (y >= filled_top && y < int64_t{filled_top} + filled_rows)
    filled = width;
  else if (y == partial_row)
    filled = partial_pixels;
  if (filled > 0) convert(PixelPtr(0, y), out, filled);
  if (filled == width) return true;

  // Pixels the decoder never wrote are zero bytes, and stay unread.
  const uint8_t zero_in[4] = {};
  uint8_t missing[4] = {};
  convert(zero_in, missing, 1);
  const int out_bytes = BytesPerPixel(out_format);
  if (std::none_of(missing, missing + out_bytes, [](uint8_t b) { return b != 0; })) {
    std::memset(out + filled * out_bytes, 0, static_cast<size_t>(width - filled) * out_bytes);
    return true;
  }
  for (int64_t x = filled; x < width; ++x) std::memcpy(out + x * out_bytes, missing, out_bytes);
  return true;
}

int32_t TPixmap::Paste(const TPixmap& source, int64_t x, int64_t y) {
  // The caller places pictures by its own arithmetic; this check is what
  // guarantees that no placement can reach outside the pixel memory.
  if (x < 0 || y < 0 || x + source.width > width || y + source.height > height) return 0;
  if (!RowConverter(source.format, format)) return 0;
  if (source.width == 0) return 1;
  for (int64_t row = 0; row < source.height; ++row)
    source.ConvertRowTo(row, PixelPtr(x, y + row), format);
  return 1;
}

std::shared_ptr<TPixmap> TPixmap::Convert(PixelFormat to_format) const {
  if (!RowConverter(format, to_format)) return nullptr;
  auto converted = CreatePixmap(width, height, to_format, 4);
  if (converted && !converted->Paste(*this, 0, 0)) return nullptr;
  return converted;
}
