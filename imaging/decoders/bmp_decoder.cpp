#include "imaging/decoders/bmp_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/pixels/pixmap.h"
#include "imaging/rules/limits.h"
#include "imaging/decoders/stored_rows.h"

namespace {

constexpr uint64_t kFileHeaderBytes = 14;
// Every information header starts with the same 40 bytes, which hold all
// the fields read here; longer ones only add to them.
constexpr uint32_t kMinInfoHeaderBytes = 40;
constexpr uint32_t kOs2InfoHeaderBytes = 12;
// Bit-field masks come right after those 40 bytes: inside a longer header,
// or following a 40-byte one.
constexpr uint64_t kMasksOffset = kFileHeaderBytes + kMinInfoHeaderBytes;
constexpr size_t kHeadBytes = kMasksOffset + 16;  // through the alpha mask
// Headers of this size or more hold an alpha mask whatever the compression.
constexpr uint32_t kInfoHeaderWithAlphaMask = 56;

enum Compression : uint32_t {
  kUncompressed = 0,
  kBitFields = 3,
  kAlphaBitFields = 6,
};

struct BmpHeader {
  bool signature;    // the file starts with "BM"
  uint32_t hoffset;  // where the file says its pixel rows start
  uint32_t size;     // of the information header
  int32_t width;
  int32_t height;  // negative for rows stored top-down
  uint16_t bits;
  uint32_t compression;
  uint32_t cols;
  uint32_t masks[4];  // R, G, B, A, where bit fields are in use

  bool bit_fields() const { return compression == kBitFields || compression == kAlphaBitFields; }
  bool has_alpha_mask() const {
    return compression == kAlphaBitFields || size >= kInfoHeaderWithAlphaMask;
  }
  // The alpha mask in force; 0 when there is none.
  uint32_t alpha_mask() const { return bit_fields() && has_alpha_mask() ? masks[3] : 0; }
};

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

BmpHeader ParseHeader(const uint8_t* b) {
  // Unused: hsize 2, pad 6, planes 26, isize 34, xpels 38, ypels 42, inuse 50.
  BmpHeader h;
  h.signature = b[0] == 'B' && b[1] == 'M';
  h.hoffset = Le32(b + 10);
  h.size = Le32(b + 14);
  h.width = static_cast<int32_t>(Le32(b + 18));
  h.height = static_cast<int32_t>(Le32(b + 22));
  h.bits = static_cast<uint16_t>(b[28] | b[29] << 8);
  h.compression = Le32(b + 30);
  h.cols = Le32(b + 46);
  for (int i = 0; i < 4; ++i) h.masks[i] = Le32(b + kMasksOffset + 4 * i);
  return h;
}

// Every reason to refuse a file, in the order they are found; kNone for a
// file that is taken.
Refusal CheckHeader(const BmpHeader& h, uint64_t pixel_budget) {
  if (!h.signature) return Refusal::kNotThisFormat;
  // The 12-byte header of OS/2 files is a variant of its own; shorter ones
  // are no header at all.
  if (h.size == kOs2InfoHeaderBytes) return Refusal::kUnsupported;
  if (h.size < kMinInfoHeaderBytes) return Refusal::kBadData;
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24 && h.bits != 32)
    return Refusal::kUnsupported;
  if (h.compression != kUncompressed && !h.bit_fields()) return Refusal::kUnsupported;
  // Bit fields are taken only where they say what an uncompressed file would.
  const uint32_t alpha = h.alpha_mask();
  if (h.bit_fields() && !(h.bits == 32 && h.masks[0] == 0x00FF0000 && h.masks[1] == 0x0000FF00 &&
                          h.masks[2] == 0x000000FF && (alpha == 0 || alpha == 0xFF000000)))
    return Refusal::kUnsupported;
  if (h.width < 0) return Refusal::kBadData;
  // INT32_MIN, the one height with no positive counterpart, is over the cap.
  const int64_t height = std::abs(int64_t{h.height});
  if (height > limits::kMaxBmpSide) return Refusal::kOverBudget;
  // The budget counts the pixels at the depth they are stored at, 3 or 4
  // bytes, as it always has: which files are taken does not change.
  if (!FitsPixmapBudget(h.width, height, h.bits == 32 ? PF_BGRA8888 : PF_BGR888, pixel_budget))
    return Refusal::kOverBudget;
  return Refusal::kNone;
}

// The palette table size for `bits`, which are known to be valid.
uint32_t PaletteEntries(uint16_t bits, uint32_t cols) {
  if (bits == 1) return 2;  // whatever cols says
  if (bits > 8) return 0;
  const uint32_t table = uint32_t{1} << bits;
  return cols == 0 ? table : std::min(cols, table);
}

// Where everything is in a file that passed CheckHeader.
struct BmpLayout {
  uint32_t width;
  uint32_t height;
  uint32_t palette_entries;
  uint64_t palette_start;
  StoredRowLayout rows;
};

BmpLayout PlanLayout(const BmpHeader& h) {
  BmpLayout layout;
  layout.width = static_cast<uint32_t>(h.width);
  const bool top_down = h.height < 0;
  layout.height = static_cast<uint32_t>(top_down ? -int64_t{h.height} : h.height);
  layout.palette_entries = PaletteEntries(h.bits, h.cols);
  layout.palette_start = kFileHeaderBytes + h.size;
  if (h.bit_fields())
    layout.palette_start = std::max(layout.palette_start, kMasksOffset + (h.has_alpha_mask() ? 16 : 12));
  const uint64_t palette_end = layout.palette_start + 4 * uint64_t{layout.palette_entries};
  // A file that points into its own header or palette gets the rows right
  // after them. Rows are padded to whole 32-bit words; width * bits is at
  // most 2^36, far inside 64 bits.
  layout.rows = {std::max<uint64_t>(h.hoffset, palette_end),
                 (uint64_t{layout.width} * h.bits + 31) / 32 * 4, h.bits, top_down};
  return layout;
}

// The one place BMP pixels become RGBA: a function for each kind of stored
// pixel.
void Indexed1ToRgba(const uint8_t* stored, uint8_t* out, size_t pixels, const RgbaPalette& palette) {
  for (size_t x = 0; x < pixels; ++x, out += 4)  // most significant bit first
    std::memcpy(out, palette[(stored[x >> 3] >> (7 - (x & 7))) & 1].data(), 4);
}

void Indexed4ToRgba(const uint8_t* stored, uint8_t* out, size_t pixels, const RgbaPalette& palette) {
  for (size_t x = 0; x < pixels; ++x, out += 4)  // high half first
    std::memcpy(out, palette[(stored[x >> 1] >> (x & 1 ? 0 : 4)) & 0x0F].data(), 4);
}

void Indexed8ToRgba(const uint8_t* stored, uint8_t* out, size_t pixels, const RgbaPalette& palette) {
  for (size_t x = 0; x < pixels; ++x, out += 4) std::memcpy(out, palette[stored[x]].data(), 4);
}

// 32-bit pixels whose fourth byte means nothing.
void BgrxToRgba(const uint8_t* stored, uint8_t* out, size_t pixels, const RgbaPalette&) {
  for (size_t x = 0; x < pixels; ++x, stored += 4, out += 4) {
    out[0] = stored[2];
    out[1] = stored[1];
    out[2] = stored[0];
    out[3] = 0xFF;
  }
}

enum StoredKind : uint8_t { kIndexed1, kIndexed4, kIndexed8, kBgr, kBgra, kBgrx };

constexpr StoredToRgbaFn kToRgba[] = {Indexed1ToRgba, Indexed4ToRgba,
                                      Indexed8ToRgba, FormatToRgba<PF_BGR888>,
                                      FormatToRgba<PF_BGRA8888>, BgrxToRgba};

// The palette as RGBA; entries the file lacks are opaque black.
RgbaPalette ReadPalette(ByteStream& in, const BmpLayout& layout) {
  uint8_t stored[256][4] = {};  // B, G, R and a byte that is not used
  if (layout.palette_entries > 0) {
    in.Seek(layout.palette_start);
    in.ReadUpTo(stored, layout.palette_entries * sizeof stored[0]);
  }
  RgbaPalette palette;
  for (size_t i = 0; i < palette.size(); ++i)
    palette[i] = {stored[i][2], stored[i][1], stored[i][0], 0xFF};
  return palette;
}

// Whether any whole 32-bit pixel the file holds has a non-zero fourth byte.
// Reads from the start of the rows until it finds one, at most to their end.
bool AnyAlpha(ByteStream& in, const BmpLayout& layout) {
  std::vector<uint8_t> block(64 * 1024);
  uint64_t left = uint64_t{layout.width} * layout.height * 4;
  in.Seek(layout.rows.start);
  while (left > 0) {
    const size_t got = in.ReadUpTo(block.data(), static_cast<size_t>(std::min<uint64_t>(left, block.size())));
    for (size_t i = 3; i < got; i += 4)
      if (block[i] != 0) return true;
    if (got < block.size()) return false;  // the data ended
    left -= got;
  }
  return false;
}

StoredKind KindOf(const BmpHeader& h, const BmpLayout& layout, ByteStream& in) {
  switch (h.bits) {
    case 1: return kIndexed1;
    case 4: return kIndexed4;
    case 8: return kIndexed8;
    case 24: return kBgr;
  }
  // Many writers leave the fourth byte 0 without meaning transparency.
  const bool opaque = h.alpha_mask() == 0 && layout.width > 0 && !AnyAlpha(in, layout);
  return opaque ? kBgrx : kBgra;
}

// Nothing here reports: `reports` stays empty.
OpenedPicture OpenFile(ByteStream& in, uint64_t pixel_budget, std::string& /*reports*/) {
  uint8_t bytes[kHeadBytes] = {};
  in.ReadUpTo(bytes, sizeof bytes);
  const BmpHeader header = ParseHeader(bytes);
  const Refusal why = CheckHeader(header, pixel_budget);
  if (why != Refusal::kNone) return Refused(why);

  const BmpLayout layout = PlanLayout(header);
  StoredPixels pixels;
  pixels.convert = kToRgba[KindOf(header, layout, in)];
  pixels.palette = ReadPalette(in, layout);
  pixels.has_alpha = header.bits == 32;
  return Taken(std::make_unique<StoredRowSource>(static_cast<int32_t>(layout.width),
                                                 static_cast<int32_t>(layout.height), layout.rows, pixels));
}

}  // namespace

OpenedPicture OpenBmp(ByteStream& in, uint64_t pixel_budget) {
  return RunOpeningStep(OpenFile, in, pixel_budget);
}
