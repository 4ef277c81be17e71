#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/image_loader.h"
#include "imaging/pixmap.h"
#include "tests/support/test_support.h"

namespace testing_support {

// Runs a decoder over bytes in memory, or over a file as intake opens it.
std::shared_ptr<TPixmap> DecodeBytes(PixmapDecodeFn decode, const Bytes& bytes);
std::shared_ptr<TPixmap> DecodeFile(PixmapDecodeFn decode, const fs::path& path);

// The pixel bytes in the pixmap's own format, rows top first, without the
// padding at the end of each row.
Bytes PixelBytes(const TPixmap& pixmap);

// Every pixel as R, G, B, A, rows top first; A is 255 in formats without it.
Bytes AsRgba(const TPixmap& pixmap);

// Raw R, G, B, A reference pixels, optionally turned upside down.
Bytes ReadRgbaReference(const fs::path& path, int width, bool upside_down);

// "" when the RGBA pictures are equal, else where and how they first differ.
std::string FirstDifference(const Bytes& actual, const Bytes& expected, int width);

// Bytes of this process's memory that are resident now.
uint64_t ResidentBytes();

}  // namespace testing_support
