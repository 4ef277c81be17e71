#pragma once

#include <memory>

#include "imaging/byte_stream.h"
#include "imaging/pixmap.h"

// Decodes an uncompressed BMP file of 1, 4, 8, 24 or 32 bits a pixel, or a
// 32-bit one whose bit fields are the plain B, G, R (and A) bytes. 32 bits
// give PF_BGRA8888, the others PF_BGR888. A file that ends early is
// accepted; the pixels it lacks are zero bytes. Null for any other file.
std::shared_ptr<TPixmap> DecodeBmp(ByteStream& in);
