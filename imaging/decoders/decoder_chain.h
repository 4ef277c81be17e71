#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "imaging/files/byte_stream.h"
#include "imaging/decoders/picture_source.h"
#include "imaging/decoders/refusal.h"

// A decoder's opening step: reads and checks the header of the file at the
// stream's position and returns the picture ready to give its rows, or null
// when the file is not one it takes: `why` is then left at kNotThisFormat
// for a file of another kind, or says why a file of its own kind is refused.
// Library reports go to `messages`.
using OpenPictureFn = std::unique_ptr<PictureSource> (*)(ByteStream&, std::string& messages,
                                                        Refusal& why);

// The decoders' opening steps in the order a file is offered to them. TGA
// comes first because it has no signature to test, and PNG, JPEG and BMP
// data never pass its header checks.
extern const OpenPictureFn kPictureDecoders[4];

// What opening a named file gave: the picture, or null when the name is no
// regular file that can be read or no decoder takes it. `messages` holds
// what the libraries reported on the way (kept by the picture as well).
// `refusal` says why there is no picture: the first reason a decoder gave
// that is not kNotThisFormat.
struct OpenedPicture {
  std::unique_ptr<PictureSource> picture;
  std::string messages;
  Refusal refusal = Refusal::kNone;
};

// Opens the file and offers it to each decoder in turn, each from the first
// byte; a stream error inside one counts as its refusal. A picture that
// streams keeps the file; any other closes it before this returns.
OpenedPicture OpenPicture(const std::string& name);

// The same for a stream already open (bytes in memory, say); the picture
// keeps it if it streams.
OpenedPicture OpenPicture(std::unique_ptr<ByteStream> file);
