/*
 * Splits each band's rows into tasks of about kPieceBytes raw bytes, which the writer frames and
 * writes at their own offsets, each leaving its checksums in a per-band slot in sums_. Complete
 * folds the oldest band's slots into the writer in piece order, so bands must be completed in the
 * order Pieces was called.
 */
#include "strip/framed_bands.h"

#include <algorithm>
#include <utility>

std::vector<std::function<void()>> FramedBands::Pieces(std::shared_ptr<const Band> band,
                                                       std::function<void()> written) {
  const uint64_t row_bytes = writer_.layout().row_bytes();
  const uint64_t begin = static_cast<uint64_t>(band->first_row) * row_bytes;
  const uint64_t bytes = static_cast<uint64_t>(band->rows) * row_bytes;
  // Rounded to the nearest piece: a 2 MiB band gives (2097152 + 262144) / 524288 = 4 pieces, and a
  // band under 256 KiB rounds to 0, raised to 1.
  const uint64_t count = std::max<uint64_t>(1, (bytes + kPieceBytes / 2) / kPieceBytes);
  // A slot a piece, kept until the band is completed; a later band's
  // slots go behind it, which moves none of these.
  std::vector<strip_png::PieceSums>& sums = sums_.emplace_back(count);
  std::vector<std::function<void()>> pieces;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t from = begin + bytes * i / count, to = begin + bytes * (i + 1) / count;
    pieces.push_back([band, from, to, writer = &writer_, sum = &sums[i], written] {
      const strip_png::StripRows rows{band->pixels.get(), 4 * static_cast<uint64_t>(writer->layout().width()),
                                      band->first_row};
      writer->WritePiece(rows, from, to, *sum, written);
    });
  }
  return pieces;
}

bool FramedBands::Complete(const Band&) {
  for (const strip_png::PieceSums& piece : sums_.front()) writer_.Add(piece);
  sums_.pop_front();
  return !writer_.failed();
}
