#pragma once

// The strip check: every rule of the strip's file, apart from the code that
// makes it. Signature; IHDR (8-bit RGBA, no interlace); IDAT chunks of
// exactly 8192 bytes of zlib stream but the last (1 to 8192); IEND and
// nothing after; every chunk's CRC; the zlib header 78 01; stored blocks
// only, each of 65535 raw bytes but the last (BFINAL), LEN and NLEN
// agreeing; filter byte 0 on every row; the Adler-32; the file's size
// 45 + L + 12 n. Then zlib's inflate and libpng must each read it through.
// Gtest-free, so that the differential fuzz target shares it.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

namespace testing_support {

struct StripCheck {
  std::string problem;  // empty when the file keeps every rule
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // the pixels libpng read, when asked for
};

// Every stored block but the last holds this many raw bytes.
inline constexpr uint64_t kStripBlockBytes = 65535;

// Reads the file from `in`'s start; it may be larger than memory unless
// the pixels are asked for. Another block size than kStripBlockBytes only
// for the writer's own tests, which cut blocks small.
StripCheck CheckStrip(std::istream& in, bool keep_pixels = false, uint64_t block_bytes = kStripBlockBytes);
StripCheck CheckStripFile(const std::filesystem::path& path, bool keep_pixels = false);
StripCheck CheckStripBytes(const std::vector<uint8_t>& file, bool keep_pixels = false,
                           uint64_t block_bytes = kStripBlockBytes);

// The size of the strip file of width x height pixels under these rules.
uint64_t StripFileBytes(uint64_t width, uint64_t height);

// Any PNG as libpng's simplified reader gives it in RGBA (for a strip made
// another way, such as the whole-decode model's); problem says why not.
StripCheck ReadRgba(const std::vector<uint8_t>& file);

}  // namespace testing_support
