#pragma once

#include "imaging/decoders/opened_picture.h"
#include "imaging/files/byte_stream.h"

// A true-colour TGA file without a colour map, uncompressed or run-length,
// of 15, 16, 24 or 32 bits a pixel and 1 to 4096 pixels each way, as a
// source of RGBA rows. Rows are stored bottom-up whatever the header's
// origin bits say. Uncompressed rows are read where they lie, a band at a
// time (the caller puts the file in the source's `file` while it streams);
// run-length data is expanded whole when the file is opened, since its top
// row is the last one stored. A file that ends early is taken: the pixels
// it lacks are zero bytes, opaque at 15 and 24 bits. A colour-mapped file
// (type 1) that declares no colour map is taken too, at its size: with no
// map to look its indices up in, all its pixels are such zero bytes.
// When it gives no picture, `refusal` says whether the file was another kind
// of file (left as it was) or one of its own it refuses (kUnreadable when
// the stream failed). Nothing here reports: its reports stay empty.
OpenedPicture OpenTga(ByteStream& in, uint64_t pixel_budget);
