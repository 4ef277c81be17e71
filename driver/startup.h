#pragma once

#include <string>

// The absolute path of the running executable, as the operating system
// knows it (argv[0] may be relative, a link or anything the caller chose):
// /proc/self/exe, or where /proc is not mounted the name it was started by
// (the kernel's AT_EXECFN) resolved by ResolveStartName. Empty when neither
// gives it. Call it before any change of working directory.
std::string ExecutablePath();

// The name an executable was started by, made absolute against the working
// directory and with its links resolved, as /proc/self/exe would give it;
// empty when the name is null or empty or leads to nothing.
std::string ResolveStartName(const char* name);

// The folder part of an absolute path: everything before the last "/",
// or "/" itself for a file in the root folder.
std::string FolderOf(const std::string& path);

// Makes the executable's folder the working directory. Raises TRuntimeException when the folder cannot be found
// or entered: the run never lists another folder in its place.
void StartUp();
