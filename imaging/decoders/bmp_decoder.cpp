#include "imaging/decoders/bmp_decoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "imaging/pixels/convert_pixels.h"
#include "imaging/rules/checked_math.h"
#include "imaging/rules/limits.h"
#include "imaging/rules/runtime_error.h"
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
  uint32_t hoffset;  // where the file says its pixel rows start
  uint32_t size;     // of the information header
  int32_t width;
  int32_t height;  // negative for rows stored top-down
  uint16_t bits;
  uint32_t compression;
  uint32_t cols;
  uint32_t masks[4];  // R, G, B, A, where bit fields are in use
};

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

BmpHeader ParseHeader(const uint8_t* b) {
  // Unused: hsize 2, pad 6, planes 26, isize 34, xpels 38, ypels 42, inuse 50.
  BmpHeader h;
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

// Where everything is, in the units the decode loop wants.
struct BmpLayout {
  uint32_t width;
  uint32_t height;
  bool top_down;
  uint32_t palette_entries;
  uint64_t palette_start;
  uint64_t rows_start;
  uint64_t stored_row_bytes;
  bool declares_alpha;
};

// The palette table size for `bits`, which are known to be valid.
uint32_t PaletteEntries(uint16_t bits, uint32_t cols) {
  if (bits == 1) return 2;  // whatever cols says
  if (bits > 8) return 0;
  const uint32_t table = uint32_t{1} << bits;
  return cols == 0 ? table : std::min(cols, table);
}

// Empty when the header describes a file this decoder does not take; `why`
// then says why.
std::optional<BmpLayout> PlanLayout(const BmpHeader& h, Refusal& why) {
  // The 12-byte header of OS/2 files is a variant of its own; shorter ones
  // are no header at all.
  why = h.size == kOs2InfoHeaderBytes ? Refusal::kUnsupported : Refusal::kBadData;
  if (h.size < kMinInfoHeaderBytes) return std::nullopt;
  why = Refusal::kUnsupported;
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 24 && h.bits != 32)
    return std::nullopt;

  const bool bit_fields = h.compression == kBitFields || h.compression == kAlphaBitFields;
  if (h.compression != kUncompressed && !bit_fields) return std::nullopt;
  const bool has_alpha_mask =
      h.compression == kAlphaBitFields || h.size >= kInfoHeaderWithAlphaMask;
  const uint32_t alpha_mask = bit_fields && has_alpha_mask ? h.masks[3] : 0;
  // Bit fields are taken only where they say what an uncompressed file would.
  if (bit_fields && !(h.bits == 32 && h.masks[0] == 0x00FF0000 && h.masks[1] == 0x0000FF00 &&
                      h.masks[2] == 0x000000FF && (alpha_mask == 0 || alpha_mask == 0xFF000000)))
    return std::nullopt;

  // INT32_MIN, the one height with no positive counterpart, is over the cap.
  why = Refusal::kBadData;
  if (h.width < 0) return std::nullopt;
  why = Refusal::kOverBudget;
  if (std::abs(int64_t{h.height}) > limits::kMaxBmpSide) return std::nullopt;
  why = Refusal::kBadData;

  BmpLayout layout;
  layout.width = static_cast<uint32_t>(h.width);
  layout.top_down = h.height < 0;
  layout.height = static_cast<uint32_t>(layout.top_down ? -h.height : h.height);
  layout.palette_entries = PaletteEntries(h.bits, h.cols);
  layout.palette_start = kFileHeaderBytes + h.size;
  if (bit_fields)
    layout.palette_start = std::max(layout.palette_start, kMasksOffset + (has_alpha_mask ? 16 : 12));
  const uint64_t palette_end = layout.palette_start + 4 * uint64_t{layout.palette_entries};
  // A file that points into its own header or palette gets the rows right after them.
  layout.rows_start = std::max<uint64_t>(h.hoffset, palette_end);
  // Rows are padded to whole 32-bit words.
  const auto row_bits = CheckedMul(layout.width, h.bits);
  if (!row_bits) return std::nullopt;
  layout.stored_row_bytes = (*row_bits + 31) / 32 * 4;
  layout.declares_alpha = alpha_mask != 0;
  why = Refusal::kNone;
  return layout;
}

struct PaletteEntry {
  uint8_t b, g, r, unused;
};
using Palette = std::array<PaletteEntry, 256>;

// Stored pixels to the whole decode's native pixels (PF_BGR888 or
// PF_BGRA8888). 24- and 32-bit rows are read in place, so they have nothing
// to move: 24-bit rows are kept as stored, and of 32-bit rows only the alpha
// bytes are looked at.
struct RowContext {
  const Palette* palette;
  uint8_t alpha_seen = 0;  // every alpha byte decoded, or-ed together
};
using StoredToNativeFn = void (*)(const uint8_t* stored, uint8_t* out, size_t pixels,
                                  RowContext& context);

inline void PutEntry(const PaletteEntry& entry, uint8_t* out) {
  out[0] = entry.b;
  out[1] = entry.g;
  out[2] = entry.r;
}

void ExpandIndexed1(const uint8_t* stored, uint8_t* out, size_t pixels, RowContext& context) {
  const Palette& palette = *context.palette;
  for (size_t x = 0; x < pixels; ++x, out += 3)
    PutEntry(palette[(stored[x >> 3] >> (7 - (x & 7))) & 1], out);
}

void ExpandIndexed4(const uint8_t* stored, uint8_t* out, size_t pixels, RowContext& context) {
  const Palette& palette = *context.palette;
  for (size_t x = 0; x < pixels; ++x, out += 3)
    PutEntry(palette[(stored[x >> 1] >> (x & 1 ? 0 : 4)) & 0x0F], out);
}

void ExpandIndexed8(const uint8_t* stored, uint8_t* out, size_t pixels, RowContext& context) {
  const Palette& palette = *context.palette;
  for (size_t x = 0; x < pixels; ++x, out += 3) PutEntry(palette[stored[x]], out);
}

void KeepStored24(const uint8_t*, uint8_t*, size_t, RowContext&) {}

void NoteAlpha32(const uint8_t*, uint8_t* out, size_t pixels, RowContext& context) {
  uint8_t alpha = 0;
  for (size_t x = 0; x < pixels; ++x) alpha |= out[4 * x + 3];
  context.alpha_seen |= alpha;
}

StoredToNativeFn PickStoredToNative(uint16_t bits) {
  switch (bits) {
    case 1:
      return ExpandIndexed1;
    case 4:
      return ExpandIndexed4;
    case 8:
      return ExpandIndexed8;
    case 24:
      return KeepStored24;
    default:
      return NoteAlpha32;
  }
}

Palette ReadPalette(ByteStream& in, const BmpLayout& layout) {
  Palette palette{};  // entries the file lacks are black
  if (layout.palette_entries == 0) return palette;
  in.Seek(layout.palette_start);
  in.ReadUpTo(palette.data(), layout.palette_entries * sizeof(PaletteEntry));
  return palette;
}

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

void MakeOpaque(uint8_t* row, size_t pixels) {
  for (size_t x = 0; x < pixels; ++x) row[4 * x + 3] = 0xFF;
}

// Stored rows straight to RGBA, for the streaming source.
void Indexed1ToRgba(const uint8_t* stored, uint8_t* out, size_t pixels, const RgbaPalette& palette) {
  for (size_t x = 0; x < pixels; ++x, out += 4)
    std::memcpy(out, palette[(stored[x >> 3] >> (7 - (x & 7))) & 1].data(), 4);
}

void Indexed4ToRgba(const uint8_t* stored, uint8_t* out, size_t pixels, const RgbaPalette& palette) {
  for (size_t x = 0; x < pixels; ++x, out += 4)
    std::memcpy(out, palette[(stored[x >> 1] >> (x & 1 ? 0 : 4)) & 0x0F].data(), 4);
}

void Indexed8ToRgba(const uint8_t* stored, uint8_t* out, size_t pixels, const RgbaPalette& palette) {
  for (size_t x = 0; x < pixels; ++x, out += 4) std::memcpy(out, palette[stored[x]].data(), 4);
}

void BgrToRgba(const uint8_t* stored, uint8_t* out, size_t pixels, const RgbaPalette&) {
  ConvertPixels(stored, PF_BGR888, out, PF_RGBA8888, static_cast<int64_t>(pixels));
}

void BgraToRgba(const uint8_t* stored, uint8_t* out, size_t pixels, const RgbaPalette&) {
  ConvertPixels(stored, PF_BGRA8888, out, PF_RGBA8888, static_cast<int64_t>(pixels));
}

void BgraToOpaqueRgba(const uint8_t* stored, uint8_t* out, size_t pixels, const RgbaPalette&) {
  BgraToRgba(stored, out, pixels, RgbaPalette{});
  for (size_t x = 0; x < pixels; ++x) out[4 * x + 3] = 0xFF;
}

// Whether any whole 32-bit pixel the file holds has a non-zero fourth byte.
// Reads from the start of the rows until it finds one, at most to their end.
bool AnyAlpha(ByteStream& in, const BmpLayout& layout) {
  std::vector<uint8_t> block(64 * 1024);
  uint64_t left = uint64_t{layout.width} * layout.height * 4;
  in.Seek(layout.rows_start);
  while (left > 0) {
    const size_t got = in.ReadUpTo(block.data(), static_cast<size_t>(std::min<uint64_t>(left, block.size())));
    for (size_t i = 3; i < got; i += 4)
      if (block[i] != 0) return true;
    if (got < block.size()) return false;  // the data ended
    left -= got;
  }
  return false;
}

// The header and where everything is, or empty for a file this decoder
// does not take.
struct BmpFile {
  BmpHeader header;
  BmpLayout layout;
  PixelFormat format;  // of a whole decode
};

std::optional<BmpFile> ReadBmpFile(ByteStream& in, Refusal& why) {
  uint8_t bytes[kHeadBytes] = {};
  in.ReadUpTo(bytes, sizeof bytes);
  if (bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
  const BmpHeader header = ParseHeader(bytes);
  const std::optional<BmpLayout> layout = PlanLayout(header, why);
  if (!layout) return std::nullopt;
  return BmpFile{header, *layout, header.bits == 32 ? PF_BGRA8888 : PF_BGR888};
}

}  // namespace

std::unique_ptr<PictureSource> OpenBmp(ByteStream& in, std::string&, Refusal& why) {
  const std::optional<BmpFile> file = ReadBmpFile(in, why);
  if (!file) return nullptr;
  const BmpHeader& header = file->header;
  const BmpLayout* layout = &file->layout;
  const PixelFormat format = file->format;
  // The picture is refused where a whole decode would be: by its size.
  if (!FitsPixmapBudget(layout->width, layout->height, format)) {
    why = Refusal::kOverBudget;
    return nullptr;
  }

  RgbaPalette rgba{};
  const Palette palette = ReadPalette(in, *layout);
  for (size_t i = 0; i < palette.size(); ++i)
    rgba[i] = {palette[i].r, palette[i].g, palette[i].b, 0xFF};

  StoredToRgbaFn convert = BgrToRgba;
  switch (header.bits) {
    case 1: convert = Indexed1ToRgba; break;
    case 4: convert = Indexed4ToRgba; break;
    case 8: convert = Indexed8ToRgba; break;
    case 32:
      // Many writers leave the fourth byte 0 without meaning transparency.
      convert = !layout->declares_alpha && layout->width > 0 && !AnyAlpha(in, *layout)
                    ? BgraToOpaqueRgba
                    : BgraToRgba;
      break;
  }
  const StoredRowLayout rows{layout->rows_start, layout->stored_row_bytes, header.bits,
                             layout->top_down};
  return std::make_unique<StoredRowSource>(static_cast<int32_t>(layout->width),
                                           static_cast<int32_t>(layout->height), rows, convert, rgba,
                                           header.bits == 32);
}

std::shared_ptr<TPixmap> DecodeBmp(ByteStream& in) {
  Refusal why = Refusal::kNotThisFormat;
  const std::optional<BmpFile> file = ReadBmpFile(in, why);
  if (!file) return nullptr;
  const BmpHeader& header = file->header;
  const BmpLayout* layout = &file->layout;
  const PixelFormat format = file->format;
  auto pixmap = CreatePixmap(layout->width, layout->height, format, 4);
  if (!pixmap) return nullptr;
  if (layout->width == 0 || layout->height == 0) return pixmap;

  const Palette palette = ReadPalette(in, *layout);
  RowContext context{&palette};
  const StoredToNativeFn convert = PickStoredToNative(header.bits);
  const size_t bytes_per_pixel = BytesPerPixel(format);
  const size_t width = layout->width;
  const size_t row_bytes = layout->stored_row_bytes;

  // 24- and 32-bit rows are stored just as the pixmap holds them, padded
  // to 4 bytes like its pitch, so they are read straight into it.
  const bool in_place = header.bits >= 24;
  if (in_place && row_bytes != static_cast<uint64_t>(pixmap->pitch)) return nullptr;
  std::unique_ptr<uint8_t, FreeDeleter> buffer;
  if (!in_place) {
    // Not cleared: only bytes that arrived are ever read from it, and a
    // row of a huge declared picture costs nothing until written.
    buffer.reset(static_cast<uint8_t*>(std::malloc(row_bytes)));
    if (!buffer) return nullptr;
  }

  in.Seek(layout->rows_start);
  const auto row_at = [&](uint32_t i) {
    return pixmap->PixelPtr(0, layout->top_down ? i : layout->height - 1 - i);
  };
  uint32_t rows_done = 0;  // whole rows decoded
  size_t last_row_pixels = 0;  // pixels of the row cut short, if any
  for (; rows_done < layout->height; ++rows_done) {
    uint8_t* out = row_at(rows_done);
    uint8_t* stored = in_place ? out : buffer.get();
    const size_t got = in.ReadUpTo(stored, row_bytes);
    const size_t pixels = std::min<size_t>(width, got * 8 / header.bits);
    if (got < row_bytes && in_place) {
      // Bytes of a pixel that did not arrive whole.
      std::memset(out + pixels * bytes_per_pixel, 0, got - pixels * bytes_per_pixel);
    }
    convert(stored, out, pixels, context);
    if (got < row_bytes) {
      last_row_pixels = pixels;
      break;  // the data ended; rows not reached stay zero
    }
  }

  pixmap->MarkFilled(static_cast<int32_t>(rows_done), static_cast<int32_t>(last_row_pixels),
                     !layout->top_down);
  // Many writers leave the fourth byte 0 without meaning transparency.
  if (header.bits == 32 && !layout->declares_alpha && context.alpha_seen == 0) {
    for (uint32_t i = 0; i < rows_done; ++i) MakeOpaque(row_at(i), width);
    if (rows_done < layout->height) MakeOpaque(row_at(rows_done), last_row_pixels);
  }
  return pixmap;
}
