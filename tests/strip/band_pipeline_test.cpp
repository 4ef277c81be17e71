// The band pipeline's promise to its writer: a band keeps the rows it was
// decoded with until every piece of it is written, by whichever thread and
// however late, and bands are completed in order, each once it is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "imaging/decoders/picture_source.h"
#include "strip/band_pipeline.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/numbered_picture.h"

namespace {

using namespace testing_support;

// Writes each band one band late: a band's piece only leaves it pending,
// and the next band's piece writes it (the last band's piece writes itself
// as well). Writing a band checks that it still holds its own rows.
class LateWriter final : public BandWriter {
 public:
  explicit LateWriter(std::vector<Picture> pictures, int64_t height)
      : pictures_(std::move(pictures)), height_(height) {}

  std::vector<std::function<void()>> Pieces(std::shared_ptr<const Band> band,
                                            std::function<void()> written) override {
    Pending mine{band, band->first_row, band->rows, std::move(written)};
    return {[this, mine] {
      std::vector<Pending> due;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        due.swap(pending_);
        if (mine.first_row + mine.rows < height_) {
          pending_.push_back(mine);
        } else {
          due.push_back(mine);
        }
      }
      for (const Pending& p : due) {
        Check(p);
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          written_rows_.insert(p.first_row);
        }
        p.written();
      }
    }};
  }

  bool Complete(const Band& band) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(written_rows_.count(band.first_row)) << "band at row " << band.first_row << " completed unwritten";
    completed_.push_back(band.first_row);
    return true;
  }

  std::vector<int64_t> completed() const { return completed_; }
  int wrong() const { return wrong_; }

 private:
  struct Pending {
    std::shared_ptr<const Band> band;
    int64_t first_row;
    int32_t rows;
    std::function<void()> written;
  };

  // Numbered pictures side by side: pixel (x, y) of picture k holds
  // x, y, k, 255 - x, and below a shorter picture the strip is 0.
  void Check(const Pending& p) {
    const uint8_t* row = p.band->pixels.get();
    int64_t row_bytes = 0;
    for (const Picture& picture : pictures_) row_bytes += 4 * picture.width;
    for (int32_t i = 0; i < p.rows; ++i, row += row_bytes) {
      const int64_t y = p.first_row + i;
      const uint8_t* pixel = row;
      for (size_t k = 0; k < pictures_.size(); ++k) {
        for (int32_t x = 0; x < pictures_[k].width; ++x, pixel += 4) {
          const bool inside = y < pictures_[k].height;
          const uint8_t expected[4] = {static_cast<uint8_t>(inside ? x : 0), static_cast<uint8_t>(inside ? y : 0),
                                       static_cast<uint8_t>(inside ? k + 1 : 0),
                                       static_cast<uint8_t>(inside ? 255 - x : 0)};
          if (std::memcmp(pixel, expected, 4) != 0 && ++wrong_ <= 3)
            ADD_FAILURE() << "band at row " << p.first_row << " changed before it was written: pixel " << x
                          << " of picture " << k << ", row " << y;
        }
      }
    }
  }

  const std::vector<Picture> pictures_;
  const int64_t height_;
  std::mutex mutex_;
  std::vector<Pending> pending_;
  std::set<int64_t> written_rows_;
  std::vector<int64_t> completed_;
  int wrong_ = 0;
};

struct BandRowsCase {
  const char* name;
  int32_t band_rows;
};

void PrintTo(const BandRowsCase& c, std::ostream* os) { *os << c.name; }

// Bands of one row, of a few rows, and one band for the whole strip.
const BandRowsCase kBandRowsCases[] = {{"a_row_a_band", 1}, {"three_rows_a_band", 3}, {"one_band", 40}};

// The first row of each band of the plan, in order: the bands' completions.
std::vector<int64_t> BandStarts(const StripPlan& plan) {
  std::vector<int64_t> starts;
  for (int64_t row = 0; row < plan.height; row += plan.band_rows) starts.push_back(row);
  return starts;
}

// Threads besides the caller's: none (every task on the calling thread, as
// when the system starts no thread), one, and three.
const size_t kWorkerThreads[] = {0, 1, 3};

class BandPipelineLateTest : public ::testing::TestWithParam<std::tuple<BandRowsCase, size_t>> {};

TEST_P(BandPipelineLateTest, BandsWaitForTheirPiecesToBeWritten) {
  const std::vector<Picture> pictures = {Numbered(7, 40, 1), Numbered(5, 25, 2), Numbered(9, 33, 3)};
  std::vector<std::shared_ptr<PictureSource>> sources;
  StripPlan plan;
  for (const Picture& picture : pictures) {
    sources.push_back(std::make_shared<PixmapSource>(MakePixmap(picture)));
    plan.columns.push_back({sources.back(), plan.width});
    plan.width += picture.width;
    plan.height = std::max<int64_t>(plan.height, picture.height);
  }
  plan.band_rows = std::get<0>(GetParam()).band_rows;

  LateWriter writer(pictures, plan.height);
  BandPipeline pipeline(plan, DefaultPixelBudget());
  Workers workers(std::get<1>(GetParam()));
  PictureVerdict verdict;
  pipeline.Run(writer, workers, verdict);
  EXPECT_FALSE(verdict.AnyFound());
  EXPECT_EQ(writer.wrong(), 0);
  EXPECT_EQ(writer.completed(), BandStarts(plan));
}

INSTANTIATE_TEST_SUITE_P(Cases, BandPipelineLateTest,
                         ::testing::Combine(::testing::ValuesIn(kBandRowsCases), ::testing::ValuesIn(kWorkerThreads)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_threads_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Picture k of a strip of numbered pictures of one height, decoded as it
// is asked, which says how far its decoding has come. Where `hold` is set,
// the last picture holds each part of a band that has a band after it
// until every other picture has begun that next band: the pipeline has
// then taken in every other part of the band, so that this part is the
// band's last to be decoded, whatever the threads do.
class NumberedRows final : public PictureSource {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable began;
    std::vector<int32_t> first_row_begun;  // of each picture's latest part
    bool hold = false;
  };

  NumberedRows(int32_t width, int32_t height, size_t k, Shared& shared)
      : PictureSource(width, height), k_(k), shared_(shared) {}

  int32_t rows_decoded() const { return rows_decoded_.load(); }

 protected:
  bool DecodeRows(uint8_t* out, size_t pitch, int32_t count) override {
    const int32_t next_band = rows_done() + count;
    {
      std::unique_lock<std::mutex> lock(shared_.mutex);
      shared_.first_row_begun[k_] = rows_done();
      shared_.began.notify_all();
      const size_t pictures = shared_.first_row_begun.size();
      if (shared_.hold && k_ + 1 == pictures && next_band < height())
        shared_.began.wait(lock, [&] {
          return std::all_of(shared_.first_row_begun.begin(), shared_.first_row_begun.end() - 1,
                             [&](int32_t first) { return first >= next_band; });
        });
    }
    for (int32_t i = 0; i < count; ++i)
      for (int32_t x = 0; x < width(); ++x) {
        const uint8_t pixel[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>(rows_done() + i),
                                  static_cast<uint8_t>(k_ + 1), static_cast<uint8_t>(255 - x)};
        std::memcpy(out + i * pitch + 4 * static_cast<size_t>(x), pixel, 4);
      }
    rows_decoded_.store(next_band);
    return true;
  }

 private:
  const size_t k_;
  Shared& shared_;
  std::atomic<int32_t> rows_decoded_{0};
};

// Cuts each band into two or three pieces by its bytes, in turn, as the
// strip's writer cuts a large band, and writes a band's pieces one after
// another from whichever of them runs last. Each piece, as it is written,
// must hold its part of the band as decoded; a band must be decoded whole
// before it is given pieces, and completed only once they are all written.
class PieceWriter final : public BandWriter {
 public:
  PieceWriter(const std::vector<NumberedRows*>& pictures, Bytes strip, uint64_t row_bytes)
      : pictures_(pictures), strip_(std::move(strip)), row_bytes_(row_bytes) {}

  std::vector<std::function<void()>> Pieces(std::shared_ptr<const Band> band,
                                            std::function<void()> written) override {
    for (size_t k = 0; k < pictures_.size(); ++k)
      EXPECT_GE(pictures_[k]->rows_decoded(), band->first_row + band->rows)
          << "band at row " << band->first_row << " given pieces before picture " << k << " decoded its part";
    const std::lock_guard<std::mutex> lock(mutex_);
    const int count = 2 + static_cast<int>(bands_.size() % 2);
    bands_[band->first_row].count = count;
    std::vector<std::function<void()>> pieces;
    for (int i = 0; i < count; ++i)
      pieces.push_back([this, band, i, count, written] {
        std::vector<int> due;
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          std::vector<int>& pending = bands_[band->first_row].pending;
          pending.push_back(i);
          if (static_cast<int>(pending.size()) == count) due.swap(pending);
        }
        for (int piece : due) Write(*band, piece, count, written);
      });
    return pieces;
  }

  bool Complete(const Band& band) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    const BandPieces& pieces = bands_[band.first_row];
    EXPECT_EQ(static_cast<int>(pieces.written.size()), pieces.count)
        << "band at row " << band.first_row << " completed before its pieces were written";
    completed_.push_back(band.first_row);
    return true;
  }

  std::vector<int64_t> completed() const { return completed_; }

 private:
  struct BandPieces {
    int count = 0;
    std::vector<int> pending;  // pieces run, their bytes not yet written
    std::set<int> written;
  };

  void Write(const Band& band, int piece, int count, const std::function<void()>& written) {
    const uint64_t bytes = row_bytes_ * static_cast<uint64_t>(band.rows);
    const uint64_t from = bytes * piece / count, to = bytes * (piece + 1) / count;
    const uint64_t begin = row_bytes_ * static_cast<uint64_t>(band.first_row);
    EXPECT_EQ(std::memcmp(band.pixels.get() + from, strip_.data() + begin + from, to - from), 0)
        << "piece " << piece << " of the band at row " << band.first_row << " written with rows not decoded";
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      EXPECT_EQ(std::find(completed_.begin(), completed_.end(), band.first_row), completed_.end())
          << "piece " << piece << " of the band at row " << band.first_row << " written after its band completed";
      bands_[band.first_row].written.insert(piece);
    }
    written();
  }

  const std::vector<NumberedRows*> pictures_;
  const Bytes strip_;  // every row as decoded
  const uint64_t row_bytes_;
  std::mutex mutex_;
  std::map<int64_t, BandPieces> bands_;  // by first row
  std::vector<int64_t> completed_;
};

class BandPipelinePiecesTest : public ::testing::TestWithParam<BandRowsCase> {};

// The last picture's part of a band is held only where the pipeline has a
// second worker (it runs a thread a core) to run the others' parts; a lone
// worker runs the parts in the order they were queued, the last picture's
// last.
TEST_P(BandPipelinePiecesTest, BandIsWrittenOnceDecodedAndCompletedOnceWritten) {
  const int32_t height = 40;
  const int32_t widths[] = {7, 5, 9};
  NumberedRows::Shared shared;
  shared.first_row_begun.assign(std::size(widths), -1);
  shared.hold = std::thread::hardware_concurrency() >= 2;
  std::vector<std::shared_ptr<NumberedRows>> sources;
  std::vector<NumberedRows*> pictures;
  StripPlan plan;
  for (int32_t width : widths) {
    sources.push_back(std::make_shared<NumberedRows>(width, height, sources.size(), shared));
    pictures.push_back(sources.back().get());
    plan.columns.push_back({sources.back(), plan.width});
    plan.width += width;
  }
  plan.height = height;
  plan.band_rows = GetParam().band_rows;

  std::vector<Picture> numbered;
  for (size_t k = 0; k < std::size(widths); ++k)
    numbered.push_back(Numbered(widths[k], height, static_cast<uint8_t>(k + 1)));
  Bytes strip;
  for (int32_t y = 0; y < height; ++y)
    for (const Picture& picture : numbered) {
      const auto row = picture.pixels.begin() + 4 * picture.width * y;
      strip.insert(strip.end(), row, row + 4 * picture.width);
    }

  PieceWriter writer(pictures, std::move(strip), plan.row_bytes());
  BandPipeline pipeline(plan, DefaultPixelBudget());
  // The held picture waits for the others' tasks: it needs threads beside it.
  Workers workers(3);
  PictureVerdict verdict;
  pipeline.Run(writer, workers, verdict);
  EXPECT_FALSE(verdict.AnyFound());
  EXPECT_EQ(writer.completed(), BandStarts(plan));
}

INSTANTIATE_TEST_SUITE_P(Cases, BandPipelinePiecesTest,
                         ::testing::ValuesIn(kBandRowsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
