#include <algorithm>
#include <cstring>

#include "imaging/convert_pixels.h"
#include "imaging/pixmap.h"

int32_t TPixmap::Paste(const TPixmap& source, int64_t x, int64_t y) {
  // The caller places pictures by its own arithmetic; this check is what
  // guarantees that no placement can reach outside the pixel memory.
  if (x < 0 || y < 0 || x + source.width > width || y + source.height > height) return 0;
  const ConvertRowFn convert = RowConverter(source.format, format);
  if (!convert) return 0;
  if (source.width == 0) return 1;
  // Pixels the source's decoder never wrote are zero bytes; they are not
  // read. Here they are what a zero pixel converts to, which only needs
  // writing where that is not zero (formats without alpha become opaque).
  const uint8_t zero_in[4] = {};
  uint8_t missing[4] = {};
  convert(zero_in, missing, 1);
  const int out_bytes = BytesPerPixel(format);
  const bool fill_missing = std::any_of(missing, missing + out_bytes, [](uint8_t b) { return b; });
  const auto fill = [&](int64_t row, int64_t from, int64_t to) {
    if (!fill_missing) return;
    for (int64_t i = from; i < to; ++i) std::memcpy(PixelPtr(x + i, y + row), missing, out_bytes);
  };

  const int64_t filled_end = int64_t{source.filled_top} + source.filled_rows;
  for (int64_t row = 0; row < source.height; ++row) {
    if (row >= source.filled_top && row < filled_end) {
      convert(source.PixelPtr(0, row), PixelPtr(x, y + row), source.width);
    } else if (row == source.partial_row) {
      convert(source.PixelPtr(0, row), PixelPtr(x, y + row), source.partial_pixels);
      fill(row, source.partial_pixels, source.width);
    } else {
      fill(row, 0, source.width);
    }
  }
  return 1;
}

std::shared_ptr<TPixmap> TPixmap::Convert(PixelFormat to_format) const {
  if (!RowConverter(format, to_format)) return nullptr;
  auto converted = CreatePixmap(width, height, to_format, 4);
  if (converted && !converted->Paste(*this, 0, 0)) return nullptr;
  return converted;
}
