#include "imaging/png_decoder.h"

#include <png.h>

#include <cstring>
#include <exception>
#include <optional>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Per-call state that libpng's read callback reaches through its io pointer.
struct PngSource {
  ByteStream* stream = nullptr;
  std::exception_ptr stream_error;  // raised by the stream; rethrown once libpng is gone
};

// Owns libpng's read and info structures; both go on every path.
struct PngReadDeleter {
  png_infop info = nullptr;
  void operator()(png_structp png) { png_destroy_read_struct(&png, &info, nullptr); }
};
using PngReader = std::unique_ptr<png_struct, PngReadDeleter>;

// What the header says once the transformations are applied.
struct PngLayout {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int colour_type = 0;
  int bit_depth = 0;
  size_t row_bytes = 0;
  int passes = 1;
};

void ReadFromStream(png_structp png, png_bytep data, size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  size_t got = 0;
  try {
    got = source->stream->ReadUpTo(data, length);
  } catch (...) {
    source->stream_error = std::current_exception();
  }
  // Bytes past the end are not there: a short read is the library's error,
  // never a buffer it goes on to decode.
  if (got < length) png_error(png, "Read Error");
}

// libpng reports errors by longjmp, so this frame and the next hold nothing
// with a destructor; everything they touch comes in by pointer.
bool ReadHeader(png_structp png, png_infop info, PngLayout* layout) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int stored_type = png_get_color_type(png, info);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_strip_16(png);
  png_set_expand(png);
  // Grey with alpha is delivered as RGBA. Replicating the grey sample is all
  // this transformation does here, and it lets libpng write the 4-byte
  // pixels straight into the rows.
  if (stored_type == PNG_COLOR_TYPE_GRAY_ALPHA || (stored_type == PNG_COLOR_TYPE_GRAY && has_trns))
    png_set_gray_to_rgb(png);
  layout->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout->width = png_get_image_width(png, info);
  layout->height = png_get_image_height(png, info);
  layout->colour_type = png_get_color_type(png, info);
  layout->bit_depth = png_get_bit_depth(png, info);
  layout->row_bytes = png_get_rowbytes(png, info);
  return true;
}

bool ReadRows(png_structp png, png_infop info, int passes, const TPixmap* pixmap) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Every pass goes over all rows; libpng skips the rows a pass does not
  // touch and places each pixel of an interlaced image where it belongs.
  for (int pass = 0; pass < passes; ++pass)
    for (int64_t y = 0; y < pixmap->height; ++y)
      png_read_row(png, pixmap->pixels + y * pixmap->pitch, nullptr);
  png_read_end(png, info);
  return true;
}

std::optional<PixelFormat> FormatOf(const PngLayout& layout) {
  if (layout.bit_depth != 8) return std::nullopt;
  switch (layout.colour_type) {
    case PNG_COLOR_TYPE_GRAY:
      return PF_I8;
    case PNG_COLOR_TYPE_RGB:
      return PF_RGB888;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return PF_RGBA8888;
  }
  return std::nullopt;
}

std::shared_ptr<TPixmap> Refuse(const PngSource& source) {
  if (source.stream_error) std::rethrow_exception(source.stream_error);
  return nullptr;
}

}  // namespace

std::shared_ptr<TPixmap> DecodePng(ByteStream& in) {
  uint8_t signature[sizeof kSignature];
  if (in.ReadUpTo(signature, sizeof signature) != sizeof signature ||
      std::memcmp(signature, kSignature, sizeof signature) != 0)
    return nullptr;

  // Null handlers: libpng's defaults print "libpng error: ..." and
  // "libpng warning: ..." to stderr; errors then longjmp to our setjmp.
  PngReader reader(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr));
  if (!reader) return nullptr;
  png_structp png = reader.get();
  png_infop info = reader.get_deleter().info = png_create_info_struct(png);
  if (!info) return nullptr;

  PngSource source;
  source.stream = &in;
  png_set_read_fn(png, &source, ReadFromStream);
  png_set_sig_bytes(png, sizeof kSignature);
  // Every chunk but the few the pixels need is skipped unread. libpng would
  // otherwise allocate and clear a buffer of whatever length a text or
  // other ancillary chunk declares (up to 2 GB, after only a warning), so a
  // file of a hundred bytes could take that much memory.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);

  PngLayout layout;
  if (!ReadHeader(png, info, &layout)) return Refuse(source);
  const std::optional<PixelFormat> format = FormatOf(layout);
  if (!format) return nullptr;
  auto pixmap = CreatePixmap(layout.width, layout.height, *format, 4);
  if (!pixmap) return nullptr;
  // libpng writes row_bytes into each row; they must be exactly the pixels.
  if (layout.row_bytes != static_cast<uint64_t>(layout.width) * BytesPerPixel(*format))
    return nullptr;
  if (!ReadRows(png, info, layout.passes, pixmap.get())) return Refuse(source);
  return pixmap;
}
