// Throughput of the strip's own work: pasting each source format into the
// RGBA canvas, and writing a canvas as PNG at level 0. Bytes per second are
// canvas bytes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "imaging/writer/png_writer.h"
#include "imaging/pixels/pixmap.h"

namespace {

constexpr int32_t kWidth = 16384, kHeight = 1080;

std::shared_ptr<TPixmap> Filled(int32_t width, int32_t height, PixelFormat format) {
  auto pixmap = CreatePixmap(width, height, format, 4);
  for (int64_t i = 0; i < pixmap->capacity; ++i) pixmap->pixels[i] = static_cast<uint8_t>(i * 7);
  return pixmap;
}

void BM_Paste(benchmark::State& state) {
  const auto format = static_cast<PixelFormat>(state.range(0));
  const auto source = Filled(1920, 1080, format);
  auto canvas = CreatePixmap(1920, 1080, PF_RGBA8888, 4);
  for (auto _ : state) {
    canvas->Paste(*source, 0, 0);
    benchmark::DoNotOptimize(canvas->pixels);
  }
  state.SetBytesProcessed(state.iterations() * canvas->capacity);
}
BENCHMARK(BM_Paste)
    ->ArgName("format")
    ->Arg(PF_I8)
    ->Arg(PF_BGR888)
    ->Arg(PF_RGB888)
    ->Arg(PF_BGRA8888)
    ->Arg(PF_RGBA8888)
    ->Unit(benchmark::kMillisecond);

void BM_SavePixmapPNG(benchmark::State& state) {
  const auto canvas = Filled(kWidth, kHeight, PF_RGBA8888);
  const std::string path = "/tmp/ribbonwright-bench-" + std::to_string(getpid()) + ".png";
  for (auto _ : state) SavePixmapPNG(*canvas, path, 0);
  std::remove(path.c_str());
  state.SetBytesProcessed(state.iterations() * canvas->capacity);
}
BENCHMARK(BM_SavePixmapPNG)->Unit(benchmark::kMillisecond);

}  // namespace
