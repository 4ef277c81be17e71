#pragma once

// The strip's PNG file, laid out whole from its width and height before its
// first row is made, so that any thread can make any part of it, checksums
// included, and put it at its place in the file.
//
// The file, in order:
//   signature (8 bytes), IHDR (25: RGBA, 8 bits, no interlace);
//   IDAT chunks holding kChunkBytes bytes of zlib stream each, the last
//   one 1 to kChunkBytes, each chunk 12 bytes longer than its data;
//   IEND (12).
// Its size is therefore 45 + L + 12 n for a zlib stream of L bytes in n
// chunks. The zlib stream is the header 78 01, stored blocks, and the
// Adler-32 of the raw bytes; the raw bytes are, row after row, the filter
// byte 0 (None) and the row's RGBA.
//
// Stored blocks: every block holds exactly block_bytes raw bytes (65535 in
// the file, the most a block can hold, so the fewest 5-byte headers cut into
// the rows), the last block the rest (1 to block_bytes) with BFINAL set.
// Blocks are cut without regard to rows or chunks: a block header may be
// split by one chunk's CRC and the next chunk's header.
//
// The file is cut into pieces at raw byte offsets: the piece of raw bytes
// [a, b) owns file bytes [FileCut(a), FileCut(b)), which hold those raw
// bytes, the headers of the blocks they begin, the headers of the chunks
// that begin in them and the CRCs of the chunks that end in them. What
// comes before FileCut(0) (signature, IHDR, the first chunk's header, the
// zlib header) is the head, what comes after FileCut(raw_bytes()) (the
// Adler-32, the last CRC, IEND) the tail.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/writer/checksums.h"

namespace strip_png {

// A stretch of the file, [begin, end).
struct FileRange {
  uint64_t begin;
  uint64_t end;
};

class Layout {
 public:
  static constexpr uint64_t kChunkBytes = 8192;
  static constexpr uint32_t kBlockBytes = 65535;
  // Bytes before the first chunk's data: signature, IHDR and the IDAT's
  // length and type.
  static constexpr uint64_t kBeforeStream = 8 + 25 + 8;

  // width and height from 1 to 1,000,000 (CheckPngSize). Another
  // block_bytes than kBlockBytes only lets tests reach every crossing of
  // blocks and chunks on small strips.
  Layout(int64_t width, int64_t height, uint32_t block_bytes = kBlockBytes);

  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  uint32_t block_bytes() const { return block_bytes_; }
  uint64_t row_bytes() const { return row_bytes_; }  // filter byte and RGBA
  uint64_t raw_bytes() const { return raw_bytes_; }
  uint64_t block_count() const { return block_count_; }
  uint64_t stream_bytes() const { return stream_bytes_; }  // L
  uint64_t chunk_count() const { return chunk_count_; }    // n
  uint64_t file_bytes() const { return 45 + stream_bytes_ + 12 * chunk_count_; }

  // Where the piece that starts at raw byte `raw` starts in the stream and
  // in the file (raw_bytes() gives the start of the tail).
  uint64_t StreamCut(uint64_t raw) const;
  uint64_t FileCut(uint64_t raw) const;
  // The file offset of stream byte `s`.
  uint64_t FileOffsetOfStream(uint64_t s) const { return kBeforeStream + s + 12 * (s / kChunkBytes); }
  // Where raw byte `raw` itself lies in the stream and in the file.
  uint64_t StreamOfRaw(uint64_t raw) const {
    return 2 + raw / block_bytes_ * (uint64_t{block_bytes_} + 5) + 5 + raw % block_bytes_;
  }
  uint64_t FileOfRaw(uint64_t raw) const { return FileOffsetOfStream(StreamOfRaw(raw)); }
  // Where the CRC of chunk `c` lies in the file.
  uint64_t CrcOffset(uint64_t c) const {
    const uint64_t end = c + 1 == chunk_count_ ? stream_bytes_ : (c + 1) * kChunkBytes;
    return FileOffsetOfStream(end - 1) + 1;
  }
  // The raw bytes of the pixels [x, x + width) of row y.
  uint64_t RawOfPixel(int64_t y, int64_t x) const {
    return static_cast<uint64_t>(y) * row_bytes_ + 1 + 4 * static_cast<uint64_t>(x);
  }

 private:
  int64_t width_, height_;
  uint32_t block_bytes_;
  uint64_t row_bytes_, raw_bytes_, block_count_, stream_bytes_, chunk_count_;
};

// Rows of the strip held in memory: row `first_row + i` is the 4 * width
// bytes of RGBA at pixels + i * stride.
struct StripRows {
  const uint8_t* pixels;
  uint64_t stride;
  int64_t first_row;
};

// A picture written straight into its columns instead of band by band (one
// whose rows cannot be had in order, decoded whole when its turn comes): it
// covers the pixels [x, x + width) of rows 0 to height - 1. Each of its rows
// has a span, the file bytes from that row's first pixel of it to its last,
// framing among them (block headers, a chunk's CRC and the next one's
// header). The spans are the picture's to write and the rest of the file
// the bands'; in the bands' checksums its pixels count as zeros, and it
// adds what they contribute (checksums.h).
struct ColumnArea {
  int64_t x;
  int64_t width;
  int64_t height;
};

class ColumnAreas {
 public:
  ColumnAreas() = default;
  // Areas in order of x, none overlapping and none empty.
  explicit ColumnAreas(std::vector<ColumnArea> areas);

  bool empty() const { return areas_.empty(); }
  const std::vector<ColumnArea>& areas() const { return areas_; }

  // The span of row y of `area`.
  static FileRange Span(const Layout& layout, const ColumnArea& area, int64_t y);
  // The spans of the rows that raw bytes [raw_begin, raw_end) cross, clipped
  // to the file bytes those raw bytes own (FileCut), in file order.
  void SpansIn(const Layout& layout, uint64_t raw_begin, uint64_t raw_end, std::vector<FileRange>& out) const;

  // Cuts the RGBA bytes [b0, b1) of row y where areas begin and end:
  // part(from, to, in_area) for each stretch, in order.
  template <typename Part>
  void Split(int64_t y, uint64_t b0, uint64_t b1, Part&& part) const;

 private:
  std::vector<ColumnArea> areas_;
};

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

// A stretch of a piece's file bytes in memory.
struct ByteRun {
  const uint8_t* data;
  uint64_t size;
};

// A piece's file bytes, in order, as runs: stretches of pixels read where
// the rows hold them, so that they are not copied before they are written,
// and the bytes made around them (chunk and block headers, filter bytes,
// CRCs, and pixel stretches too short to be worth a run of their own).
// Bytes that fall in the piece's holes (the spans of column pictures) are
// left out: the piece is then written as several stretches.
class FramedPiece {
 public:
  // Shorter stretches of pixels are copied: a narrow strip would otherwise
  // give a run every few bytes.
  static constexpr uint64_t kHeldAtLeast = 512;

  // Starts anew at file offset `offset`, leaving out `holes` (in file
  // order, within the piece).
  void Clear(uint64_t offset = 0, std::vector<FileRange> holes = {});
  // Each returns where in the made bytes its first byte went (Made), for
  // bytes that are not in a hole.
  size_t Put(const uint8_t* p, uint64_t n);
  void PutHeld(const uint8_t* p, uint64_t n);
  // Bytes others write: they must fall in a hole.
  void PutAbsent(uint64_t n);
  // The made bytes from `at` on, for a value known only once they are put.
  uint8_t* Made(size_t at) { return made_.data() + at; }

  struct Stretch {
    uint64_t offset;
    std::vector<ByteRun> runs;
  };
  // The bytes to write, valid while this piece and the rows it was framed
  // from stay as they are: stretches in file order, each its runs in order.
  std::vector<Stretch> Stretches() const;
  // The runs of a piece without holes.
  std::vector<ByteRun> Runs() const;
  // The file bytes the piece spans, holes included.
  uint64_t size() const { return at_ - offset_; }

 private:
  struct Run {
    const uint8_t* held;  // null: made_[made_at, made_at + size)
    uint64_t made_at;
    uint64_t size;
    uint64_t offset;  // in the file
  };
  void Append(const uint8_t* p, uint64_t n, bool held);

  uint64_t offset_ = 0;
  uint64_t at_ = 0;
  std::vector<FileRange> holes_;
  size_t hole_ = 0;  // the first hole not yet passed
  std::vector<uint8_t> made_;
  std::vector<Run> runs_;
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

template <typename Part>
void ColumnAreas::Split(int64_t y, uint64_t b0, uint64_t b1, Part&& part) const {
  const auto right = [](const ColumnArea& area) { return 4 * static_cast<uint64_t>(area.x + area.width); };
  // The first area that ends after b0.
  auto area = std::upper_bound(areas_.begin(), areas_.end(), b0,
                               [&](uint64_t b, const ColumnArea& a) { return b < right(a); });
  uint64_t at = b0;
  for (; area != areas_.end() && 4 * static_cast<uint64_t>(area->x) < b1; ++area) {
    if (y >= area->height) continue;
    const uint64_t from = std::max(at, 4 * static_cast<uint64_t>(area->x));
    const uint64_t to = std::min(b1, right(*area));
    if (from > at) part(at, from, false);
    part(from, to, true);
    at = to;
  }
  if (at < b1) part(at, b1, false);
}

}  // namespace strip_png
