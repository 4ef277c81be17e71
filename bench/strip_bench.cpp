// Throughput of the strip's own work, apart from decoding: the band
// pipeline handing pictures' rows into bands on every core, and the writer
// putting bands of RGBA rows into a PNG file at level 0. Bytes per second
// are strip bytes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decoders/picture_source.h"
#include "imaging/writer/replacing_file.h"
#include "imaging/pixels/pixmap.h"
#include "imaging/writer/strip_png_writer.h"
#include "strip/band_pipeline.h"
#include "tests/support/png_writer.h"
#include "tests/support/buffered_file_sink.h"

namespace {

constexpr int32_t kPictureWidth = 2048, kHeight = 1088, kPictures = 8;  // whole bands
constexpr int32_t kBandRows = 16;

std::shared_ptr<TPixmap> Filled(int32_t width, int32_t height) {
  auto pixmap = CreatePixmap(width, height, PF_RGBA8888, 4, DefaultPixelBudget());
  for (int64_t i = 0; i < pixmap->capacity; ++i) pixmap->pixels[i] = static_cast<uint8_t>(i * 7);
  return pixmap;
}

// Bands handed over and dropped: the pipeline's own cost.
class NoWriting final : public BandWriter {
 public:
  std::vector<std::function<void()>> Pieces(std::shared_ptr<const Band> band, std::function<void()>) override {
    benchmark::DoNotOptimize(band->pixels.get());
    return {};
  }
  bool Complete(const Band&) override { return true; }
};

void BM_BandPipeline(benchmark::State& state) {
  const auto pixmap = Filled(kPictureWidth, kHeight);
  uint64_t strip_bytes = 0;
  for (auto _ : state) {
    // Sources hand their rows out once; new ones each round.
    state.PauseTiming();
    StripPlan plan;
    for (int i = 0; i < kPictures; ++i) {
      plan.columns.push_back({std::make_shared<PixmapSource>(pixmap), plan.width});
      plan.width += kPictureWidth;
    }
    plan.height = kHeight;
    plan.band_rows = kBandRows;
    BandPipeline pipeline(plan, DefaultPixelBudget());
    state.ResumeTiming();
    NoWriting none;
    Workers workers(Workers::ThreadsBesideCaller());
    PictureVerdict verdict;
    pipeline.Run(none, workers, verdict);
    strip_bytes = plan.row_bytes() * kHeight;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * strip_bytes));
}
BENCHMARK(BM_BandPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteStrip(benchmark::State& state) {
  constexpr int32_t kWidth = kPictureWidth * kPictures;
  const auto band = Filled(kWidth, kBandRows);
  std::vector<const uint8_t*> rows(kBandRows);
  for (int32_t i = 0; i < kBandRows; ++i) rows[i] = band->PixelPtr(0, i);
  const std::string path = "/tmp/ribbonwright-bench-" + std::to_string(getpid()) + ".png";
  for (auto _ : state) {
    const auto file = testing_support::BufferedFileSink::Create(path);
    PngRowWriter writer(*file);
    writer.Begin(kWidth, kHeight, PF_RGBA8888, 0);
    for (int32_t row = 0; row < kHeight; row += kBandRows) writer.WriteRows(rows.data(), kBandRows);
    file->Commit();
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * band->pitch * kHeight);
}
BENCHMARK(BM_WriteStrip)->Unit(benchmark::kMillisecond);

// The same strip framed and written a piece at a time on one thread, as a
// worker does each piece (the same band again for every band of rows).
void BM_WriteFramedStrip(benchmark::State& state) {
  constexpr int32_t kWidth = kPictureWidth * kPictures;
  const auto band = Filled(kWidth, kBandRows);
  const uint64_t piece_bytes = static_cast<uint64_t>(state.range(0)) << 10;
  const std::string path = "/tmp/ribbonwright-bench-" + std::to_string(getpid()) + ".png";
  for (auto _ : state) {
    const auto file = ReplacingFile::Create(path);
    StripPngWriter writer(*file, kWidth, kHeight);
    const uint64_t row_bytes = writer.layout().row_bytes();
    for (int32_t row = 0; row < kHeight; row += kBandRows) {
      const strip_png::StripRows rows{band->pixels, static_cast<uint64_t>(band->pitch), row};
      const uint64_t begin = row * row_bytes, end = (row + kBandRows) * row_bytes;
      for (uint64_t at = begin; at < end; at += piece_bytes) {
        strip_png::PieceSums sums;
        writer.WritePiece(rows, at, std::min(end, at + piece_bytes), sums, [] {});
        writer.Add(sums);
      }
    }
    writer.Finish();
    file->Commit();
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * band->pitch * kHeight);
}
BENCHMARK(BM_WriteFramedStrip)->ArgName("piece_KiB")->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace
