#include <algorithm>
#include <string>

#include "imaging/png_writer.h"
#include "imaging/runtime_error.h"
#include "strip/ribbonwright.h"

int32_t Ribbonwright::GenerateStrip(const std::string& FileName) {
  // Width and Height are single-precision fields, exact only up to 2^24;
  // the canvas is sized and every picture placed by 64-bit sums instead,
  // so no picture can overlap, leave a gap or reach past the edge at any
  // size. (Widths are 32-bit, so the sum cannot overflow.)
  int64_t strip_width = 0;
  int64_t strip_height = 0;
  for (const auto& img : *Images) {
    if (!img) continue;
    strip_width += img->width;
    strip_height = std::max<int64_t>(strip_height, img->height);
    Width = static_cast<float>(static_cast<double>(Width) + img->width);
    Height = static_cast<float>(std::max<double>(Height, img->height));
  }

  // A strip the writer would refuse gets no canvas.
  CheckPngSize(strip_width, strip_height);

  StripImage = CreateImage(static_cast<int32_t>(strip_width), static_cast<int32_t>(strip_height),
                           1, -1);
  // The canvas comes zero-filled, so what no picture covers (below the
  // shorter ones) is already transparent black; nothing else writes there.
  const std::shared_ptr<TPixmap> StripPixMap = LockImage(*StripImage, 0, true, true);
  if (!StripPixMap)
    throw TRuntimeException("not enough memory for a strip of " + std::to_string(strip_width) +
                            " x " + std::to_string(strip_height) + " pixels");

  int64_t x = 0;
  for (const auto& img : *Images) {
    if (!img) continue;
    const std::shared_ptr<TPixmap> ImgPix = LockImage(*img, 0, true, true);
    // Paste refuses a pixmap that would not fit; intake makes every image
    // exactly the size of its pixmap, so it never does.
    if (ImgPix) StripPixMap->Paste(*ImgPix, x, 0);
    x += img->width;
    UnlockImage(*img, 0);
  }
  UnlockImage(*StripImage, 0);

  SavePixmapPNG(*StripPixMap, FileName, 0);
  return 0;
}
