/*
 * Checks that FileExt returns the text after the last dot exactly as written, keeping its case,
 * the whole name when there is no dot, and nothing after a final dot.
 */
#include "driver/file_ext.h"

#include <gtest/gtest.h>

namespace {

struct ExtCase {
  const char* name;
  const char* ext;
};

TEST(FileExtTest, TextAfterLastDot) {
  // A backslash is not treated as a separator, and bytes that are not valid UTF-8 come back
  // unchanged.
  const ExtCase cases[] = {
      {"photo.jpg", "jpg"},       {"photo.JPG", "JPG"},   {"photo.jpeg", "jpeg"},
      {"a.b.png", "png"},         {"photo.png.bak", "bak"}, {".png", "png"},
      {"png", "png"},             {"shot.", ""},          {"README", "README"},
      {"", ""},                   {".", ""},              {"a\\b.bmp", "bmp"},
      {"caf\xC3\xA9.p\xE9g", "p\xE9g"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExt(c.name), c.ext) << "name: " << c.name;
}

}  // namespace
