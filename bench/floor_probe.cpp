// The floor for a run: the work any maker of this strip must do, each part
// done bare and timed as CPU, then summed and spread over the cores:
//   - every JPEG and PNG decoded by the bare library (every BMP read whole),
//     the pictures shared out among one thread a core;
//   - CRC-32 (a chunk at a time) and Adler-32 over as many bytes as the
//     strip file has, with libdeflate;
//   - writing a file of the strip's size into the page cache from memory.
// No pasting, no conversion, no framing: what ribbonwright adds on top of
// this is its own cost. The floor is the CPU of the three summed, divided
// by the cores; its wall time means nothing.
//
//   floor_probe FOLDER OUTPUT [REPORT]
//
// OUTPUT is the file written (and left) in the page cache; REPORT, when
// given, gets one line a run: "floor SECONDS decode S checksums S write S cores N".

#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <jpeglib.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Size {
  uint32_t width = 0, height = 0;
};

double Seconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Size DecodeJpeg(FILE* file) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  // A band of rows at a time, as a streaming maker would hold them.
  const size_t stride = size_t{cinfo.output_width} * cinfo.output_components;
  std::vector<uint8_t> rows(stride * 16);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row[16];
    for (int i = 0; i < 16; ++i) row[i] = rows.data() + stride * i;
    jpeg_read_scanlines(&cinfo, row, 16);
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

bool EndsWith(const std::string& name, const char* ext) {
  const std::string suffix = std::string(".") + ext;
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The strip file's size for these sides: 45 + L + 12 n, L the zlib stream
// of stored blocks of 65535 raw bytes, n its chunks of 8192.
uint64_t StripFileBytes(uint64_t width, uint64_t height) {
  const uint64_t raw = (1 + 4 * width) * height;
  const uint64_t stream = 2 + raw + 5 * ((raw + 65534) / 65535) + 4;
  return 45 + stream + 12 * ((stream + 8191) / 8192);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: floor_probe FOLDER OUTPUT [REPORT]\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 1;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (EndsWith(name, "jpg") || EndsWith(name, "png") || EndsWith(name, "bmp")) names.push_back(name);
  }
  closedir(dir);

  // The decodes, shared out among one thread a core.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Size> sizes(names.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const double decode_start = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < cores; ++t)
      threads.emplace_back([&] {
        for (size_t i; (i = next++) < names.size();) {
          const std::string& name = names[i];
          FILE* file = fopen((folder + "/" + name).c_str(), "rb");
          if (!file) {
            failed = true;
            continue;
          }
          sizes[i] = EndsWith(name, "jpg") ? DecodeJpeg(file) : EndsWith(name, "png") ? DecodePng(file) : ReadBmp(file);
          fclose(file);
        }
      });
    for (std::thread& thread : threads) thread.join();
  }
  const double decode_cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - decode_start;
  if (failed) return 1;
  uint64_t width = 0, height = 0;
  for (const Size& size : sizes) {
    width += size.width;
    height = std::max<uint64_t>(height, size.height);
  }
  const uint64_t file_bytes = StripFileBytes(width, height);

  // The checksums over as many bytes, from a buffer that stays in the cache
  // as a band being framed would.
  std::vector<uint8_t> buffer(1 << 20);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  const double sums_start = Seconds(CLOCK_THREAD_CPUTIME_ID);
  uint32_t crc = 0, adler = 1;
  for (uint64_t done = 0; done < file_bytes; done += buffer.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file_bytes - done));
    for (size_t at = 0; at < n; at += 8192) crc ^= libdeflate_crc32(0, buffer.data() + at, std::min<size_t>(8192, n - at));
    adler = libdeflate_adler32(adler, buffer.data(), n);
  }
  const double sums_cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - sums_start;

  // The page-cache write of a file that size.
  const double write_start = Seconds(CLOCK_THREAD_CPUTIME_ID);
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return 1;
  for (uint64_t done = 0; done < file_bytes;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file_bytes - done));
    const ssize_t written = write(out, buffer.data(), n);
    if (written <= 0) return 1;
    done += static_cast<uint64_t>(written);
  }
  if (close(out) != 0) return 1;
  const double write_cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - write_start;

  const double floor = (decode_cpu + sums_cpu + write_cpu) / cores;
  printf("floor %.3f s = (decode %.3f + checksums %.3f + write %.3f s of CPU) / %u cores [%08x %08x]\n", floor,
         decode_cpu, sums_cpu, write_cpu, cores, crc, adler);
  if (argc == 4) {
    FILE* report = fopen(argv[3], "a");
    if (!report) return 1;
    fprintf(report, "floor %.4f decode %.4f checksums %.4f write %.4f cores %u\n", floor, decode_cpu, sums_cpu,
            write_cpu, cores);
    fclose(report);
  }
  return 0;
}
