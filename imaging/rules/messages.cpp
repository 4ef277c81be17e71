#include "imaging/rules/messages.h"

namespace messages {

std::string CantLoadImage(std::string_view name) {
  return "can't load image " + std::string(name);
}

std::string CantWriteImage(std::string_view name) {
  return "can't write image " + std::string(name);
}

std::string NotEnoughMemoryForStrip(int64_t width, int64_t height) {
  return "not enough memory for a strip of " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels";
}

std::string LibpngError(std::string_view text) {
  return "libpng error: " + std::string(text) + "\n";
}

std::string LibpngWarning(std::string_view text) {
  return "libpng warning: " + std::string(text) + "\n";
}

std::string NoPngLayout(int format) {
  return "no PNG layout for pixel format " + std::to_string(format);
}

}  // namespace messages
