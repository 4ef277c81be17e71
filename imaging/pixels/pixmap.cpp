#include "imaging/pixels/pixmap.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "imaging/rules/checked_math.h"
#include "imaging/pixels/convert_pixels.h"
#include "imaging/rules/limits.h"
#include "platform/platform.h"

namespace {

uint64_t DefaultBudget() {
  const uint64_t physical = platform::PhysicalMemoryBytes();
  if (physical == 0) return limits::kPixelBudgetFallbackBytes;
  return physical / limits::kPixelBudgetDivisor;
}

// Pixel memory of at least this size is mapped from the OS: it comes zeroed
// without a clearing pass, and goes back to the OS when released. Under
// AddressSanitizer everything goes through malloc, so that every pixmap has
// guarded edges.
#if defined(__SANITIZE_ADDRESS__)
#define RIBBONWRIGHT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RIBBONWRIGHT_ASAN 1
#endif
#endif
#ifdef RIBBONWRIGHT_ASAN
constexpr uint64_t kMapThresholdBytes = UINT64_MAX;
#else
constexpr uint64_t kMapThresholdBytes = uint64_t{1} << 20;
#endif

uint64_t& Budget() {
  static uint64_t budget = DefaultBudget();
  return budget;
}

}  // namespace

void PixelMemoryDeleter::operator()(uint8_t* p) const {
  if (mapped_bytes != 0)
    platform::ReleasePages(p, mapped_bytes);
  else
    std::free(p);
}

uint64_t PixmapMemoryBudget() { return Budget(); }

void SetPixmapMemoryBudget(uint64_t bytes) { Budget() = bytes; }

bool FitsPixmapBudget(int64_t width, int64_t height, PixelFormat format) {
  if (width < 0 || height < 0 || width > std::numeric_limits<int32_t>::max() ||
      height > std::numeric_limits<int32_t>::max())
    return false;
  const uint64_t pitch = (static_cast<uint64_t>(width) * BytesPerPixel(format) + 3) / 4 * 4;
  const auto bytes = CheckedMul(pitch, static_cast<uint64_t>(height));
  return bytes && *bytes <= PixmapMemoryBudget();
}

std::unique_ptr<uint8_t, PixelMemoryDeleter> AllocatePixelMemory(uint64_t bytes) {
  if (bytes > std::numeric_limits<size_t>::max() / 2) return nullptr;
  if (bytes >= kMapThresholdBytes)
    return {platform::AllocateZeroedPages(static_cast<size_t>(bytes)), PixelMemoryDeleter{static_cast<size_t>(bytes)}};
  // calloc(0) may return null; one byte keeps "no pixels" apart from "no memory".
  return std::unique_ptr<uint8_t, PixelMemoryDeleter>(static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1)));
}

std::shared_ptr<TPixmap> CreatePixmap(int64_t width, int64_t height, PixelFormat format,
                                      int align_bytes) {
  const int bytes_per_pixel = BytesPerPixel(format);
  if (width < 0 || height < 0 || bytes_per_pixel == 0 || align_bytes <= 0) return nullptr;
  if (width > std::numeric_limits<int32_t>::max() || height > std::numeric_limits<int32_t>::max())
    return nullptr;

  // width < 2^31 and bytes_per_pixel <= 4, so neither line can overflow.
  const uint64_t row_bytes = static_cast<uint64_t>(width) * bytes_per_pixel;
  const uint64_t pitch = (row_bytes + align_bytes - 1) / align_bytes * align_bytes;
  const auto capacity = CheckedMul(pitch, static_cast<uint64_t>(height));
  if (!capacity || *capacity > PixmapMemoryBudget() ||
      *capacity > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return nullptr;

  auto pixmap = std::make_shared<TPixmap>();
  pixmap->memory_ = AllocatePixelMemory(*capacity);
  if (!pixmap->memory_) return nullptr;
  pixmap->pixels = pixmap->memory_.get();
  pixmap->width = static_cast<int32_t>(width);
  pixmap->height = static_cast<int32_t>(height);
  pixmap->pitch = static_cast<int64_t>(pitch);
  pixmap->format = format;
  pixmap->capacity = static_cast<int64_t>(*capacity);
  pixmap->filled_rows = pixmap->height;
  return pixmap;
}

void TPixmap::MarkFilled(int32_t rows, int32_t next_row_pixels, bool bottom_up) {
  filled_rows = rows;
  filled_top = bottom_up ? height - rows : 0;
  const int32_t next = bottom_up ? filled_top - 1 : rows;
  const bool has_next = next_row_pixels > 0 && next >= 0 && next < height;
  partial_row = has_next ? next : -1;
  partial_pixels = has_next ? next_row_pixels : 0;
}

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
