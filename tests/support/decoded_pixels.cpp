#include "tests/support/decoded_pixels.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "imaging/files/byte_stream.h"
#include "imaging/rules/runtime_error.h"

namespace testing_support {

std::shared_ptr<TPixmap> DecodeBytes(PixmapDecodeFn decode, const Bytes& bytes) {
  MemoryReadStream stream(bytes.data(), bytes.size());
  return decode(stream);
}

std::shared_ptr<TPixmap> DecodeFile(PixmapDecodeFn decode, const fs::path& path) {
  auto stream = FileReadStream::Open(path.string());
  if (!stream) throw std::runtime_error("cannot open " + path.string());
  return decode(*stream);
}

std::unique_ptr<PictureSource> OpenBytes(OpenPictureFn open, const Bytes& bytes) {
  auto stream = std::make_unique<MemoryReadStream>(bytes.data(), bytes.size());
  std::string messages;
  Refusal why = Refusal::kNotThisFormat;
  auto picture = open(*stream, messages, why);
  if (picture) picture->TakeOver(std::move(messages), std::move(stream));
  return picture;
}

Bytes PixelBytes(const TPixmap& pixmap) {
  const size_t row_bytes = static_cast<size_t>(pixmap.width) * BytesPerPixel(pixmap.format);
  Bytes bytes;
  for (int32_t y = 0; y < pixmap.height; ++y) {
    const uint8_t* row = pixmap.PixelPtr(0, y);
    bytes.insert(bytes.end(), row, row + row_bytes);
  }
  return bytes;
}

Bytes AsRgba(const TPixmap& pixmap) {
  // Where R, G, B and A sit in each format; -1: not stored.
  int r = 0, g = 1, b = 2, a = -1;
  switch (pixmap.format) {
    case PF_BGR888: r = 2, b = 0; break;
    case PF_BGRA8888: r = 2, b = 0, a = 3; break;
    case PF_RGBA8888: a = 3; break;
    case PF_RGB888: break;
    default: throw std::logic_error("AsRgba: grey format");
  }
  Bytes rgba;
  for (int32_t y = 0; y < pixmap.height; ++y) {
    for (int32_t x = 0; x < pixmap.width; ++x) {
      const uint8_t* p = pixmap.PixelPtr(x, y);
      rgba.insert(rgba.end(), {p[r], p[g], p[b], a < 0 ? uint8_t{255} : p[a]});
    }
  }
  return rgba;
}

Bytes ReadRgbaReference(const fs::path& path, int width, bool upside_down) {
  Bytes bytes = ReadFile(path);
  if (!upside_down) return bytes;
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  Bytes flipped;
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
    return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) +
           ") is " + rgba(actual, i) + ", expected " + rgba(expected, i);
  }
  return "";
}

uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t total_pages = 0, resident_pages = 0;
  statm >> total_pages >> resident_pages;
  return resident_pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

std::shared_ptr<TPixmap> MakePixmap(const Picture& picture) {
  auto pixmap = CreatePixmap(picture.width, picture.height, picture.format, 4);
  std::memset(pixmap->pixels, 0xEE, static_cast<size_t>(pixmap->capacity));
  const size_t row_bytes = static_cast<size_t>(picture.width) * BytesPerPixel(picture.format);
  for (int32_t y = 0; y < picture.height && row_bytes > 0; ++y)
    std::memcpy(pixmap->PixelPtr(0, y), picture.pixels.data() + y * row_bytes, row_bytes);
  return pixmap;
}

std::string CaseName(std::string name) {
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

size_t FailingStream::Read(void* buf, size_t n) {
  if (pos_ >= good_bytes_) throw TStreamReadException();
  const size_t count = std::min(n, good_bytes_ - pos_);
  std::memcpy(buf, file_.data() + pos_, count);
  pos_ += count;
  return count;
}

}  // namespace testing_support
