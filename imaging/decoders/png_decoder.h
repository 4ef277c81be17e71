#pragma once

#include <memory>
#include <string>

#include "imaging/files/byte_stream.h"
#include "imaging/decoders/picture_source.h"
#include "imaging/pixels/pixmap.h"
#include "imaging/decoders/refusal.h"

// Decodes a PNG file through libpng. 16-bit samples keep their high byte,
// low bit depths and palettes are expanded and a tRNS chunk becomes alpha:
// grey gives PF_I8, grey with alpha (or tRNS) PF_RGBA8888 with R = G = B =
// grey, RGB and palette images PF_RGB888, with alpha (or tRNS) PF_RGBA8888.
// Null unless the stream starts with the PNG signature and decodes cleanly
// to its end; libpng writes its own warnings and errors to stderr.
std::shared_ptr<TPixmap> DecodePng(ByteStream& in);
// The same, with libpng's reports appended to `messages` instead.
std::shared_ptr<TPixmap> DecodePng(ByteStream& in, std::string& messages);

// The same pictures as a source of RGBA rows (grey replicated, an opaque
// alpha added where there is none), decoded by libpng as they are asked
// for; an interlaced picture is decoded whole first. libpng's reports are
// appended to `messages`, then to the source's own, instead of stderr. The
// caller puts the file in the source's `file` while it streams.
// When it gives null, `why` says whether the file was another kind of file
// (left as it was) or one of its own it refuses.
std::unique_ptr<PictureSource> OpenPng(ByteStream& in, std::string& messages, Refusal& why);
