#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imaging/pixels/pixel_format.h"

// Releases pixel memory: small blocks come from malloc, large ones straight
// from the OS.
struct PixelMemoryDeleter {
  size_t mapped_bytes = 0;  // 0 for malloc'd memory
  void operator()(uint8_t* p) const;
};

// A pixel buffer. Rows run top to bottom; pixel (x, y) starts at
// y * pitch + x * BytesPerPixel(format). Memory is zero-filled when made.
struct TPixmap {
  uint8_t* pixels = nullptr;
  int32_t width = 0;   // pixels
  int32_t height = 0;  // pixels
  int64_t pitch = 0;   // bytes from one row to the next
  PixelFormat format = PF_RGBA8888;
  int64_t capacity = 0;  // bytes of pixel memory

  uint8_t* PixelPtr(int64_t x, int64_t y) const {
    return pixels + y * pitch + x * BytesPerPixel(format);
  }

  // Converts row `y` into `out` in `out_format` (see convert_pixels.h).
  // False when the pair of formats has no conversion.
  bool ConvertRowTo(int64_t y, uint8_t* out, PixelFormat out_format) const;

 private:
  std::unique_ptr<uint8_t, PixelMemoryDeleter> memory_;

  friend std::shared_ptr<TPixmap> CreatePixmap(int64_t, int64_t, PixelFormat, int, uint64_t);
};

// Pixel memory of `bytes`, zero-filled, as pixmaps get theirs: null when it
// cannot be had.
std::unique_ptr<uint8_t, PixelMemoryDeleter> AllocatePixelMemory(uint64_t bytes);

// Makes a width x height pixmap whose pitch is the smallest multiple of
// align_bytes not below width * bytes per pixel. The memory comes zero-filled
// from the allocator (large blocks straight from the OS, so pages that are
// never touched are never given memory). Returns null for a negative size, an unknown
// format, a size over `budget` bytes, or an allocation that fails.
std::shared_ptr<TPixmap> CreatePixmap(int64_t width, int64_t height, PixelFormat format,
                                      int align_bytes, uint64_t budget);

// The most pixel memory one pixmap may take unless the run says otherwise:
// half the machine's physical memory. Files declare their own sizes, so a
// budget is what keeps a small hostile file from claiming all memory.
uint64_t DefaultPixelBudget();
// Whether CreatePixmap would take a picture of that size and format (with
// rows aligned to 4 bytes) under `budget` bytes.
bool FitsPixmapBudget(int64_t width, int64_t height, PixelFormat format, uint64_t budget);
