#pragma once

#include <cstdint>

#include "imaging/pixels/pixel_format.h"

// Converts `count` pixels laid out one after another from one format into
// another. Every format converts into PF_RGBA8888 (formats without alpha
// become opaque, PF_A8 becomes white with its alpha; byte values are never
// scaled), and every format into itself. Those are all the conversions the
// strip needs.
using ConvertRowFn = void (*)(const uint8_t* in, uint8_t* out, int64_t count);

// The converter for a pair of formats, or null when that pair is not one
// of the above. Callers pick it once and run it for every row.
ConvertRowFn RowConverter(PixelFormat in_format, PixelFormat out_format);

// One call of the converter of that pair. False (nothing written) when the
// pair has no converter.
bool ConvertPixels(const void* in_buf, PixelFormat in_format, void* out_buf,
                   PixelFormat out_format, int64_t count);
