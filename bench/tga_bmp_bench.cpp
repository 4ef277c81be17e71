// TGA and BMP decoding speed, in bytes of RGBA rows handed out per second:
// the opening step, then every row read in bands as the strip reads them.
// Inputs: bench/make_tga_bmp_inputs.sh BENCH_INPUTS_DIR.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decoders/bmp_decoder.h"
#include "imaging/decoders/decoder_chain.h"
#include "imaging/decoders/tga_decoder.h"
#include "imaging/pixels/pixmap.h"

namespace {

// The fewest rows a band of the strip holds (StripTuning).
constexpr int32_t kBandRows = 16;

std::string InputPath(const char* name) { return std::string(BENCH_INPUTS_DIR) + "/" + name; }

// Opens `stream` with `open` and reads every row; the RGBA bytes handed
// out, or -1 when the file is refused or a band fails.
int64_t OpenAndReadRows(OpenPictureFn open, std::unique_ptr<ByteStream> stream,
                        std::vector<uint8_t>& band) {
  auto [picture, reports, refusal] = open(*stream, DefaultPixelBudget());
  if (!picture) return -1;
  picture->TakeOver(std::move(reports), picture->streams_from_file() ? std::move(stream) : nullptr);
  const size_t pitch = size_t{4} * static_cast<size_t>(picture->width());
  band.resize(pitch * kBandRows);
  while (picture->rows_done() < picture->height())
    if (!picture->ReadRows(band.data(), pitch, kBandRows)) return -1;
  benchmark::DoNotOptimize(band.data());
  return static_cast<int64_t>(pitch) * picture->height();
}

// Through a file stream, as intake reads pictures (the file in the page cache).
void DecodeFromFile(benchmark::State& state, OpenPictureFn open, const char* name) {
  const std::string path = InputPath(name);
  std::vector<uint8_t> band;
  int64_t rgba_bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<ByteStream> stream = FileReadStream::Open(path);
    if (!stream) {
      state.SkipWithError(("missing " + path + "; run bench/make_tga_bmp_inputs.sh").c_str());
      return;
    }
    rgba_bytes = OpenAndReadRows(open, std::move(stream), band);
    if (rgba_bytes < 0) {
      state.SkipWithError("refused or damaged");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * rgba_bytes);
}

// From memory: the decoder's own work without reading the file.
void DecodeFromMemory(benchmark::State& state, OpenPictureFn open, const char* name) {
  std::ifstream in(InputPath(name), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  if (bytes.empty()) {
    state.SkipWithError("missing input; run bench/make_tga_bmp_inputs.sh");
    return;
  }
  std::vector<uint8_t> band;
  int64_t rgba_bytes = 0;
  for (auto _ : state) {
    rgba_bytes =
        OpenAndReadRows(open, std::make_unique<MemoryReadStream>(bytes.data(), bytes.size()), band);
    if (rgba_bytes < 0) {
      state.SkipWithError("refused or damaged");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * rgba_bytes);
}

BENCHMARK_CAPTURE(DecodeFromFile, Bmp24, OpenBmp, "wizard_1920x1080_24.bmp")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeFromFile, TgaRle24, OpenTga, "wizard_1920x1080_rle.tga")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeFromMemory, Bmp24, OpenBmp, "wizard_1920x1080_24.bmp")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecodeFromMemory, TgaRle24, OpenTga, "wizard_1920x1080_rle.tga")
    ->Unit(benchmark::kMillisecond);

}  // namespace
