// The product installer's support library "iandchelper.dll"
// (libiandchelper.so), loaded at run time by setupcore and compviewer: the
// mirror of setup's log lines into the installer's log, and a registry reader.
//
// The installer log is the file named by the registry value "Log File" of
// HKEY_LOCAL_MACHINE\SOFTWARE\Dravik\Setup\Installer, relative to the root
// (default "log/installer.log"); it is created owner-only, and each call
// appends one UTF-8 line "[tag] text" (the text's own line breaks become
// spaces).
//
// Thread-safety: every call may be made from any thread; a line is appended
// with one write.
#pragma once

#include <cstdint>

#include "platform/win/registry.h"

#define QX_IANDCHELPER_EXPORT __attribute__((visibility("default")))

inline constexpr char16_t kInstallerKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\Installer";
inline constexpr char16_t kInstallerLogValue[] = u"Log File";
inline constexpr char kDefaultInstallerLog[] = "log/installer.log";

extern "C" {
// Returns 0 when the line was appended; 1 for a null argument, no root or a
// log name that leaves the root; 2 when the file cannot be opened or written.
QX_IANDCHELPER_EXPORT int QXSI_WriteToInstallLogFile(const char16_t* tag, const char16_t* text);
// Reads the REG_SZ "valueName" of "root"\"keyPath" into "buffer" (*size bytes,
// in; out: the bytes stored, terminator included). *type must be REG_SZ on
// entry and is REG_SZ on return. Returns 0; else a Windows error number
// (ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA when it does not fit, nothing stored;
// ERROR_INVALID_PARAMETER for a null argument or another type asked or found).
QX_IANDCHELPER_EXPORT int QXSI_GetRegValue(HKEY root, const char16_t* keyPath, const char16_t* valueName,
                                           DWORD* type, BYTE* buffer, DWORD* size);
}
