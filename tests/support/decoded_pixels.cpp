/*
 * Helpers that open pictures from bytes in memory, read them in bands of rows while checking each
 * band, turn their pixels into RGBA and compare them with reference pixels. ReadInBands checks
 * that every ReadRows call stays within its rows and advances rows_done by exactly the band's
 * count, and reports failures through gtest without stopping the test. FailingStream serves a
 * file's bytes up to a set point and then throws, for reads that fail partway.
 */
#include "tests/support/decoded_pixels.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "imaging/files/byte_stream.h"
#include "imaging/rules/runtime_error.h"

namespace testing_support {

OpenedPicture OpenBytes(OpenPictureFn open, const Bytes& bytes, uint64_t pixel_budget) {
  auto stream = std::make_unique<MemoryReadStream>(bytes.data(), bytes.size());
  OpenedPicture opened = open(*stream, pixel_budget);
  // A picture must come with kNone and a refusal with no picture; a mismatch is recorded as a
  // failure, but the result is still returned.
  if ((opened.picture != nullptr) != (opened.refusal == Refusal::kNone))
    ADD_FAILURE() << (opened.picture ? "a picture refused as " : "no picture, yet the refusal is ")
                  << opened.refusal;
  // Only a picture that streams from its file gets the memory stream, since its rows are read
  // after opening; otherwise the stream is destroyed on return.
  if (opened.picture)
    opened.picture->TakeOver(opened.reports,
                             opened.picture->streams_from_file() ? std::move(stream) : nullptr);
  return opened;
}

Bytes PixelBytes(const TPixmap& pixmap) {
  // Each row is copied through PixelPtr at its own start, so any padding between rows is left out.
  const size_t row_bytes = static_cast<size_t>(pixmap.width) * BytesPerPixel(pixmap.format);
  Bytes bytes;
  for (int32_t y = 0; y < pixmap.height; ++y) {
    const uint8_t* row = pixmap.PixelPtr(0, y);
    bytes.insert(bytes.end(), row, row + row_bytes);
  }
  return bytes;
}

Bytes ToRgba(PixelFormat format, const Bytes& pixels) {
  // Where R, G, B and A sit in each format; -1: not stored.
  int r = 0, g = 1, b = 2, a = -1;
  switch (format) {
    case PF_I8: g = b = 0; break;
    case PF_BGR888: r = 2, b = 0; break;
    case PF_BGRA8888: r = 2, b = 0, a = 3; break;
    case PF_RGBA8888: a = 3; break;
    case PF_RGB888: break;
    default: throw std::logic_error("ToRgba: no colour in this format");
  }
  const size_t size = static_cast<size_t>(BytesPerPixel(format));
  if (pixels.size() % size != 0) throw std::logic_error("ToRgba: a pixel cut short");
  Bytes rgba;
  for (size_t at = 0; at < pixels.size(); at += size) {
    const uint8_t* p = pixels.data() + at;
    rgba.insert(rgba.end(), {p[r], p[g], p[b], a < 0 ? uint8_t{255} : p[a]});
  }
  return rgba;
}

RowsRead ReadInBands(PictureSource& picture, const Banding& banding) {
  RowsRead read;
  read.why = Refusal::kNone;
  read.width = picture.width();
  read.height = picture.height();
  constexpr size_t kPadding = 8;
  constexpr uint8_t kUntouched = 0xEE;
  // Each row gets 8 spare bytes filled with 0xEE after its 4 * width bytes; any change in them
  // means ReadRows wrote past the row.
  const size_t row_bytes = size_t{4} * static_cast<size_t>(read.width);
  const size_t pitch = row_bytes + kPadding;
  for (size_t band = 0; picture.rows_done() < picture.height(); ++band) {
    const int32_t before = picture.rows_done();
    const int32_t left = picture.height() - before;
    const int32_t asked = banding.rows[band % banding.rows.size()];
    // Band sizes repeat in turn, and 0 asks for all rows left: with rows {2, 0} and height 5 the
    // bands are 2, then 3.
    const int32_t count = asked == 0 ? left : std::min(asked, left);
    std::vector<uint8_t> rows(pitch * static_cast<size_t>(count), kUntouched);
    // A failed read ends the loop early, so the result is not whole.
    if (!picture.ReadRows(rows.data(), pitch, count)) break;
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* row = rows.data() + pitch * static_cast<size_t>(i);
      read.rgba.insert(read.rgba.end(), row, row + row_bytes);
      if (std::any_of(row + row_bytes, row + pitch, [](uint8_t b) { return b != kUntouched; }))
        ADD_FAILURE() << "row " << before + i << " written past its pixels";
    }
    // Breaking here also keeps a picture whose rows_done does not move from looping forever.
    if (picture.rows_done() != before + count) {
      ADD_FAILURE() << "rows done went from " << before << " to " << picture.rows_done()
                    << " over a band of " << count;
      break;
    }
  }
  read.whole = picture.rows_done() == picture.height() && !picture.failed();
  read.reports = picture.reports();
  return read;
}

RowsRead ReadInBands(OpenPictureFn open, const Bytes& bytes, const Banding& banding,
                     uint64_t pixel_budget) {
  OpenedPicture opened = OpenBytes(open, bytes, pixel_budget);
  if (opened.picture) return ReadInBands(*opened.picture, banding);
  // A refused picture keeps the default width and height, with only its refusal and reports filled
  // in.
  RowsRead read;
  read.why = opened.refusal;
  read.reports = std::move(opened.reports);
  return read;
}

Bytes ReadRgbaReference(const fs::path& path, int width, bool upside_down) {
  Bytes bytes = ReadFile(path);
  if (!upside_down) return bytes;
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  Bytes flipped;
  // Rows are taken from the last to the first; bytes at the front that make less than a whole row
  // are dropped.
  for (size_t end = bytes.size(); end >= row_bytes; end -= row_bytes)
    flipped.insert(flipped.end(), bytes.begin() + (end - row_bytes), bytes.begin() + end);
  return flipped;
}

std::string FirstDifference(const Bytes& actual, const Bytes& expected, int width) {
  if (actual.size() != expected.size())
    return "sizes differ: " + std::to_string(actual.size()) + " and " +
           std::to_string(expected.size()) + " bytes";
  for (size_t i = 0; i + 4 <= actual.size(); i += 4) {
    if (std::memcmp(&actual[i], &expected[i], 4) == 0) continue;
    auto rgba = [](const Bytes& v, size_t at) {
      return std::to_string(v[at]) + "," + std::to_string(v[at + 1]) + "," +
             std::to_string(v[at + 2]) + "," + std::to_string(v[at + 3]);
    };
    const size_t pixel = i / 4;
    // Pixel index 13 in a picture 5 wide is reported as (3, 2); a trailing piece shorter than a
    // pixel is not compared.
    return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) +
           ") is " + rgba(actual, i) + ", expected " + rgba(expected, i);
  }
  return "";
}

// The second field of /proc/self/statm is resident pages; it stays 0 when the file cannot be read.
uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t total_pages = 0, resident_pages = 0;
  statm >> total_pages >> resident_pages;
  return resident_pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

std::shared_ptr<TPixmap> MakePixmap(const Picture& picture) {
  auto pixmap = CreatePixmap(picture.width, picture.height, picture.format, 4, DefaultPixelBudget());
  // The whole capacity is marked 0xEE first, so bytes outside the copied rows are recognisable;
  // the row_bytes check skips copying for a zero-width picture.
  std::memset(pixmap->pixels, 0xEE, static_cast<size_t>(pixmap->capacity));
  const size_t row_bytes = static_cast<size_t>(picture.width) * BytesPerPixel(picture.format);
  for (int32_t y = 0; y < picture.height && row_bytes > 0; ++y)
    std::memcpy(pixmap->PixelPtr(0, y), picture.pixels.data() + y * row_bytes, row_bytes);
  return pixmap;
}

std::string CaseName(std::string name) {
  // Gtest allows only letters, digits and underscores in test names: "one byte over" becomes
  // "one_byte_over".
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

size_t FailingStream::Read(void* buf, size_t n) {
  // With good_bytes_ 10, a read of 5 at position 8 returns 2 bytes, and the next read throws.
  if (pos_ >= good_bytes_) throw TStreamReadException();
  const size_t count = std::min(n, good_bytes_ - pos_);
  std::memcpy(buf, file_.data() + pos_, count);
  pos_ += count;
  return count;
}

}  // namespace testing_support
