#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "imaging/files/replacing_file.h"
#include "imaging/rules/runtime_error.h"
#include "imaging/writer/png_writer.h"
#include "strip/band_pipeline.h"
#include "strip/ribbonwright.h"

// A strip is made in three steps: its plan (columns, size, bands), the band
// pipeline that decodes and writes it, and the verdict, which names the
// first failure in listing order and otherwise puts the file in place.
int32_t Ribbonwright::GenerateStrip(const std::string& FileName) {
  const StripPlan plan = PlanStrip();
  // Each refusal of the strip counts only once every picture is known to load.
  try {
    CheckPngSize(plan.width, plan.height);
  } catch (const TRuntimeException&) {
    VerifyAll();
    throw;
  }
  StripImage = CreateImage(static_cast<int32_t>(plan.width), static_cast<int32_t>(plan.height), 1, -1);

  std::unique_ptr<BandPipeline> pipeline;
  try {
    pipeline = std::make_unique<BandPipeline>(plan);
  } catch (const std::bad_alloc&) {
    VerifyAll();
    throw TRuntimeException(Failure::NotEnoughMemory(plan.width, plan.height));
  }
  const std::unique_ptr<ReplacingFile> file = ReplacingFile::Create(FileName);
  if (!file) {
    VerifyAll();
    throw TRuntimeException(Failure::CantWriteImage(FileName));
  }

  PngRowWriter writer(*file);
  writer.Begin(plan.width, plan.height, PF_RGBA8888, 0);
  std::vector<const uint8_t*> rows(static_cast<size_t>(plan.band_rows));
  const size_t first_damaged = pipeline->Run([&](const Band& band) {
    for (int32_t i = 0; i < band.rows; ++i) rows[i] = band.pixels.data() + i * plan.row_bytes();
    return writer.WriteRows(rows.data(), static_cast<size_t>(band.rows));
  });
  ConcludeStrip(plan, first_damaged, writer, *file, FileName);
  return 0;
}

StripPlan Ribbonwright::PlanStrip() {
  // Width and Height are single-precision fields, exact only up to 2^24;
  // the plan is made of 64-bit sums instead. (Widths are 32-bit, so the sum
  // cannot overflow.)
  StripPlan plan;
  for (const auto& img : *Images) {
    if (!img) continue;
    plan.columns.push_back({img->source.get(), plan.width});
    plan.width += img->width;
    plan.height = std::max<int64_t>(plan.height, img->height);
    Width = static_cast<float>(static_cast<double>(Width) + img->width);
    Height = static_cast<float>(std::max<double>(Height, img->height));
  }
  if (plan.width > 0 && plan.height > 0) {
    const uint64_t rows = std::max<uint64_t>(Tuning.band_bytes / plan.row_bytes(), Tuning.band_rows_at_least);
    plan.band_rows = static_cast<int32_t>(std::clamp<uint64_t>(rows, 1, static_cast<uint64_t>(plan.height)));
  }
  return plan;
}

void Ribbonwright::ConcludeStrip(const StripPlan& plan, size_t first_damaged,
                                 const PngRowWriter& writer, ReplacingFile& file,
                                 const std::string& FileName) {
  if (first_damaged < plan.columns.size())
    ReportUnloadable(first_damaged + 1, "", "");  // that picture: all before it have loaded
  VerifyAll();  // every picture has decoded: this gathers their messages
  if (writer.failed()) throw TRuntimeException(writer.error());
  switch (file.Commit()) {
    case ReplacingFile::CommitResult::kDone:
      return;
    case ReplacingFile::CommitResult::kWriteFailed:
      throw TStreamWriteException();
    case ReplacingFile::CommitResult::kRenameFailed:
      throw TRuntimeException(Failure::CantWriteImage(FileName));
  }
}
