#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/rules/failure.h"

// Every text a user can read, word for word, in one place. The layers below
// say what went wrong as a value (a null picture, a refusal reason, a
// Failure); the words are chosen here. Each text is shown exactly as it is
// made: nothing adds a line feed on the way out.
namespace messages {

// The words for a failure that ends the run:
//   kCantLoadImage       "can't load image NAME"
//   kCantWriteImage      "can't write image NAME"
//   kNotEnoughMemory     "not enough memory for a strip of W x H pixels"
//   kNoMemory            "not enough memory"
//   kStripSideZero, kStripSideOverLimit
//                        a libpng error line (see LibpngError)
//   kStreamRead, kStreamWrite, kNoExecutableFolder, kCantEnterFolder,
//   kCantListFolder
//                        the texts below
std::string Describe(const Failure& failure);

// A line as libpng's default handlers print it, line feed included. The
// reading side keeps these per picture so the run can show them in the order
// the pictures are listed.
std::string LibpngError(std::string_view text);
std::string LibpngWarning(std::string_view text);

// libpng's own wording for the two strip sizes it refuses. The library
// would report them as a warning followed by "Invalid IHDR data", which
// tells the user less.
inline constexpr char kPngSideZero[] = "Image width or height is zero in IHDR";
inline constexpr char kPngSideOverLimit[] = "image size exceeds user limits in IHDR";
// What libpng's own reader says of a file that ends early, which ours says too.
inline constexpr char kPngShortRead[] = "Read Error";

// A byte stream that failed under the program.
inline constexpr char kStreamRead[] = "Error reading from stream";
inline constexpr char kStreamWrite[] = "Error writing to stream";

// Start-up.
inline constexpr char kNoExecutableFolder[] =
    "can't find the folder of the executable: the system does not say where it is "
    "and the name it was started by leads nowhere";
inline constexpr char kCantEnterFolder[] = "can't enter the folder of the executable";
inline constexpr char kCantListFolder[] = "can't list the folder of the executable: too many open files";

// Memory the machine refused before the strip's size was known; also what
// is said when even the words of a failure cannot be made.
inline constexpr char kNoMemory[] = "not enough memory";
// A fault of the program's own: nothing it knows of raised it.
inline constexpr char kUnexpected[] = "unexpected error";

}  // namespace messages
