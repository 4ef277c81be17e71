#pragma once

// The checksums that cross pieces: each piece hands over its sums
// (PieceSums), and ChecksumChain, taking them in the order of the file,
// completes the CRCs of the chunks that straddle pieces and the Adler-32
// of the whole stream, which it writes with the head and the tail. The
// checksums themselves, and how parts of them combine, are checksums.h's.

#include <cstdint>
#include <vector>

#include "imaging/writer/checksums.h"
#include "imaging/writer/piece_sums.h"
#include "imaging/writer/png_layout.h"

namespace strip_png {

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
