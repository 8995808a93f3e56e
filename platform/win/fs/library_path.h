// Libraries loaded by Windows path, as LoadLibrary does with a full path: the
// folder is mapped through the drive map and "x.dll" is lib<x>.so in it, so
// "C:\Quorvane\patch\kw\patchact.dll" loads drive_c/Quorvane/patch/kw/libpatchact.so
// of the root. A bare name loads as LoadLibraryW does (the library folder).
// The library is opened with RTLD_NOW | RTLD_LOCAL and really unloaded by the
// last FreeLibrary: its owner must have dropped everything it handed out.
//
// Thread-safety: any thread (dlopen's own locking).
#pragma once

#include "platform/win/library.h"

// Returns the module, or null with GetLastError(): 126 not found or not
// loadable, 87 for a file name that is not a plain library name, or the drive
// map's error for a path it cannot map.
HMODULE LoadLibraryFromPathW(const char16_t* path);
