// The version text of a file. Our binaries carry their version resource as an
// ELF section ".qxver" (added at build time by qx_add_file_version in
// cmake/file_version.cmake; `readelf -p .qxver` shows it): NUL-terminated UTF-8
// texts in pairs, name then value, "Translation" with eight hexadecimal digits
// (language, code page) per translation, and "LLLLCCCC\FileVersion" with the
// version. Format: docs/formats/file_version.md.
//
// Thread-safety: every function may run on any thread.
// Ownership: *text of GetFileVersionText comes from HeapAlloc on "heap".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/win_types.h"

inline constexpr char kVersionSectionName[] = ".qxver";
// Bounds on what the reader takes from a file (outside input).
inline constexpr std::size_t kMaxVersionSectionBytes = 64 * 1024;
inline constexpr std::size_t kMaxSectionHeaders = 65535;
inline constexpr std::size_t kMaxVersionChars = 256;

// Reads the version text from the ".qxver" section of an ELF image held in
// memory ("image", "size" bytes). Returns true with *version; false when the
// image is no ELF file, has no such section, the translation is not exactly
// one, or the FileVersion entry is missing or empty.
bool ReadVersionFromImage(const unsigned char* image, std::size_t size, std::u16string* version);

// Reads the version of the file at the Windows path "path". Returns 1 with
// *text (a heap text; empty when the file does not exist); 0 when its
// attributes cannot be read, it is a folder, it carries no valid version
// resource, or memory runs out.
int GetFileVersionText(HANDLE heap, const char16_t* path, char16_t** text);

// The same, into a string. Returns 1 or 0 as GetFileVersionText.
int ReadFileVersion(const char16_t* path, std::u16string* version);

// Returns <0, 0 or >0 as version "a" is lower, equal or higher: numeric dotted
// components (5.10 is above 5.9), the component inventory's compare.
int CompareFileVersions(std::u16string_view a, std::u16string_view b);
