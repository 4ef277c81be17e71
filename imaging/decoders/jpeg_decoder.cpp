#include "imaging/decoders/jpeg_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <exception>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/pixels/pixmap.h"
#include "imaging/rules/limits.h"
#include "imaging/rules/runtime_error.h"

namespace {

constexpr size_t kStreamBlockBytes = 4096;  // one Read of the stream
// The library is handed several blocks at once: libjpeg-turbo's fast Huffman
// decoder only runs while a few kilobytes (512 bytes per block of an MCU) are
// buffered, and falls back to a slower one near the end of each buffer.
constexpr size_t kSourceBufferBytes = 16 * kStreamBlockBytes;
constexpr JDIMENSION kRowsPerRead = 16;

// Per-picture state; the library's callbacks reach it through client_data.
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
using Decompressor = std::unique_ptr<jpeg_decompress_struct, JpegDestroyer>;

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

// What the decode will deliver, known from the header alone.
struct JpegHeader {
  JDIMENSION width = 0;
  JDIMENSION height = 0;
  int components = 0;  // as decoded with the default parameters
  J_COLOR_SPACE space = JCS_UNKNOWN;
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
    case JERR_OUT_OF_MEMORY:  // the machine's refusal, not the file's
      return Refusal::kNoMemory;
    default:
      return Refusal::kBadData;
  }
}

// libjpeg's errors longjmp to state->recovery, so this frame and the other
// two that set it hold nothing with a destructor; everything comes in by
// pointer.
bool ReadHeader(JpegDecode* state, JpegHeader* header) {
  if (setjmp(state->recovery)) return false;
  jpeg_create_decompress(&state->cinfo);
  state->cinfo.src = &state->source;
  jpeg_read_header(&state->cinfo, TRUE);  // TRUE: tables alone are an error
  // The output size and components, as jpeg_start_decompress will set them:
  // a file to refuse is refused before the library allocates for it.
  jpeg_calc_output_dimensions(&state->cinfo);
  header->width = state->cinfo.output_width;
  header->height = state->cinfo.output_height;
  header->components = state->cinfo.output_components;
  header->space = state->cinfo.jpeg_color_space;
  header->coefficient_bytes = WholePictureCoefficientBytes(state->cinfo);
  return true;
}

// Every refusal of a JPEG file whose header the library has read.
Refusal CheckHeader(const JpegHeader& header, uint64_t pixel_budget) {
  // Four components (CMYK, YCCK) are not decoded here.
  if (header.components != 1 && header.components != 3) return Refusal::kUnsupported;
  if (header.width == 0) return Refusal::kBadData;
  // The pixel budget is measured on the decoded samples (one byte a pixel
  // for grey, three for colour). A multi-scan file's coefficient buffer
  // holds the picture a second time, and the budget bounds it too.
  const PixelFormat samples = header.components == 1 ? PF_I8 : PF_RGB888;
  if (header.coefficient_bytes > pixel_budget ||
      !FitsPixmapBudget(header.width, header.height, samples, pixel_budget))
    return Refusal::kOverBudget;
  // The colour spaces libjpeg converts into RGBA. It names one of them for
  // every file of one or three components, so no file is refused here.
  if (header.space != JCS_GRAYSCALE && header.space != JCS_YCbCr && header.space != JCS_RGB)
    return Refusal::kUnsupported;
  return Refusal::kNone;
}

// Starts the decompression into RGBA, rows of exactly the header's size.
bool StartRgba(JpegDecode* state, const JpegHeader* header) {
  if (setjmp(state->recovery)) return false;
  state->cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&state->cinfo);
  return state->cinfo.output_components == 4 && state->cinfo.output_width == header->width &&
         state->cinfo.output_height == header->height;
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

// A JPEG of several scans is decompressed only from its first row: the
// library then reads the whole file into a buffer of every DCT coefficient
// (JpegHeader::coefficient_bytes), which it keeps until the last row is
// read. Until its turn such a picture holds nothing but its file: the
// library's state goes after the header and is made again from the file's
// start, so that a folder of many such pictures costs no more while they
// wait than their open files.
class JpegSource final : public PictureSource {
 public:
  // `state` is the decompression started at intake, or null for a picture
  // decompressed only from its first row.
  JpegSource(const JpegHeader& header, std::unique_ptr<JpegDecode> state)
      : PictureSource(static_cast<int32_t>(header.width), static_cast<int32_t>(header.height)),
        header_(header),
        state_(std::move(state)),
        decompressor_(state_ ? &state_->cinfo : nullptr) {}
  bool streams_from_file() const override { return true; }
  bool decoded_whole_first() const override { return header_.coefficient_bytes > 0; }

 protected:
  bool DecodeRows(uint8_t* out, size_t pitch, int32_t count) override {
    // Any library error, a device error included, leaves the file
    // unloadable; memory the library could not have leaves it as it was.
    bool read = state_ || StartAgain();
    if (read) {
      state_->stream = &file();
      read = ReadRgbaRows(state_.get(), out, pitch, static_cast<JDIMENSION>(count));
    }
    if (!read && state_ && state_->errors.msg_code == JERR_OUT_OF_MEMORY) ShortOfMemory();
    // The library's state goes with the last row, or the first damage: a
    // run keeps its pictures to the end.
    if (!read || rows_done() + count == height()) {
      decompressor_ = nullptr;
      state_ = nullptr;
    }
    return read;
  }

 private:
  // The header read again from the file's start, then the decompression
  // started. A header that now reads otherwise is a file changed under the
  // run: damaged.
  bool StartAgain() {
    try {
      file().Seek(0);
    } catch (const TStreamException&) {
      return false;  // the file can no longer be read
    }
    decompressor_ = nullptr;
    state_ = NewDecode(file());
    decompressor_.reset(&state_->cinfo);
    JpegHeader again;
    return ReadHeader(state_.get(), &again) && again.width == header_.width &&
           again.height == header_.height && again.components == header_.components &&
           again.space == header_.space && again.coefficient_bytes == header_.coefficient_bytes &&
           StartRgba(state_.get(), &header_);
  }

  const JpegHeader header_;
  std::unique_ptr<JpegDecode> state_;
  Decompressor decompressor_;  // goes before the state it points into
};

// The library's warnings are not reported: `reports` stays empty.
OpenedPicture OpenFile(ByteStream& in, uint64_t pixel_budget, std::string& /*reports*/) {
  auto state = NewDecode(in);
  Decompressor decompressor(&state->cinfo);
  JpegHeader header;
  if (!ReadHeader(state.get(), &header))
    return RefusedUnlessStreamFailed(state->stream_error, HeaderRefusal(state->errors.msg_code));
  const Refusal why = CheckHeader(header, pixel_budget);
  if (why != Refusal::kNone) return Refused(why);
  if (header.coefficient_bytes > 0) return Taken(std::make_unique<JpegSource>(header, nullptr));
  if (!StartRgba(state.get(), &header)) {
    const bool no_memory = state->errors.msg_code == JERR_OUT_OF_MEMORY;
    return RefusedUnlessStreamFailed(state->stream_error, no_memory ? Refusal::kNoMemory : Refusal::kBadData);
  }
  OpenedPicture opened = Taken(std::make_unique<JpegSource>(header, std::move(state)));
  decompressor.release();  // the source destroys it from now on
  return opened;
}

}  // namespace

OpenedPicture OpenJpeg(ByteStream& in, uint64_t pixel_budget) {
  return RunOpeningStep(OpenFile, in, pixel_budget);
}
