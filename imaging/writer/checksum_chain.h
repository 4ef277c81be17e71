#pragma once

// The checksums that cross pieces: each piece hands over its sums
// (PieceSums), and ChecksumChain, taking them in the order of the file,
// completes the CRCs of the chunks that straddle pieces and the Adler-32
// of the whole stream, which it writes with the head and the tail. The
// checksums themselves, and how parts of them combine, are checksums.h's.

#include <cstdint>
#include <vector>

#include "imaging/writer/checksums.h"
#include "imaging/writer/png_layout.h"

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

// Combines the pieces' checksums in the order of the file.
class ChecksumChain {
 public:
  explicit ChecksumChain(const Layout& layout, SharedCrcs* shared = nullptr);

  // The head's bytes, for file offset 0. Call it first.
  std::vector<uint8_t> Head();
  // The next piece's sums, in file order. A CRC the piece completes is
  // appended to `patches`, unless it is shared.
  void Add(const PieceSums& piece, std::vector<CrcPatch>& patches);
  // The tail's bytes, for file offset FileCut(raw_bytes()), once every
  // piece is added and every column picture written, with what their
  // pixels add to the Adler-32: the CRCs they complete are all within them.
  std::vector<uint8_t> Tail(const AdlerPart& columns = {});

 private:
  void Combine(const PieceSums& piece, std::vector<CrcPatch>& patches, bool last);

  const Layout& layout_;
  SharedCrcs* shared_;
  bool open_ = false;
  uint32_t open_crc_ = 0;
  uint32_t adler_ = 1;
};

}  // namespace strip_png
