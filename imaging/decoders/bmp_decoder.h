#pragma once

#include <memory>

#include "imaging/files/byte_stream.h"
#include "imaging/decoders/picture_source.h"
#include "imaging/pixels/pixmap.h"
#include "imaging/decoders/refusal.h"

// Decodes an uncompressed BMP file of 1, 4, 8, 24 or 32 bits a pixel, or a
// 32-bit one whose bit fields are the plain B, G, R (and A) bytes. 32 bits
// give PF_BGRA8888, the others PF_BGR888. A file that ends early is
// accepted; the pixels it lacks are zero bytes. Null for any other file.
std::shared_ptr<TPixmap> DecodeBmp(ByteStream& in);

// The same pictures, as a source that reads each band of rows where it lies
// in the file and hands it out as RGBA. The file must stay readable while
// the source is in use; the caller puts it in the source's `file`.
// When it gives null, `why` says whether the file was another kind of file
// (left as it was) or one of its own it refuses.
std::unique_ptr<PictureSource> OpenBmp(ByteStream& in, std::string& messages, Refusal& why);
