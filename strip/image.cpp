/*
 * CreateImage makes an empty image of a given size; LoadImage opens a file through the decoder
 * chain and wraps its streaming source in such an image.
 */
#include "strip/image.h"

#include "imaging/decoders/decoder_chain.h"

std::shared_ptr<TImage> CreateImage(int32_t width, int32_t height, int32_t frames, int32_t flags) {
  // Zero width or height is accepted.
  if (width < 0 || height < 0 || frames < 1) return nullptr;
  auto image = std::make_shared<TImage>();
  image->width = width;
  image->height = height;
  image->flags = (flags == -1 ? kAutoImageFlags : flags) | DYNAMICIMAGE;
  image->pixmaps.resize(static_cast<size_t>(frames));
  return image;
}

std::shared_ptr<TImage> LoadImage(const std::string& name, int32_t flags, uint64_t pixel_budget,
                                  std::string* reports, Refusal* why) {
  OpenedPicture opened = OpenPicture(name, pixel_budget);
  // *why is set whether or not the open succeeded; the reports are handed over only on failure.
  if (why) *why = opened.refusal;
  if (!opened.picture) {
    if (reports) *reports = std::move(opened.reports);
    return nullptr;
  }
  auto image = CreateImage(opened.picture->width(), opened.picture->height(), 1, flags);
  image->name = name;
  image->source = std::move(opened.picture);
  return image;
}
