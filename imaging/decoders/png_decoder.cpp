#include "imaging/decoders/png_decoder.h"

#include <png.h>

#include <cstring>
#include <exception>
#include <string>

#include "imaging/pixels/pixmap.h"
#include "imaging/rules/limits.h"
#include "imaging/rules/messages.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Per-picture state that libpng's callbacks reach through their pointers.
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

// Owns libpng's read and info structures; both go on every path.
struct PngReadDeleter {
  png_infop info = nullptr;
  void operator()(png_structp png) { png_destroy_read_struct(&png, &info, nullptr); }
};

// One picture's decode: libpng's structures and what its callbacks reach.
// It lives on the heap, where libpng keeps pointers to `input`.
struct PngDecode {
  std::unique_ptr<png_struct, PngReadDeleter> reader;
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngInput input;
};

// The header, and the rows libpng delivers once set to give RGBA.
struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  size_t row_bytes = 0;
  int passes = 1;
  // The pixel budget is measured on the picture's own samples once
  // expanded, not on the RGBA rows, which are handed out a band at a time.
  PixelFormat stored_format = PF_RGBA8888;
};

// Grey takes a byte a pixel, RGB and palette pictures three, and any with
// alpha (or a tRNS chunk, which becomes alpha) four.
PixelFormat StoredFormat(int stored_type, bool has_trns) {
  switch (stored_type) {
    case PNG_COLOR_TYPE_GRAY:
      return has_trns ? PF_RGBA8888 : PF_I8;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_PALETTE:
      return has_trns ? PF_RGBA8888 : PF_RGB888;
  }
  return PF_RGBA8888;
}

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

// libpng reports errors by longjmp, so this frame and ReadRgbaRows hold nothing
// with a destructor; everything they touch comes in by pointer.
bool ReadHeader(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  header->stored_format =
      StoredFormat(png_get_color_type(png, info), png_get_valid(png, info, PNG_INFO_tRNS) != 0);
  // Every picture comes as 8-bit RGBA, which libpng writes straight into
  // the rows. Each transformation acts only on the rows that need it: grey
  // is replicated, and an opaque alpha added where there is none.
  png_set_strip_16(png);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  header->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->bit_depth = png_get_bit_depth(png, info);
  header->row_bytes = png_get_rowbytes(png, info);
  return true;
}

// Every refusal of a PNG file whose header libpng has read.
Refusal CheckHeader(const PngHeader& header) {
  if (!FitsPixmapBudget(header.width, header.height, header.stored_format))
    return Refusal::kOverBudget;
  // An interlaced picture is held whole, as RGBA, while its rows are read.
  if (header.passes > 1 && !FitsPixmapBudget(header.width, header.height, PF_RGBA8888))
    return Refusal::kOverBudget;
  // libpng writes row_bytes into each row: they must be exactly the pixels.
  if (header.bit_depth != 8 || header.row_bytes != uint64_t{header.width} * 4)
    return Refusal::kUnsupported;
  return Refusal::kNone;
}

// Reads the next `count` rows of the current pass into rows `pitch` bytes
// apart, and the rest of the file after the last row of the last pass.
bool ReadRgbaRows(png_structp png, png_infop info, uint8_t* out, size_t pitch, uint32_t count,
              bool last) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (uint32_t i = 0; i < count; ++i) png_read_row(png, out + i * pitch, nullptr);
  if (last) png_read_end(png, info);
  return true;
}

// What a picture libpng gave up on leaves as: the stream's own error, if it
// raised one, else no picture.
// Whether the header declares a side over the limit libpng is given (a
// side up to 2^31 - 1 is a valid PNG side): libpng refuses such a file
// while reading its header, and it is refused for its size, not as damage.
bool DeclaresSideOverLimit(ByteStream& in) {
  uint8_t ihdr[16] = {};  // length, type, width, height
  in.Seek(sizeof kSignature);
  if (in.ReadUpTo(ihdr, sizeof ihdr) != sizeof ihdr || std::memcmp(ihdr + 4, "IHDR", 4) != 0)
    return false;
  const auto side = [&](int at) {
    return uint64_t{ihdr[at]} << 24 | uint64_t{ihdr[at + 1]} << 16 |
           uint64_t{ihdr[at + 2]} << 8 | ihdr[at + 3];
  };
  const auto over = [](uint64_t v) { return v > limits::kMaxPngSide && v <= PNG_UINT_31_MAX; };
  return over(side(8)) || over(side(12));
}

std::nullptr_t Refuse(const PngInput& input) {
  if (input.stream_error) std::rethrow_exception(input.stream_error);
  return nullptr;
}

class PngSource final : public PictureSource {
 public:
  PngSource(const PngHeader& header, std::unique_ptr<PngDecode> decode)
      : PictureSource(static_cast<int32_t>(header.width), static_cast<int32_t>(header.height)),
        decode_(std::move(decode)) {
    decode_->input.messages = &report_sink();
  }
  bool streams_from_file() const override { return true; }

 protected:
  bool DecodeRows(uint8_t* out, size_t pitch, int32_t count) override {
    decode_->input.stream = &file();
    // Any libpng error, a device error included, leaves the file unloadable.
    return ReadRgbaRows(decode_->png, decode_->info, out, pitch, static_cast<uint32_t>(count),
                    rows_done() + count == height());
  }

 private:
  std::unique_ptr<PngDecode> decode_;
};

// An interlaced picture's rows come in seven passes over the whole picture,
// so it is decoded whole by the setup that read its header: each pass is
// the row reader run over every row (libpng skips the rows a pass does not
// touch and puts each pixel where it belongs).
std::unique_ptr<PictureSource> DecodeInterlaced(PngDecode& decode, const PngHeader& header,
                                                Refusal& why) {
  auto pixmap = CreatePixmap(header.width, header.height, PF_RGBA8888, 4);
  if (!pixmap) {
    why = Refusal::kOverBudget;  // the memory could not be had
    return nullptr;
  }
  for (int pass = 0; pass < header.passes; ++pass) {
    if (!ReadRgbaRows(decode.png, decode.info, pixmap->pixels, static_cast<size_t>(pixmap->pitch),
                  header.height, pass + 1 == header.passes)) {
      why = Refusal::kBadData;
      return Refuse(decode.input);
    }
  }
  return std::make_unique<PixmapSource>(std::move(pixmap));
}

}  // namespace

std::unique_ptr<PictureSource> OpenPng(ByteStream& in, std::string& messages, Refusal& why) {
  if (!HasSignature(in)) return nullptr;
  why = Refusal::kBadData;  // from here on the file is a PNG file
  auto decode = std::make_unique<PngDecode>();
  if (!BeginRead(in, messages, *decode)) return nullptr;
  PngHeader header;
  if (!ReadHeader(decode->png, decode->info, &header)) {
    if (!decode->input.stream_error && DeclaresSideOverLimit(in)) why = Refusal::kOverBudget;
    return Refuse(decode->input);
  }
  why = CheckHeader(header);
  if (why != Refusal::kNone) return nullptr;
  if (header.passes > 1) return DecodeInterlaced(*decode, header, why);
  return std::make_unique<PngSource>(header, std::move(decode));
}
