// Libraries loaded by name, as LoadLibrary does: "x.dll" (or "x") is
// lib<x>.so in the folder named by QX_LIB_DIR; without it, in the folder of the
// shared library whose code asks (found with dladdr), or ../lib beside the
// program when the program's own code asks (also tried when a library's own
// folder lacks the file).
// Only plain names load: a name with a folder in it is refused (error 87), so
// a setting or a file cannot make the process run code from anywhere.
//
// Thread-safety: every call may be made from any thread (dlopen's own locking).
// Ownership: a module stays loaded until its last FreeLibrary.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/win_types.h"

using HMODULE = void*;
using FARPROC = void (*)();

// Returns the module, or null with GetLastError() 126 (not found) or 87 (not a
// plain name).
HMODULE LoadLibraryW(const char16_t* name);
HMODULE LoadLibraryA(const char* name);
// Returns the export, or null with GetLastError() 127.
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);

namespace qx::win {
// The folder libraries load from (see above): every loader by name of the
// tree asks here.
std::string LibraryFolder();
// True for a name without folders that only holds letters, digits, "_", "-"
// and "." (not first).
bool IsPlainLibraryName(std::string_view name);
// "kwflt.dll" -> "libkwflt.so"; "" when "name" is not plain.
std::string LibraryFileName(std::string_view name);
}  // namespace qx::win
