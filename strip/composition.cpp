#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "imaging/rules/messages.h"
#include "imaging/writer/png_writer.h"
#include "imaging/files/replacing_file.h"
#include "imaging/rules/runtime_error.h"
#include "strip/band_workers.h"
#include "strip/ribbonwright.h"

namespace {

struct Column {
  PictureSource* source;
  int64_t x;  // where the picture starts, in pixels
};

// One band of strip rows, RGBA, each row 4 * width bytes.
struct Band {
  std::vector<uint8_t> pixels;
  int64_t first_row = 0;
  int32_t rows = 0;
};

}  // namespace

int32_t Ribbonwright::GenerateStrip(const std::string& FileName) {
  // Width and Height are single-precision fields, exact only up to 2^24;
  // the strip is sized and every picture placed by 64-bit sums instead,
  // so no picture can overlap, leave a gap or reach past the edge at any
  // size. (Widths are 32-bit, so the sum cannot overflow.)
  int64_t strip_width = 0;
  int64_t strip_height = 0;
  std::vector<Column> columns;
  for (const auto& img : *Images) {
    if (!img) continue;
    columns.push_back({img->source.get(), strip_width});
    strip_width += img->width;
    strip_height = std::max<int64_t>(strip_height, img->height);
    Width = static_cast<float>(static_cast<double>(Width) + img->width);
    Height = static_cast<float>(std::max<double>(Height, img->height));
  }

  // Each refusal of the strip counts only once every picture is known to load.
  try {
    CheckPngSize(strip_width, strip_height);
  } catch (const TRuntimeException&) {
    VerifyAll();
    throw;
  }
  StripImage = CreateImage(static_cast<int32_t>(strip_width), static_cast<int32_t>(strip_height),
                           1, -1);

  const uint64_t row_bytes = 4 * static_cast<uint64_t>(strip_width);
  const int32_t band_rows = static_cast<int32_t>(
      std::clamp<uint64_t>(std::max<uint64_t>(Tuning.band_bytes / row_bytes, Tuning.band_rows_at_least),
                           1, static_cast<uint64_t>(strip_height)));
  // The second band holds only what is left below the first: a strip of one
  // band needs no more memory than a canvas of it would.
  const int64_t band_rows_held[2] = {band_rows, std::min<int64_t>(band_rows, strip_height - band_rows)};
  Band bands[2];
  try {
    if (row_bytes * static_cast<uint64_t>(band_rows_held[0] + band_rows_held[1]) > PixmapMemoryBudget())
      throw std::bad_alloc();
    for (int i = 0; i < 2; ++i) bands[i].pixels.resize(row_bytes * band_rows_held[i]);
  } catch (const std::bad_alloc&) {
    VerifyAll();
    throw TRuntimeException(messages::NotEnoughMemoryForStrip(strip_width, strip_height));
  }

  const std::unique_ptr<ReplacingFile> file = ReplacingFile::Create(FileName);
  if (!file) {
    VerifyAll();
    throw TRuntimeException(messages::CantWriteImage(FileName));
  }
  PngRowWriter writer(*file);
  writer.Begin(strip_width, strip_height, PF_RGBA8888, 0);

  // Pictures after one found damaged no longer count: nothing of them is
  // shown, so they are not decoded further.
  size_t first_damaged = columns.size();
  const auto fill = [&](Band& band, size_t k) {
    if (k > first_damaged) return;
    const Column& column = columns[k];
    PictureSource& source = *column.source;
    const int64_t width_bytes = 4 * int64_t{source.width()};
    if (width_bytes == 0) return;
    uint8_t* start = band.pixels.data() + 4 * column.x;
    const int32_t rows = static_cast<int32_t>(
        std::clamp<int64_t>(source.height() - band.first_row, 0, band.rows));
    const bool decoded = rows == 0 || source.ReadRows(start, row_bytes, rows);
    // Below a shorter picture the strip is transparent black.
    for (int32_t i = decoded ? rows : 0; i < band.rows; ++i)
      std::memset(start + i * row_bytes, 0, static_cast<size_t>(width_bytes));
  };

  BandWorkers workers(std::max(1u, std::thread::hardware_concurrency()));
  const auto start_band = [&](Band& band, int64_t first_row) {
    band.first_row = first_row;
    band.rows = static_cast<int32_t>(std::min<int64_t>(band_rows, strip_height - first_row));
    workers.Start(columns.size(), [&band, &fill](size_t k) { fill(band, k); });
  };

  // The next band is decoded while this one is written.
  std::vector<const uint8_t*> rows(static_cast<size_t>(band_rows));
  start_band(bands[0], 0);
  for (int64_t first_row = 0, b = 0; first_row < strip_height; first_row += band_rows, ++b) {
    workers.Wait();
    for (size_t k = 0; k < first_damaged; ++k)
      if (columns[k].source->failed()) first_damaged = k;
    Band& band = bands[b % 2];
    if (first_row + band_rows < strip_height) start_band(bands[(b + 1) % 2], first_row + band_rows);
    if (first_damaged < columns.size() || writer.failed()) continue;
    for (int32_t i = 0; i < band.rows; ++i) rows[i] = band.pixels.data() + i * row_bytes;
    writer.WriteRows(rows.data(), static_cast<size_t>(band.rows));
  }

  if (first_damaged < columns.size())
    ReportUnloadable(first_damaged + 1, "", "");  // that picture: all before it have loaded
  VerifyAll();  // every picture has decoded: this gathers their messages
  if (writer.failed()) throw TRuntimeException(writer.error());
  switch (file->Commit()) {
    case ReplacingFile::CommitResult::kDone:
      break;
    case ReplacingFile::CommitResult::kWriteFailed:
      throw TStreamWriteException();
    case ReplacingFile::CommitResult::kRenameFailed:
      throw TRuntimeException(messages::CantWriteImage(FileName));
  }
  return 0;
}
