#pragma once

// What the Windows files of the platform layer share: the system's header,
// without its rarely used parts and its min and max macros; the system path
// of a name (process.cpp), which files, the pending file and leftover
// removal open by; and the largest piece a read or write takes.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// The system path for a name the program uses. A bare name (what a listing
// gives) is joined to the working folder in the "\\?\" form, which the
// system takes as it stands: so "con.png" is that file and not the console,
// and a name may end in a dot or a space, as names made by other programs
// can. Paths are left to the system's usual reading.
std::optional<std::wstring> SystemPath(const std::string& name);

// ReadFile and WriteFile count in DWORDs; larger requests go in pieces.
constexpr size_t kLargestPiece = size_t{1} << 30;

}  // namespace platform
