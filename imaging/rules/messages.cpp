/*
 * Turns a Failure into the words a user reads: Describe picks the text by kind, putting in the
 * name or the strip's sides where the kind carries them, and sends the two strip-size kinds
 * through LibpngError, so only those carry libpng's prefix and a closing line feed.
 */
#include "imaging/rules/messages.h"

namespace messages {

std::string Describe(const Failure& failure) {
  using Kind = Failure::Kind;
  switch (failure.kind) {
    case Kind::kCantLoadImage:
      return "can't load image " + failure.name;
    case Kind::kCantWriteImage:
      return "can't write image " + failure.name;
    case Kind::kStreamRead:
      return kStreamRead;
    case Kind::kStreamWrite:
      return kStreamWrite;
    case Kind::kNotEnoughMemory:
      return "not enough memory for a strip of " + std::to_string(failure.width) + " x " +
             std::to_string(failure.height) + " pixels";
    case Kind::kNoMemory:
      return kNoMemory;
    case Kind::kStripSideZero:
      return LibpngError(kPngSideZero);
    case Kind::kStripSideOverLimit:
      return LibpngError(kPngSideOverLimit);
    case Kind::kNoExecutableFolder:
      return kNoExecutableFolder;
    case Kind::kCantEnterFolder:
      return kCantEnterFolder;
    case Kind::kCantListFolder:
      return kCantListFolder;
  }
  // Reached only for a kind value outside the enumerators, such as one cast from an integer.
  return kUnexpected;
}

std::string LibpngError(std::string_view text) {
  return "libpng error: " + std::string(text) + "\n";
}

std::string LibpngWarning(std::string_view text) {
  return "libpng warning: " + std::string(text) + "\n";
}

}  // namespace messages
