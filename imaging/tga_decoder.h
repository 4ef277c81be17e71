#pragma once

#include <memory>

#include "imaging/byte_stream.h"
#include "imaging/pixmap.h"

// Decodes a true-colour TGA file without a colour map: uncompressed or
// run-length, 15, 16, 24 or 32 bits a pixel, 1 to 4096 pixels each way.
// 15 and 24 bits give PF_RGB888, 16 and 32 bits PF_RGBA8888. Rows are stored
// bottom-up whatever the header's origin bits say. A file that ends early
// is accepted; the pixels it lacks are zero bytes. Null for any other file.
std::shared_ptr<TPixmap> DecodeTga(ByteStream& in);
