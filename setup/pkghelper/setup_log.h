// The setup log binding of a package library: WriteSetupLog hands one message
// to the "log" library of a folder (loaded and unloaded per message), with
// every password of the install-time account table masked; ReportCallbackError
// shows and logs one failure through an uninstall service table. Of that table
// these layers read words 0 (package folder: the log library and automation
// logs), 1 (root: the log location), 5 (version text), 7, 10 to 13 (the
// services) and 14 (the window; null in silent mode).
//
// Thread-safety: the installer's thread; the masking list is read once per
// loaded library under a lock.
// Ownership: nothing is kept between calls but the masking list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/win_types.h"
#include "setup/shared/uninstall_services.h"

// Named limit: the log library takes a 16-bit length; longer messages are cut.
inline constexpr std::uint32_t kMaxLogMessageChars = 0xFFFF;

// The masking list: the passwords of etc/setup/accounts, read on first use and
// kept for the life of the loaded library.
const std::vector<std::u16string>& PackagePasswords();
// Tests: reads the table again on next use.
void ResetPackagePasswordsForTest();

// Loads "folder" + "log.dll", masks the "length" characters of "text" and
// passes them, the length unchanged, to KWsop_LogMsgForISWithLogLoc with
// "code", "versionText", "level" and "logLocation". Silent on every failure
// (no folder or text, no library, no entry point, no reference).
void WriteSetupLog(const char16_t* folder, const char16_t* text, std::uint32_t length, std::uint16_t level,
                   std::uint16_t code, const char16_t* versionText, const char16_t* logLocation);

// Shows "text", CR LF, "Details:  " + "detail" through word 12 (no caption,
// "boxStyle"; masked when word 14 is null, as the host then writes it to its
// log) and logs the two-part message through the table's folder. When the
// message cannot be allocated on "heap", "text" alone is shown and logged.
// Nothing happens without a table.
void ReportCallbackError(const char16_t* text, const char16_t* detail, std::uint16_t level,
                         std::uint16_t code, HANDLE heap, std::uint32_t boxStyle,
                         UninstallServiceTable* context);
