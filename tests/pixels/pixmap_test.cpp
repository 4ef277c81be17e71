// The pixel memory budget that bounds every pixmap: FitsPixmapBudget, which
// decoders ask before they allocate, and CreatePixmap, which allocates, draw
// the line at the same byte, row padding included; and the budget a run
// has when it sets none.

#include "imaging/pixels/pixmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "platform/platform.h"
#include "tests/support/decoded_pixels.h"

namespace {

using namespace testing_support;

struct BudgetCase {
  const char* name;
  PixelFormat format;
  int64_t width, height;
  uint64_t budget;
  bool fits;
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

// Rows are padded to 4 bytes: 1 RGB pixel takes a row of 4, 5 grey ones a
// row of 8.
const BudgetCase kBudgetCases[] = {
    {"padded RGB rows, one byte short", PF_RGB888, 1, 10, 39, false},
    {"padded RGB rows, exactly", PF_RGB888, 1, 10, 40, true},
    {"padded grey rows, one byte short", PF_I8, 5, 2, 15, false},
    {"padded grey rows, exactly", PF_I8, 5, 2, 16, true},
    {"RGBA rows, one byte short", PF_RGBA8888, 3, 3, 35, false},
    {"RGBA rows, exactly", PF_RGBA8888, 3, 3, 36, true},
    {"no pixels under a budget of 0", PF_RGBA8888, 0, 5, 0, true},
    {"one pixel under a budget of 0", PF_I8, 1, 1, 0, false},
    {"negative width", PF_I8, -1, 1, UINT64_MAX, false},
    {"negative height", PF_I8, 1, -1, UINT64_MAX, false},
};

class PixmapBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(PixmapBudgetTest, FitsAndCreateDrawTheSameLine) {
  const BudgetCase& c = GetParam();
  EXPECT_EQ(FitsPixmapBudget(c.width, c.height, c.format, c.budget), c.fits);
  const auto pixmap = CreatePixmap(c.width, c.height, c.format, 4, c.budget);
  ASSERT_EQ(pixmap != nullptr, c.fits);
  if (!pixmap) return;
  EXPECT_EQ(pixmap->width, c.width);
  EXPECT_EQ(pixmap->height, c.height);
  EXPECT_LE(static_cast<uint64_t>(pixmap->capacity), c.budget);
}

INSTANTIATE_TEST_SUITE_P(Cases, PixmapBudgetTest, ::testing::ValuesIn(kBudgetCases),
                         [](const auto& info) { return CaseName(info.param.name); });

TEST(DefaultPixelBudget, IsHalfThePhysicalMemory) {
  const uint64_t physical = platform::PhysicalMemoryBytes();
  ASSERT_GT(physical, 0u);
  EXPECT_EQ(DefaultPixelBudget(), physical / 2);
}

}  // namespace
