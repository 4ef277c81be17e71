// The PNG and JPEG decoders as the strip runs them (the opening step, then
// every row as RGBA) beside a bare library decode of the same file, so the
// ratio shows what the decoder adds to libpng and libjpeg. The decoders
// write into an uninitialised buffer of the whole picture; each bare decode
// runs twice: into an uninitialised buffer, and into a zeroed one (calloc),
// which shows the allocator's share. Inputs:
// bench/make_png_jpeg_inputs.sh "$BENCH_INPUTS_DIR".
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/decoders/decoder_chain.h"
#include "imaging/decoders/jpeg_decoder.h"
#include "imaging/decoders/png_decoder.h"
#include "imaging/pixels/pixmap.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The file's bytes, read once; empty (and the benchmark skipped) if missing.
Bytes Input(benchmark::State& state, const std::string& name) {
  // A missing file leaves the stream failed, so the byte range is empty; an empty file is treated
  // the same way, and every caller returns before its loop.
  std::ifstream file(std::string(BENCH_INPUTS_DIR) + "/" + name, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) state.SkipWithError(("missing " + name + ": run bench/make_png_jpeg_inputs.sh").c_str());
  return bytes;
}

// The buffers come from malloc or calloc, so they are released with free rather than delete.
struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

// kZeroed makes OutputBuffer use calloc instead of malloc; the two bare runs of each file differ
// only in this.
enum class Memory { kUninitialised, kZeroed };

// The allocation is made inside each timed iteration, so its cost is counted in every round.
Buffer OutputBuffer(size_t bytes, Memory memory) {
  return Buffer(static_cast<uint8_t*>(memory == Memory::kZeroed ? std::calloc(bytes, 1) : std::malloc(bytes)));
}

// Each iteration opens the picture afresh and reads all its rows as RGBA in one ReadRows call; for
// a 1920x1080 picture the pitch is 4 * 1920 = 7680 and the buffer 7680 * 1080 = 8294400 bytes.
void DecoderBench(benchmark::State& state, const char* name, OpenPictureFn open) {
  const Bytes file = Input(state, name);
  if (file.empty()) return;
  int64_t pixel_bytes = 0;
  for (auto _ : state) {
    // A new stream each round, since opening reads from it and a picture that streams from the
    // file keeps it.
    auto in = std::make_unique<MemoryReadStream>(file.data(), file.size());
    auto [picture, reports, refusal] = open(*in, DefaultPixelBudget());
    if (!picture) {
      state.SkipWithError("refused");
      return;
    }
    // The stream is handed over only when the picture reads rows from it as it goes; otherwise it
    // is destroyed at the end of the iteration.
    picture->TakeOver(std::move(reports), picture->streams_from_file() ? std::move(in) : nullptr);
    // The product is formed in size_t, so a wide picture cannot overflow the int width.
    const size_t pitch = size_t{4} * static_cast<size_t>(picture->width());
    pixel_bytes = static_cast<int64_t>(pitch) * picture->height();
    const Buffer buffer = OutputBuffer(static_cast<size_t>(pixel_bytes), Memory::kUninitialised);
    if (!picture->ReadRows(buffer.get(), pitch, picture->height())) {
      state.SkipWithError("damaged");
      return;
    }
    benchmark::DoNotOptimize(buffer.get());
  }
  // pixel_bytes holds the last round's size, the same in every round because the same file is
  // decoded.
  state.SetBytesProcessed(state.iterations() * pixel_bytes);
}

// --- bare libjpeg: the usual scan-line loop into one buffer ---------------

void BareJpeg(benchmark::State& state, Memory memory) {
  // The same file as the Jpeg_q90 decoder run, so the two rates compare directly.
  const Bytes file = Input(state, "photo_q90.jpg");
  if (file.empty()) return;
  int64_t pixel_bytes = 0;
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    // Reading from the loaded bytes keeps file access out of the timing, as MemoryReadStream does
    // for the decoder.
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // output_components is the channel count libjpeg decodes to, not four, so these rows count
    // fewer bytes a pixel than the decoder's RGBA rows.
    const size_t row_bytes = size_t{cinfo.output_width} * cinfo.output_components;
    pixel_bytes = static_cast<int64_t>(row_bytes * cinfo.output_height);
    const Buffer buffer = OutputBuffer(row_bytes * cinfo.output_height, memory);
    while (cinfo.output_scanline < cinfo.output_height) {
      // Each call writes one row at the current scanline, so rows fill the single buffer top to
      // bottom.
      JSAMPROW row = buffer.get() + size_t{cinfo.output_scanline} * row_bytes;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(state.iterations() * pixel_bytes);
}

// --- bare libpng: png_read_image into one buffer --------------------------

struct MemoryReader {
  const uint8_t* data;
  size_t left;
};

// libpng's read callback over the loaded bytes; asking for more than is left calls png_error
// instead of reading past the end.
void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (length > reader->left) png_error(png, "Read Error");
  std::memcpy(out, reader->data, length);
  reader->data += length;
  reader->left -= length;
}

void BarePng(benchmark::State& state, const char* name, Memory memory) {
  const Bytes file = Input(state, name);
  if (file.empty()) return;
  int64_t pixel_bytes = 0;
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{file.data(), file.size()};
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    // 16-bit samples are cut to 8, palettes and low bit depths expanded, and interlace passes
    // merged, so png_read_image fills whole final rows.
    png_set_strip_16(png);
    png_set_expand(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Read after png_read_update_info so the transforms are counted: a 1920-wide RGB file gives
    // 5760 bytes a row, an RGBA one 7680.
    const size_t row_bytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    pixel_bytes = static_cast<int64_t>(row_bytes * height);
    const Buffer buffer = OutputBuffer(row_bytes * height, memory);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = buffer.get() + y * row_bytes;
    png_read_image(png, rows.data());
    // Consumes the chunks that follow the image data before the structs are destroyed.
    png_read_end(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(state.iterations() * pixel_bytes);
}

}  // namespace

// Each decoder run is followed by its bare counterparts on the same file, first into uninitialised
// memory, then into zeroed memory.
BENCHMARK_CAPTURE(DecoderBench, Jpeg_q90, "photo_q90.jpg", OpenJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareJpeg, Jpeg_q90, Memory::kUninitialised)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareJpeg, Jpeg_q90_zeroed, Memory::kZeroed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecoderBench, Png_rgb, "photo_rgb.png", OpenPng)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BarePng, Png_rgb, "photo_rgb.png", Memory::kUninitialised)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BarePng, Png_rgb_zeroed, "photo_rgb.png", Memory::kZeroed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecoderBench, Png_rgba, "photo_rgba.png", OpenPng)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BarePng, Png_rgba, "photo_rgba.png", Memory::kUninitialised)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BarePng, Png_rgba_zeroed, "photo_rgba.png", Memory::kZeroed)->Unit(benchmark::kMillisecond);
