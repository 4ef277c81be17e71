#include "imaging/convert_pixels.h"
#include "imaging/pixmap.h"

int32_t TPixmap::Paste(const TPixmap& source, int64_t x, int64_t y) {
  // The caller places pictures by its own arithmetic; this check is what
  // guarantees that no placement can reach outside the pixel memory.
  if (x < 0 || y < 0 || x + source.width > width || y + source.height > height) return 0;
  const ConvertRowFn convert = RowConverter(source.format, format);
  if (!convert) return 0;
  if (source.width == 0) return 1;
  for (int64_t row = 0; row < source.height; ++row)
    convert(source.PixelPtr(0, row), PixelPtr(x, y + row), source.width);
  return 1;
}

std::shared_ptr<TPixmap> TPixmap::Convert(PixelFormat to_format) const {
  if (!RowConverter(format, to_format)) return nullptr;
  auto converted = CreatePixmap(width, height, to_format, 4);
  if (converted && !converted->Paste(*this, 0, 0)) return nullptr;
  return converted;
}
