#pragma once

#include <memory>

#include "imaging/byte_stream.h"
#include "imaging/pixmap.h"

// Decodes a PNG file through libpng. 16-bit samples keep their high byte,
// low bit depths and palettes are expanded and a tRNS chunk becomes alpha:
// grey gives PF_I8, grey with alpha (or tRNS) PF_RGBA8888 with R = G = B =
// grey, RGB and palette images PF_RGB888, with alpha (or tRNS) PF_RGBA8888.
// Null unless the stream starts with the PNG signature and decodes cleanly
// to its end; libpng writes its own warnings and errors to stderr.
std::shared_ptr<TPixmap> DecodePng(ByteStream& in);
