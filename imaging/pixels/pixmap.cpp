/*
 * Allocates zero-filled pixel memory and builds pixmaps on it, checking sizes against a byte
 * budget first. Small blocks come from calloc and large ones from OS pages; the deleter stored
 * with the memory records which, so each block is released the way it was obtained. The pixmap
 * owns its memory through a private pointer that CreatePixmap fills, while its public pixels field
 * points into it.
 */
#include "imaging/pixels/pixmap.h"

#include <limits>

#include "imaging/rules/checked_math.h"
#include "imaging/pixels/convert_pixels.h"
#include "imaging/rules/limits.h"
#include "platform/platform.h"

namespace {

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
// The size check in AllocatePixelMemory keeps every request below this value, so under the
// sanitizer the mapped path is never taken.
constexpr uint64_t kMapThresholdBytes = UINT64_MAX;
#else
constexpr uint64_t kMapThresholdBytes = uint64_t{1} << 20;
#endif

}  // namespace

void PixelMemoryDeleter::operator()(uint8_t* p) const {
  if (mapped_bytes != 0)
    platform::ReleasePages(p, mapped_bytes);
  else
    std::free(p);
}

uint64_t DefaultPixelBudget() {
  // Computed once on the first call and reused; a platform that reports no physical memory size
  // gets the fixed fallback.
  static const uint64_t budget = [] {
    const uint64_t physical = platform::PhysicalMemoryBytes();
    if (physical == 0) return limits::kPixelBudgetFallbackBytes;
    return physical / limits::kPixelBudgetDivisor;
  }();
  return budget;
}

bool FitsPixmapBudget(int64_t width, int64_t height, PixelFormat format, uint64_t budget) {
  if (width < 0 || height < 0 || width > std::numeric_limits<int32_t>::max() ||
      height > std::numeric_limits<int32_t>::max())
    return false;
  // Rows are rounded up to 4 bytes, as CreatePixmap does with align 4: width 3 in PF_RGB888 is 9
  // bytes, padded to 12.
  const uint64_t pitch = (static_cast<uint64_t>(width) * BytesPerPixel(format) + 3) / 4 * 4;
  const auto bytes = CheckedMul(pitch, static_cast<uint64_t>(height));
  return bytes && *bytes <= budget;
}

std::unique_ptr<uint8_t, PixelMemoryDeleter> AllocatePixelMemory(uint64_t bytes) {
  // Requests over half the address range are refused outright.
  if (bytes > std::numeric_limits<size_t>::max() / 2) return nullptr;
  if (bytes >= kMapThresholdBytes)
    return {platform::AllocateZeroedPages(static_cast<size_t>(bytes)), PixelMemoryDeleter{static_cast<size_t>(bytes)}};
  // calloc(0) may return null; one byte keeps "no pixels" apart from "no memory".
  return std::unique_ptr<uint8_t, PixelMemoryDeleter>(static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1)));
}

std::shared_ptr<TPixmap> CreatePixmap(int64_t width, int64_t height, PixelFormat format,
                                      int align_bytes, uint64_t budget) {
  const int bytes_per_pixel = BytesPerPixel(format);
  if (width < 0 || height < 0 || bytes_per_pixel == 0 || align_bytes <= 0) return nullptr;
  if (width > std::numeric_limits<int32_t>::max() || height > std::numeric_limits<int32_t>::max())
    return nullptr;

  // width < 2^31 and bytes_per_pixel <= 4, so neither line can overflow.
  const uint64_t row_bytes = static_cast<uint64_t>(width) * bytes_per_pixel;
  // Example: width 5 in PF_RGB888 with align 4 gives 15 row bytes and a pitch of 16.
  const uint64_t pitch = (row_bytes + align_bytes - 1) / align_bytes * align_bytes;
  const auto capacity = CheckedMul(pitch, static_cast<uint64_t>(height));
  // The capacity must also fit the signed 64-bit capacity field.
  if (!capacity || *capacity > budget ||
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
  return pixmap;
}

// Row y is used unchecked, so callers keep it within 0 to height - 1; every call looks up the
// converter afresh.
bool TPixmap::ConvertRowTo(int64_t y, uint8_t* out, PixelFormat out_format) const {
  const ConvertRowFn convert = RowConverter(format, out_format);
  if (!convert) return false;
  convert(PixelPtr(0, y), out, width);
  return true;
}
