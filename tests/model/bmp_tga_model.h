#pragma once

// The model's own decode of BMP and TGA files: each picture decoded whole
// into a pixmap of its native format, pixel by pixel from the file's bytes,
// written apart from the program's decoders (none of their code is used) so
// that the differential test compares two readings of the formats. What the
// data lacks is left unfilled (FilledPixmap::MarkFilled): zero bytes, opaque
// in formats without alpha.

#include <cstdint>

#include "imaging/files/byte_stream.h"
#include "tests/model/filled_pixmap.h"

namespace strip_model {

// An uncompressed BMP of 1, 4, 8, 24 or 32 bits (32-bit bit fields only as
// plain B, G, R[, A] bytes): PF_BGRA8888 at 32 bits, PF_BGR888 below. No
// picture for any other file, or one over `pixel_budget` bytes.
FilledPixmap ModelDecodeBmp(ByteStream& in, uint64_t pixel_budget);

// A true-colour TGA without a colour map, raw or run-length, of 15, 16, 24
// or 32 bits and at most 4096 pixels each way (a colour-mapped type without
// a map gives its size with no pixels): PF_RGBA8888 at 16 and 32 bits,
// PF_RGB888 at 15 and 24. No picture for any other file, or one over
// `pixel_budget` bytes.
FilledPixmap ModelDecodeTga(ByteStream& in, uint64_t pixel_budget);

}  // namespace strip_model
