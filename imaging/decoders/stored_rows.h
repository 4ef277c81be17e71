#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/decoders/picture_source.h"

// Where a file keeps its uncompressed rows: one after another from `start`,
// `row_bytes` each, the bottom row first unless `top_down`.
struct StoredRowLayout {
  uint64_t start = 0;
  uint64_t row_bytes = 0;
  uint32_t bits_per_pixel = 0;  // of a stored pixel; rows may pad past width * bits
  bool top_down = false;
};

// Colours of an indexed picture, as R, G, B, A.
using RgbaPalette = std::array<std::array<uint8_t, 4>, 256>;

// Turns `pixels` stored pixels into RGBA; indexed ones look up `palette`.
using StoredToRgbaFn = void (*)(const uint8_t* stored, uint8_t* rgba, size_t pixels,
                                const RgbaPalette& palette);

// A picture whose rows are read where they lie in the file, a band at a
// time, so it costs a band's worth of memory whatever its size. A file that
// ends early gives the rows it holds in full, the pixels of the row it ends
// in that arrived whole, and zero bytes for the rest (made opaque where the
// picture has no alpha): what reading the rows one after another to the
// end of the data gives.
class StoredRowSource final : public PictureSource {
 public:
  StoredRowSource(int32_t width, int32_t height, const StoredRowLayout& layout,
                  StoredToRgbaFn convert, const RgbaPalette& palette, bool has_alpha);
  bool streams_from_file() const override { return true; }
  // Rows that are not there are zeros, never an error: only the device, or
  // the file cut short since it was opened, can fail these reads, and the
  // picture as opened had its rows, so there is nothing to decode for a
  // verdict.
  bool Verify() override { return true; }

 protected:
  bool DecodeRows(uint8_t* out, size_t pitch, int32_t count) override;

 private:
  StoredRowLayout layout_;
  StoredToRgbaFn convert_;
  RgbaPalette palette_;
  uint8_t missing_[4];
  std::vector<uint8_t> stored_;  // the band's stored rows, as read
};
