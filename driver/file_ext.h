#pragma once

#include <string>

// The text after the last "." of a name: empty when the name ends in ".",
// the whole name when it has no "." at all.
std::string FileExt(const std::string& FileName);
