#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/image.h"
#include "imaging/list.h"

// The run's strip builder: holds every loaded picture until the strip is
// composed and written, then lets go of them in Free.
struct Ribbonwright {
  std::shared_ptr<TList<TImage>> Images;  // loaded pictures, in the order added
  std::shared_ptr<TImage> StripImage;     // the composed strip
  float Width = 0;                        // summed width of the strip
  float Height = 0;                       // height of the strip

  // Loads the named file and appends it to Images. Raises TRuntimeException
  // "can't load image <name>" when no decoder accepts it; Images is then
  // left as it was. Returns 0.
  int32_t AddImageToStrip(const std::string& FileName);

  // Places every picture of Images side by side, left to right in list
  // order, top-aligned, in one PF_RGBA8888 canvas (StripImage) as wide as
  // all of them and as high as the tallest, and writes it as a PNG named
  // FileName. Canvas pixels no picture covers are transparent black.
  // Raises TRuntimeException when the strip cannot be written (see
  // png_writer.h) or its canvas cannot be had; nothing is written then.
  // Returns 0. Called once per record: Width and Height add to what they
  // hold.
  int32_t GenerateStrip(const std::string& FileName);

  // Lets go of the pictures and the strip. The record is spent afterwards.
  int32_t Free();
};

// A new builder with an empty list.
std::shared_ptr<Ribbonwright> CreateRibbonwright();
