#pragma once

// The strip's PNG file, laid out whole from its width and height before its
// first row is made, so that any thread can make any part of it, checksums
// included, and put it at its place in the file.
//
// Where it is made: framing.h frames a piece of the bands, or a row of a
// column picture, into a FramedPiece (framed_piece.h); checksum_chain.h
// makes the head and the tail and completes the checksums that cross
// pieces, column_chunks.h those that column pictures share; the writer
// (strip_png_writer.h) puts it all in the file.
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
#include <cstdint>
#include <vector>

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
