#include "strip/band_pipeline.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "imaging/pixels/pixmap.h"
#include "strip/band_workers.h"

namespace {

// One picture's part of one band: everything a worker's task may touch.
struct PartOfBand {
  std::shared_ptr<Band> band;  // kept alive by the task that fills it
  PictureSource* picture;      // this task's alone until the band's job ends
  uint64_t offset;             // of the picture's first pixel in each band row
  uint64_t row_bytes;
  int32_t rows_to_decode;      // the picture's rows in this band
  bool counts;                 // false for a picture after one found damaged

  void Fill() const {
    // Pictures after a damaged one are not shown: they are not decoded further.
    if (!counts) return;
    const size_t width_bytes = 4 * static_cast<size_t>(picture->width());
    if (width_bytes == 0) return;
    uint8_t* start = band->pixels.get() + offset;
    const bool decoded =
        rows_to_decode == 0 || picture->ReadRows(start, row_bytes, rows_to_decode);
    // Below a shorter picture the strip is transparent black.
    for (int32_t i = decoded ? rows_to_decode : 0; i < band->rows; ++i)
      std::memset(start + i * row_bytes, 0, width_bytes);
  }
};

std::vector<PartOfBand> PartsOf(const StripPlan& plan, const std::shared_ptr<Band>& band,
                                size_t first_damaged) {
  std::vector<PartOfBand> parts;
  parts.reserve(plan.columns.size());
  for (size_t k = 0; k < plan.columns.size(); ++k) {
    const StripPlan::Column& column = plan.columns[k];
    const int64_t rows_left = column.picture->height() - band->first_row;
    parts.push_back({band, column.picture, 4 * static_cast<uint64_t>(column.x), plan.row_bytes(),
                     static_cast<int32_t>(std::clamp<int64_t>(rows_left, 0, band->rows)),
                     k <= first_damaged});
  }
  return parts;
}

}  // namespace

BandPipeline::BandPipeline(const StripPlan& plan) : plan_(plan) {
  // The second band holds only what is left below the first: a strip of one
  // band needs no more memory than that band.
  const int64_t rows_held[2] = {plan.band_rows,
                                std::min<int64_t>(plan.band_rows, plan.height - plan.band_rows)};
  if (plan.row_bytes() * static_cast<uint64_t>(rows_held[0] + rows_held[1]) > PixmapMemoryBudget())
    throw std::bad_alloc();
  for (int i = 0; i < 2; ++i) {
    bands_[i] = std::make_shared<Band>();
    bands_[i]->pixels = AllocatePixelMemory(plan.row_bytes() * static_cast<uint64_t>(rows_held[i]));
    if (!bands_[i]->pixels) throw std::bad_alloc();
  }
}

size_t BandPipeline::Run(BandWriter& writer) {
  const size_t pictures = plan_.columns.size();
  size_t first_damaged = pictures;
  bool writing = true;
  BandWorkers workers(std::max(1u, std::thread::hardware_concurrency()));
  // One job: fill a band, and write the band before it. Decoding goes
  // first: a picture's part is one long task, the pieces fill in beside it.
  const auto start = [&](std::vector<PartOfBand> parts, std::vector<std::function<void()>> pieces) {
    const size_t count = parts.size() + pieces.size();
    workers.Start(count, [parts = std::move(parts), pieces = std::move(pieces)](size_t k) {
      if (k < parts.size()) {
        parts[k].Fill();
      } else {
        pieces[k - parts.size()]();
      }
    });
  };
  const auto next_band = [&](const std::shared_ptr<Band>& band, int64_t first_row) {
    band->first_row = first_row;
    band->rows = static_cast<int32_t>(std::min<int64_t>(plan_.band_rows, plan_.height - first_row));
    return PartsOf(plan_, band, first_damaged);
  };

  // The next band is decoded while this one is written.
  start(next_band(bands_[0], 0), {});
  const Band* being_written = nullptr;
  for (int64_t first_row = 0, b = 0; first_row < plan_.height; first_row += plan_.band_rows, ++b) {
    workers.Wait();
    if (being_written) writing = writer.Complete(*being_written);
    being_written = nullptr;
    for (size_t k = 0; k < first_damaged; ++k)
      if (plan_.columns[k].picture->failed()) first_damaged = k;
    const std::shared_ptr<Band>& band = bands_[b % 2];
    const int64_t next_row = first_row + plan_.band_rows;
    std::vector<PartOfBand> parts;
    if (next_row < plan_.height) parts = next_band(bands_[(b + 1) % 2], next_row);
    std::vector<std::function<void()>> pieces;
    if (first_damaged == pictures && writing) {
      pieces = writer.Pieces(band);
      being_written = band.get();
    }
    start(std::move(parts), std::move(pieces));
  }
  workers.Wait();
  if (being_written) writer.Complete(*being_written);
  return first_damaged;
}
