#include "tests/model/bmp_tga_model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace strip_model {
namespace {

// The whole file, and its bytes read as 0 past its end.
class FileBytes {
 public:
  explicit FileBytes(ByteStream& in) {
    uint8_t block[64 * 1024];
    for (size_t got; (got = in.Read(block, sizeof block)) > 0;) bytes_.insert(bytes_.end(), block, block + got);
  }
  uint64_t size() const { return bytes_.size(); }
  // Whether bytes [at, at + n) are all in the file.
  bool Holds(uint64_t at, uint64_t n) const { return at <= size() && n <= size() - at; }
  uint8_t U8(uint64_t at) const { return at < size() ? bytes_[at] : 0; }
  uint16_t U16(uint64_t at) const { return static_cast<uint16_t>(U8(at) | U8(at + 1) << 8); }
  uint32_t U32(uint64_t at) const { return U16(at) | uint32_t{U16(at + 2)} << 16; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

FilledPixmap ModelDecodeBmp(ByteStream& in, uint64_t pixel_budget) {
  const FileBytes file(in);
  if (file.U8(0) != 'B' || file.U8(1) != 'M') return {};
  const uint32_t rows_offset = file.U32(10);
  const uint32_t info_size = file.U32(14);
  const auto width = static_cast<int32_t>(file.U32(18));
  const auto signed_height = static_cast<int32_t>(file.U32(22));
  const uint16_t bits = file.U16(28);
  const uint32_t compression = file.U32(30);
  const uint32_t colours = file.U32(46);

  if (info_size < 40) return {};
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return {};
  const bool fields = compression == 3 || compression == 6;
  if (compression != 0 && !fields) return {};
  // The masks follow the first 40 bytes of the information header; the
  // alpha mask is there in a header of 56 bytes or more, or with type 6.
  const bool alpha_mask_there = compression == 6 || info_size >= 56;
  const uint32_t alpha_mask = fields && alpha_mask_there ? file.U32(66) : 0;
  if (fields && !(bits == 32 && file.U32(54) == 0x00FF0000 && file.U32(58) == 0x0000FF00 &&
                  file.U32(62) == 0x000000FF && (alpha_mask == 0 || alpha_mask == 0xFF000000)))
    return {};
  if (width < 0 || signed_height == INT32_MIN) return {};
  const bool top_down = signed_height < 0;
  const int64_t height = top_down ? -int64_t{signed_height} : signed_height;

  FilledPixmap picture(CreatePixmap(width, height, bits == 32 ? PF_BGRA8888 : PF_BGR888, 4, pixel_budget));
  if (!picture || width == 0 || height == 0) return picture;
  TPixmap* const pixmap = picture.pixmap.get();

  uint64_t palette_at = 14 + uint64_t{info_size};
  if (fields) palette_at = std::max<uint64_t>(palette_at, alpha_mask_there ? 70 : 66);
  uint32_t entries = 0;
  if (bits == 1) entries = 2;
  if (bits == 4 || bits == 8) entries = colours == 0 ? 1u << bits : std::min(colours, 1u << bits);
  const uint64_t rows_at = std::max<uint64_t>(rows_offset, palette_at + 4 * uint64_t{entries});
  const uint64_t stride = (uint64_t{static_cast<uint32_t>(width)} * bits + 31) / 32 * 4;

  // Rows in file order; the first one missing a pixel ends the data.
  int32_t whole_rows = 0;
  int32_t partial_pixels = 0;
  bool any_alpha = false;
  for (int64_t r = 0; r < height; ++r) {
    const uint64_t row_at = rows_at + r * stride;
    const int64_t y = top_down ? r : height - 1 - r;
    int32_t x = 0;
    for (; x < width; ++x) {
      const uint64_t first_bit = uint64_t{static_cast<uint32_t>(x)} * bits;
      if (!file.Holds(row_at, (first_bit + bits + 7) / 8)) break;
      uint8_t* out = pixmap->PixelPtr(x, y);
      if (bits <= 8) {
        const unsigned shift = 8 - bits - first_bit % 8;  // the leftmost pixel is in the top bits
        const unsigned index = (file.U8(row_at + first_bit / 8) >> shift) & ((1u << bits) - 1);
        if (index < entries)
          for (int c = 0; c < 3; ++c) out[c] = file.U8(palette_at + 4 * index + c);
      } else {
        for (int c = 0; c < bits / 8; ++c) out[c] = file.U8(row_at + first_bit / 8 + c);
        if (bits == 32) any_alpha = any_alpha || out[3] != 0;
      }
    }
    if (x < width) {
      partial_pixels = x;
      break;
    }
    ++whole_rows;
  }
  picture.MarkFilled(whole_rows, partial_pixels, !top_down);

  // A 32-bit picture whose fourth bytes are all 0 and that declares no
  // alpha mask is opaque: writers leave that byte 0 without meaning it.
  if (bits == 32 && alpha_mask == 0 && !any_alpha) {
    for (int64_t r = 0; r <= whole_rows && r < height; ++r) {
      const int64_t y = top_down ? r : height - 1 - r;
      for (int32_t x = 0; x < (r < whole_rows ? width : partial_pixels); ++x)
        pixmap->PixelPtr(x, y)[3] = 0xFF;
    }
  }
  return picture;
}

FilledPixmap ModelDecodeTga(ByteStream& in, uint64_t pixel_budget) {
  const FileBytes file(in);
  const uint8_t id_length = file.U8(0);
  const uint8_t map_type = file.U8(1);
  const uint8_t type = file.U8(2);  // 1 colour-mapped, 2 true colour, 10 run-length true colour
  const uint16_t width = file.U16(12);
  const uint16_t height = file.U16(14);
  const uint8_t bits = file.U8(16);
  if (map_type != 0 || (type != 1 && type != 2 && type != 10)) return {};
  if (width == 0 || height == 0 || width > 4096 || height > 4096) return {};
  if (bits != 15 && bits != 16 && bits != 24 && bits != 32) return {};

  const bool alpha = bits == 16 || bits == 32;
  FilledPixmap picture(CreatePixmap(width, height, alpha ? PF_RGBA8888 : PF_RGB888, 4, pixel_budget));
  if (!picture) return {};
  if (type == 1) {  // no map to look the indices up in
    picture.MarkFilled(0, 0, true);
    return picture;
  }
  TPixmap* const pixmap = picture.pixmap.get();

  // Pixel i of the file is (i % width, i / width) counted from the bottom
  // row, whatever the header's origin bits say.
  const uint64_t total = uint64_t{width} * height;
  uint64_t done = 0;
  const auto put = [&](uint64_t at) {
    uint8_t* out = pixmap->PixelPtr(done % width, height - 1 - done / width);
    if (bits <= 16) {
      const unsigned v = file.U16(at);
      out[0] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
      out[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
      out[2] = static_cast<uint8_t>((v & 31) << 3);
      if (bits == 16) out[3] = v & 0x8000 ? 0 : 255;
    } else {
      out[0] = file.U8(at + 2);
      out[1] = file.U8(at + 1);
      out[2] = file.U8(at);
      if (bits == 32) out[3] = file.U8(at + 3);
    }
    ++done;
  };
  const uint64_t size = (bits + 7) / 8;
  uint64_t at = 18 + uint64_t{id_length};
  while (done < total && file.Holds(at, 1)) {
    // Raw data is one long raw packet; a run-length packet may run across
    // row ends.
    const uint8_t head = type == 2 ? 0 : file.U8(at++);
    const bool repeat = head & 0x80;
    const uint64_t count = type == 2 ? total : (head & 0x7F) + 1u;
    for (uint64_t i = 0; i < count && done < total; ++i) {
      const uint64_t pixel_at = repeat ? at : at + i * size;
      if (!file.Holds(pixel_at, size)) {
        at = file.size();  // the data ended inside a pixel
        break;
      }
      put(pixel_at);
    }
    at += repeat ? size : count * size;
  }
  picture.MarkFilled(static_cast<int32_t>(done / width), static_cast<int32_t>(done % width), true);
  return picture;
}

}  // namespace strip_model
