#pragma once

#include <memory>
#include <string>

#include "imaging/files/byte_stream.h"
#include "imaging/decoders/picture_source.h"
#include "imaging/decoders/refusal.h"

// Opens a PNG file as a source of RGBA rows, decoded by libpng as they are
// asked for. 16-bit samples keep their high byte, low bit depths and
// palettes are expanded, a tRNS chunk becomes alpha, grey is replicated and
// an opaque alpha is added where there is none. An interlaced picture keeps
// nothing but its header until its first row is asked for; it is then read
// again from the file's start and decoded whole, in its own samples, which
// it holds until its last row.
// libpng's reports are appended to `messages`, then to the source's own,
// instead of stderr. The caller puts the file in the source's `file` while
// it streams. When it gives null, `why` says whether the file was another
// kind of file (left as it was) or one of its own it refuses.
std::unique_ptr<PictureSource> OpenPng(ByteStream& in, std::string& messages, Refusal& why);
