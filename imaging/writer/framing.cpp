#include "imaging/writer/framing.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "imaging/writer/stream_framing.h"

namespace strip_png {

namespace {

// Stream bytes from the raw bytes of rows held in memory: the headers of
// the stored blocks, and each row's filter byte and RGBA; the pixels of
// column pictures count as zeros and are left to them.
class RawStream {
 public:
  RawStream(const Layout& layout, const StripRows& rows, const ColumnAreas& columns)
      : layout_(layout), rows_(rows), columns_(columns) {}

  template <typename Emit>
  void operator()(uint64_t s, uint64_t e, Emit&& emit) {
    StreamBytes(
        layout_, s, e, [&](const uint8_t* p, uint64_t n) { emit(p, n, false); },
        [&](uint64_t raw, uint64_t n) { EmitRaw(raw, n, emit); });
  }

  uint32_t adler() const { return adler_; }

 private:
  // Raw bytes [raw, raw + n): each row's filter byte, then its pixels as
  // they are held.
  template <typename Emit>
  void EmitRaw(uint64_t raw, uint64_t n, Emit& emit) {
    static constexpr uint8_t kFilterNone = 0;
    const uint64_t row_bytes = layout_.row_bytes();
    uint64_t y = raw / row_bytes;
    uint64_t at = raw % row_bytes;
    while (n > 0) {
      if (at == 0) {
        emit(&kFilterNone, 1, false);
        adler_ = Adler32(adler_, &kFilterNone, 1);
        --n;
        at = 1;
        continue;
      }
      const uint64_t run = std::min(row_bytes - at, n);
      assert(static_cast<int64_t>(y) >= rows_.first_row);
      const uint8_t* row = rows_.pixels + (y - static_cast<uint64_t>(rows_.first_row)) * rows_.stride;
      columns_.Split(static_cast<int64_t>(y), at - 1, at - 1 + run, [&](uint64_t b0, uint64_t b1, bool column) {
        if (column) {
          emit(nullptr, b1 - b0, true);
          adler_ = Adler32Zeros(adler_, b1 - b0);
        } else {
          emit(row + b0, b1 - b0, true);
          adler_ = Adler32(adler_, row + b0, b1 - b0);
        }
      });
      n -= run;
      at += run;
      if (at == row_bytes) {
        at = 0;
        ++y;
      }
    }
  }

  const Layout& layout_;
  const StripRows& rows_;
  const ColumnAreas& columns_;
  uint32_t adler_ = 1;
};

}  // namespace

PieceSums FramePiece(const Layout& layout, const StripRows& rows, uint64_t raw_begin, uint64_t raw_end,
                     FramedPiece& out, const ColumnAreas& columns, SharedCrcs* shared) {
  std::vector<FileRange> holes;
  columns.SpansIn(layout, raw_begin, raw_end, holes);
  out.Clear(layout.FileCut(raw_begin), std::move(holes));
  PieceSums sums;
  RawStream raw(layout, rows, columns);
  FrameStream(layout, layout.StreamCut(raw_begin), layout.StreamCut(raw_end), raw, out, sums, shared);
  sums.raw_bytes = raw_end - raw_begin;
  sums.adler = raw.adler();
  return sums;
}

void FrameColumnRow(const Layout& layout, const ColumnArea& area, int64_t y, const uint8_t* pixels,
                    FramedPiece& out, ColumnRow& row) {
  const uint64_t first = layout.RawOfPixel(y, area.x);
  const uint64_t end = first + 4 * static_cast<uint64_t>(area.width);
  const uint64_t s0 = layout.StreamOfRaw(first), s1 = layout.StreamOfRaw(end - 1) + 1;
  constexpr uint64_t kChunk = Layout::kChunkBytes;
  out.Clear(layout.FileOffsetOfStream(s0));
  row.parts.clear();
  row.slots.clear();
  // A part for each chunk the span crosses, a slot at each edge between
  // them: their memory taken once.
  const uint64_t chunks = (s1 - 1) / kChunk - s0 / kChunk + 1;
  row.parts.reserve(chunks);
  row.slots.reserve(chunks - 1);
  row.adler = {};
  for (uint64_t s = s0; s < s1;) {
    const uint64_t c = s / kChunk;
    const uint64_t chunk_end = std::min((c + 1) * kChunk, layout.stream_bytes());
    const uint64_t e = std::min(s1, chunk_end);
    // The pixels' register over this chunk's part of the span; block
    // headers among them count as zeros, being the bands' part.
    uint32_t reg = 0;
    StreamBytes(
        layout, s, e,
        [&](const uint8_t* p, uint64_t n) {
          reg = CrcShift(reg, n);
          out.Put(p, n);
        },
        [&](uint64_t raw, uint64_t n) {
          const uint8_t* p = pixels + (raw - first);
          reg = CrcOfBytes(reg, p, n);
          row.adler.Add(AdlerPart::Of(p, n, layout.raw_bytes() - raw - n));
          out.PutHeld(p, n);
        });
    row.parts.push_back({c, CrcShift(reg, chunk_end - e)});
    if (e == chunk_end && e < s1) {
      static constexpr uint8_t kUnknown[4] = {0, 0, 0, 0};
      row.slots.push_back({c, out.Put(kUnknown, 4)});
      uint8_t header[8];
      ChunkHeader(layout, c + 1, header);
      out.Put(header, 8);
    }
    s = e;
  }
}

}  // namespace strip_png
