/*
 * Converts between UTF-16 units and UTF-8 bytes, letting a lone surrogate through as its own
 * three-byte sequence so any unit sequence round-trips. Decoding checks each sequence's lead byte,
 * continuation bytes, smallest allowed value and range, and refuses the second half of a pair
 * spelled as two sequences.
 */
#include "platform/utf16.h"

#include <cstdint>

namespace platform {

namespace {

bool IsLead(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsTrail(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  // Each unit gives at most three bytes; a pair of two units gives four, so three per unit is
  // always enough.
  out.reserve(units.size() * 3);
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t code = units[i];
    if (IsLead(code) && i + 1 < units.size() && IsTrail(units[i + 1])) {
      // For example, 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, code);  // a lone surrogate goes as three bytes of its own
  }
  return out;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view bytes) {
  std::u16string out;
  // Each byte gives at most one unit; four bytes give two.
  out.reserve(bytes.size());
  bool after_lone_lead = false;
  for (size_t i = 0; i < bytes.size();) {
    const auto first = static_cast<uint8_t>(bytes[i]);
    size_t length;
    uint32_t code;
    uint32_t least;  // the smallest value this length may carry: no overlong forms
    if (first < 0x80) {
      length = 1, code = first, least = 0;
    } else if (first >= 0xC2 && first <= 0xDF) {
      length = 2, code = first & 0x1Fu, least = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
      length = 3, code = first & 0x0Fu, least = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
      length = 4, code = first & 0x07u, least = 0x10000;
    } else {
      return std::nullopt;
    }
    // Checked before the continuation bytes are read, so a cut sequence never reads past the end.
    if (bytes.size() - i < length) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = code << 6 | (next & 0x3Fu);
    }
    // E0 80 80, for example, builds 0, under 0x800, and fails.
    if (code < least || code > 0x10FFFF) return std::nullopt;
    if (IsTrail(code) && after_lone_lead) return std::nullopt;
    // Set anew for every value, so only a trail directly after a lone lead is refused.
    after_lone_lead = IsLead(code);
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += length;
  }
  return out;
}

}  // namespace platform
