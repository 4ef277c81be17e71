#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/decoders/picture_source.h"
#include "imaging/pixels/convert_pixels.h"

// Where a picture keeps its uncompressed rows: one after another from
// `start`, `row_bytes` each, the bottom row first unless `top_down`.
struct StoredRowLayout {
  uint64_t start = 0;
  uint64_t row_bytes = 0;
  uint32_t bits_per_pixel = 0;  // of a stored pixel; rows may pad past width * bits
  bool top_down = false;
};

// Colours of an indexed picture, as R, G, B, A.
using RgbaPalette = std::array<std::array<uint8_t, 4>, 256>;

// Turns `pixels` stored pixels into RGBA; indexed ones look up `palette`.
// Each format keeps one table of these: the one place its pixels become RGBA.
using StoredToRgbaFn = void (*)(const uint8_t* stored, uint8_t* rgba, size_t pixels,
                                const RgbaPalette& palette);

// Stored pixels laid out as a pixel format (B, G, R bytes, say) go through
// the pixel conversions.
template <PixelFormat kFormat>
void FormatToRgba(const uint8_t* stored, uint8_t* rgba, size_t pixels, const RgbaPalette&) {
  ConvertPixels(stored, kFormat, rgba, PF_RGBA8888, static_cast<int64_t>(pixels));
}

// How a picture's stored pixels become RGBA.
struct StoredPixels {
  StoredToRgbaFn convert = nullptr;
  RgbaPalette palette{};
  // Pixels the data lacks are zero bytes: transparent where the picture has
  // alpha, opaque black where it has none.
  bool has_alpha = false;
};

// Stored rows kept in memory instead of read from the file (what run-length
// data expands to): the layout counts from the first of `bytes`, and only
// the first `filled` bytes were written.
struct HeldRows {
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t filled = 0;
};

// A picture whose stored rows are turned into RGBA as each band is asked
// for. Rows in the file are read where they lie, one read a band, so the
// picture costs a band's worth of memory whatever its size. Data that ends
// early gives the rows it holds in full, the pixels of the row it ends in
// that arrived whole, and the missing pixel for the rest (see StoredPixels):
// what reading the rows one after another to the end of the data gives.
class StoredRowSource final : public PictureSource {
 public:
  // Rows read from the file.
  StoredRowSource(int32_t width, int32_t height, const StoredRowLayout& layout,
                  const StoredPixels& pixels);
  // Rows held in memory; the picture keeps no file.
  StoredRowSource(int32_t width, int32_t height, const StoredRowLayout& layout,
                  const StoredPixels& pixels, HeldRows held);
  bool streams_from_file() const override { return !held_; }
  // Rows that are not there are missing pixels, never an error: only the
  // device, or the file cut short since it was opened, can fail these
  // reads, and the picture as opened had its rows, so there is nothing to
  // decode for a verdict.
  bool Verify() override { return true; }

 protected:
  bool DecodeRows(uint8_t* out, size_t pitch, int32_t count) override;

 private:
  // Points `stored` at the `count` stored rows from stored row `lo` on, of
  // which the data holds `got` bytes. False when the file cannot be read.
  bool StoredBand(int64_t lo, int32_t count, const uint8_t*& stored, uint64_t& got);

  StoredRowLayout layout_;
  StoredPixels pixels_;
  uint8_t missing_[4];
  std::optional<HeldRows> held_;
  std::vector<uint8_t> band_;  // the band's stored rows, as read from the file
};
