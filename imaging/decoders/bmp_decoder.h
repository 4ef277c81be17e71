#pragma once

#include "imaging/decoders/opened_picture.h"
#include "imaging/files/byte_stream.h"

// An uncompressed BMP file of 1, 4, 8, 24 or 32 bits a pixel, or a 32-bit
// one whose bit fields are the plain B, G, R (and A) bytes, as a source of
// RGBA rows read a band at a time where they lie in the file. Indexed
// pixels look up the palette (entries the file lacks are opaque black);
// the fourth byte of 32-bit pixels is alpha unless every one the file holds
// is 0 and no alpha mask says it is meant. A file that ends early is taken:
// the pixels it lacks are zero bytes, opaque below 32 bits. The file must
// stay readable while the source is in use; the caller puts it in the
// source's `file`.
// When it gives no picture, `refusal` says whether the file was another kind
// of file (left as it was) or one of its own it refuses (kUnreadable when
// the stream failed). Nothing here reports: its reports stay empty.
OpenedPicture OpenBmp(ByteStream& in, uint64_t pixel_budget);
