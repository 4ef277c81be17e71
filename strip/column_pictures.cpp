#include "strip/column_pictures.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

// Rows decoded and written at a time: a few JPEG row groups of a photo.
constexpr uint64_t kRowBatchBytes = 1 << 20;

// One column picture: its place in the plan and among the writer's areas,
// and the turn on it that the worker who takes it holds.
struct ColumnPicture {
  size_t column = 0;
  size_t area = 0;
  PictureTurn turn;
};

class ColumnWork {
 public:
  ColumnWork(const StripPlan& plan, StripPngWriter& writer, PictureVerdict& verdict)
      : writer_(writer), verdict_(verdict) {
    size_t area = 0;
    for (size_t k = 0; k < plan.columns.size(); ++k) {
      if (!plan.columns[k].apart) continue;
      if (verdict.Counts(k)) pictures_.push_back({k, area, PictureTurn(*plan.columns[k].picture)});
      ++area;
    }
  }

  void Run(Workers& workers) {
    Workers::Job job;
    try {
      // A turn a picture; each takes the next picture in listing order.
      for (size_t i = 0; i < pictures_.size(); ++i) workers.Post(job, [this] { TakeNext(); });
    } catch (const std::bad_alloc&) {
      // Fewer turns: the rest are taken below.
    }
    workers.Wait(job);
    while (TakeNext()) {
    }
    // Alone now, in listing order: no other picture holds memory.
    std::sort(short_of_memory_.begin(), short_of_memory_.end(),
              [](const ColumnPicture& a, const ColumnPicture& b) { return a.column < b.column; });
    for (ColumnPicture& picture : short_of_memory_)
      if (verdict_.Counts(picture.column) && Write(picture) != Outcome::kWritten) verdict_.Found(picture.column);
  }

 private:
  enum class Outcome { kWritten, kFailed, kShortOfMemory };

  // Takes the next picture that counts and writes it; false when none is left.
  bool TakeNext() {
    ColumnPicture next;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (next_ == pictures_.size() || !verdict_.Counts(pictures_[next_].column)) return false;
      next = std::move(pictures_[next_++]);
    }
    const Outcome outcome = Write(next);
    if (outcome == Outcome::kFailed) verdict_.Found(next.column);
    if (outcome == Outcome::kShortOfMemory) {
      const std::lock_guard<std::mutex> lock(mutex_);
      short_of_memory_.push_back(std::move(next));
    }
    return true;
  }

  // Decodes the picture's rows a batch at a time, each batch written at
  // once. kShortOfMemory when the memory could not be had before its first
  // row, so that it may be tried again from the start.
  Outcome Write(const ColumnPicture& next) {
    PictureSource& picture = *next.turn;
    const uint64_t row_bytes = 4 * static_cast<uint64_t>(picture.width());
    const int32_t batch = static_cast<int32_t>(
        std::clamp<uint64_t>(kRowBatchBytes / row_bytes, 1, static_cast<uint64_t>(picture.height())));
    std::vector<uint8_t> rows;
    try {
      rows.resize(row_bytes * static_cast<uint64_t>(batch));
    } catch (const std::bad_alloc&) {
      return Outcome::kShortOfMemory;
    }
    for (int32_t y = 0; y < picture.height(); y += batch) {
      const int32_t count = std::min(batch, picture.height() - y);
      if (!picture.ReadRows(rows.data(), row_bytes, count))
        return picture.may_read_again() ? Outcome::kShortOfMemory : Outcome::kFailed;
      writer_.WriteColumnRows(next.area, rows.data(), row_bytes, y, count);
    }
    return Outcome::kWritten;
  }

  StripPngWriter& writer_;
  PictureVerdict& verdict_;

  // Guards pictures_, next_ and short_of_memory_: which worker takes which
  // picture.
  std::mutex mutex_;
  std::vector<ColumnPicture> pictures_;  // in listing order
  size_t next_ = 0;
  std::vector<ColumnPicture> short_of_memory_;  // to be tried again alone
};

}  // namespace

strip_png::ColumnAreas ColumnAreasOf(const StripPlan& plan) {
  std::vector<strip_png::ColumnArea> areas;
  for (const StripPlan::Column& column : plan.columns)
    if (column.apart) areas.push_back({column.x, column.picture->width(), column.picture->height()});
  return strip_png::ColumnAreas(std::move(areas));
}

void WriteColumnPictures(const StripPlan& plan, StripPngWriter& writer, Workers& workers,
                         PictureVerdict& verdict) {
  ColumnWork work(plan, writer, verdict);
  work.Run(workers);
}
