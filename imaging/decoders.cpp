#include "imaging/bmp_decoder.h"
#include "imaging/image_loader.h"
#include "imaging/jpeg_decoder.h"
#include "imaging/png_decoder.h"
#include "imaging/tga_decoder.h"

void RegisterImageDecoders() {
  // Registered in this order so that files are offered to TGA first: TGA has
  // no signature, and PNG, JPEG and BMP data never pass its header checks.
  RegisterPixmapLoader({"BMP", DecodeBmp});
  RegisterPixmapLoader({"JPEG", DecodeJpeg});
  RegisterPixmapLoader({"PNG", DecodePng});
  RegisterPixmapLoader({"TGA", DecodeTga});
}
