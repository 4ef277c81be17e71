#pragma once

// UTF-8 <-> UTF-16 for names that cross into wide-character system calls.
//
// Windows names are sequences of 16-bit units that need not be valid
// UTF-16: a lone surrogate is a legal name character there. So that every
// such name survives the trip through the program's UTF-8 strings and back,
// a lone surrogate travels as its own three-byte sequence (the encoding
// known as WTF-8). Valid UTF-16 gives plain UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string Utf16ToUtf8(std::u16string_view units);

// Nothing for bytes that are not UTF-8 in the sense above: a cut or
// overlong sequence, a stray continuation byte, a value past U+10FFFF, or a
// surrogate pair spelled as two three-byte sequences (which would give a
// second spelling of a name that has a four-byte one).
std::optional<std::u16string> Utf8ToUtf16(std::string_view bytes);

}  // namespace platform
