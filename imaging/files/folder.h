#pragma once

#include <string>
#include <vector>

// The absolute path of the working directory; empty if it cannot be read.
std::string CurrentDir();

// The bare names of every entry of a folder, in the order the operating
// system enumerates them, unsorted, subfolders and hidden entries included.
// With skip_dots, exactly "." and ".." are left out. Empty when the folder
// cannot be opened or read; raises TRuntimeException (kCantListFolder) when
// the system would open no more files for the process.
std::vector<std::string> LoadDir(const std::string& path, bool skip_dots);

// Raises the soft limit on open files to the hard one and says how many
// files pictures may keep open while they stream: the limit less a reserve
// for the standard streams, the strip, the listing and the libraries.
size_t OpenFileAllowance();
