#pragma once

#include <cstdint>

// Every limit the program holds a file or the machine to, each with the
// reason it is what it is. A file declares its own size, so these are what
// keep a small hostile file from taking all memory or time.
namespace limits {

// Pixel memory one picture, or the strip's two bands, may take: half the
// machine's physical memory, so that the rest of the system keeps working;
// 2 GiB when the system does not say how much it has.
inline constexpr uint64_t kPixelBudgetDivisor = 2;
inline constexpr uint64_t kPixelBudgetFallbackBytes = uint64_t{1} << 31;

// PNG, read and written: libpng's own default limits, set explicitly so that
// every build behaves alike whatever its libpng was configured with.
// A side of more than a million pixels is refused.
inline constexpr int64_t kMaxPngSide = 1000000;
// Ancillary chunks kept per file (libpng's default cache): a file of a
// million tiny chunks cannot make it hold them all.
inline constexpr uint32_t kMaxPngChunksKept = 1000;
// The largest chunk libpng allocates for (its default): unknown and text
// chunks are skipped unread anyway, so this bounds the few it does read.
inline constexpr uint32_t kMaxPngChunkBytes = 8000000;

// JPEG: libjpeg's own ceiling (JPEG_MAX_DIMENSION), checked here too so the
// cap is visible beside the others.
inline constexpr uint32_t kMaxJpegSide = 65500;

// BMP: sides are signed 32-bit fields; INT32_MIN has no positive height, so
// the largest side taken is INT32_MAX. The pixel budget is what bounds a
// real file.
inline constexpr int64_t kMaxBmpSide = INT32_MAX;

// TGA: larger pictures are refused however the 16-bit size fields read:
// the format is only ever met as small sprites and textures.
inline constexpr uint16_t kMaxTgaSide = 4096;

// Open files: descriptors held back for the strip, the folder listing and
// the C library's own needs, and a ceiling for systems that report no limit,
// above which pictures no longer keep their files open but are decoded whole.
inline constexpr uint64_t kReservedFiles = 16;
inline constexpr uint64_t kMaxStreamingFiles = uint64_t{1} << 20;

}  // namespace limits
