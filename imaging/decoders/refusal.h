#pragma once

#include <cstdint>
#include <ostream>

// Why a file did not become a picture. The user reads one message for all of
// these ("can't load image NAME"); the reason is for tests, which can then
// say why a file was refused, and for whoever follows a file in a debugger.
enum class Refusal : uint8_t {
  kNone,           // taken
  kNotThisFormat,  // no decoder recognised it
  kUnreadable,     // no regular file that could be opened and read to its end
  kBadData,        // recognised, but damaged, cut short or inconsistent
  kUnsupported,    // a sound variant of the format that is not decoded here
  kOverBudget,     // larger than the pixel budget or the format's cap allows
  kNoMemory,       // the memory to open it could not be had: nothing is known against it
};

inline const char* RefusalName(Refusal why) {
  switch (why) {
    case Refusal::kNone: return "none";
    case Refusal::kNotThisFormat: return "not this format";
    case Refusal::kUnreadable: return "unreadable";
    case Refusal::kBadData: return "bad data";
    case Refusal::kUnsupported: return "unsupported";
    case Refusal::kOverBudget: return "over budget";
    case Refusal::kNoMemory: return "no memory";
  }
  return "?";
}

inline std::ostream& operator<<(std::ostream& out, Refusal why) { return out << RefusalName(why); }
