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

#include <cstddef>
#include <cstdint>
#include <vector>

namespace strip_png {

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
class FramedPiece {
 public:
  // Shorter stretches of pixels are copied: a narrow strip would otherwise
  // give a run every few bytes.
  static constexpr uint64_t kHeldAtLeast = 512;

  void Clear();
  void Put(const uint8_t* p, uint64_t n);
  void PutHeld(const uint8_t* p, uint64_t n);
  // The runs in file order, valid while this piece and the rows it was
  // framed from stay as they are.
  std::vector<ByteRun> Runs() const;
  uint64_t size() const;

 private:
  struct Run {
    const uint8_t* held;  // null: made_[made_at, made_at + size)
    uint64_t made_at;
    uint64_t size;
  };
  std::vector<uint8_t> made_;
  std::vector<Run> runs_;
};

// The file bytes of the piece of raw bytes [raw_begin, raw_end) into `out`:
// FileCut(raw_end) - FileCut(raw_begin) bytes, for file offset
// FileCut(raw_begin). The rows those raw bytes come from must be in `rows`.
// A CRC that needs bytes of other pieces is left 0, for ChecksumChain to
// complete.
PieceSums FramePiece(const Layout& layout, const StripRows& rows, uint64_t raw_begin, uint64_t raw_end,
                     FramedPiece& out);

// A CRC known only once the pieces before it are: 4 bytes for a file offset.
struct CrcPatch {
  uint64_t offset;
  uint8_t bytes[4];
};

// Combines the pieces' checksums in the order of the file.
class ChecksumChain {
 public:
  explicit ChecksumChain(const Layout& layout);

  // The head's bytes, for file offset 0. Call it first.
  std::vector<uint8_t> Head();
  // The next piece's sums, in file order. A CRC the piece completes is
  // appended to `patches`.
  void Add(const PieceSums& piece, std::vector<CrcPatch>& patches);
  // The tail's bytes, for file offset FileCut(raw_bytes()), once every
  // piece is added: the CRCs they complete are all within them.
  std::vector<uint8_t> Tail();

 private:
  void Combine(const PieceSums& piece, std::vector<CrcPatch>& patches);

  const Layout& layout_;
  bool open_ = false;
  uint32_t open_crc_ = 0;
  uint32_t adler_ = 1;
};

}  // namespace strip_png
