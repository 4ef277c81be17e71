#include "strip/write_strip.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "imaging/writer/png_size.h"
#include "imaging/writer/replacing_file.h"
#include "imaging/writer/strip_png_writer.h"
#include "strip/column_pictures.h"
#include "strip/framed_bands.h"

namespace {

// What the strip needs before its first pixel.
struct StripFile {
  std::unique_ptr<BandPipeline> pipeline;  // the bands' memory
  std::unique_ptr<ReplacingFile> file;     // beside the strip's name, out of sight
  std::unique_ptr<StripPngWriter> writer;  // the file's room set aside, its head written
};

// The strip's file made ready, or why the strip cannot be made: the bands
// must fit `pixel_budget` bytes.
std::variant<StripFile, Failure> OpenStripFile(const StripPlan& plan, const std::string& name,
                                               uint64_t pixel_budget) {
  StripFile strip;
  try {
    strip.pipeline = std::make_unique<BandPipeline>(plan, pixel_budget);
  } catch (const std::bad_alloc&) {
    return Failure::NotEnoughMemory(plan.width, plan.height);
  }
  strip.file = ReplacingFile::Create(name);
  if (!strip.file) return Failure::CantWriteImage(name);
  strip.writer = std::make_unique<StripPngWriter>(*strip.file, plan.width, plan.height, ColumnAreasOf(plan));
  return strip;
}

// Every band, decoded and written; then the column pictures, each written
// straight into its columns. Pictures after the first found failed are
// left: the verdict names that one or an earlier one.
void WritePixels(const StripPlan& plan, StripFile& strip, Workers& workers, PictureVerdict& verdict) {
  FramedBands bands(*strip.writer);
  strip.pipeline->Run(bands, workers, verdict);
  // The bands' memory goes before the column pictures take theirs.
  strip.pipeline = nullptr;
  WriteColumnPictures(plan, *strip.writer, workers, verdict);
}

// The tail written and the file put in place of the strip's name; else
// why not, the name left as it was.
std::optional<Failure> CommitStrip(StripFile& strip, const std::string& name) {
  if (!strip.writer->Finish()) return Failure::Of(Failure::Kind::kStreamWrite);
  switch (strip.file->Commit()) {
    case ReplacingFile::CommitResult::kDone:
      return std::nullopt;
    case ReplacingFile::CommitResult::kWriteFailed:
      return Failure::Of(Failure::Kind::kStreamWrite);
    case ReplacingFile::CommitResult::kRenameFailed:
      break;
  }
  return Failure::CantWriteImage(name);
}

}  // namespace

StripPlan PlanStrip(const TList<TImage>& images, const StripTuning& tuning) {
  StripPlan plan;
  for (const auto& img : images) {
    if (!img) continue;
    const bool apart = img->source->decoded_whole_first() && img->width > 0 && img->height > 0;
    plan.columns.push_back({img->source, plan.width, apart});
    plan.width += img->width;  // widths are 32-bit: the sum cannot overflow
    plan.height = std::max<int64_t>(plan.height, img->height);
  }
  if (plan.width > 0 && plan.height > 0) {
    const uint64_t rows = std::max<uint64_t>(tuning.band_bytes / plan.row_bytes(), tuning.band_rows_at_least);
    plan.band_rows = static_cast<int32_t>(std::clamp<uint64_t>(rows, 1, static_cast<uint64_t>(plan.height)));
  }
  return plan;
}

std::optional<Failure> WriteStrip(const TList<TImage>& images, const std::string& name,
                                  const StripSettings& settings, Intake& intake) {
  // Memory refused before the plan is intake's; after it, the strip's.
  Failure short_of_memory = Failure::Of(Failure::Kind::kNoMemory);
  try {
    if (std::optional<Failure> failure = intake.Finish(images)) return failure;
    const StripPlan plan = PlanStrip(images, settings.tuning);
    short_of_memory = Failure::NotEnoughMemory(plan.width, plan.height);
    // A refusal of the strip itself counts only once every picture is
    // known to load: FirstOr decodes them to find out.
    if (std::optional<Failure> refused = PngSizeRefusal(plan.width, plan.height))
      return intake.FirstOr(images, std::move(*refused), short_of_memory);
    std::variant<StripFile, Failure> opened = OpenStripFile(plan, name, settings.pixel_budget);
    if (Failure* refused = std::get_if<Failure>(&opened))
      return intake.FirstOr(images, std::move(*refused), short_of_memory);
    StripFile& strip = std::get<StripFile>(opened);

    WritePixels(plan, strip, intake.workers(), intake.verdict());

    if (std::optional<Failure> unloadable = intake.FirstUnloadable(images, short_of_memory)) return unloadable;
    return CommitStrip(strip, name);
  } catch (const std::bad_alloc&) {
    // The strip's file, if made, went with the stack: the earlier strip stands.
    return short_of_memory;
  }
}
