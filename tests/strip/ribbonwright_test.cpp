// The run's verdict as the record gives it: the first picture in the order
// it was handed over that cannot be loaded, however late its damage comes to
// light, with libpng's reports of the pictures up to it and its own, a
// picture refused at intake included.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/rules/runtime_error.h"
#include "strip/ribbonwright.h"
#include "tests/support/decoded_pixels.h"
#include "tests/support/png_chunks.h"
#include "tests/support/test_support.h"
#include "tests/support/too_wide_bmp.h"

namespace {

using namespace testing_support;

Bytes Twin() { return ReadFile(Fixture("png_rgba_twin.png")); }

// Damage libpng meets only among the rows: the file cut inside its IDAT.
Bytes CutInItsRows() {
  Bytes file = Twin();
  file.resize(FindChunk(file, "IDAT") + 20);
  return file;
}

// Damage libpng meets only among the rows: the IDAT's checksum wrong.
Bytes IdatChecksumWrong() {
  Bytes file = Twin();
  file[FindChunk(file, "IEND") - 1] ^= 0x01;
  return file;
}

// A header libpng refuses, and says why.
Bytes ZeroWidth() {
  Bytes file = Twin();
  const size_t ihdr = FindChunk(file, "IHDR");
  Bytes data(file.begin() + ihdr + 8, file.begin() + ihdr + 8 + 13);
  std::fill(data.begin(), data.begin() + 4, 0);
  const Bytes chunk = Chunk("IHDR", data);
  std::copy(chunk.begin(), chunk.end(), file.begin() + ihdr);
  return file;
}

// A picture that loads but makes any strip that holds it too wide to write.
Bytes TooWide() { return TooWideBmp(FIXTURES_DIR); }

// A whole picture that libpng warns about: a text chunk's checksum wrong.
Bytes WithAWarning() {
  Bytes file = Twin();
  Bytes text = Chunk("tEXt", {'a', 0, 'b'});
  text.back() ^= 0xFF;
  file.insert(file.begin() + FindChunk(file, "IDAT"), text.begin(), text.end());
  return file;
}

const std::string kCut = "libpng error: Read Error\n";
const std::string kIdatChecksum = "libpng error: IDAT: CRC error\n";
const std::string kZeroWidth = "libpng warning: Image width is zero in IHDR\nlibpng error: Invalid IHDR data\n";
const std::string kTextWarning = "libpng warning: tEXt: CRC error\n";

struct VerdictCase {
  const char* what;
  std::vector<std::pair<std::string, std::function<Bytes()>>> pictures;  // in the order handed over
  bool streamed;        // every picture left to the strip, none decoded at intake
  std::string error;    // what the run raises
  std::string reports;  // the reports it shows with it
  std::string strip = "strip.png";
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.what; }

const VerdictCase kVerdictCases[] = {
    // Both are found damaged by the strip's bands, the later one perhaps first.
    {"two damaged in their rows, the cut one first", {{"cut.png", CutInItsRows}, {"sum.png", IdatChecksumWrong}},
     true, "can't load image cut.png", kCut},
    {"two damaged in their rows, the other one first", {{"sum.png", IdatChecksumWrong}, {"cut.png", CutInItsRows}},
     true, "can't load image sum.png", kIdatChecksum},
    {"refused at its header after a warning", {{"warned.png", WithAWarning}, {"zero.png", ZeroWidth}}, false,
     "can't load image zero.png", kTextWarning + kZeroWidth},
    {"refused at its header, streamed pictures before it",
     {{"warned.png", WithAWarning}, {"cut.png", CutInItsRows}, {"zero.png", ZeroWidth}}, true,
     "can't load image cut.png", kTextWarning + kCut},
    {"damaged, found when decoded whole at intake", {{"warned.png", WithAWarning}, {"sum.png", IdatChecksumWrong}},
     false, "can't load image sum.png", kTextWarning + kIdatChecksum},
    // A failure of the strip itself waits for the pictures before it.
    {"damaged, then a strip too wide", {{"cut.png", CutInItsRows}, {"wide.bmp", TooWide}}, true,
     "can't load image cut.png", kCut},
    {"damaged, then a strip whose file cannot be made", {{"cut.png", CutInItsRows}}, true,
     "can't load image cut.png", kCut, "no such folder/strip.png"},
    {"a strip whose file cannot be made", {{"warned.png", WithAWarning}}, true,
     "can't write image no such folder/strip.png", kTextWarning, "no such folder/strip.png"},
};

class VerdictTest : public ::testing::TestWithParam<VerdictCase> {
 protected:
  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_dir_); }

  TempDir dir_;
  std::filesystem::path previous_dir_;
};

TEST_P(VerdictTest, FirstPictureThatCannotBeLoadedIsNamedWithTheReportsUpToIt) {
  const VerdictCase& c = GetParam();
  auto st = CreateRibbonwright();
  if (c.streamed) st->settings.tuning.decode_whole_up_to_bytes = 0;
  std::string error;
  try {
    for (const auto& [name, bytes] : c.pictures) {
      WriteFile(dir_ / name, bytes());
      st->AddImageToStrip(name);
    }
    st->GenerateStrip(c.strip);
  } catch (const TRuntimeException& raised) {
    error = raised.Message();
  }
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(st->intake().reports(), c.reports);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "strip.png"));
  st->Free();
}

INSTANTIATE_TEST_SUITE_P(Cases, VerdictTest, ::testing::ValuesIn(kVerdictCases),
                         [](const auto& info) { return CaseName(info.param.what); });

}  // namespace
