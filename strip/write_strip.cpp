#include "strip/write_strip.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "imaging/rules/runtime_error.h"
#include "imaging/writer/png_size.h"
#include "imaging/writer/replacing_file.h"
#include "imaging/writer/strip_png_writer.h"
#include "strip/column_pictures.h"

namespace {

// Each band's part of the file is made on the workers, a piece of about
// kPieceBytes raw bytes a task: framed, its checksums taken and its bytes
// put at their place, while later bands are decoded. Completing a band
// only combines its pieces' checksums, in order.
class FramedBands final : public BandWriter {
 public:
  // Small enough that a band of the default 2 MiB gives both cores pieces
  // to fill in beside the decoding, large enough that a piece costs far
  // more than its task and its write call.
  static constexpr uint64_t kPieceBytes = 512 * 1024;

  explicit FramedBands(StripPngWriter& writer) : writer_(writer) {}

  std::vector<std::function<void()>> Pieces(std::shared_ptr<const Band> band,
                                            std::function<void()> written) override {
    const uint64_t row_bytes = writer_.layout().row_bytes();
    const uint64_t begin = static_cast<uint64_t>(band->first_row) * row_bytes;
    const uint64_t bytes = static_cast<uint64_t>(band->rows) * row_bytes;
    const uint64_t count = std::max<uint64_t>(1, (bytes + kPieceBytes / 2) / kPieceBytes);
    // A slot a piece, kept until the band is completed; a later band's
    // slots go behind it, which moves none of these.
    std::vector<strip_png::PieceSums>& sums = sums_.emplace_back(count);
    std::vector<std::function<void()>> pieces;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t from = begin + bytes * i / count, to = begin + bytes * (i + 1) / count;
      pieces.push_back([band, from, to, writer = &writer_, sum = &sums[i], written] {
        const strip_png::StripRows rows{band->pixels.get(), 4 * static_cast<uint64_t>(writer->layout().width()),
                                        band->first_row};
        writer->WritePiece(rows, from, to, *sum, written);
      });
    }
    return pieces;
  }

  bool Complete(const Band&) override {
    for (const strip_png::PieceSums& piece : sums_.front()) writer_.Add(piece);
    sums_.pop_front();
    return !writer_.failed();
  }

 private:
  StripPngWriter& writer_;
  // Of the bands given pieces and not yet completed, oldest first.
  std::deque<std::vector<strip_png::PieceSums>> sums_;
};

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

int32_t Ribbonwright::GenerateStrip(const std::string& FileName) {
  FinishIntake();
  const StripPlan plan = PlanStrip(*Images, Tuning);
  AddToSize();
  short_of_memory_ = Failure::NotEnoughMemory(plan.width, plan.height);
  // A refusal of the strip itself counts only once every picture is known
  // to load: FailFirst decodes them to find out.
  if (const std::optional<Failure> refused = PngSizeRefusal(plan.width, plan.height)) FailFirst(*refused);
  try {
    StripImage = CreateImage(static_cast<int32_t>(plan.width), static_cast<int32_t>(plan.height), 1, -1);
    std::variant<StripFile, Failure> opened = OpenStripFile(plan, FileName, PixelBudget);
    if (const Failure* refused = std::get_if<Failure>(&opened)) FailFirst(*refused);
    StripFile& strip = std::get<StripFile>(opened);

    WritePixels(plan, strip, workers(), verdict());

    if (std::optional<Failure> unloadable = FirstUnloadable()) throw TRuntimeException(std::move(*unloadable));
    if (const std::optional<Failure> failed = CommitStrip(strip, FileName)) throw TRuntimeException(*failed);
  } catch (const std::bad_alloc&) {
    // The strip's file, if made, went with the stack: the earlier strip stands.
    throw TRuntimeException(short_of_memory_);
  }
  return 0;
}
