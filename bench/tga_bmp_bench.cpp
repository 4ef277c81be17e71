// TGA and BMP decoding speed, in bytes of decoded pixels per second.
// Inputs: bench/make_tga_bmp_inputs.sh BENCH_INPUTS_DIR.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/decoders/bmp_decoder.h"
#include "imaging/decoders/tga_decoder.h"

namespace {

using DecodeFn = std::shared_ptr<TPixmap> (*)(ByteStream&);

std::string InputPath(const char* name) { return std::string(BENCH_INPUTS_DIR) + "/" + name; }

// Through a file stream, as intake reads pictures (the file in the page cache).
void DecodeFromFile(benchmark::State& state, DecodeFn decode, const char* name) {
  const std::string path = InputPath(name);
  int64_t pixel_bytes = 0;
  for (auto _ : state) {
    auto stream = FileReadStream::Open(path);
    if (!stream) {
      state.SkipWithError(("missing " + path + "; run bench/make_tga_bmp_inputs.sh").c_str());
      return;
    }
    auto pixmap = decode(*stream);
    if (!pixmap) {
      state.SkipWithError("refused");
      return;
    }
    pixel_bytes = pixmap->capacity;
    benchmark::DoNotOptimize(pixmap->pixels);
  }
  state.SetBytesProcessed(state.iterations() * pixel_bytes);
}

// From memory: the decoder's own work without reading the file.
void DecodeFromMemory(benchmark::State& state, DecodeFn decode, const char* name) {
  std::ifstream in(InputPath(name), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  if (bytes.empty()) {
    state.SkipWithError("missing input; run bench/make_tga_bmp_inputs.sh");
    return;
  }
  int64_t pixel_bytes = 0;
  for (auto _ : state) {
    MemoryReadStream stream(bytes.data(), bytes.size());
    auto pixmap = decode(stream);
    if (!pixmap) {
      state.SkipWithError("refused");
      return;
    }
    pixel_bytes = pixmap->capacity;
    benchmark::DoNotOptimize(pixmap->pixels);
  }
  state.SetBytesProcessed(state.iterations() * pixel_bytes);
}

BENCHMARK_CAPTURE(DecodeFromFile, Bmp24, DecodeBmp, "wizard_1920x1080_24.bmp")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeFromFile, TgaRle24, DecodeTga, "wizard_1920x1080_rle.tga")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeFromMemory, Bmp24, DecodeBmp, "wizard_1920x1080_24.bmp")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeFromMemory, TgaRle24, DecodeTga, "wizard_1920x1080_rle.tga")
    ->Unit(benchmark::kMillisecond);

}  // namespace
