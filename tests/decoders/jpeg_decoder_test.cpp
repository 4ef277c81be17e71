#include "imaging/decoders/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

#include "imaging/rules/runtime_error.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

// Every picture is read as the strip reads it: the opening step, then its
// rows in bands, each way of kBandings.

// A binary PGM or PPM as djpeg writes it: header, then the samples.
struct Netpbm {
  PixelFormat format = PF_I8;  // of the samples
  int width = 0;
  int height = 0;
  Bytes samples;
};

Netpbm ReadNetpbm(const std::string& fixture) {
  const Bytes file = ReadFile(Fixture(fixture));
  const std::string text(file.begin(), file.end());
  size_t pos = 2;
  const auto number = [&] {
    pos = text.find_first_not_of(" \t\r\n", pos);
    const size_t end = text.find_first_of(" \t\r\n", pos);
    const int value = std::stoi(text.substr(pos, end - pos));
    pos = end;
    return value;
  };
  Netpbm image;
  image.format = text.compare(0, 2, "P5") == 0 ? PF_I8 : PF_RGB888;
  image.width = number();
  image.height = number();
  number();  // maxval, 255
  image.samples.assign(file.begin() + static_cast<long>(pos) + 1, file.end());
  return image;
}

struct DjpegCase {
  const char* fixture;
  const char* reference;
};

void PrintTo(const DjpegCase& c, std::ostream* os) { *os << c.fixture; }

const DjpegCase kDjpegCases[] = {
    {"jpeg_colour.jpg", "jpeg_colour.djpeg.pnm"},
    {"jpeg_grey.jpg", "jpeg_grey.djpeg.pnm"},
    {"jpeg_progressive.jpg", "jpeg_progressive.djpeg.pnm"},
    // Cut halfway through the scan: the stated height, the rows it holds,
    // then what the library makes of no data.
    {"jpeg_truncated.jpg", "jpeg_truncated.djpeg.pnm"},
};

class JpegDjpegTest : public ::testing::TestWithParam<DjpegCase> {};

TEST_P(JpegDjpegTest, DecodesAsDjpegDoesWithDefaultSettings) {
  const DjpegCase& c = GetParam();
  const Netpbm expected = ReadNetpbm(c.reference);
  const Bytes file = ReadFile(Fixture(c.fixture));
  for (const Banding& banding : kBandings) {
    SCOPED_TRACE(banding.name);
    testing::internal::CaptureStderr();
    const RowsRead read = ReadInBands(OpenJpeg, file, banding);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // warnings stay silent
    ASSERT_EQ(read.why, Refusal::kNone);
    EXPECT_EQ(read.width, expected.width);
    EXPECT_EQ(read.height, expected.height);
    EXPECT_TRUE(read.whole);
    EXPECT_EQ(FirstDifference(read.rgba, ToRgba(expected.format, expected.samples), expected.width), "");
    EXPECT_EQ(read.reports, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JpegDjpegTest, ::testing::ValuesIn(kDjpegCases),
                         [](const auto& info) { return CaseName(info.param.fixture); });

// A stream of tables only: the colour file's DQT and DHT segments between
// SOI and EOI.
Bytes TablesOnly() {
  const Bytes file = ReadFile(Fixture("jpeg_colour.jpg"));
  Bytes tables = {0xFF, 0xD8};
  for (size_t pos = 2; pos + 4 <= file.size() && file[pos + 1] != 0xDA;) {
    const size_t length = size_t{file[pos + 2]} << 8 | file[pos + 3];
    if (file[pos + 1] == 0xDB || file[pos + 1] == 0xC4)
      tables.insert(tables.end(), file.begin() + pos, file.begin() + pos + 2 + length);
    pos += 2 + length;
  }
  tables.insert(tables.end(), {0xFF, 0xD9});
  return tables;
}

Bytes HeadOf(const char* fixture, size_t size) {
  Bytes file = ReadFile(Fixture(fixture));
  file.resize(std::min(size, file.size()));
  return file;
}

// The colour file up to its start of scan.
Bytes CutBeforeTheScan() {
  const Bytes colour = ReadFile(Fixture("jpeg_colour.jpg"));
  const uint8_t start_of_scan[] = {0xFF, 0xDA};
  const auto scan = static_cast<size_t>(
      std::search(colour.begin(), colour.end(), std::begin(start_of_scan), std::end(start_of_scan)) -
      colour.begin());
  return HeadOf("jpeg_colour.jpg", scan);
}

// Each file is built when its case runs.
struct RefusalCase {
  const char* what;
  std::function<Bytes()> file;
  Refusal why;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

const RefusalCase kRefusalCases[] = {
    {"empty", [] { return Bytes{}; }, Refusal::kNotThisFormat},
    // The file ends where an end-of-image marker is supplied: no picture.
    {"start of image alone", [] { return Bytes{0xFF, 0xD8}; }, Refusal::kBadData},
    {"tables only", TablesOnly, Refusal::kBadData},
    {"cut before the scan", CutBeforeTheScan, Refusal::kBadData},
    {"not JPEG", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}; }, Refusal::kNotThisFormat},
    {"a PNG file", [] { return ReadFile(Fixture("png_rgb8.png")); }, Refusal::kNotThisFormat},
    {"CMYK", [] { return ReadFile(Fixture("jpeg_cmyk.jpg")); }, Refusal::kUnsupported},
};

class JpegRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(JpegRefusalTest, RefusesSilently) {
  const Bytes file = GetParam().file();
  testing::internal::CaptureStderr();
  const RowsRead read = ReadInBands(OpenJpeg, file, kBandings[0]);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(read.why, GetParam().why);
  EXPECT_EQ(read.reports, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return CaseName(info.param.what); });

}  // namespace
