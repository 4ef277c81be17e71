#pragma once

// What a piece of the file hands on about the checksums that reach beyond
// it, and the CRCs it leaves to others: the framing fills these in
// (framing.h, stream_framing.h), and the chain (checksum_chain.h) and the
// column chunks (column_chunks.h) take them up.

#include <cstdint>

namespace strip_png {

// What a piece contributes to the checksums that reach beyond it. CRCs of
// chunks that begin and end within a piece are in its bytes already.
struct PieceSums {
  uint64_t raw_bytes = 0;
  uint32_t adler = 1;  // Adler-32 of the piece's raw bytes
  // The piece's part of a chunk begun before it: its CRC (from 0) and
  // length, and, when that chunk ends within the piece, where its CRC goes.
  bool continues_chunk = false;
  uint32_t continued_crc = 0;
  uint64_t continued_bytes = 0;
  bool closes_chunk = false;
  uint64_t closed_chunk = 0;
  uint64_t crc_offset = 0;
  // A chunk begun within the piece and going on past it: the CRC of its
  // type and the piece's part of it.
  bool opens_chunk = false;
  uint32_t open_crc = 0;
};

// The CRCs of the chunks that hold pixels of column pictures, which the
// bands only begin: they hand over their part (the CRC with those pixels
// read as zeros) and write 0 in its place, for the column pictures to
// complete; the tail, made last, asks for the whole value.
class SharedCrcs {
 public:
  virtual ~SharedCrcs() = default;
  virtual bool Shared(uint64_t chunk) const = 0;
  virtual void AddBandPart(uint64_t chunk, uint32_t crc) = 0;
  // The CRC once every other part is in.
  virtual uint32_t Completed(uint64_t chunk, uint32_t band_crc) const = 0;
};

// A CRC known only once the pieces before it are: 4 bytes for a file offset.
struct CrcPatch {
  uint64_t offset;
  uint8_t bytes[4];
};

}  // namespace strip_png
