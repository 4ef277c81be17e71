#pragma once

#include <memory>

#include "imaging/byte_stream.h"
#include "imaging/pixmap.h"

// Decodes a JPEG file through libjpeg with its default decompression
// parameters: greyscale gives PF_I8, colour PF_RGB888; four-component
// (CMYK, YCCK) files are refused. A file cut short after its headers is
// decoded to its stated height from whatever data it holds. Every library
// error is a refusal (null); nothing is written to stderr.
std::shared_ptr<TPixmap> DecodeJpeg(ByteStream& in);
