#include "imaging/decoders/png_decoder.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <exception>
#include <optional>

#include "imaging/rules/limits.h"
#include "imaging/rules/messages.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Per-decode state that libpng's callbacks reach through their pointers.
struct PngInput {
  ByteStream* stream = nullptr;
  std::exception_ptr stream_error;  // raised by the stream; rethrown once libpng is gone
  std::string* messages = nullptr;  // libpng's reports, worded as its own handlers word them
};

// libpng's default handlers print these lines to stderr; they are kept
// instead, so that the run shows them in the order the pictures are listed.
void KeepError(png_structp png, png_const_charp text) {
  auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
  *input->messages += messages::LibpngError(text);
  png_longjmp(png, 1);
}

void KeepWarning(png_structp png, png_const_charp text) {
  auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
  *input->messages += messages::LibpngWarning(text);
}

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
  PixelFormat format = PF_RGBA8888;  // of a whole decode, from the stored colour type
};

// What a whole decode gives: grey stays one byte, grey with alpha (or tRNS)
// becomes RGBA, palette and RGB images RGB, or RGBA with alpha or tRNS.
PixelFormat NativeFormat(int stored_type, bool has_trns) {
  switch (stored_type) {
    case PNG_COLOR_TYPE_GRAY:
      return has_trns ? PF_RGBA8888 : PF_I8;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_PALETTE:
      return has_trns ? PF_RGBA8888 : PF_RGB888;
  }
  return PF_RGBA8888;
}

void ReadFromStream(png_structp png, png_bytep data, size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  size_t got = 0;
  try {
    got = input->stream->ReadUpTo(data, length);
  } catch (...) {
    input->stream_error = std::current_exception();
  }
  // Bytes past the end are not there: a short read is the library's error,
  // never a buffer it goes on to decode.
  if (got < length) png_error(png, messages::kPngShortRead);
}

// libpng reports errors by longjmp, so this frame and the next hold nothing
// with a destructor; everything they touch comes in by pointer.
bool ReadHeader(png_structp png, png_infop info, bool rgba, PngLayout* layout) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int stored_type = png_get_color_type(png, info);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  layout->format = NativeFormat(stored_type, has_trns);
  png_set_strip_16(png);
  png_set_expand(png);
  // Grey with alpha is delivered as RGBA. Replicating the grey sample is all
  // this transformation does here, and it lets libpng write the 4-byte
  // pixels straight into the rows.
  const bool grey = stored_type == PNG_COLOR_TYPE_GRAY || stored_type == PNG_COLOR_TYPE_GRAY_ALPHA;
  if (grey && (rgba || layout->format == PF_RGBA8888)) png_set_gray_to_rgb(png);
  // Pictures without alpha get an opaque one, so every row comes as RGBA.
  if (rgba && layout->format != PF_RGBA8888) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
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

template <typename T>
T Refuse(const PngInput& input) {
  if (input.stream_error) std::rethrow_exception(input.stream_error);
  return nullptr;
}

}  // namespace

namespace {

// One decode: libpng's structures and what its callbacks reach.
struct PngDecode {
  PngReader reader;
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngInput input;
};

bool HasSignature(ByteStream& in) {
  uint8_t signature[sizeof kSignature];
  return in.ReadUpTo(signature, sizeof signature) == sizeof signature &&
         std::memcmp(signature, kSignature, sizeof signature) == 0;
}

// Sets libpng up to read the rest of a PNG file from `in` once its signature
// is read, keeping its reports in `messages`. False when libpng's structures
// cannot be had.
bool BeginRead(ByteStream& in, std::string& messages, PngDecode& decode) {
  decode.input.stream = &in;
  decode.input.messages = &messages;
  decode.reader.reset(
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &decode.input, KeepError, KeepWarning));
  if (!decode.reader) return false;
  decode.png = decode.reader.get();
  decode.info = decode.reader.get_deleter().info = png_create_info_struct(decode.png);
  if (!decode.info) return false;
  png_set_read_fn(decode.png, &decode.input, ReadFromStream);
  png_set_sig_bytes(decode.png, sizeof kSignature);
  png_set_user_limits(decode.png, limits::kMaxPngSide, limits::kMaxPngSide);
  png_set_chunk_cache_max(decode.png, limits::kMaxPngChunksKept);
  png_set_chunk_malloc_max(decode.png, limits::kMaxPngChunkBytes);
  // Every chunk but the few the pixels need is skipped unread. libpng would
  // otherwise allocate and clear a buffer of whatever length a text or
  // other ancillary chunk declares (up to 2 GB, after only a warning), so a
  // file of a hundred bytes could take that much memory.
  png_set_keep_unknown_chunks(decode.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  return true;
}

std::shared_ptr<TPixmap> DecodeWholePng(ByteStream& in, std::string& messages, bool rgba) {
  PngDecode decode;
  if (!HasSignature(in) || !BeginRead(in, messages, decode)) return nullptr;
  PngLayout layout;
  if (!ReadHeader(decode.png, decode.info, rgba, &layout)) return Refuse<std::shared_ptr<TPixmap>>(decode.input);
  const std::optional<PixelFormat> format = rgba ? std::optional(PF_RGBA8888) : FormatOf(layout);
  if (!format) return nullptr;
  auto pixmap = CreatePixmap(layout.width, layout.height, *format, 4);
  if (!pixmap) return nullptr;
  // libpng writes row_bytes into each row; they must be exactly the pixels.
  if (layout.row_bytes != static_cast<uint64_t>(layout.width) * BytesPerPixel(*format))
    return nullptr;
  if (!ReadRows(decode.png, decode.info, layout.passes, pixmap.get()))
    return Refuse<std::shared_ptr<TPixmap>>(decode.input);
  return pixmap;
}

// Reads `count` rows of a non-interlaced picture, and the end of the file
// after the last one. The same frame rules as ReadHeader.
bool ReadRgbaRows(png_structp png, png_infop info, uint8_t* out, size_t pitch, int32_t count,
                  bool last) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int32_t i = 0; i < count; ++i) png_read_row(png, out + i * pitch, nullptr);
  if (last) png_read_end(png, info);
  return true;
}

class PngSource final : public PictureSource {
 public:
  PngSource(int32_t width, int32_t height, std::unique_ptr<PngDecode> decode)
      : PictureSource(width, height), decode_(std::move(decode)) {
    decode_->input.messages = &report_sink();
  }
  bool streams_from_file() const override { return true; }

 protected:
  bool DecodeRows(uint8_t* out, size_t pitch, int32_t count) override {
    decode_->input.stream = &file();
    // Any libpng error, a device error included, leaves the file unloadable.
    return ReadRgbaRows(decode_->png, decode_->info, out, pitch, count,
                        rows_done() + count == height());
  }

 private:
  std::unique_ptr<PngDecode> decode_;
};

}  // namespace

std::shared_ptr<TPixmap> DecodePng(ByteStream& in) {
  std::string messages;
  std::shared_ptr<TPixmap> pixmap;
  try {
    pixmap = DecodeWholePng(in, messages, false);
  } catch (...) {
    std::fputs(messages.c_str(), stderr);
    throw;
  }
  std::fputs(messages.c_str(), stderr);
  return pixmap;
}

std::shared_ptr<TPixmap> DecodePng(ByteStream& in, std::string& messages) {
  return DecodeWholePng(in, messages, false);
}

std::unique_ptr<PictureSource> OpenPng(ByteStream& in, std::string& messages, Refusal& why) {
  const uint64_t start = in.Pos();
  if (!HasSignature(in)) return nullptr;
  why = Refusal::kBadData;  // from here on the file is a PNG file
  auto decode = std::make_unique<PngDecode>();
  if (!BeginRead(in, messages, *decode)) return nullptr;
  PngLayout layout;
  if (!ReadHeader(decode->png, decode->info, true, &layout))
    return Refuse<std::unique_ptr<PictureSource>>(decode->input);
  // Refused where a whole decode is refused: by the size of its pixmap.
  if (!FitsPixmapBudget(layout.width, layout.height, layout.format)) {
    why = Refusal::kOverBudget;
    return nullptr;
  }
  if (layout.bit_depth != 8 || layout.row_bytes != uint64_t{layout.width} * 4) {
    why = Refusal::kUnsupported;  // transformations that did not give 8-bit RGBA
    return nullptr;
  }
  if (layout.passes > 1) {
    // Interlaced rows arrive in seven passes over the whole picture: it is
    // decoded whole, straight into RGBA.
    decode.reset();
    in.Seek(start);
    std::string whole_messages;
    auto pixmap = DecodeWholePng(in, whole_messages, true);
    messages = std::move(whole_messages);
    if (!pixmap) return nullptr;  // damaged: the size was checked above
    why = Refusal::kNone;
    return std::make_unique<PixmapSource>(std::move(pixmap));
  }
  why = Refusal::kNone;
  return std::make_unique<PngSource>(static_cast<int32_t>(layout.width),
                                     static_cast<int32_t>(layout.height), std::move(decode));
}
