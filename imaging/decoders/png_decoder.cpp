#include "imaging/decoders/png_decoder.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "imaging/pixels/convert_pixels.h"
#include "imaging/pixels/pixmap.h"
#include "imaging/rules/limits.h"
#include "imaging/rules/messages.h"
#include "imaging/rules/runtime_error.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Per-picture state that libpng's callbacks reach through their pointers.
struct PngInput {
  ByteStream* stream = nullptr;
  std::exception_ptr stream_error;  // raised by the stream; rethrown once libpng is gone
  std::string* reports = nullptr;  // libpng's reports, worded as its own handlers word them
  bool short_of_memory = false;     // libpng asked for memory that could not be had
};

// libpng's memory, and zlib's through it: a refusal is noted, so that the
// picture is not taken for damaged, and libpng then stops with an error.
png_voidp AllocateForLibpng(png_structp png, png_alloc_size_t size) {
  void* memory = std::malloc(size);
  if (!memory) static_cast<PngInput*>(png_get_mem_ptr(png))->short_of_memory = true;
  return memory;
}

void FreeForLibpng(png_structp, png_voidp memory) { std::free(memory); }

// libpng's default handlers print these lines to stderr; they are kept
// instead, so that the run shows them in the order the pictures are listed.
void KeepError(png_structp png, png_const_charp text) {
  auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
  // Memory that could not be had is the run's to report, not the file's.
  if (!input->short_of_memory) *input->reports += messages::LibpngError(text);
  png_longjmp(png, 1);
}

void KeepWarning(png_structp png, png_const_charp text) {
  auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
  if (!input->short_of_memory) *input->reports += messages::LibpngWarning(text);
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
  int channels = 4;  // in the rows libpng delivers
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

// What every read asks of libpng. Some of it allocates, and a refusal is
// reported by longjmp: this frame holds nothing with a destructor.
bool Configure(png_structp png, PngInput* input) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, input, ReadFromStream);
  png_set_sig_bytes(png, sizeof kSignature);
  png_set_user_limits(png, limits::kMaxPngSide, limits::kMaxPngSide);
  png_set_chunk_cache_max(png, limits::kMaxPngChunksKept);
  png_set_chunk_malloc_max(png, limits::kMaxPngChunkBytes);
  // Every chunk but the few the pixels need is skipped unread. libpng would
  // otherwise allocate and clear a buffer of whatever length a text or
  // other ancillary chunk declares (up to 2 GB, after only a warning), so a
  // file of a hundred bytes could take that much memory.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  return true;
}

// Sets libpng up to read the rest of a PNG file from `in` once its signature
// is read, keeping its reports in `reports`. False when libpng's structures
// cannot be had.
bool BeginRead(ByteStream& in, std::string& reports, PngDecode& decode) {
  decode.input.stream = &in;
  decode.input.reports = &reports;
  decode.reader.reset(png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &decode.input, KeepError, KeepWarning,
                                                &decode.input, AllocateForLibpng, FreeForLibpng));
  // Structures that cannot be had are memory that cannot be.
  decode.input.short_of_memory = !decode.reader;
  if (!decode.reader) return false;
  decode.png = decode.reader.get();
  decode.info = decode.reader.get_deleter().info = png_create_info_struct(decode.png);
  decode.input.short_of_memory = !decode.info;
  if (!decode.info) return false;
  return Configure(decode.png, &decode.input);
}

// libpng reports errors by longjmp, so this frame and ReadLibpngRows hold nothing
// with a destructor; everything they touch comes in by pointer.
bool ReadHeader(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  header->stored_format =
      StoredFormat(png_get_color_type(png, info), png_get_valid(png, info, PNG_INFO_tRNS) != 0);
  png_set_strip_16(png);
  png_set_expand(png);
  if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
    // Every picture comes as 8-bit RGBA, which libpng writes straight into
    // the rows. Each transformation acts only on the rows that need it:
    // grey is replicated, and an opaque alpha added where there is none.
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  // An interlaced picture is held whole while its passes are read, in its
  // own samples (grey, grey and alpha, RGB or RGBA): a quarter less than
  // RGBA for a photo.
  header->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  header->bit_depth = png_get_bit_depth(png, info);
  header->row_bytes = png_get_rowbytes(png, info);
  header->channels = png_get_channels(png, info);
  return true;
}

// Every refusal of a PNG file whose header libpng has read.
Refusal CheckHeader(const PngHeader& header, uint64_t pixel_budget) {
  // An interlaced picture, held whole, takes at most this much too.
  if (!FitsPixmapBudget(header.width, header.height, header.stored_format, pixel_budget))
    return Refusal::kOverBudget;
  // libpng writes row_bytes into each row: they must be exactly the pixels.
  if (header.bit_depth != 8 || header.row_bytes != uint64_t{header.width} * header.channels)
    return Refusal::kUnsupported;
  return Refusal::kNone;
}

// Reads the next `count` rows of the current pass into rows `pitch` bytes
// apart, and the rest of the file after the last row of the last pass.
bool ReadLibpngRows(png_structp png, png_infop info, uint8_t* out, size_t pitch, uint32_t count,
              bool last) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (uint32_t i = 0; i < count; ++i) png_read_row(png, out + i * pitch, nullptr);
  if (last) png_read_end(png, info);
  return true;
}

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

class PngSource final : public PictureSource {
 public:
  PngSource(const PngHeader& header, std::unique_ptr<PngDecode> decode)
      : PictureSource(static_cast<int32_t>(header.width), static_cast<int32_t>(header.height)),
        decode_(std::move(decode)) {
    decode_->input.reports = &report_sink();
  }
  bool streams_from_file() const override { return true; }

 protected:
  bool DecodeRows(uint8_t* out, size_t pitch, int32_t count) override {
    decode_->input.stream = &file();
    // Any libpng error, a device error included, leaves the file unloadable.
    const bool last = rows_done() + count == height();
    const bool read =
        ReadLibpngRows(decode_->png, decode_->info, out, pitch, static_cast<uint32_t>(count), last);
    if (!read && decode_->input.short_of_memory) ShortOfMemory();
    // libpng's state goes with the last row, or the first damage: a run
    // keeps its pictures to the end.
    if (!read || last) decode_ = nullptr;
    return read;
  }

 private:
  std::unique_ptr<PngDecode> decode_;
};

// An interlaced picture's rows come in seven passes over the whole picture,
// so it is decoded whole at its first row: each pass is the row reader run
// over every row (libpng skips the rows a pass does not touch and puts each
// pixel where it belongs). Its memory goes with its last row. Until its
// turn it holds nothing but its file: libpng's state goes after the header
// and is made again from the file's start, so that a folder of many such
// pictures costs no more while they wait than their open files.
class InterlacedPngSource final : public PictureSource {
 public:
  explicit InterlacedPngSource(const PngHeader& header)
      : PictureSource(static_cast<int32_t>(header.width), static_cast<int32_t>(header.height)),
        header_(header) {}
  bool streams_from_file() const override { return true; }
  bool decoded_whole_first() const override { return true; }

 protected:
  bool DecodeRows(uint8_t* out, size_t pitch, int32_t count) override {
    if (!whole_ && !DecodeWhole()) {
      // Memory refused leaves the file as it was: the picture may be
      // decoded again from its start.
      if (decode_ && decode_->input.short_of_memory) ShortOfMemory();
      whole_ = nullptr;
      decode_ = nullptr;
      return false;
    }
    for (int32_t i = 0; i < count; ++i)
      ToRgba(whole_.get() + static_cast<uint64_t>(rows_done() + i) * header_.row_bytes, out + i * pitch);
    if (rows_done() + count == height()) whole_ = nullptr;
    return true;
  }

 private:
  bool DecodeWhole() {
    if (!ReadHeaderAgain()) return false;
    whole_ = AllocatePixelMemory(uint64_t{header_.row_bytes} * header_.height);
    if (!whole_) {
      decode_->input.short_of_memory = true;
      return false;
    }
    for (int pass = 0; pass < header_.passes; ++pass)
      if (!ReadLibpngRows(decode_->png, decode_->info, whole_.get(), header_.row_bytes, header_.height,
                        pass + 1 == header_.passes))
        return false;
    decode_ = nullptr;
    return true;
  }

  // libpng's state as it was after the header at intake. Its reports on the
  // header were kept then; those of the second reading are the same and
  // are dropped. A header that now reads otherwise is a file changed under
  // the run: damaged.
  bool ReadHeaderAgain() {
    ByteStream& in = file();
    try {
      in.Seek(0);
      if (!HasSignature(in)) return false;
    } catch (const TStreamException&) {
      return false;  // the file can no longer be read
    }
    decode_ = std::make_unique<PngDecode>();
    std::string repeated_reports;
    PngHeader again;
    if (!BeginRead(in, repeated_reports, *decode_) || !ReadHeader(decode_->png, decode_->info, &again))
      return false;
    decode_->input.reports = &report_sink();
    return again.width == header_.width && again.height == header_.height &&
           again.bit_depth == header_.bit_depth && again.row_bytes == header_.row_bytes &&
           again.channels == header_.channels && again.passes == header_.passes;
  }

  void ToRgba(const uint8_t* in, uint8_t* out) const {
    switch (header_.channels) {
      case 1:
        ConvertPixels(in, PF_I8, out, PF_RGBA8888, header_.width);
        return;
      case 2:
        for (png_uint_32 x = 0; x < header_.width; ++x, in += 2, out += 4) {
          out[0] = out[1] = out[2] = in[0];
          out[3] = in[1];
        }
        return;
      case 3:
        ConvertPixels(in, PF_RGB888, out, PF_RGBA8888, header_.width);
        return;
      default:
        std::memcpy(out, in, size_t{4} * header_.width);
    }
  }

  const PngHeader header_;
  std::unique_ptr<PngDecode> decode_;  // from its turn to its last pass
  std::unique_ptr<uint8_t, PixelMemoryDeleter> whole_;
};

// libpng's reports go to `reports` as they come, until the picture has
// its own.
OpenedPicture OpenFile(ByteStream& in, uint64_t pixel_budget, std::string& reports) {
  if (!HasSignature(in)) return Refused(Refusal::kNotThisFormat);
  // From here on the file is a PNG file.
  auto decode = std::make_unique<PngDecode>();
  if (!BeginRead(in, reports, *decode))
    return Refused(decode->input.short_of_memory ? Refusal::kNoMemory : Refusal::kBadData);
  PngHeader header;
  if (!ReadHeader(decode->png, decode->info, &header)) {
    if (decode->input.short_of_memory) return Refused(Refusal::kNoMemory);
    const bool over = !decode->input.stream_error && DeclaresSideOverLimit(in);
    return RefusedUnlessStreamFailed(decode->input.stream_error,
                                     over ? Refusal::kOverBudget : Refusal::kBadData);
  }
  const Refusal why = CheckHeader(header, pixel_budget);
  if (why != Refusal::kNone) return Refused(why);
  if (header.passes > 1) return Taken(std::make_unique<InterlacedPngSource>(header));
  return Taken(std::make_unique<PngSource>(header, std::move(decode)));
}

}  // namespace

OpenedPicture OpenPng(ByteStream& in, uint64_t pixel_budget) {
  return RunOpeningStep(OpenFile, in, pixel_budget);
}
