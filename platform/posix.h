#pragma once

// Parts of the POSIX platform layer that its tests reach directly.

#include <string>

namespace platform {

// The name an executable was started by, made absolute against the working
// directory and with its links resolved, as /proc/self/exe would give it;
// empty when the name is null or empty or leads to nothing. ExecutablePath
// falls back on it (with the kernel's AT_EXECFN) where /proc is missing.
std::string ResolveStartName(const char* name);

// The folder part of an absolute path: everything before the last "/",
// or "/" itself for a file in the root folder.
std::string FolderOf(const std::string& path);

}  // namespace platform
