/*
 * Checks FileExt against a table of names: the result is the bytes after the last dot, empty when
 * the dot is last, and the whole name when there is no dot. Case and bytes that are not UTF-8 are
 * kept as they are, and a backslash is just another character.
 */
#include "driver/file_ext.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/decoded_pixels.h"

namespace {

struct ExtCase {
  const char* row;  // the row's name: the file name in words
  const char* name;
  const char* ext;
};

void PrintTo(const ExtCase& c, std::ostream* os) { *os << c.row; }

// A leading dot still counts as the last dot, so ".png" gives "png", while a lone "." gives empty.
const ExtCase kExtCases[] = {
    {"plain", "photo.jpg", "jpg"},
    {"upper case kept", "photo.JPG", "JPG"},
    {"four letters", "photo.jpeg", "jpeg"},
    {"two dots", "a.b.png", "png"},
    {"after the last dot", "photo.png.bak", "bak"},
    {"leading dot", ".png", "png"},
    {"no dot: the whole name", "png", "png"},
    {"trailing dot", "shot.", ""},
    {"no dot, longer", "README", "README"},
    {"empty", "", ""},
    {"dot alone", ".", ""},
    {"backslash is no separator", "a\\b.bmp", "bmp"},
    {"bytes that are no UTF-8", "caf\xC3\xA9.p\xE9g", "p\xE9g"},
};

class FileExtTest : public ::testing::TestWithParam<ExtCase> {};

TEST_P(FileExtTest, TextAfterLastDot) {
  const ExtCase& c = GetParam();
  EXPECT_EQ(FileExt(c.name), c.ext) << "name: " << c.name;
}

// CaseName turns each row's words into a valid test name.
INSTANTIATE_TEST_SUITE_P(Names, FileExtTest, ::testing::ValuesIn(kExtCases),
                         [](const auto& info) { return testing_support::CaseName(info.param.row); });

}  // namespace
