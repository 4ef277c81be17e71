#pragma once

#include "imaging/decoders/opened_picture.h"
#include "imaging/files/byte_stream.h"

// Opens a JPEG file as a source of RGBA rows, which libjpeg decodes straight
// into RGBA as they are asked for (grey too: R = G = B), with its default
// decompression parameters otherwise. Four-component (CMYK, YCCK) files are
// refused. A file cut short after its headers is decoded to its stated
// height from whatever data it holds. Nothing is written to stderr, and the
// library's warnings are not reported: its reports stay empty.
// The header is read and checked, and a file of one scan has its
// decompression started, before it returns. A file of several scans
// (progressive) keeps nothing but its header until its first row is asked
// for: the decompression is then made again from the file's start, the
// file read to its end and its DCT coefficients held until the last row. The caller puts the
// file in the source's `file` while it streams. When it gives no picture,
// `refusal` says whether the file was another kind of file (left as it was)
// or one of its own it refuses (kUnreadable when the stream failed).
OpenedPicture OpenJpeg(ByteStream& in, uint64_t pixel_budget);
