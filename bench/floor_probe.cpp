// The floor for a run: only the library work that any strip maker of this
// kind must do on a folder. Every JPEG and PNG is decoded by the bare library
// into one buffer, every BMP is read whole, then one canvas of the strip's
// size is written with libpng at level 0 and filter None. No pasting, no
// conversion: what ribbonwright adds on top of this is its own cost.
//
//   floor_probe FOLDER OUTPUT.png

#include <dirent.h>
#include <png.h>
#include <stdio.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Size {
  uint32_t width = 0, height = 0;
};

Size DecodeJpeg(FILE* file) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  const size_t stride = size_t{cinfo.output_width} * cinfo.output_components;
  std::vector<uint8_t> pixels(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  const Size size{cinfo.output_width, cinfo.output_height};
  jpeg_destroy_decompress(&cinfo);
  return size;
}

Size DecodePng(FILE* file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_expand(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  const uint32_t height = png_get_image_height(png, info);
  std::vector<uint8_t> pixels(stride * height);
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + stride * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  const Size size{png_get_image_width(png, info), height};
  png_destroy_read_struct(&png, &info, nullptr);
  return size;
}

Size ReadBmp(FILE* file) {
  uint8_t header[54] = {};
  if (fread(header, 1, sizeof header, file) != sizeof header) return {};
  auto le32 = [&](int at) {
    return int32_t(header[at] | header[at + 1] << 8 | header[at + 2] << 16 | uint32_t(header[at + 3]) << 24);
  };
  std::vector<uint8_t> rest(1 << 20);
  while (fread(rest.data(), 1, rest.size(), file) > 0) {
  }
  return {uint32_t(std::abs(le32(18))), uint32_t(std::abs(le32(22)))};
}

void WriteCanvas(const char* path, uint32_t width, uint32_t height) {
  const size_t stride = size_t{width} * 4;
  // The canvas is written once; calloc keeps it as cheap as ribbonwright's.
  auto* canvas = static_cast<uint8_t*>(calloc(stride * height, 1));
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = canvas + stride * y;
  FILE* out = fopen(path, "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, out);
  png_set_compression_level(png, 0);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(out);
  free(canvas);
}

bool EndsWith(const std::string& name, const char* ext) {
  const std::string suffix = std::string(".") + ext;
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: floor_probe FOLDER OUTPUT.png\n");
    return 2;
  }
  const std::string folder = argv[1];
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 1;
  uint64_t width = 0;
  uint32_t height = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    Size (*decode)(FILE*) = nullptr;
    if (EndsWith(name, "jpg")) decode = DecodeJpeg;
    else if (EndsWith(name, "png")) decode = DecodePng;
    else if (EndsWith(name, "bmp")) decode = ReadBmp;
    if (!decode) continue;
    FILE* file = fopen((folder + "/" + name).c_str(), "rb");
    if (!file) return 1;
    const Size size = decode(file);
    fclose(file);
    width += size.width;
    height = std::max(height, size.height);
  }
  closedir(dir);
  WriteCanvas(argv[2], static_cast<uint32_t>(width), height);
  return 0;
}
