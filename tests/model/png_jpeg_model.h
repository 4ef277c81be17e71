#pragma once

// Whole decodes of PNG and JPEG files for the model (whole_decode_model.h),
// written apart from the program's decoders so that the differential test
// sets two ways of decoding side by side: here each file is read into
// memory, then decoded at once into a pixmap of its own samples (grey
// PF_I8, colour PF_RGB888, anything with alpha PF_RGBA8888). They take and
// refuse what the program does, for the same limits (imaging/rules/limits.h
// and the pixel budget).

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/files/byte_stream.h"
#include "imaging/pixels/pixmap.h"

namespace strip_model {

// Null unless the stream starts with the PNG signature and decodes cleanly
// to its end, and within `pixel_budget` bytes. 16-bit samples keep their
// high byte, low bit depths and palettes are expanded, a tRNS chunk becomes
// alpha, and grey with alpha becomes RGBA. libpng's reports are appended to
// `reports` in the words of its own handlers.
std::shared_ptr<TPixmap> ModelDecodePng(ByteStream& in, uint64_t pixel_budget, std::string& reports);

// Null for a file libjpeg cannot read, of other than one or three
// components, of no width, or over `pixel_budget` bytes (its samples, or the
// DCT coefficients a file of several scans is decoded through). A file cut
// short after its headers is decoded from what it holds; libjpeg's warnings
// are not reported.
std::shared_ptr<TPixmap> ModelDecodeJpeg(ByteStream& in, uint64_t pixel_budget);

}  // namespace strip_model
