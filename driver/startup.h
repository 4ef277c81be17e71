#pragma once

#include <string>

// The absolute path of the running executable, as the operating system
// knows it (argv[0] may be relative, a link or anything the caller chose).
std::string ExecutablePath();

// The folder part of an absolute path: everything before the last "/",
// or "/" itself for a file in the root folder.
std::string FolderOf(const std::string& path);

// Makes the executable's folder the working directory. Raises TRuntimeException when the folder cannot be entered.
void StartUp();
