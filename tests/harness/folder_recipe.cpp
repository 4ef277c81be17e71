#include "tests/harness/folder_recipe.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "tests/support/png_chunks.h"
#include "tests/support/too_wide_bmp.h"

namespace differential {
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::FindChunk;
using testing_support::TooWideBmp;

// Every picture the recipes draw from, under tests/fixtures: each kind a
// decoder meets, of one row to a few dozen, and one wide picture. A recipe
// names a picture by its place here, so a new picture goes at the end.
const char* const kPictures[] = {
    "tall/bmp24_9x41.bmp",             "tall/bmp8_9x41.bmp",              "tall/bmp32_7x37.bmp",
    "tall/jpeg_9x41.jpg",              "tall/jpeg_progressive_9x41.jpg",  "tall/jpeg_grey_9x41.jpg",
    "tall/png_rgb8_9x41.png",          "tall/png_rgba16_7x37.png",        "tall/png_interlaced_7x37.png",
    "tall/png_grey_9x41.png",          "tall/png_rgb8_9x1.png",           "tall/tga24_9x41.tga",
    "tall/tga32_rle_7x37.tga",         "png_gradient_100x75.png",         "png_palette_trns.png",
    "png_grey1.png",                   "png_ga16_twin.png",               "jpeg_colour.jpg",
    "jpeg_cmyk.jpg",                   "jpeg_truncated.jpg",              "tga_bmp/bmp4_v3.bmp",
    "tga_bmp/bmp16_565.bmp",           "tga_bmp/bmp8_rle.bmp",            "tga_bmp/bmp32_v5_bitfields.bmp",
    "tga_bmp/tga_colourmapped.tga",    "tga_bmp/tga_grey.tga",
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Byte() { return size_ ? (--size_, *data_++) : 0; }
  uint32_t Below(uint32_t n) { return n ? (Byte() << 8 | Byte()) % n : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The whole file in one read (empty when it cannot be read).
Bytes Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

bool IsPng(const Bytes& file) { return file.size() > 33 && file[1] == 'P' && file[2] == 'N' && file[3] == 'G'; }

// A text chunk whose checksum is wrong: libpng warns and goes on.
void InsertBadTextChunk(Bytes& png, size_t at) {
  const Bytes chunk = {0, 0, 0, 4, 't', 'E', 'X', 't', 'k', 0, 'v', '!', 0xDE, 0xAD, 0xBE, 0xEF};
  png.insert(png.begin() + static_cast<ptrdiff_t>(at), chunk.begin(), chunk.end());
}

}  // namespace

RecipePictures::RecipePictures(const fs::path& fixtures) : too_wide_(TooWideBmp(fixtures)) {
  for (const char* source : kPictures) {
    names_.emplace_back(source);
    pictures_.push_back(Slurp(fixtures / source));
  }
}

FolderRecipe MakeFolderRecipe(const uint8_t* data, size_t size, const fs::path& fixtures) {
  return MakeFolderRecipe(data, size, RecipePictures(fixtures));
}

FolderRecipe MakeFolderRecipe(const uint8_t* data, size_t size, const RecipePictures& pictures) {
  Reader in(data, size);
  FolderRecipe recipe;
  const uint32_t count = 1 + in.Below(8);
  for (uint32_t i = 0; i < count; ++i) {
    FolderRecipe::File file;
    const size_t source = in.Below(static_cast<uint32_t>(pictures.count()));
    file.bytes = pictures.bytes(source);
    file.how = pictures.name(source);
    Bytes& bytes = file.bytes;
    switch (in.Below(12)) {
      case 0:  // cut at its start
        bytes.resize(std::min<size_t>(bytes.size(), in.Below(40)));
        file.how += ", cut to " + std::to_string(bytes.size()) + " bytes";
        break;
      case 1:  // cut in the middle
        bytes.resize(bytes.size() * (1 + in.Below(9)) / 10);
        file.how += ", cut to " + std::to_string(bytes.size()) + " bytes";
        break;
      case 2:  // cut near its end
        bytes.resize(bytes.size() - std::min<size_t>(bytes.size(), 1 + in.Below(24)));
        file.how += ", cut to " + std::to_string(bytes.size()) + " bytes";
        break;
      case 3: {  // one byte changed
        const size_t at = bytes.empty() ? 0 : in.Below(static_cast<uint32_t>(bytes.size()));
        const uint8_t x = static_cast<uint8_t>(1 + in.Below(255));
        if (!bytes.empty()) bytes[at] ^= x;
        file.how += ", byte " + std::to_string(at) + " ^= " + std::to_string(x);
        break;
      }
      case 4:  // a bad text chunk before the pixel data (or the file as it is)
        if (IsPng(bytes)) {
          InsertBadTextChunk(bytes, 33);  // just after IHDR
          file.how += ", bad tEXt before IDAT";
        }
        break;
      case 5:  // a bad text chunk after the pixel data
        if (IsPng(bytes)) {
          if (const size_t end = FindChunk(bytes, "IEND")) {
            InsertBadTextChunk(bytes, end);
            file.how += ", bad tEXt after IDAT";
          }
        }
        break;
      case 6:  // a copy of an earlier file of the folder
        if (!recipe.files.empty()) {
          const FolderRecipe::File& earlier = recipe.files[in.Below(static_cast<uint32_t>(recipe.files.size()))];
          file.bytes = earlier.bytes;
          file.how = "copy of " + earlier.name;
        }
        break;
      case 7:  // no strip that holds it can be written
        if (in.Below(4) == 0) {
          bytes = pictures.too_wide();
          file.how = "BMP header of 1000001 x 1";
        }
        break;
      case 8:  // a bottom-up BMP stored top-down instead (rows read in reverse)
        if (bytes.size() > 26 && bytes[0] == 'B' && bytes[1] == 'M') {
          int32_t height;
          std::memcpy(&height, &bytes[22], 4);
          height = -height;
          std::memcpy(&bytes[22], &height, 4);
          file.how += ", height negated";
        }
        break;
      default:  // whole
        break;
    }
    // Mostly a selected extension (the content decides the decoder), now and
    // then one that is not selected.
    const char* const extensions[] = {"png", "jpg", "bmp", "PNG", "txt"};
    const uint32_t pick = in.Below(20);
    file.name = "p" + std::to_string(i) + "." + extensions[pick < 17 ? pick % 3 : 3 + pick % 2];
    recipe.files.push_back(std::move(file));
  }
  const uint64_t limits[] = {0, 0, 0, 0, 0, 0, 100, 2000, 20000};
  recipe.max_file_bytes = limits[in.Below(std::size(limits))];
  const uint64_t whole_up_to[] = {0, 0, 4096, 256 * 1024};
  recipe.tuning.decode_whole_up_to_bytes = whole_up_to[in.Below(std::size(whole_up_to))];
  const uint64_t band_bytes[] = {1, 300, 4096, 2 << 20};
  recipe.tuning.band_bytes = band_bytes[in.Below(std::size(band_bytes))];
  recipe.tuning.band_rows_at_least = 1;  // bands as thin as their bytes say
  return recipe;
}

std::string FolderRecipe::Describe() const {
  std::string text;
  for (const File& file : files) text += "  " + file.name + ": " + file.how + "\n";
  text += "  file size limit " + std::to_string(max_file_bytes) + ", decoded whole up to " +
          std::to_string(tuning.decode_whole_up_to_bytes) + " bytes, bands of " +
          std::to_string(tuning.band_bytes) + " bytes\n";
  return text;
}

void FolderRecipe::WriteInto(const fs::path& folder) const {
  for (const File& file : files) {
    std::ofstream out(folder / file.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
  }
}

}  // namespace differential
