/*
 * Decodes a whole PNG or JPEG file into a pixmap of its own samples. Each entry point first reads
 * the rest of the stream into a byte vector. It then sets up the library's structures in an owner
 * whose destructor frees them, and routes the library's fatal errors through a longjmp back into
 * small functions that call setjmp. Header reading chooses the pixel format and checks the limits
 * before CreatePixmap allocates, and pixel reading then fills the pixmap's rows in place. A
 * refusal at any step gives null.
 */
#include "tests/model/png_jpeg_model.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "imaging/rules/limits.h"
#include "imaging/rules/messages.h"

namespace strip_model {

namespace {

using Bytes = std::vector<uint8_t>;

// Whatever is left in the stream.
Bytes ReadRest(ByteStream& in) {
  Bytes bytes;
  uint8_t block[1 << 16];
  for (size_t got; (got = in.Read(block, sizeof block)) != 0;) bytes.insert(bytes.end(), block, block + got);
  return bytes;
}

// --- PNG -------------------------------------------------------------------

struct PngRead {
  const Bytes* file = nullptr;
  size_t at = 8;  // past the signature
  std::string* reports = nullptr;
};

// libpng's structures, released on every path.
struct PngStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngStructs() = default;
  PngStructs(const PngStructs&) = delete;
  PngStructs& operator=(const PngStructs&) = delete;
  ~PngStructs() { png_destroy_read_struct(&png, &info, nullptr); }
};

// libpng's error handler must not return, so the report is appended first. png_longjmp then lands
// at the active setjmp in ReadPngHeader or ReadPngPixels, which returns false.
void OnPngError(png_structp png, png_const_charp text) {
  *static_cast<PngRead*>(png_get_error_ptr(png))->reports += messages::LibpngError(text);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp text) {
  *static_cast<PngRead*>(png_get_error_ptr(png))->reports += messages::LibpngWarning(text);
}

void ReadPngBytes(png_structp png, png_bytep out, size_t length) {
  auto* read = static_cast<PngRead*>(png_get_io_ptr(png));
  // at never passes the file's size, so the subtraction cannot wrap. With 100 bytes and at 96, a
  // request for 8 ends the decode here.
  if (read->file->size() - read->at < length) png_error(png, messages::kPngShortRead);
  std::memcpy(out, read->file->data() + read->at, length);
  read->at += length;
}

// The frames that call setjmp hold nothing with a destructor.
bool ReadPngHeader(png_structp png, png_infop info, PixelFormat* format) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // Grey with alpha, or grey with tRNS (which expand turns into alpha), becomes RGB because no
  // pixmap format holds grey with alpha.
  png_set_strip_16(png);
  png_set_expand(png);
  if (type == PNG_COLOR_TYPE_GRAY_ALPHA || (type == PNG_COLOR_TYPE_GRAY && has_trns))
    png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_bit_depth(png, info) != 8) return false;
  switch (png_get_color_type(png, info)) {
    case PNG_COLOR_TYPE_GRAY: *format = PF_I8; break;
    case PNG_COLOR_TYPE_RGB: *format = PF_RGB888; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: *format = PF_RGBA8888; break;
    default: return false;
  }
  // Each row libpng writes must be exactly width times the pixel size, e.g. 10 RGB pixels in 30
  // bytes, so that it fits the pixmap's padded row.
  return png_get_rowbytes(png, info) ==
         uint64_t{png_get_image_width(png, info)} * BytesPerPixel(*format);
}

bool ReadPngPixels(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

std::shared_ptr<TPixmap> DecodePngFile(png_structp png, png_infop info, uint64_t pixel_budget) {
  png_set_user_limits(png, limits::kMaxPngSide, limits::kMaxPngSide);
  png_set_chunk_cache_max(png, limits::kMaxPngChunksKept);
  png_set_chunk_malloc_max(png, limits::kMaxPngChunkBytes);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_sig_bytes(png, 8);
  PixelFormat format = PF_RGBA8888;
  if (!ReadPngHeader(png, info, &format)) return nullptr;
  // Rows are padded to 4 bytes; null when the padded samples exceed the budget.
  auto pixmap = CreatePixmap(png_get_image_width(png, info), png_get_image_height(png, info), format, 4,
                             pixel_budget);
  if (!pixmap) return nullptr;
  // Row pointers into the pixmap, pitch bytes apart, so libpng decodes in place.
  std::vector<png_bytep> rows(static_cast<size_t>(pixmap->height));
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = pixmap->pixels + y * pixmap->pitch;
  // png_read_end reads on past the image data, so damage after the pixels can still refuse the
  // file.
  if (!ReadPngPixels(png, info, rows.data())) return nullptr;
  return pixmap;
}

// --- JPEG ------------------------------------------------------------------

// Released on every path; destroying a decompressor never created is safe,
// since the struct starts zeroed.
struct JpegRead {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump;
  JpegRead() = default;
  JpegRead(const JpegRead&) = delete;
  JpegRead& operator=(const JpegRead&) = delete;
  ~JpegRead() { jpeg_destroy_decompress(&cinfo); }
};

// libjpeg expects error_exit never to return; jumping back turns any fatal error into a false
// return.
[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  std::longjmp(static_cast<JpegRead*>(cinfo->client_data)->jump, 1);
}

void IgnoreJpegMessage(j_common_ptr, int) {}

// The DCT coefficients of a file of several scans are held whole while it
// decodes: 64 two-byte coefficients a block, in whole sampling units.
uint64_t CoefficientBytes(j_decompress_ptr cinfo) {
  // A single-scan file needs no whole coefficient buffer, so it adds nothing.
  if (!jpeg_has_multiple_scans(cinfo)) return 0;
  uint64_t bytes = 0;
  for (int i = 0; i < cinfo->num_components; ++i) {
    const jpeg_component_info& c = cinfo->comp_info[i];
    // Rounds blocks up to whole sampling units: 5 blocks with h_samp_factor 2 give (5 + 1) / 2 * 2
    // = 6.
    const uint64_t across = (c.width_in_blocks + c.h_samp_factor - 1) / c.h_samp_factor * c.h_samp_factor;
    const uint64_t down = (c.height_in_blocks + c.v_samp_factor - 1) / c.v_samp_factor * c.v_samp_factor;
    bytes += across * down * 64 * sizeof(JCOEF);
  }
  return bytes;
}

// Reads the header; the format of the samples, or false for a file refused.
bool ReadJpegHeader(JpegRead* read, const Bytes* file, uint64_t pixel_budget, PixelFormat* format) {
  if (setjmp(read->jump)) return false;
  // Created after setjmp so that an error during creation also returns false; JpegRead's
  // destructor frees it either way.
  jpeg_create_decompress(&read->cinfo);
  // libjpeg reads straight from the vector. ModelDecodeJpeg declares it before the JpegRead, so it
  // outlives the decompressor.
  jpeg_mem_src(&read->cinfo, file->data(), static_cast<unsigned long>(file->size()));
  jpeg_read_header(&read->cinfo, TRUE);
  const int components = read->cinfo.num_components;
  if (components != 1 && components != 3) return false;
  *format = components == 1 ? PF_I8 : PF_RGB888;
  // Only the coefficient buffer is checked here; CreatePixmap checks the samples against the same
  // budget.
  return read->cinfo.image_width > 0 && CoefficientBytes(&read->cinfo) <= pixel_budget;
}

bool ReadJpegPixels(JpegRead* read, const TPixmap* pixmap) {
  if (setjmp(read->jump)) return false;
  jpeg_decompress_struct* cinfo = &read->cinfo;
  jpeg_start_decompress(cinfo);
  // output_components is set only by jpeg_start_decompress, so the format chosen from the header
  // is confirmed here.
  if (cinfo->output_components != BytesPerPixel(pixmap->format)) return false;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = pixmap->pixels + int64_t{cinfo->output_scanline} * pixmap->pitch;
    // A return of 0 would leave output_scanline unchanged, so it ends the loop as a refusal.
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

std::shared_ptr<TPixmap> DecodeJpegFile(JpegRead& read, const Bytes& file, uint64_t pixel_budget) {
  PixelFormat format = PF_RGB888;
  if (!ReadJpegHeader(&read, &file, pixel_budget, &format)) return nullptr;
  auto pixmap = CreatePixmap(read.cinfo.image_width, read.cinfo.image_height, format, 4, pixel_budget);
  if (!pixmap || !ReadJpegPixels(&read, pixmap.get())) return nullptr;
  return pixmap;
}

}  // namespace

std::shared_ptr<TPixmap> ModelDecodePng(ByteStream& in, uint64_t pixel_budget, std::string& reports) {
  const Bytes file = ReadRest(in);
  if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return nullptr;
  PngRead read{&file, 8, &reports};
  PngStructs structs;
  // The same PngRead serves as the error pointer and, below, as the I/O pointer, so the handlers
  // and ReadPngBytes share the file, position and reports.
  structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, OnPngError, OnPngWarning);
  if (!structs.png || !(structs.info = png_create_info_struct(structs.png))) return nullptr;
  png_set_read_fn(structs.png, &read, ReadPngBytes);
  return DecodePngFile(structs.png, structs.info, pixel_budget);
}

std::shared_ptr<TPixmap> ModelDecodeJpeg(ByteStream& in, uint64_t pixel_budget) {
  const Bytes file = ReadRest(in);
  // Its address becomes client_data so that OnJpegError finds the jump buffer; it stays in place
  // until decoding ends.
  auto read = std::make_unique<JpegRead>();
  // The error manager must be in place before jpeg_create_decompress, which already reports
  // through cinfo.err.
  read->cinfo.err = jpeg_std_error(&read->errors);
  read->errors.error_exit = OnJpegError;
  read->errors.emit_message = IgnoreJpegMessage;
  read->cinfo.client_data = read.get();
  return DecodeJpegFile(*read, file, pixel_budget);
}

}  // namespace strip_model
