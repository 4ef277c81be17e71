#pragma once

// Pieces of the file made from the pixels they hold: a piece of the bands'
// raw bytes (FramePiece), or a row of a column picture (FrameColumnRow),
// framed into the bytes to write and the sums it hands on.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/writer/checksums.h"
#include "imaging/writer/framed_piece.h"
#include "imaging/writer/piece_sums.h"
#include "imaging/writer/png_layout.h"

namespace strip_png {

// The file bytes of the piece of raw bytes [raw_begin, raw_end) into `out`:
// FileCut(raw_end) - FileCut(raw_begin) bytes, for file offset
// FileCut(raw_begin), less the spans of `columns`. The rows those raw
// bytes come from must be in `rows` (the column pictures' pixels there are
// never read). A CRC that needs bytes of other pieces is left 0, for
// ChecksumChain to complete.
PieceSums FramePiece(const Layout& layout, const StripRows& rows, uint64_t raw_begin, uint64_t raw_end,
                     FramedPiece& out, const ColumnAreas& columns = {}, SharedCrcs* shared = nullptr);

// A row of a column picture: its span (ColumnAreas::Span) framed from its
// pixels, 4 * area.width bytes of RGBA. What its pixels add to each chunk's
// CRC (parts) and to the Adler-32 comes with it, and where each CRC within
// the span goes in `out` (slots: made bytes, 0 until known).
struct ColumnRow {
  struct Part {
    uint64_t chunk;
    uint32_t crc;  // the register its pixels leave, moved to the chunk's end
  };
  struct Slot {
    uint64_t chunk;
    size_t made_at;
    bool filled = false;  // its CRC was complete before the span was written
  };
  std::vector<Part> parts;  // in file order
  std::vector<Slot> slots;
  AdlerPart adler;
};
void FrameColumnRow(const Layout& layout, const ColumnArea& area, int64_t y, const uint8_t* pixels,
                    FramedPiece& out, ColumnRow& row);

}  // namespace strip_png
