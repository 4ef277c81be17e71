#include "imaging/writer/strip_png_layout.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace strip_png {

namespace {

constexpr uint64_t kChunk = Layout::kChunkBytes;
constexpr uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
// Deflate, 32 KiB window, no dictionary, the "fastest" level; a multiple of 31.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};

// libdeflate's (carry-less multiplication, AVX2 where the processor has
// them): over a 1.9 GB strip a fifth of zlib 1.2.13's time for the CRC and
// a fifteenth for the Adler-32. zlib still combines the checksums of pieces.
uint32_t Crc32(uint32_t crc, const uint8_t* data, uint64_t size) {
  return libdeflate_crc32(crc, data, static_cast<size_t>(size));
}

uint32_t Adler32(uint32_t adler, const uint8_t* data, uint64_t size) {
  return libdeflate_adler32(adler, data, static_cast<size_t>(size));
}

void PutBigEndian32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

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
  uint8_t* end() const { return out_; }

 private:
  uint8_t* out_;
};

// Puts stream bytes [s0, s1) with the chunk headers that begin and the CRCs
// that end among them; `fill(s, e, emit)` makes stream bytes [s, e), never
// across a chunk edge, handing each stretch to emit(p, n, held).
template <typename Out, typename Fill>
void FrameStream(const Layout& layout, uint64_t s0, uint64_t s1, Fill&& fill, Out& out, PieceSums& sums) {
  const uint64_t stream_bytes = layout.stream_bytes();
  for (uint64_t s = s0; s < s1;) {
    const uint64_t chunk_start = s / kChunk * kChunk;
    const uint64_t chunk_end = std::min(chunk_start + kChunk, stream_bytes);
    const bool begins = s == chunk_start;
    uint32_t crc = 0;
    if (begins) {
      uint8_t header[8];
      PutBigEndian32(header, static_cast<uint32_t>(chunk_end - chunk_start));
      std::memcpy(header + 4, kIdat, 4);
      out.Put(header, 8);
      crc = Crc32(0, kIdat, 4);
    }
    const uint64_t e = std::min(s1, chunk_end);
    fill(s, e, [&](const uint8_t* p, uint64_t n, bool held) {
      crc = Crc32(crc, p, n);
      if (held) {
        out.PutHeld(p, n);
      } else {
        out.Put(p, n);
      }
    });
    if (!begins) {
      sums.continues_chunk = true;
      sums.continued_crc = crc;
      sums.continued_bytes = e - s;
    }
    if (e == chunk_end) {
      uint8_t ending[4];
      if (begins) {
        PutBigEndian32(ending, crc);
      } else {
        sums.closes_chunk = true;
        sums.crc_offset = layout.FileOffsetOfStream(e - 1) + 1;
        PutBigEndian32(ending, 0);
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
// the stored blocks, and each row's filter byte and RGBA.
class RawStream {
 public:
  RawStream(const Layout& layout, const StripRows& rows) : layout_(layout), rows_(rows) {}

  template <typename Emit>
  void operator()(uint64_t s, uint64_t e, Emit&& emit) {
    const uint64_t block = layout_.block_bytes();
    const uint64_t period = block + 5;
    while (s < e) {
      const uint64_t j = (s - 2) / period;
      const uint64_t at = (s - 2) % period;
      uint64_t n;
      if (at < 5) {
        uint8_t header[5];
        BlockHeader(j, header);
        n = std::min<uint64_t>(5 - at, e - s);
        emit(header + at, n, false);
      } else {
        const uint64_t raw = j * block + (at - 5);
        n = std::min(std::min((j + 1) * block, layout_.raw_bytes()) - raw, e - s);
        EmitRaw(raw, n, emit);
      }
      s += n;
    }
  }

  uint32_t adler() const { return adler_; }

 private:
  void BlockHeader(uint64_t j, uint8_t* header) const {
    const bool last = j + 1 == layout_.block_count();
    const uint64_t length = last ? layout_.raw_bytes() - j * layout_.block_bytes() : layout_.block_bytes();
    header[0] = last ? 1 : 0;  // BFINAL, BTYPE 00: stored
    header[1] = static_cast<uint8_t>(length);
    header[2] = static_cast<uint8_t>(length >> 8);
    header[3] = static_cast<uint8_t>(~length);
    header[4] = static_cast<uint8_t>(~length >> 8);
  }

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
      emit(row + at - 1, run, true);
      adler_ = Adler32(adler_, row + at - 1, run);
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
  uint32_t adler_ = 1;
};

// Adler-32 of A then B from those of A and B. zlib uses B's length only
// modulo 65521, so any 64-bit length is exact.
uint32_t AdlerCombine(uint32_t a, uint32_t b, uint64_t b_bytes) {
  return static_cast<uint32_t>(adler32_combine(a, b, static_cast<z_off_t>(b_bytes % 65521)));
}

}  // namespace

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

void FramedPiece::Clear() {
  made_.clear();
  runs_.clear();
}

void FramedPiece::Put(const uint8_t* p, uint64_t n) {
  if (!runs_.empty() && runs_.back().held == nullptr) {
    runs_.back().size += n;
  } else {
    runs_.push_back({nullptr, made_.size(), n});
  }
  made_.insert(made_.end(), p, p + n);
}

void FramedPiece::PutHeld(const uint8_t* p, uint64_t n) {
  if (n < kHeldAtLeast) return Put(p, n);
  runs_.push_back({p, 0, n});
}

std::vector<ByteRun> FramedPiece::Runs() const {
  std::vector<ByteRun> runs;
  runs.reserve(runs_.size());
  for (const Run& run : runs_) runs.push_back({run.held ? run.held : made_.data() + run.made_at, run.size});
  return runs;
}

uint64_t FramedPiece::size() const {
  uint64_t bytes = 0;
  for (const Run& run : runs_) bytes += run.size;
  return bytes;
}

PieceSums FramePiece(const Layout& layout, const StripRows& rows, uint64_t raw_begin, uint64_t raw_end,
                     FramedPiece& out) {
  out.Clear();
  PieceSums sums;
  RawStream raw(layout, rows);
  FrameStream(layout, layout.StreamCut(raw_begin), layout.StreamCut(raw_end), raw, out, sums);
  sums.raw_bytes = raw_end - raw_begin;
  sums.adler = raw.adler();
  return sums;
}

ChecksumChain::ChecksumChain(const Layout& layout) : layout_(layout) {}

void ChecksumChain::Combine(const PieceSums& piece, std::vector<CrcPatch>& patches) {
  if (piece.continues_chunk) {
    assert(open_);
    // The continued part is within one chunk: its length fits any z_off_t.
    open_crc_ = static_cast<uint32_t>(
        crc32_combine(open_crc_, piece.continued_crc, static_cast<z_off_t>(piece.continued_bytes)));
    if (piece.closes_chunk) {
      CrcPatch patch{piece.crc_offset, {}};
      PutBigEndian32(patch.bytes, open_crc_);
      patches.push_back(patch);
      open_ = false;
    }
  }
  if (piece.opens_chunk) {
    open_ = true;
    open_crc_ = piece.open_crc;
  }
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
  PutBigEndian32(ihdr + 21, Crc32(0, ihdr + 4, 17));
  PieceSums sums;
  const auto fill = [](uint64_t s, uint64_t e, auto&& emit) { emit(kZlibHeader + s, e - s, false); };
  CopyOut stream(out + 33);
  FrameStream(layout_, 0, 2, fill, stream, sums);
  assert(stream.end() == head.data() + head.size());
  std::vector<CrcPatch> none;
  Combine(sums, none);
  return head;
}

void ChecksumChain::Add(const PieceSums& piece, std::vector<CrcPatch>& patches) { Combine(piece, patches); }

std::vector<uint8_t> ChecksumChain::Tail() {
  const uint64_t start = layout_.FileCut(layout_.raw_bytes());
  std::vector<uint8_t> tail(layout_.file_bytes() - start);
  const uint64_t s0 = layout_.stream_bytes() - 4;
  uint8_t adler[4];
  PutBigEndian32(adler, adler_);
  const auto fill = [&](uint64_t s, uint64_t e, auto&& emit) { emit(adler + (s - s0), e - s, false); };
  PieceSums sums;
  CopyOut stream(tail.data());
  FrameStream(layout_, s0, layout_.stream_bytes(), fill, stream, sums);
  uint8_t* end = stream.end();
  std::memcpy(end, kIend, sizeof kIend);
  assert(end + sizeof kIend == tail.data() + tail.size());
  // The chunks the tail ends are all within it.
  std::vector<CrcPatch> patches;
  Combine(sums, patches);
  for (const CrcPatch& patch : patches) std::memcpy(tail.data() + (patch.offset - start), patch.bytes, 4);
  return tail;
}

}  // namespace strip_png
