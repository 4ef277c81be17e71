// The band pipeline's promise to its writer: a band keeps the rows it was
// decoded with until every piece of it is written, by whichever thread and
// however late, and bands are completed in order, each once it is written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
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

struct LateCase {
  const char* name;
  int32_t band_rows;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class BandPipelineLateTest : public ::testing::TestWithParam<LateCase> {};

TEST_P(BandPipelineLateTest, BandsWaitForTheirPiecesToBeWritten) {
  const std::vector<Picture> pictures = {Numbered(7, 40, 1), Numbered(5, 25, 2), Numbered(9, 33, 3)};
  std::vector<std::unique_ptr<PictureSource>> sources;
  StripPlan plan;
  for (const Picture& picture : pictures) {
    sources.push_back(std::make_unique<PixmapSource>(MakePixmap(picture)));
    plan.columns.push_back({sources.back().get(), plan.width});
    plan.width += picture.width;
    plan.height = std::max<int64_t>(plan.height, picture.height);
  }
  plan.band_rows = GetParam().band_rows;

  LateWriter writer(pictures, plan.height);
  BandPipeline pipeline(plan);
  EXPECT_EQ(pipeline.Run(writer), pictures.size());
  EXPECT_EQ(writer.wrong(), 0);
  std::vector<int64_t> expected;
  for (int64_t row = 0; row < plan.height; row += plan.band_rows) expected.push_back(row);
  EXPECT_EQ(writer.completed(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BandPipelineLateTest,
                         ::testing::Values(LateCase{"a_row_a_band", 1}, LateCase{"three_rows_a_band", 3},
                                           LateCase{"one_band", 40}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
