#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decoders/picture_source.h"
#include "imaging/decoders/refusal.h"
#include "imaging/pixels/pixmap.h"

// The images the record lists, in the outline's names (ribbonwright.h
// lists every header that carries them, and why).

// Image flags. Nothing in the run acts on them; they are kept as given.
constexpr int32_t MASKEDIMAGE = 1;
constexpr int32_t FILTEREDIMAGE = 2;
constexpr int32_t MIPMAPPEDIMAGE = 4;
constexpr int32_t DYNAMICIMAGE = 8;
// Flags -1 ask for these, plus DYNAMICIMAGE.
constexpr int32_t kAutoImageFlags = MASKEDIMAGE | FILTEREDIMAGE;

// A picture made of frames; each frame's pixels live in a pixmap.
struct TImage {
  int32_t width = 0;
  int32_t height = 0;
  // Kept for the outline; nothing in the run reads these.
  int32_t flags = 0;
  int32_t mask_r = 0, mask_g = 0, mask_b = 0;
  int32_t handle_x = 0, handle_y = 0;
  std::vector<std::shared_ptr<TPixmap>> pixmaps;  // one per frame; null until made

  // A picture taken from a file: the name it was listed under, and its rows,
  // decoded as they are asked for (pixmaps then stay empty).
  std::string name;
  std::shared_ptr<PictureSource> source;
};

// A width x height image of `frames` frames whose pixmaps are not made yet.
// Flags -1 select the automatic flags; DYNAMICIMAGE is always added.
std::shared_ptr<TImage> CreateImage(int32_t width, int32_t height, int32_t frames, int32_t flags);

// Opens the named file and finds its decoder (see decoder_chain.h): an image
// of the picture's size whose rows stream from its source. Null when the
// file cannot be opened or no decoder takes it (a picture over
// `pixel_budget` bytes is refused); what the decoding libraries reported on
// the way is then in *reports, and why in *why.
std::shared_ptr<TImage> LoadImage(const std::string& name, int32_t flags, uint64_t pixel_budget,
                                  std::string* reports, Refusal* why = nullptr);
