#include "imaging/decoders/jpeg_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <exception>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/rules/limits.h"

namespace {

constexpr size_t kStreamBlockBytes = 4096;  // one Read of the stream
// The library is handed several blocks at once: libjpeg-turbo's fast Huffman
// decoder only runs while a few kilobytes (512 bytes per block of an MCU) are
// buffered, and falls back to a slower one near the end of each buffer.
constexpr size_t kSourceBufferBytes = 16 * kStreamBlockBytes;
constexpr JDIMENSION kRowsPerRead = 16;

// Per-call state; the library's callbacks reach it through client_data.
struct JpegDecode {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  jpeg_source_mgr source{};
  std::jmp_buf recovery;
  ByteStream* stream = nullptr;
  bool at_start = true;
  std::exception_ptr stream_error;  // raised by the stream; rethrown once libjpeg is gone
  JOCTET buffer[kSourceBufferBytes];
};

JpegDecode& StateOf(j_common_ptr cinfo) { return *static_cast<JpegDecode*>(cinfo->client_data); }
JpegDecode& StateOf(j_decompress_ptr cinfo) { return *static_cast<JpegDecode*>(cinfo->client_data); }

// Releases the decompressor on every path; safe on one never created, since
// the struct starts zeroed.
struct JpegDestroyer {
  void operator()(jpeg_decompress_struct* cinfo) const { jpeg_destroy_decompress(cinfo); }
};

[[noreturn]] void ExitToRecovery(j_common_ptr cinfo) { std::longjmp(StateOf(cinfo).recovery, 1); }

// Warnings (corrupt data, a file cut short) are counted, never shown.
void CountWarning(j_common_ptr cinfo, int msg_level) {
  if (msg_level < 0) cinfo->err->num_warnings++;
}

void DiscardMessage(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  JpegDecode& state = StateOf(cinfo);
  size_t got = 0;
  try {
    while (got < sizeof state.buffer) {
      const size_t block =
          state.stream->Read(state.buffer + got, std::min(kStreamBlockBytes, sizeof state.buffer - got));
      if (block == 0) break;
      got += block;
    }
  } catch (...) {
    state.stream_error = std::current_exception();
  }
  if (state.stream_error) ERREXIT(cinfo, JERR_FILE_READ);
  if (got == 0) {
    if (state.at_start) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // The file ends early: an end-of-image marker lets the library finish
    // the picture from the data it has.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    state.buffer[0] = 0xFF;
    state.buffer[1] = JPEG_EOI;
    got = 2;
  }
  state.at_start = false;
  cinfo->src->next_input_byte = state.buffer;
  cinfo->src->bytes_in_buffer = got;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long num_bytes) {
  if (num_bytes <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  while (static_cast<unsigned long>(num_bytes) > source->bytes_in_buffer) {
    num_bytes -= static_cast<long>(source->bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  source->next_input_byte += num_bytes;
  source->bytes_in_buffer -= static_cast<size_t>(num_bytes);
}

void TermSource(j_decompress_ptr) {}

// What the decode will deliver, known from the header alone.
struct JpegLayout {
  JDIMENSION width = 0;
  JDIMENSION height = 0;
  int components = 0;
  uint64_t coefficient_bytes = 0;  // the library's own buffer, 0 when it needs none
};

// A file of several scans (progressive, or one scan per component) is
// decoded through a buffer of all its DCT coefficients that the library
// allocates at the start: 128 bytes per 8 x 8 block of every component,
// rounded up to whole sampling units.
uint64_t WholePictureCoefficientBytes(const jpeg_decompress_struct& cinfo) {
  if (!cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components) return 0;
  uint64_t bytes = 0;
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    const jpeg_component_info& component = cinfo.comp_info[ci];
    const auto round_up = [](uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; };
    bytes += round_up(component.width_in_blocks, component.h_samp_factor) *
             round_up(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2 * sizeof(JCOEF);
  }
  return bytes;
}

// libjpeg refuses sides over its own ceiling while reading the header; the
// program's cap is that ceiling.
static_assert(limits::kMaxJpegSide == JPEG_MAX_DIMENSION);

// Why a header that did not read was refused, from the library's last error.
Refusal HeaderRefusal(int msg_code) {
  switch (msg_code) {
    case JERR_NO_SOI:       // no start-of-image marker: another kind of file
    case JERR_INPUT_EMPTY:  // or no bytes at all
      return Refusal::kNotThisFormat;
    case JERR_IMAGE_TOO_BIG:
      return Refusal::kOverBudget;
    default:
      return Refusal::kBadData;
  }
}

// libjpeg's errors longjmp to state->recovery, so this frame and the next
// hold nothing with a destructor; everything comes in by pointer.
bool ReadHeader(JpegDecode* state, JpegLayout* layout) {
  if (setjmp(state->recovery)) return false;
  jpeg_create_decompress(&state->cinfo);
  state->cinfo.src = &state->source;
  jpeg_read_header(&state->cinfo, TRUE);  // TRUE: tables alone are an error
  // The output size and components, as jpeg_start_decompress will set them:
  // a file to refuse is refused before the library allocates for it.
  jpeg_calc_output_dimensions(&state->cinfo);
  layout->width = state->cinfo.output_width;
  layout->height = state->cinfo.output_height;
  layout->components = state->cinfo.output_components;
  layout->coefficient_bytes = WholePictureCoefficientBytes(state->cinfo);
  return true;
}

bool DecodeInto(JpegDecode* state, const TPixmap* pixmap) {
  if (setjmp(state->recovery)) return false;
  jpeg_decompress_struct* cinfo = &state->cinfo;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_width != static_cast<JDIMENSION>(pixmap->width) ||
      cinfo->output_height != static_cast<JDIMENSION>(pixmap->height) ||
      cinfo->output_components != BytesPerPixel(pixmap->format))
    return false;
  JSAMPROW rows[kRowsPerRead];
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION first = cinfo->output_scanline;
    const JDIMENSION count = std::min(kRowsPerRead, cinfo->output_height - first);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixmap->pixels + (first + i) * pixmap->pitch;
    if (jpeg_read_scanlines(cinfo, rows, count) == 0) return false;
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

std::shared_ptr<TPixmap> Refuse(const JpegDecode& state) {
  if (state.stream_error) std::rethrow_exception(state.stream_error);
  return nullptr;
}

// Starts the decompression into RGBA; the same frame rules as above.
bool StartRgba(JpegDecode* state) {
  if (setjmp(state->recovery)) return false;
  state->cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&state->cinfo);
  return state->cinfo.output_components == 4;
}

// Reads `count` rows into rows `pitch` bytes apart, and ends the decode after
// the last one, which checks the rest of the file.
bool ReadRgbaRows(JpegDecode* state, uint8_t* out, size_t pitch, JDIMENSION count) {
  if (setjmp(state->recovery)) return false;
  jpeg_decompress_struct* cinfo = &state->cinfo;
  JSAMPROW rows[kRowsPerRead];
  for (JDIMENSION done = 0; done < count;) {
    const JDIMENSION n = std::min(kRowsPerRead, count - done);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = out + (done + i) * pitch;
    const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, n);
    if (got == 0) return false;
    done += got;
  }
  if (cinfo->output_scanline == cinfo->output_height) jpeg_finish_decompress(cinfo);
  return true;
}

std::unique_ptr<JpegDecode> NewDecode(ByteStream& in) {
  auto state = std::make_unique<JpegDecode>();
  state->stream = &in;
  state->cinfo.err = jpeg_std_error(&state->errors);
  state->errors.error_exit = ExitToRecovery;
  state->errors.emit_message = CountWarning;
  state->errors.output_message = DiscardMessage;
  state->cinfo.client_data = state.get();
  state->source.init_source = InitSource;
  state->source.fill_input_buffer = FillInputBuffer;
  state->source.skip_input_data = SkipInputData;
  state->source.resync_to_restart = jpeg_resync_to_restart;
  state->source.term_source = TermSource;
  return state;
}

class JpegSource final : public PictureSource {
 public:
  JpegSource(int32_t width, int32_t height, std::unique_ptr<JpegDecode> state)
      : PictureSource(width, height), state_(std::move(state)), decompressor_(&state_->cinfo) {}
  bool streams_from_file() const override { return true; }

 protected:
  bool DecodeRows(uint8_t* out, size_t pitch, int32_t count) override {
    state_->stream = &file();
    // Any library error, a device error included, leaves the file unloadable.
    return ReadRgbaRows(state_.get(), out, pitch, static_cast<JDIMENSION>(count));
  }

 private:
  std::unique_ptr<JpegDecode> state_;
  std::unique_ptr<jpeg_decompress_struct, JpegDestroyer> decompressor_;
};

}  // namespace

std::unique_ptr<PictureSource> OpenJpeg(ByteStream& in, std::string&, Refusal& why) {
  const uint64_t start = in.Pos();
  auto state = NewDecode(in);
  std::unique_ptr<jpeg_decompress_struct, JpegDestroyer> decompressor(&state->cinfo);
  JpegLayout layout;
  if (!ReadHeader(state.get(), &layout)) {
    if (state->stream_error) std::rethrow_exception(state->stream_error);
    why = HeaderRefusal(state->errors.msg_code);
    return nullptr;
  }
  // Refused exactly where a whole decode refuses: four components (CMYK,
  // YCCK), no width, or more memory than the budget allows.
  why = Refusal::kUnsupported;
  if (layout.components != 1 && layout.components != 3) return nullptr;
  const PixelFormat format = layout.components == 1 ? PF_I8 : PF_RGB888;
  why = Refusal::kBadData;
  if (layout.width == 0) return nullptr;
  why = Refusal::kOverBudget;
  if (layout.coefficient_bytes > PixmapMemoryBudget() ||
      !FitsPixmapBudget(layout.width, layout.height, format))
    return nullptr;
  why = Refusal::kBadData;
  const J_COLOR_SPACE space = state->cinfo.jpeg_color_space;
  if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB) {
    // Components of no known colour space are taken as they are: the whole
    // decode gives them, and its pixmap is converted row by row.
    decompressor.reset();
    in.Seek(start);
    auto pixmap = DecodeJpeg(in);
    if (!pixmap) return nullptr;
    why = Refusal::kNone;
    return std::make_unique<PixmapSource>(std::move(pixmap));
  }
  if (!StartRgba(state.get())) {
    if (state->stream_error) std::rethrow_exception(state->stream_error);
    return nullptr;
  }
  auto source = std::make_unique<JpegSource>(static_cast<int32_t>(layout.width),
                                             static_cast<int32_t>(layout.height), std::move(state));
  decompressor.release();  // the source destroys it from now on
  why = Refusal::kNone;
  return source;
}

std::shared_ptr<TPixmap> DecodeJpeg(ByteStream& in) {
  auto state = NewDecode(in);

  std::unique_ptr<jpeg_decompress_struct, JpegDestroyer> decompressor(&state->cinfo);
  JpegLayout layout;
  if (!ReadHeader(state.get(), &layout)) return Refuse(*state);

  // One component is grey, three RGB; CMYK and YCCK (four) are refused.
  PixelFormat format;
  if (layout.components == 1)
    format = PF_I8;
  else if (layout.components == 3)
    format = PF_RGB888;
  else
    return nullptr;
  if (layout.width == 0) return nullptr;
  // A multi-scan file's coefficient buffer holds the picture a second time;
  // the budget bounds it as it bounds the pixmap.
  if (layout.coefficient_bytes > PixmapMemoryBudget()) return nullptr;
  auto pixmap = CreatePixmap(layout.width, layout.height, format, 4);
  if (!pixmap) return nullptr;
  if (!DecodeInto(state.get(), pixmap.get())) return Refuse(*state);
  return pixmap;
}
