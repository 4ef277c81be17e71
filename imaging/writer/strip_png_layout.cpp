/*
 * Frames a strip PNG's zlib stream into IDAT chunks so that any piece of raw bytes can be turned
 * into its exact file bytes on its own, in any order. StreamBytes maps stream offsets to
 * stored-block headers and raw bytes. FrameStream wraps those bytes with chunk headers and CRCs,
 * and records in PieceSums the partial CRCs of chunks that cross the piece's edges. RawStream
 * supplies the raw bytes from rows held in memory and counts the pixels of column pictures as
 * zeros. Pieces may be framed in any order, but ChecksumChain must get Head, then each piece's
 * sums in file order, then Tail, because it carries one open chunk CRC and a running Adler-32 from
 * piece to piece.
 */
#include "imaging/writer/strip_png_layout.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "imaging/writer/big_endian.h"

namespace strip_png {

namespace {

constexpr uint64_t kChunk = Layout::kChunkBytes;
constexpr uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
// Deflate, 32 KiB window, no dictionary, the "fastest" level; a multiple of 31.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};

// Where framed bytes go: Put copies bytes made on the way (headers, CRCs,
// filter bytes), PutHeld takes pixels that stay where they are until the
// piece is written.
class CopyOut {
 public:
  explicit CopyOut(uint8_t* out) : out_(out) {}
  void Put(const uint8_t* p, uint64_t n) {
    std::memcpy(out_, p, n);
    out_ += n;
  }
  void PutHeld(const uint8_t* p, uint64_t n) { Put(p, n); }
  // The head and tail hold no pixels of column pictures.
  void PutAbsent(uint64_t) { assert(false); }
  uint8_t* end() const { return out_; }

 private:
  uint8_t* out_;
};

// The header of chunk `c`: its data length and type.
void ChunkHeader(const Layout& layout, uint64_t c, uint8_t* header) {
  // The data length is the chunk's share of the stream, so only the last chunk is short. For
  // example, with a 20000-byte stream, chunk 2 starts at 16384 and holds 3616 bytes.
  const uint64_t start = c * kChunk;
  PutBigEndian32(header, static_cast<uint32_t>(std::min(start + kChunk, layout.stream_bytes()) - start));
  std::memcpy(header + 4, kIdat, 4);
}

// The header of stored block j.
void BlockHeader(const Layout& layout, uint64_t j, uint8_t* header) {
  // The stored-block header holds LEN little-endian and then its ones' complement. For example,
  // with 100 raw bytes and block_bytes 40 there are 3 blocks, and the last (j = 2) holds 20: the
  // header is 01 14 00 EB FF.
  const bool last = j + 1 == layout.block_count();
  const uint64_t length = last ? layout.raw_bytes() - j * layout.block_bytes() : layout.block_bytes();
  header[0] = last ? 1 : 0;  // BFINAL, BTYPE 00: stored
  header[1] = static_cast<uint8_t>(length);
  header[2] = static_cast<uint8_t>(length >> 8);
  header[3] = static_cast<uint8_t>(~length);
  header[4] = static_cast<uint8_t>(~length >> 8);
}

// Stream bytes [s, e): block headers, handed to made(p, n), and raw bytes,
// handed to raw(raw_offset, n) a block's worth at most.
template <typename Made, typename Raw>
void StreamBytes(const Layout& layout, uint64_t s, uint64_t e, Made&& made, Raw&& raw) {
  const uint64_t block = layout.block_bytes();
  const uint64_t period = block + 5;
  while (s < e) {
    // The stream is the 2-byte zlib header followed by blocks of period bytes each, a 5-byte
    // header and then raw bytes. With block_bytes 40 (period 45), s = 49 gives j = 1, at = 2, so 3
    // header bytes are left; s = 52 gives raw byte 40. Callers stay within [2, stream_bytes() -
    // 4), because the Adler-32 is not covered here.
    const uint64_t j = (s - 2) / period;
    const uint64_t at = (s - 2) % period;
    uint64_t n;
    if (at < 5) {
      uint8_t header[5];
      BlockHeader(layout, j, header);
      n = std::min<uint64_t>(5 - at, e - s);
      made(header + at, n);
    } else {
      const uint64_t r = j * block + (at - 5);
      // The run stops at the end of block j, or at raw_bytes for the shorter last block, so raw()
      // never crosses a block header.
      n = std::min(std::min((j + 1) * block, layout.raw_bytes()) - r, e - s);
      raw(r, n);
    }
    s += n;
  }
}

// Puts stream bytes [s0, s1) with the chunk headers that begin and the CRCs
// that end among them; `fill(s, e, emit)` makes stream bytes [s, e), never
// across a chunk edge, handing each stretch to emit(p, n, held), p null for
// zeros that others write. A shared chunk's CRC is handed to `shared` and
// written as 0, or, in the tail (`last`), completed.
template <typename Out, typename Fill>
void FrameStream(const Layout& layout, uint64_t s0, uint64_t s1, Fill&& fill, Out& out, PieceSums& sums,
                 SharedCrcs* shared, bool last = false) {
  const uint64_t stream_bytes = layout.stream_bytes();
  for (uint64_t s = s0; s < s1;) {
    // Each pass covers the part of [s0, s1) inside one chunk. After the first pass s sits on a
    // chunk start, so only the first pass can continue a chunk, and only the last can leave one
    // open.
    const uint64_t chunk_start = s / kChunk * kChunk;
    const uint64_t chunk_end = std::min(chunk_start + kChunk, stream_bytes);
    const bool begins = s == chunk_start;
    // A piece that does not begin the chunk sums its part from 0, for ChecksumChain to join with
    // CrcCombine. A piece that does begin it includes the type, because a chunk CRC covers the
    // type and data but not the length.
    uint32_t crc = 0;
    if (begins) {
      uint8_t header[8];
      ChunkHeader(layout, chunk_start / kChunk, header);
      out.Put(header, 8);
      crc = Crc32(0, kIdat, 4);
    }
    const uint64_t e = std::min(s1, chunk_end);
    fill(s, e, [&](const uint8_t* p, uint64_t n, bool held) {
      // Absent bytes (column pixels) still advance the CRC as zeros, so the band's part lines up
      // with the bytes the column picture adds.
      if (p == nullptr) {
        crc = Crc32Zeros(crc, n);
        out.PutAbsent(n);
        return;
      }
      crc = Crc32(crc, p, n);
      if (held) {
        out.PutHeld(p, n);
      } else {
        out.Put(p, n);
      }
    });
    // This can only be the first pass; the partial CRC and its length go to ChecksumChain.
    if (!begins) {
      sums.continues_chunk = true;
      sums.continued_crc = crc;
      sums.continued_bytes = e - s;
    }
    // The CRC is complete here only when the chunk both begins and ends in this range and is not
    // shared. Otherwise 0 is written, and the offset or band part is handed on; in the tail
    // (last), the shared value is completed.
    if (e == chunk_end) {
      uint8_t ending[4] = {0, 0, 0, 0};
      const uint64_t c = chunk_start / kChunk;
      if (!begins) {
        sums.closes_chunk = true;
        sums.closed_chunk = c;
        sums.crc_offset = layout.CrcOffset(c);
      } else if (shared && shared->Shared(c)) {
        if (last) {
          PutBigEndian32(ending, shared->Completed(c, crc));
        } else {
          shared->AddBandPart(c, crc);
        }
      } else {
        PutBigEndian32(ending, crc);
      }
      out.Put(ending, 4);
    } else if (begins) {
      sums.opens_chunk = true;
      sums.open_crc = crc;
    }
    s = e;
  }
}

// Stream bytes from the raw bytes of rows held in memory: the headers of
// the stored blocks, and each row's filter byte and RGBA; the pixels of
// column pictures count as zeros and are left to them.
class RawStream {
 public:
  // Holds references only, so layout, rows and columns must outlive it. adler_ accumulates across
  // calls in stream order.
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
    // Splits a raw offset into row and position, where position 0 is the filter byte. For example,
    // with width 2 (row_bytes 9), raw 20 gives y = 2, at = 2, which is RGBA byte 1 of row 2.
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
      // Row y must be held in rows; its pixels are read at stride steps from first_row.
      const uint8_t* row = rows_.pixels + (y - static_cast<uint64_t>(rows_.first_row)) * rows_.stride;
      // Split takes RGBA offsets, hence at - 1. Column stretches are emitted as null, so they
      // count as zeros in both the chunk CRC and the Adler-32.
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
  // 1 is the Adler-32 starting value.
  uint32_t adler_ = 1;
};

}  // namespace

// For example, width 2 and height 3 give row_bytes 9, raw_bytes 27, one block, stream_bytes 2 + 27
// + 5 + 4 = 38, one chunk, and file_bytes 95.
Layout::Layout(int64_t width, int64_t height, uint32_t block_bytes)
    : width_(width), height_(height), block_bytes_(block_bytes) {
  assert(width >= 1 && height >= 1 && block_bytes >= 1 && block_bytes <= kBlockBytes);
  row_bytes_ = 1 + 4 * static_cast<uint64_t>(width);
  raw_bytes_ = row_bytes_ * static_cast<uint64_t>(height);
  block_count_ = (raw_bytes_ + block_bytes - 1) / block_bytes;
  stream_bytes_ = 2 + raw_bytes_ + 5 * block_count_ + 4;
  chunk_count_ = (stream_bytes_ + kChunk - 1) / kChunk;
}

uint64_t Layout::StreamCut(uint64_t raw) const {
  // At or past the end of the raw bytes, the cut is the start of the Adler-32, which begins the
  // tail.
  if (raw >= raw_bytes_) return stream_bytes_ - 4;
  const uint64_t j = raw / block_bytes_;
  const uint64_t at = raw % block_bytes_;
  // A piece that begins a block begins with its header.
  return 2 + j * (uint64_t{block_bytes_} + 5) + (at == 0 ? 0 : 5 + at);
}

uint64_t Layout::FileCut(uint64_t raw) const {
  const uint64_t s = StreamCut(raw);
  // A piece that begins a chunk begins with its header.
  return FileOffsetOfStream(s) - (s % kChunk == 0 ? 8 : 0);
}

// Split's binary search and the file order of SpansIn both rely on areas sorted by x with no
// overlap.
ColumnAreas::ColumnAreas(std::vector<ColumnArea> areas) : areas_(std::move(areas)) {
  for (size_t k = 0; k < areas_.size(); ++k) {
    assert(areas_[k].width > 0 && areas_[k].height > 0);
    assert(k == 0 || areas_[k - 1].x + areas_[k - 1].width <= areas_[k].x);
  }
}

FileRange ColumnAreas::Span(const Layout& layout, const ColumnArea& area, int64_t y) {
  // The span runs from the area's first RGBA byte to one past its last, so any block headers, CRC
  // and chunk header between them belong to the column picture.
  const uint64_t first = layout.RawOfPixel(y, area.x);
  const uint64_t last = first + 4 * static_cast<uint64_t>(area.width) - 1;
  return {layout.FileOfRaw(first), layout.FileOfRaw(last) + 1};
}

void ColumnAreas::SpansIn(const Layout& layout, uint64_t raw_begin, uint64_t raw_end,
                          std::vector<FileRange>& out) const {
  out.clear();
  if (areas_.empty() || raw_begin >= raw_end) return;
  const uint64_t file_begin = layout.FileCut(raw_begin), file_end = layout.FileCut(raw_end);
  // last_row comes from raw_end - 1 because raw_end is exclusive. Rows go up and areas are in x
  // order, so the spans come out in file order, as FramedPiece::Append needs.
  const int64_t first_row = static_cast<int64_t>(raw_begin / layout.row_bytes());
  const int64_t last_row = static_cast<int64_t>((raw_end - 1) / layout.row_bytes());
  for (int64_t y = first_row; y <= last_row; ++y) {
    for (const ColumnArea& area : areas_) {
      // An area covers rows 0 to height - 1 only; below that the bands own the bytes.
      if (y >= area.height) continue;
      const FileRange span = Span(layout, area, y);
      const FileRange clipped{std::max(span.begin, file_begin), std::min(span.end, file_end)};
      if (clipped.begin < clipped.end) out.push_back(clipped);
    }
  }
}

void FramedPiece::Clear(uint64_t offset, std::vector<FileRange> holes) {
  offset_ = at_ = offset;
  holes_ = std::move(holes);
  hole_ = 0;
  made_.clear();
  runs_.clear();
}

// Cuts [at_, at_ + n) at hole edges. Bytes in a hole are dropped, but at_ still advances, so run
// offsets stay file offsets.
void FramedPiece::Append(const uint8_t* p, uint64_t n, bool held) {
  while (n > 0) {
    while (hole_ < holes_.size() && holes_[hole_].end <= at_) ++hole_;
    const bool in_hole = hole_ < holes_.size() && holes_[hole_].begin <= at_;
    const uint64_t edge = hole_ < holes_.size() ? (in_hole ? holes_[hole_].end : holes_[hole_].begin) : at_ + n;
    const uint64_t k = std::min(n, edge - at_);
    if (!in_hole) {
      assert(p != nullptr);  // absent bytes belong to a hole
      Run* last = runs_.empty() ? nullptr : &runs_.back();
      // Made bytes merge into the previous run only when that run is made and contiguous in the
      // file; a hole in between breaks contiguity.
      const bool follows = last && last->offset + last->size == at_;
      if (held) {
        runs_.push_back({p, 0, k, at_});
      } else {
        if (follows && last->held == nullptr) {
          last->size += k;
        } else {
          // Runs keep an index into made_, not a pointer, since made_ may reallocate as it grows.
          runs_.push_back({nullptr, made_.size(), k, at_});
        }
        made_.insert(made_.end(), p, p + k);
      }
    }
    at_ += k;
    if (p) p += k;
    n -= k;
  }
}

size_t FramedPiece::Put(const uint8_t* p, uint64_t n) {
  // The index lets FrameColumnRow find a placeholder CRC later through Made.
  const size_t at = made_.size();
  Append(p, n, false);
  return at;
}

void FramedPiece::PutHeld(const uint8_t* p, uint64_t n) {
  // Stretches shorter than kHeldAtLeast are copied into made_.
  if (n < kHeldAtLeast) {
    Put(p, n);
    return;
  }
  Append(p, n, true);
}

void FramedPiece::PutAbsent(uint64_t n) { Append(nullptr, n, false); }

std::vector<FramedPiece::Stretch> FramedPiece::Stretches() const {
  std::vector<Stretch> stretches;
  uint64_t end = 0;
  for (const Run& run : runs_) {
    // A gap in offsets, left by a hole, starts a new stretch. The pointers into made_ are formed
    // only here, once made_ stops growing.
    if (stretches.empty() || run.offset != end) stretches.push_back({run.offset, {}});
    stretches.back().runs.push_back({run.held ? run.held : made_.data() + run.made_at, run.size});
    end = run.offset + run.size;
  }
  return stretches;
}

std::vector<ByteRun> FramedPiece::Runs() const {
  assert(holes_.empty());
  std::vector<ByteRun> runs;
  runs.reserve(runs_.size());
  for (const Run& run : runs_) runs.push_back({run.held ? run.held : made_.data() + run.made_at, run.size});
  return runs;
}

PieceSums FramePiece(const Layout& layout, const StripRows& rows, uint64_t raw_begin, uint64_t raw_end,
                     FramedPiece& out, const ColumnAreas& columns, SharedCrcs* shared) {
  std::vector<FileRange> holes;
  columns.SpansIn(layout, raw_begin, raw_end, holes);
  // The piece's bytes run from FileCut(raw_begin) to FileCut(raw_end), less the column spans.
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
  // s0 and s1 bound the span in the stream: the first RGBA byte of the area to one past its last.
  const uint64_t s0 = layout.StreamOfRaw(first), s1 = layout.StreamOfRaw(end - 1) + 1;
  out.Clear(layout.FileOffsetOfStream(s0));
  row.parts.clear();
  row.slots.clear();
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
          // Block headers in the span are written, but they shift the register as zeros, since the
          // bands' CRC already includes them.
          reg = CrcShift(reg, n);
          out.Put(p, n);
        },
        [&](uint64_t raw, uint64_t n) {
          const uint8_t* p = pixels + (raw - first);
          reg = CrcOfBytes(reg, p, n);
          // The last argument is the count of raw bytes that follow these, so the Adler-32
          // contribution is placed at its position.
          row.adler.Add(AdlerPart::Of(p, n, layout.raw_bytes() - raw - n));
          out.PutHeld(p, n);
        });
    // The register is shifted by the bytes left in the chunk. For example, a span ending 100 bytes
    // before its chunk's end is shifted by 100, so that its part aligns with the chunk's end.
    row.parts.push_back({c, CrcShift(reg, chunk_end - e)});
    // The span crosses the chunk's end only if bytes remain after it. In that case the CRC is
    // written as 0, remembered as a slot, and the next chunk's header follows complete. A span
    // ending exactly at the chunk end stops before the CRC.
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

ChecksumChain::ChecksumChain(const Layout& layout, SharedCrcs* shared) : layout_(layout), shared_(shared) {}

void ChecksumChain::Combine(const PieceSums& piece, std::vector<CrcPatch>& patches, bool last) {
  if (piece.continues_chunk) {
    // Pieces come in file order, so the previous piece or the head left this chunk open.
    assert(open_);
    open_crc_ = CrcCombine(open_crc_, piece.continued_crc, piece.continued_bytes);
    if (piece.closes_chunk) {
      open_ = false;
      CrcPatch patch{piece.crc_offset, {}};
      // A shared chunk's CRC also needs the column parts, so before the tail only the band part is
      // handed over.
      if (shared_ && shared_->Shared(piece.closed_chunk)) {
        if (!last) {
          // The piece wrote 0 there; the column pictures complete it.
          shared_->AddBandPart(piece.closed_chunk, open_crc_);
        } else {
          PutBigEndian32(patch.bytes, shared_->Completed(piece.closed_chunk, open_crc_));
          patches.push_back(patch);
        }
      } else {
        PutBigEndian32(patch.bytes, open_crc_);
        patches.push_back(patch);
      }
    }
  }
  // This is checked after continues_chunk, since a piece may close one chunk and open the next.
  if (piece.opens_chunk) {
    open_ = true;
    open_crc_ = piece.open_crc;
  }
  // Each piece's Adler-32 is joined using its raw length.
  adler_ = AdlerCombine(adler_, piece.adler, piece.raw_bytes);
}

std::vector<uint8_t> ChecksumChain::Head() {
  std::vector<uint8_t> head(layout_.FileCut(0));
  uint8_t* out = head.data();
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::memcpy(out, kSignature, 8);
  uint8_t* ihdr = out + 8;
  PutBigEndian32(ihdr, 13);
  std::memcpy(ihdr + 4, "IHDR", 4);
  PutBigEndian32(ihdr + 8, static_cast<uint32_t>(layout_.width()));
  PutBigEndian32(ihdr + 12, static_cast<uint32_t>(layout_.height()));
  const uint8_t rest[5] = {8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, filter set 0, no interlace
  std::memcpy(ihdr + 16, rest, 5);
  // The IHDR CRC covers the type and 13 data bytes, 17 in all.
  PutBigEndian32(ihdr + 21, Crc32(0, ihdr + 4, 17));
  PieceSums sums;
  const auto fill = [](uint64_t s, uint64_t e, auto&& emit) { emit(kZlibHeader + s, e - s, false); };
  CopyOut stream(out + 33);
  // Stream bytes [0, 2) always open chunk 0, since even a 1×1 strip has a 16-byte stream, so
  // Combine leaves it open for the first piece.
  FrameStream(layout_, 0, 2, fill, stream, sums, shared_);
  assert(stream.end() == head.data() + head.size());
  std::vector<CrcPatch> none;
  Combine(sums, none, false);
  return head;
}

void ChecksumChain::Add(const PieceSums& piece, std::vector<CrcPatch>& patches) { Combine(piece, patches, false); }

std::vector<uint8_t> ChecksumChain::Tail(const AdlerPart& columns) {
  const uint64_t start = layout_.FileCut(layout_.raw_bytes());
  std::vector<uint8_t> tail(layout_.file_bytes() - start);
  const uint64_t s0 = layout_.stream_bytes() - 4;
  uint8_t adler[4];
  // The bands' Adler-32 counted column pixels as zeros; columns adds their part.
  PutBigEndian32(adler, columns.AddTo(adler_));
  const auto fill = [&](uint64_t s, uint64_t e, auto&& emit) { emit(adler + (s - s0), e - s, false); };
  PieceSums sums;
  CopyOut stream(tail.data());
  // The 4 Adler bytes end the last chunk, so the tail writes that chunk's CRC. If the tail only
  // continues the chunk, Combine returns the CRC as a patch inside the tail.
  FrameStream(layout_, s0, layout_.stream_bytes(), fill, stream, sums, shared_, true);
  uint8_t* end = stream.end();
  std::memcpy(end, kIend, sizeof kIend);
  assert(end + sizeof kIend == tail.data() + tail.size());
  // The chunks the tail ends are all within it.
  std::vector<CrcPatch> patches;
  Combine(sums, patches, true);
  // Patch offsets are file offsets, so they are shifted by the tail's start.
  for (const CrcPatch& patch : patches) std::memcpy(tail.data() + (patch.offset - start), patch.bytes, 4);
  return tail;
}

}  // namespace strip_png
