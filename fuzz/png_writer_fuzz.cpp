// The PNG writer on a small pixmap of any size, format code, alignment and
// bytes, written to memory and read back by libpng. The read-back pixels
// must be the pixmap's own, as RGBA, RGB or grey by the writer's format
// table; anything else traps.
//
// Input: width % 65, height % 65, format code (bytes below 0xF0 give
// code % 8, so 0 and 7 name no format; 0xF0 and up give -16..-1), zlib
// level as a signed byte, row alignment 1 + byte % 16, sink (bit 7 set:
// it refuses everything past (byte & 0x7F) * 128 bytes), then the pixel
// bytes, repeated to fill every row. Missing header bytes count as 0.

#include <png.h>

#include <cstring>
#include <limits>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "imaging/rules/runtime_error.h"
#include "tests/support/memory_sink.h"
#include "tests/support/png_writer.h"

namespace {

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

struct Expected {
  int colour_type;  // in IHDR
  int channels;     // of each read-back pixel
};

// The writer's format table: what each format is written as.
bool ExpectedFor(PixelFormat format, Expected* expected) {
  switch (format) {
    case PF_RGBA8888:
    case PF_BGRA8888:
    case PF_A8:
      *expected = {PNG_COLOR_TYPE_RGB_ALPHA, 4};
      return true;
    case PF_RGB888:
    case PF_BGR888:
      *expected = {PNG_COLOR_TYPE_RGB, 3};
      return true;
    case PF_I8:
      *expected = {PNG_COLOR_TYPE_GRAY, 1};
      return true;
  }
  return false;
}

// One pixel of the pixmap as it must read back, by the table above.
void AppendExpectedPixel(PixelFormat format, const uint8_t* p, std::vector<uint8_t>& out) {
  switch (format) {
    case PF_RGBA8888:
      out.insert(out.end(), {p[0], p[1], p[2], p[3]});
      break;
    case PF_BGRA8888:
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
      break;
    case PF_A8:
      out.insert(out.end(), {255, 255, 255, p[0]});
      break;
    case PF_RGB888:
      out.insert(out.end(), {p[0], p[1], p[2]});
      break;
    case PF_BGR888:
      out.insert(out.end(), {p[2], p[1], p[0]});
      break;
    case PF_I8:
      out.push_back(p[0]);
      break;
  }
}

std::vector<uint8_t> ReadBack(const std::vector<uint8_t>& file, int channels, int32_t width,
                              int32_t height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Check(png_image_begin_read_from_memory(&image, file.data(), file.size()));
  Check(image.width == static_cast<png_uint_32>(width) &&
        image.height == static_cast<png_uint_32>(height));
  image.format = channels == 1 ? PNG_FORMAT_GRAY : channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  Check(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeaderBytes = 6;
  const auto header = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  const int32_t width = header(0) % 65;
  const int32_t height = header(1) % 65;
  const auto code = static_cast<PixelFormat>(header(2) < 0xF0 ? header(2) % 8 : int8_t(header(2)));
  const int level = static_cast<int8_t>(header(3));
  const int align = 1 + header(4) % 16;
  const size_t sink_limit =
      header(5) & 0x80 ? (header(5) & 0x7Fu) * 128 : std::numeric_limits<size_t>::max();
  const uint8_t* fill = size > kHeaderBytes ? data + kHeaderBytes : nullptr;
  const size_t fill_bytes = size > kHeaderBytes ? size - kHeaderBytes : 0;

  Expected expected{};
  const bool known = ExpectedFor(code, &expected);
  auto pixmap = CreatePixmap(width, height, known ? code : PF_I8, align, kFuzzPixelBudget);
  Check(pixmap != nullptr);
  // Row padding holds a value that must never reach the file.
  std::memset(pixmap->pixels, 0xEE, static_cast<size_t>(pixmap->capacity));
  const size_t row_bytes = static_cast<size_t>(width) * BytesPerPixel(pixmap->format);
  size_t next = 0;
  for (int32_t y = 0; y < height; ++y)
    for (size_t i = 0; i < row_bytes; ++i, ++next)
      pixmap->PixelPtr(0, y)[i] = fill_bytes ? fill[next % fill_bytes] : 0;
  pixmap->format = code;

  testing_support::MemorySink sink(sink_limit);
  try {
    WritePixmapPNG(*pixmap, sink, level);
  } catch (const TStreamWriteException&) {
    Check(known && width > 0 && height > 0 && sink.refused);
    return 0;
  } catch (const std::exception& error) {  // a size refused, or a PngWriteError
    const auto* refused = dynamic_cast<const TRuntimeException*>(&error);
    if (width == 0 || height == 0)
      Check(refused && refused->Message() == "libpng error: Image width or height is zero in IHDR\n");
    else
      Check(!known);
    Check(sink.bytes.empty());
    return 0;
  }
  Check(known && width > 0 && height > 0 && !sink.refused);

  const std::vector<uint8_t>& file = sink.bytes;
  static const uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  Check(file.size() > 45 && file[24] == 8 && file[25] == expected.colour_type);
  Check(std::memcmp(file.data() + file.size() - 12, kIend, 12) == 0);

  std::vector<uint8_t> want;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) AppendExpectedPixel(code, pixmap->PixelPtr(x, y), want);
  Check(ReadBack(file, expected.channels, width, height) == want);
  return 0;
}
