#pragma once

#include <memory>
#include <string_view>

#include "imaging/byte_stream.h"
#include "imaging/pixmap.h"

// A decoder takes a stream at the first byte of a file and returns a new
// pixmap, or null when the file is not one it accepts. It never reports why.
using PixmapDecodeFn = std::shared_ptr<TPixmap> (*)(ByteStream&);

struct TPixmapLoader {
  std::string_view name;
  PixmapDecodeFn LoadPixmap;
};

// The most recently registered decoder is offered a file first.
void RegisterPixmapLoader(const TPixmapLoader& loader);
void ClearPixmapLoaders();

// Registers the built-in decoders (BMP, JPEG, PNG, TGA, in that order, so
// files are offered to TGA, PNG, JPEG and BMP). Start-up calls it once.
void RegisterImageDecoders();

// Offers the stream to every decoder in turn, each from `start`. A stream
// error inside a decoder counts as that decoder's refusal.
std::shared_ptr<TPixmap> DecodeWithLoaders(ByteStream& stream);
