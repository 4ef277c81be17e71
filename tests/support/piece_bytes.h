#pragma once

#include "imaging/writer/framed_piece.h"
#include "tests/support/bytes.h"

namespace testing_support {

// A framed piece's runs put one after another, as the file gets them.
inline Bytes PieceBytes(const strip_png::FramedPiece& piece) {
  Bytes bytes;
  for (const strip_png::ByteRun& run : piece.Runs()) bytes.insert(bytes.end(), run.data, run.data + run.size);
  return bytes;
}

}  // namespace testing_support
