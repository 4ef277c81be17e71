#include "imaging/decoders/tga_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "imaging/pixels/pixmap.h"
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

// Expands run-length packets into `pixels` stored pixels of kBytes bytes,
// the raw rows the data stands for. Writers that encode across row ends
// leave packets running on into the next row; one that runs past the last
// pixel is cut there. Returns the pixels filled: fewer only when the data
// ended, and then only pixels that arrived whole.
template <size_t kBytes>
uint64_t ExpandRunLength(BlockReader& src, uint8_t* out, uint64_t pixels) {
  uint64_t x = 0;
  uint8_t n;
  while (x < pixels && src.TakeByte(n)) {
    const uint64_t count = std::min<uint64_t>((n & 0x7Fu) + 1, pixels - x);
    uint8_t* at = out + x * kBytes;
    if (n >= 0x80) {
      uint8_t value[kBytes];
      if (src.Take(value, kBytes) < kBytes) break;
      for (uint64_t i = 0; i < count; ++i) std::memcpy(at + i * kBytes, value, kBytes);
    } else {
      const size_t got = src.Take(at, count * kBytes);
      if (got < count * kBytes) return x + got / kBytes;
    }
    x += count;
  }
  return x;
}

// The one place TGA pixels become RGBA (the table below).

// The three 5-bit channels of a little-endian 16-bit pixel, each shifted up
// with zeros below: 31 becomes 248.
inline unsigned Put555(const uint8_t* s, uint8_t* d) {
  const unsigned v = s[0] | s[1] << 8;
  d[0] = static_cast<uint8_t>((v >> 7) & 0xF8);
  d[1] = static_cast<uint8_t>((v >> 2) & 0xF8);
  d[2] = static_cast<uint8_t>((v << 3) & 0xF8);
  return v;
}

// The top bit of a 15-bit pixel is ignored.
void Stored15ToRgba(const uint8_t* s, uint8_t* d, size_t pixels, const RgbaPalette&) {
  for (size_t i = 0; i < pixels; ++i, s += 2, d += 4) {
    Put555(s, d);
    d[3] = 0xFF;
  }
}

// At 16 bits the top bit set makes the pixel transparent.
void Stored16ToRgba(const uint8_t* s, uint8_t* d, size_t pixels, const RgbaPalette&) {
  for (size_t i = 0; i < pixels; ++i, s += 2, d += 4)
    d[3] = static_cast<uint8_t>((Put555(s, d) >> 15) - 1);  // 0 when set, 255 when clear
}

using ExpandFn = uint64_t (*)(BlockReader&, uint8_t* out, uint64_t pixels);

// Each pixel size taken: 24 and 32 bits are B, G, R[, A] bytes.
struct StoredFormat {
  uint8_t psize;
  uint8_t bytes;  // a stored pixel's
  bool has_alpha;
  StoredToRgbaFn convert;
  ExpandFn expand;
};

constexpr StoredFormat kFormats[] = {
    {15, 2, false, Stored15ToRgba, ExpandRunLength<2>},
    {16, 2, true, Stored16ToRgba, ExpandRunLength<2>},
    {24, 3, false, FormatToRgba<PF_BGR888>, ExpandRunLength<3>},
    {32, 4, true, FormatToRgba<PF_BGRA8888>, ExpandRunLength<4>},
};

const StoredFormat* FindFormat(uint8_t psize) {
  for (const StoredFormat& format : kFormats)
    if (format.psize == psize) return &format;
  return nullptr;
}

// Every reason to refuse a file, in the order they are found; kNone for a
// file that is taken. TGA has no signature: a header is taken for one when
// its map type and image type are values the format defines (the first
// bytes of PNG, JPEG and BMP files never are).
Refusal CheckHeader(const TgaHeader& h, uint64_t pixel_budget) {
  const bool known_type = h.imgtype == kColourMapped || h.imgtype == kTrueColour ||
                          h.imgtype == kGrey || h.imgtype == kColourMappedRle ||
                          h.imgtype == kTrueColourRle || h.imgtype == kGreyRle;
  if (h.colourmaptype > 1 || !known_type) return Refusal::kNotThisFormat;
  if (h.width == 0 || h.height == 0) return Refusal::kBadData;
  // A colour map, grey pixels and colour-mapped run-length data are not
  // decoded; colour-mapped raw data gives zero pixels (see tga_decoder.h).
  const StoredFormat* format = FindFormat(h.psize);
  if (h.colourmaptype != 0 || !format ||
      !(h.imgtype == kColourMapped || h.imgtype == kTrueColour || h.imgtype == kTrueColourRle))
    return Refusal::kUnsupported;
  if (h.width > limits::kMaxTgaSide || h.height > limits::kMaxTgaSide) return Refusal::kOverBudget;
  // The budget counts 3 or 4 bytes a pixel, as it always has: which files
  // are taken does not change.
  if (!FitsPixmapBudget(h.width, h.height, format->has_alpha ? PF_RGBA8888 : PF_RGB888,
                        pixel_budget))
    return Refusal::kOverBudget;
  return Refusal::kNone;
}

// The stored rows of a file that are not read from it: run-length data
// expanded to the raw rows it stands for, or none at all for a
// colour-mapped file, whose indices have no map. Empty when the memory
// cannot be had.
std::optional<HeldRows> HoldRows(ByteStream& in, const TgaHeader& h, const StoredFormat& format,
                                 uint64_t data_start) {
  HeldRows held;
  if (h.imgtype == kColourMapped) return held;
  const uint64_t pixels = uint64_t{h.width} * h.height;  // at most 4096 * 4096
  try {
    // Not cleared: only the bytes the data filled are ever read, so the
    // rows a short file lacks are never touched.
    held.bytes = std::make_unique_for_overwrite<uint8_t[]>(pixels * format.bytes);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  in.Seek(data_start);
  BlockReader src(in);
  held.filled = format.expand(src, held.bytes.get(), pixels) * format.bytes;
  return held;
}

// Nothing here reports: `reports` stays empty.
OpenedPicture OpenFile(ByteStream& in, uint64_t pixel_budget, std::string& /*reports*/) {
  const uint64_t start = in.Pos();
  uint8_t bytes[kHeaderBytes] = {};
  in.ReadUpTo(bytes, sizeof bytes);
  const TgaHeader header = ParseHeader(bytes);
  const Refusal why = CheckHeader(header, pixel_budget);
  if (why != Refusal::kNone) return Refused(why);

  const StoredFormat& format = *FindFormat(header.psize);
  StoredPixels pixels;
  pixels.convert = format.convert;
  pixels.has_alpha = format.has_alpha;
  const uint64_t data_start = start + kHeaderBytes + header.idlen;  // past the ID field
  StoredRowLayout rows{data_start, uint64_t{header.width} * format.bytes, format.bytes * 8u, false};
  if (header.imgtype == kTrueColour)
    return Taken(std::make_unique<StoredRowSource>(header.width, header.height, rows, pixels));

  std::optional<HeldRows> held = HoldRows(in, header, format, data_start);
  if (!held) return Refused(Refusal::kNoMemory);
  rows.start = 0;
  return Taken(std::make_unique<StoredRowSource>(header.width, header.height, rows, pixels,
                                                 std::move(*held)));
}

}  // namespace

OpenedPicture OpenTga(ByteStream& in, uint64_t pixel_budget) {
  return RunOpeningStep(OpenFile, in, pixel_budget);
}
