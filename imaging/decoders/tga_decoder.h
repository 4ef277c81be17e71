#pragma once

#include <memory>

#include "imaging/files/byte_stream.h"
#include "imaging/decoders/picture_source.h"
#include "imaging/pixels/pixmap.h"
#include "imaging/decoders/refusal.h"

// Decodes a true-colour TGA file without a colour map: uncompressed or
// run-length, 15, 16, 24 or 32 bits a pixel, 1 to 4096 pixels each way.
// 15 and 24 bits give PF_RGB888, 16 and 32 bits PF_RGBA8888. Rows are stored
// bottom-up whatever the header's origin bits say. A file that ends early
// is accepted; the pixels it lacks are zero bytes. A colour-mapped file
// (type 1) that declares no colour map is accepted too, at its size: with no
// map to look its indices up in, all its pixels are zero bytes. Null for any
// other file.
std::shared_ptr<TPixmap> DecodeTga(ByteStream& in);

// The same pictures as a source of RGBA rows. Uncompressed rows are read
// where they lie, a band at a time; run-length rows (stored bottom-up, so
// the top row is the last one decoded) are decoded whole first. The caller
// puts the file in the source's `file` while it streams.
// When it gives null, `why` says whether the file was another kind of file
// (left as it was) or one of its own it refuses.
std::unique_ptr<PictureSource> OpenTga(ByteStream& in, std::string& messages, Refusal& why);
