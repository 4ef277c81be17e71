#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/decoders/opened_picture.h"
#include "imaging/files/byte_stream.h"

// A decoder's opening step: reads and checks the header of the file at the
// stream's position and gives the picture ready to give its rows, or none
// when the file is not one it takes: `refusal` is then kNotThisFormat for a
// file of another kind, or says why a file of its own kind is refused
// (kUnreadable when the stream fails). The library's reports while it opens
// are the result's `reports`, picture or not; the picture does not hold
// them yet.
using OpenPictureFn = OpenedPicture (*)(ByteStream&, uint64_t pixel_budget);

// The decoders' opening steps in the order a file is offered to them. TGA
// comes first because it has no signature to test, and PNG, JPEG and BMP
// data never pass its header checks.
extern const OpenPictureFn kPictureDecoders[4];

// Opens the file and offers it to each decoder in turn, each from the first
// byte; a stream error inside one counts as its refusal. A picture that
// streams keeps the file; any other closes it before this returns.
// The result has no picture when the name is no regular file that can be
// read (kUnreadable) or no decoder takes it; its `refusal` is then the
// first reason a decoder gave that is not kNotThisFormat, or kNoMemory as
// soon as one could not have the memory to look (no later decoder is
// offered the file then). Its `reports`
// are those of every decoder tried, in turn, which a picture holds as well.
// Each decoder refuses a picture over `pixel_budget` bytes (kOverBudget).
OpenedPicture OpenPicture(const std::string& name, uint64_t pixel_budget);

// The same for a stream already open (bytes in memory, say); the picture
// keeps it if it streams.
OpenedPicture OpenPicture(std::unique_ptr<ByteStream> file, uint64_t pixel_budget);
