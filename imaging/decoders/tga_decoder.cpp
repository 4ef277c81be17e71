#include "imaging/decoders/tga_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/pixels/convert_pixels.h"
#include "imaging/rules/limits.h"
#include "imaging/decoders/stored_rows.h"

namespace {

constexpr size_t kHeaderBytes = 18;

enum ImgType : uint8_t {
  kColourMapped = 1,
  kTrueColour = 2,
  kGrey = 3,
  kColourMappedRle = 9,
  kTrueColourRle = 10,
  kGreyRle = 11,
};

struct TgaHeader {
  uint8_t idlen;  // bytes of image identification before the pixels
  uint8_t colourmaptype;
  uint8_t imgtype;
  uint16_t width;
  uint16_t height;
  uint8_t psize;  // bits per stored pixel
};

TgaHeader ParseHeader(const uint8_t* b) {
  // Bytes 3-7 describe a colour map and 8-11 the origin; neither is used.
  return {b[0],
          b[1],
          b[2],
          static_cast<uint16_t>(b[12] | b[13] << 8),
          static_cast<uint16_t>(b[14] | b[15] << 8),
          b[16]};
}

// TGA has no signature: a header is taken for one when its map type and
// image type are values the format defines (the first bytes of PNG, JPEG
// and BMP files never are).
Refusal CheckHeader(const TgaHeader& h) {
  const bool known_type = h.imgtype == kColourMapped || h.imgtype == kTrueColour ||
                          h.imgtype == kGrey || h.imgtype == kColourMappedRle ||
                          h.imgtype == kTrueColourRle || h.imgtype == kGreyRle;
  if (h.colourmaptype > 1 || !known_type) return Refusal::kNotThisFormat;
  if (h.width == 0 || h.height == 0) return Refusal::kBadData;
  // A colour map, grey pixels and colour-mapped run-length data are not
  // decoded; colour-mapped raw data gives zero pixels (see tga_decoder.h).
  if (h.colourmaptype != 0 ||
      !(h.imgtype == kColourMapped || h.imgtype == kTrueColour || h.imgtype == kTrueColourRle) ||
      !(h.psize == 15 || h.psize == 16 || h.psize == 24 || h.psize == 32))
    return Refusal::kUnsupported;
  if (h.width > limits::kMaxTgaSide || h.height > limits::kMaxTgaSide) return Refusal::kOverBudget;
  return Refusal::kNone;
}

bool IsAccepted(const TgaHeader& h) { return CheckHeader(h) == Refusal::kNone; }

// The pixel data, taken in large blocks so that a packet of a few bytes
// costs no stream call.
class BlockReader {
 public:
  explicit BlockReader(ByteStream& in) : in_(in), block_(kBlockBytes) {}

  bool TakeByte(uint8_t& value) {
    if (pos_ == end_ && !Refill()) return false;
    value = block_[pos_++];
    return true;
  }

  // Copies n bytes; fewer only when the data ends. Returns how many.
  size_t Take(uint8_t* out, size_t n) {
    if (n <= end_ - pos_) {
      std::memcpy(out, block_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    return TakeAcrossBlocks(out, n);
  }

 private:
  bool Refill() {
    pos_ = 0;
    end_ = in_.Read(block_.data(), block_.size());
    return end_ != 0;
  }

  size_t TakeAcrossBlocks(uint8_t* out, size_t n) {
    size_t done = 0;
    for (;;) {
      const size_t count = std::min(n - done, end_ - pos_);
      std::memcpy(out + done, block_.data() + pos_, count);
      pos_ += count;
      done += count;
      if (done == n || !Refill()) return done;
    }
  }

  static constexpr size_t kBlockBytes = 64 * 1024;
  ByteStream& in_;
  std::vector<uint8_t> block_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// A run-length packet under way. Writers that encode across row ends leave
// one running into the next row.
struct Packet {
  uint32_t left = 0;  // pixels still to come from it
  bool repeat = false;
  uint8_t value[4] = {};
};

// Fills one row of `width` stored pixels of kBytes bytes each. Returns the
// pixels filled: fewer than width only when the data ended.
using ReadRowFn = size_t (*)(BlockReader&, Packet&, uint8_t* row, size_t width);

template <size_t kBytes>
size_t ReadRawRow(BlockReader& src, Packet&, uint8_t* row, size_t width) {
  return src.Take(row, width * kBytes) / kBytes;
}

template <size_t kBytes>
size_t ReadRleRow(BlockReader& src, Packet& packet, uint8_t* row, size_t width) {
  size_t x = 0;
  while (x < width) {
    if (packet.left == 0) {
      uint8_t n;
      if (!src.TakeByte(n)) return x;
      packet.repeat = n >= 0x80;
      packet.left = (n & 0x7Fu) + 1;
      if (packet.repeat && src.Take(packet.value, kBytes) < kBytes) return x;
    }
    const size_t count = std::min<size_t>(packet.left, width - x);
    uint8_t* out = row + x * kBytes;
    if (packet.repeat) {
      for (size_t i = 0; i < count; ++i) std::memcpy(out + i * kBytes, packet.value, kBytes);
    } else {
      const size_t got = src.Take(out, count * kBytes);
      if (got < count * kBytes) return x + got / kBytes;
    }
    x += count;
    packet.left -= static_cast<uint32_t>(count);
  }
  return x;
}

// Stored pixels (little-endian 5-bit fields, or B, G, R[, A] bytes) to the
// whole decode's native PF_RGB888 or PF_RGBA8888 pixels.
using StoredToNativeFn = void (*)(const uint8_t* stored, uint8_t* out, size_t pixels);

// 5-bit channels are shifted up with zeros below: 31 becomes 248.
void Unpack15(const uint8_t* s, uint8_t* d, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, s += 2, d += 3) {
    const unsigned v = s[0] | s[1] << 8;
    d[0] = static_cast<uint8_t>((v >> 7) & 0xF8);
    d[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
    d[2] = static_cast<uint8_t>((v << 3) & 0xF8);
  }
}

// As 15 bits; the top bit set makes the pixel transparent.
void Unpack16(const uint8_t* s, uint8_t* d, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, s += 2, d += 4) {
    const unsigned v = s[0] | s[1] << 8;
    d[0] = static_cast<uint8_t>((v >> 7) & 0xF8);
    d[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
    d[2] = static_cast<uint8_t>((v << 3) & 0xF8);
    d[3] = static_cast<uint8_t>((v >> 15) - 1);  // 0 when set, 255 when clear
  }
}

void SwapRedBlue24(const uint8_t* s, uint8_t* d, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, s += 3, d += 3) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
}

void SwapRedBlue32(const uint8_t* s, uint8_t* d, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, s += 4, d += 4) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    d[3] = s[3];
  }
}

struct RowCodec {
  size_t stored_bytes;  // per pixel
  ReadRowFn read;
  StoredToNativeFn convert;
};

template <size_t kBytes>
ReadRowFn RowReader(bool run_length) {
  return run_length ? ReadRleRow<kBytes> : ReadRawRow<kBytes>;
}

RowCodec PickCodec(const TgaHeader& h) {
  const bool rle = h.imgtype == kTrueColourRle;
  switch (h.psize) {
    case 15:
      return {2, RowReader<2>(rle), Unpack15};
    case 16:
      return {2, RowReader<2>(rle), Unpack16};
    case 24:
      return {3, RowReader<3>(rle), SwapRedBlue24};
    default:
      return {4, RowReader<4>(rle), SwapRedBlue32};
  }
}

// Stored pixels straight to RGBA, for the streaming source.
void Stored15ToRgba(const uint8_t* s, uint8_t* d, size_t pixels, const RgbaPalette&) {
  for (size_t i = 0; i < pixels; ++i, s += 2, d += 4) {
    Unpack15(s, d, 1);
    d[3] = 0xFF;
  }
}

void Stored16ToRgba(const uint8_t* s, uint8_t* d, size_t pixels, const RgbaPalette&) {
  Unpack16(s, d, pixels);
}

void Stored24ToRgba(const uint8_t* s, uint8_t* d, size_t pixels, const RgbaPalette&) {
  ConvertPixels(s, PF_BGR888, d, PF_RGBA8888, static_cast<int64_t>(pixels));
}

void Stored32ToRgba(const uint8_t* s, uint8_t* d, size_t pixels, const RgbaPalette&) {
  ConvertPixels(s, PF_BGRA8888, d, PF_RGBA8888, static_cast<int64_t>(pixels));
}

}  // namespace

std::unique_ptr<PictureSource> OpenTga(ByteStream& in, std::string&, Refusal& why) {
  const uint64_t start = in.Pos();
  uint8_t bytes[kHeaderBytes] = {};
  in.ReadUpTo(bytes, sizeof bytes);
  const TgaHeader header = ParseHeader(bytes);
  why = CheckHeader(header);
  if (why != Refusal::kNone) return nullptr;
  const bool has_alpha = header.psize == 16 || header.psize == 32;
  why = Refusal::kOverBudget;  // all that is left to refuse a file for
  if (header.imgtype != kTrueColour) {
    in.Seek(start);
    auto pixmap = DecodeTga(in);
    if (!pixmap) return nullptr;
    why = Refusal::kNone;
    return std::make_unique<PixmapSource>(std::move(pixmap));
  }
  if (!FitsPixmapBudget(header.width, header.height, has_alpha ? PF_RGBA8888 : PF_RGB888))
    return nullptr;
  why = Refusal::kNone;
  StoredToRgbaFn convert = Stored32ToRgba;
  switch (header.psize) {
    case 15: convert = Stored15ToRgba; break;
    case 16: convert = Stored16ToRgba; break;
    case 24: convert = Stored24ToRgba; break;
  }
  const uint32_t stored_bytes = (header.psize + 7) / 8;
  const StoredRowLayout rows{start + kHeaderBytes + header.idlen,
                             uint64_t{header.width} * stored_bytes, stored_bytes * 8, false};
  return std::make_unique<StoredRowSource>(header.width, header.height, rows, convert,
                                           RgbaPalette{}, has_alpha);
}

std::shared_ptr<TPixmap> DecodeTga(ByteStream& in) {
  uint8_t bytes[kHeaderBytes] = {};
  in.ReadUpTo(bytes, sizeof bytes);
  const TgaHeader header = ParseHeader(bytes);
  if (!IsAccepted(header)) return nullptr;

  const bool has_alpha = header.psize == 16 || header.psize == 32;
  auto pixmap =
      CreatePixmap(header.width, header.height, has_alpha ? PF_RGBA8888 : PF_RGB888, 4);
  if (!pixmap) return nullptr;
  // Colour-mapped data cannot be decoded without a colour map: the pixels
  // stay zero.
  if (header.imgtype == kColourMapped) {
    pixmap->MarkFilled(0, 0, true);
    return pixmap;
  }

  in.Seek(in.Pos() + header.idlen);
  const RowCodec codec = PickCodec(header);
  const size_t width = header.width;
  std::vector<uint8_t> row(width * codec.stored_bytes);
  BlockReader src(in);
  Packet packet;
  // The first stored row is the bottom one.
  int32_t rows_done = 0;
  for (int32_t y = header.height - 1; y >= 0; --y) {
    const size_t filled = codec.read(src, packet, row.data(), width);
    codec.convert(row.data(), pixmap->PixelPtr(0, y), filled);
    if (filled < width) {
      // The data ended; what is missing stays zero.
      pixmap->MarkFilled(rows_done, static_cast<int32_t>(filled), true);
      return pixmap;
    }
    ++rows_done;
  }
  return pixmap;
}
