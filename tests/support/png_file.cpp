/*
 * Decodes a PNG held in memory through libpng's simplified reader into 8-bit grey, RGB or RGBA
 * rows, and turns any refusal into a gtest failure with empty pixels rather than an exception.
 */
#include "tests/support/png_file.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cstring>

namespace testing_support {

DecodedPng ReadPngPixels(const Bytes& file, int channels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  DecodedPng decoded;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return decoded;
  }
  // Any channel count but 1 or 3 gives RGBA, and PNG_IMAGE_SIZE on the next line sizes the buffer
  // for this format.
  image.format = channels == 1 ? PNG_FORMAT_GRAY : channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
  decoded.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng: " << image.message;
    decoded.pixels.clear();
    return decoded;
  }
  decoded.width = image.width;
  decoded.height = image.height;
  return decoded;
}

}  // namespace testing_support
