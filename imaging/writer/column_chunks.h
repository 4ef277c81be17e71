#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/writer/checksums.h"
#include "imaging/writer/framed_piece.h"
#include "imaging/writer/framing.h"
#include "imaging/writer/piece_sums.h"
#include "imaging/writer/png_layout.h"

namespace strip_png {

// The chunks that hold pixels of column pictures, whose CRCs are made of
// parts that arrive in any order and on any thread: the bands' part first
// (every band is written before any column picture), then one part from
// each row of a column picture that crosses the chunk. Whoever brings the
// last part writes the CRC, and the tail, made after everything else,
// completes its own chunks.
//
// A row's span is written with each CRC in it that is complete by then;
// the rest are written after it by whichever row completes them, so that
// no CRC is written before the span it lies in. A chunk's CRC lies in the
// span of the row whose pixels it ends among, whose part is then always
// one of its parts.
class ColumnChunks final : public SharedCrcs {
 public:
  ColumnChunks(const Layout& layout, const ColumnAreas& areas);
  ColumnChunks(const ColumnChunks&) = delete;
  ColumnChunks& operator=(const ColumnChunks&) = delete;

  bool Shared(uint64_t chunk) const override { return chunk < shared_.size() && shared_[chunk]; }
  void AddBandPart(uint64_t chunk, uint32_t crc) override;
  uint32_t Completed(uint64_t chunk, uint32_t band_crc) const override;

  // Before a row's span is written (`bytes`, framed with `row`): adds its
  // parts and fills the slots in it whose CRCs are complete.
  void AddRow(ColumnRow& row, FramedPiece& bytes);
  // Once that span is written: the CRCs the row completed that lie outside
  // it, or in it but were not complete when it was framed, to be written now.
  void RowWritten(const ColumnRow& row, std::vector<CrcPatch>& patches);

  // What the column pictures' pixels add to the Adler-32, once all are in.
  AdlerPart adler() const;

 private:
  const Layout& layout_;
  std::vector<bool> shared_;
  // By chunk: the parts XORed together, and the column rows yet to bring one.
  std::unique_ptr<std::atomic<uint32_t>[]> crc_;
  std::unique_ptr<std::atomic<uint16_t>[]> rows_left_;
  // A row of a column picture spans 4 bytes at least, so at most 2050 rows
  // cross one chunk and the count fits 16 bits: 6 bytes a chunk in all,
  // 6 MiB of memory for a strip of 8 GiB.
  static_assert(Layout::kChunkBytes / 4 + 2 < 65536);
  std::atomic<uint64_t> adler_a_{0}, adler_b_{0};
};

}  // namespace strip_png
