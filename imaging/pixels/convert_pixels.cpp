/*
 * Picks a per-row pixel converter for a pair of formats and runs it: a plain copy when both
 * formats match, otherwise one of several widening loops into RGBA, some of them using whole
 * 32-bit stores on little-endian machines.
 */
#include "imaging/pixels/convert_pixels.h"

#include <bit>
#include <cstring>

namespace {

template <int kBytesPerPixel>
void CopyRow(const uint8_t* in, uint8_t* out, int64_t count) {
  std::memcpy(out, in, static_cast<size_t>(count) * kBytesPerPixel);
}

void GreyToRgba(const uint8_t* in, uint8_t* out, int64_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    for (int64_t i = 0; i < count; ++i, out += 4) {
      // Multiplying by 0x010101 copies the grey byte into the three low bytes: 0x80 gives
      // 0xFF808080, stored as 80 80 80 FF.
      const uint32_t pixel = in[i] * 0x010101u | 0xFF000000u;
      std::memcpy(out, &pixel, 4);
    }
    return;
  }
  for (int64_t i = 0; i < count; ++i, in += 1, out += 4) {
    out[0] = out[1] = out[2] = in[0];
    out[3] = 255;
  }
}

void AlphaToRgba(const uint8_t* in, uint8_t* out, int64_t count) {
  for (int64_t i = 0; i < count; ++i, in += 1, out += 4) {
    out[0] = out[1] = out[2] = 255;
    out[3] = in[0];
  }
}

// kRed is where red sits in the source pixel; blue sits at the other end.
template <int kRed>
void ThreeToRgba(const uint8_t* in, uint8_t* out, int64_t count) {
  int64_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Whole 32-bit loads and stores: the fourth byte loaded belongs to the
    // next pixel, so the last pixel of a row is left to the byte loop.
    for (; i + 1 < count; ++i, in += 3, out += 4) {
      uint32_t pixel;
      std::memcpy(&pixel, in, 4);
      // For BGR the load holds X, R, G, B from the top byte down; swapping gives B, G, R, X and
      // the shift drops X, leaving R in the low byte as in the RGB case.
      pixel = kRed == 0 ? pixel : __builtin_bswap32(pixel) >> 8;
      // The top byte, which held the next pixel's first byte or zero after the shift, becomes
      // opaque alpha.
      pixel |= 0xFF000000u;
      std::memcpy(out, &pixel, 4);
    }
  }
  // On big-endian machines this loop does every pixel.
  for (; i < count; ++i, in += 3, out += 4) {
    out[0] = in[kRed];
    out[1] = in[1];
    out[2] = in[2 - kRed];
    out[3] = 255;
  }
}

void BgraToRgba(const uint8_t* in, uint8_t* out, int64_t count) {
  for (int64_t i = 0; i < count; ++i, in += 4, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = in[3];
  }
}

ConvertRowFn SameFormat(PixelFormat format) {
  // A code that names no format has 0 bytes per pixel and so gets no converter.
  switch (BytesPerPixel(format)) {
    case 1:
      return CopyRow<1>;
    case 3:
      return CopyRow<3>;
    case 4:
      return CopyRow<4>;
  }
  return nullptr;
}

}  // namespace

ConvertRowFn RowConverter(PixelFormat in_format, PixelFormat out_format) {
  if (in_format == out_format) return SameFormat(in_format);
  if (out_format != PF_RGBA8888) return nullptr;
  switch (in_format) {
    case PF_I8:
      return GreyToRgba;
    case PF_A8:
      return AlphaToRgba;
    case PF_BGR888:
      return ThreeToRgba<2>;
    case PF_RGB888:
      return ThreeToRgba<0>;
    case PF_BGRA8888:
      return BgraToRgba;
    case PF_RGBA8888:
      break;  // the same format, handled above
  }
  return nullptr;
}

bool ConvertPixels(const void* in_buf, PixelFormat in_format, void* out_buf,
                   PixelFormat out_format, int64_t count) {
  const ConvertRowFn convert = RowConverter(in_format, out_format);
  // A negative count is refused before anything is written.
  if (!convert || count < 0) return false;
  convert(static_cast<const uint8_t*>(in_buf), static_cast<uint8_t*>(out_buf), count);
  return true;
}
