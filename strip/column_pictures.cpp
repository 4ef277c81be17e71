#include "strip/column_pictures.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "strip/workers.h"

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
  ColumnWork(const StripPlan& plan, StripPngWriter& writer, size_t limit)
      : writer_(writer), first_damaged_(limit) {
    size_t area = 0;
    for (size_t k = 0; k < plan.columns.size(); ++k) {
      if (!plan.columns[k].apart) continue;
      if (k < limit) pictures_.push_back({k, area, PictureTurn(*plan.columns[k].picture)});
      ++area;
    }
  }

  size_t Run() {
    RunOnEveryCore([this] { Work(); }, pictures_.size());
    if (error_) std::rethrow_exception(error_);
    return first_damaged_;
  }

 private:
  void Work() {
    std::vector<uint8_t> rows;
    for (;;) {
      ColumnPicture next;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (next_ == pictures_.size() || pictures_[next_].column > first_damaged_ || error_) return;
        next = std::move(pictures_[next_++]);
      }
      try {
        if (!Write(next, rows)) {
          const std::lock_guard<std::mutex> lock(mutex_);
          first_damaged_ = std::min(first_damaged_, next.column);
        }
      } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = std::current_exception();
      }
    }
  }

  // Decodes the picture's rows a batch at a time, each batch written at
  // once. False when the picture turns out damaged.
  bool Write(const ColumnPicture& next, std::vector<uint8_t>& rows) {
    PictureSource& picture = *next.turn;
    const uint64_t row_bytes = 4 * static_cast<uint64_t>(picture.width());
    const int32_t batch = static_cast<int32_t>(
        std::clamp<uint64_t>(kRowBatchBytes / row_bytes, 1, static_cast<uint64_t>(picture.height())));
    rows.resize(row_bytes * static_cast<uint64_t>(batch));
    for (int32_t y = 0; y < picture.height(); y += batch) {
      const int32_t count = std::min(batch, picture.height() - y);
      if (!picture.ReadRows(rows.data(), row_bytes, count)) return false;
      writer_.WriteColumnRows(next.area, rows.data(), row_bytes, y, count);
    }
    return true;
  }

  StripPngWriter& writer_;
  std::vector<ColumnPicture> pictures_;  // in listing order

  std::mutex mutex_;
  size_t next_ = 0;
  size_t first_damaged_;
  std::exception_ptr error_;
};

}  // namespace

strip_png::ColumnAreas ColumnAreasOf(const StripPlan& plan) {
  std::vector<strip_png::ColumnArea> areas;
  for (const StripPlan::Column& column : plan.columns)
    if (column.apart) areas.push_back({column.x, column.picture->width(), column.picture->height()});
  return strip_png::ColumnAreas(std::move(areas));
}

size_t WriteColumnPictures(const StripPlan& plan, StripPngWriter& writer, size_t limit) {
  ColumnWork work(plan, writer, limit);
  return work.Run();
}
