/*
 * Keeps the checksums that run across pieces: the CRC of the chunk one piece leaves open for the
 * next, and the Adler-32 of the stream so far. Head comes first, since framing the zlib header
 * opens the first chunk; each Add folds in the next piece in file order; Tail, last, ends the
 * stream with the Adler-32 and IEND and completes the CRCs of the chunks it closes.
 */
#include "imaging/writer/checksum_chain.h"

#include <cassert>
#include <cstring>

#include "imaging/writer/big_endian.h"
#include "imaging/writer/stream_framing.h"

namespace strip_png {

namespace {

constexpr uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
// Deflate, 32 KiB window, no dictionary, the "fastest" level; a multiple of 31.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};

// The head's and the tail's framing, copied straight into their bytes.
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

}  // namespace

ChecksumChain::ChecksumChain(const Layout& layout, SharedCrcs* shared) : layout_(layout), shared_(shared) {}

void ChecksumChain::Combine(const PieceSums& piece, std::vector<CrcPatch>& patches, bool last) {
  // A piece closes the chunk the one before left open before it opens its own, so closing is
  // handled first.
  if (piece.continues_chunk) {
    assert(open_);
    open_crc_ = CrcCombine(open_crc_, piece.continued_crc, piece.continued_bytes);
    if (piece.closes_chunk) {
      open_ = false;
      CrcPatch patch{piece.crc_offset, {}};
      // A chunk that column pictures also write into gets only the bands' part here; the tail,
      // made after every column row, can complete it itself.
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
  if (piece.opens_chunk) {
    open_ = true;
    open_crc_ = piece.open_crc;
  }
  // The Adler-32 grows by the piece's raw bytes only, not by its framing.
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
  // The CRC covers IHDR's type and 13 data bytes, 17 in all; the stream then starts at 33, after
  // the 8-byte signature and IHDR's 25 bytes.
  PutBigEndian32(ihdr + 21, Crc32(0, ihdr + 4, 17));
  PieceSums sums;
  const auto fill = [](uint64_t s, uint64_t e, auto&& emit) { emit(kZlibHeader + s, e - s, false); };
  CopyOut stream(out + 33);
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
  // The stream's last 4 bytes are the Adler-32, so s0 is where they start, and fill hands out the
  // slice that each framed range asks for.
  const uint64_t s0 = layout_.stream_bytes() - 4;
  uint8_t adler[4];
  PutBigEndian32(adler, columns.AddTo(adler_));
  const auto fill = [&](uint64_t s, uint64_t e, auto&& emit) { emit(adler + (s - s0), e - s, false); };
  PieceSums sums;
  CopyOut stream(tail.data());
  FrameStream(layout_, s0, layout_.stream_bytes(), fill, stream, sums, shared_, true);
  uint8_t* end = stream.end();
  std::memcpy(end, kIend, sizeof kIend);
  assert(end + sizeof kIend == tail.data() + tail.size());
  // The chunks the tail ends are all within it.
  std::vector<CrcPatch> patches;
  Combine(sums, patches, true);
  // Patch offsets are file offsets; the tail's bytes begin at `start`.
  for (const CrcPatch& patch : patches) std::memcpy(tail.data() + (patch.offset - start), patch.bytes, 4);
  return tail;
}

}  // namespace strip_png
