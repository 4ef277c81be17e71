#pragma once

#include "imaging/decoders/opened_picture.h"
#include "imaging/files/byte_stream.h"

// Opens a PNG file as a source of RGBA rows, decoded by libpng as they are
// asked for. 16-bit samples keep their high byte, low bit depths and
// palettes are expanded, a tRNS chunk becomes alpha, grey is replicated and
// an opaque alpha is added where there is none. An interlaced picture keeps
// nothing but its header until its first row is asked for; it is then read
// again from the file's start and decoded whole, in its own samples, which
// it holds until its last row.
// libpng's reports are kept instead of going to stderr: those made while
// the file is opened in the result's `reports`, picture or not, those made
// once it has a picture in the source's own. The caller puts the file in
// the source's `file` while it streams. When it gives no picture, `refusal`
// says whether the file was another kind of file (left as it was) or one of
// its own it refuses (kUnreadable when the stream failed).
OpenedPicture OpenPng(ByteStream& in, uint64_t pixel_budget);
