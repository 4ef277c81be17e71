#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "imaging/writer/replacing_file.h"
#include "imaging/rules/runtime_error.h"
#include "imaging/writer/png_size.h"
#include "imaging/writer/strip_png_writer.h"
#include "strip/band_pipeline.h"
#include "strip/column_pictures.h"
#include "strip/ribbonwright.h"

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

}  // namespace

// A strip is made in three steps: its plan (columns, size, bands), the band
// pipeline that decodes and writes it, and the verdict, which names the
// first failure in listing order and otherwise puts the file in place.
int32_t Ribbonwright::GenerateStrip(const std::string& FileName) {
  FinishIntake();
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

  StripPngWriter writer(*file, plan.width, plan.height, ColumnAreasOf(plan));
  FramedBands bands(writer);
  size_t first_damaged = pipeline->Run(bands);
  first_damaged = WriteColumnPictures(plan, writer, first_damaged);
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
    const bool apart = img->source->decoded_whole_first() && img->width > 0 && img->height > 0;
    plan.columns.push_back({img->source.get(), plan.width, apart});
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

void Ribbonwright::ConcludeStrip(const StripPlan& plan, size_t first_damaged, StripPngWriter& writer,
                                 ReplacingFile& file, const std::string& FileName) {
  if (first_damaged < plan.columns.size())
    ReportUnloadable(first_damaged + 1, "", "");  // that picture: all before it have loaded
  VerifyAll();  // every picture has decoded: this gathers their messages
  if (!writer.Finish()) throw TStreamWriteException();
  switch (file.Commit()) {
    case ReplacingFile::CommitResult::kDone:
      return;
    case ReplacingFile::CommitResult::kWriteFailed:
      throw TStreamWriteException();
    case ReplacingFile::CommitResult::kRenameFailed:
      throw TRuntimeException(Failure::CantWriteImage(FileName));
  }
}
