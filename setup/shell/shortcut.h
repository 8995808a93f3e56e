// Shortcuts: the host service KWCreateShortcut (host entry 31) and its steps.
// The link is written through the shell link layer (platform/win/shell) at its
// ".lnk" path, and that path is recorded in the package's site history log,
// from which the uninstall deletes it again. Only a created link is recorded.
//
// Error texts go to *errorText; system and COM codes to *errorValue.
//
// Thread-safety: the setup thread only.
#pragma once

#include <string>

#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"

// Start-menu places of a link.
inline constexpr int kLinkInGroupFolder = 0;  // the group text is the folder
inline constexpr int kLinkOnDesktop = 1;
inline constexpr int kLinkInPrograms = 2;
inline constexpr int kLinkInStartMenu = 3;
inline constexpr int kLinkInStartup = 4;

// The shell folder of "startMenuEntry" (1..4) from the registry's "Shell
// Folders" key: HKEY_CURRENT_USER and the plain names on platform id 1, else
// HKEY_LOCAL_MACHINE and the "Common ..." names. Returns 0; 41981 for another
// entry; 41982 when the version or the value cannot be read.
qx::setup::Code GetLinkPath(int startMenuEntry, std::u16string* folder, std::u16string* errorText,
                            std::uint32_t* errorValue);

// Checks that "linkPath" (trailing white space aside) ends in ".lnk", any case,
// and holds a "\", then makes its folders (existing ones are fine). Returns 0
// or 41981 with the reason.
qx::setup::Code CreateLinkPath(const std::u16string& linkPath, std::u16string* errorText);

// Builds the link path and writes the link. Returns 0 with *linkPath; 41981
// for a bad name or place, or a text with "," or ")"; 41982 when a shell step,
// setting the target or saving failed (with its text and code).
qx::setup::Code CreateShortcut(const char16_t* linkFile, const TarnLinkData* link, int startMenuEntry,
                               const char16_t* group, std::u16string* linkPath, std::u16string* errorText,
                               std::uint32_t* errorValue);

// Host entry 31: CreateShortcut, then the record "KWCreateShortcut(path)".
// Returns CreateShortcut's code (nothing recorded), 41988 when the record
// cannot be written, or 0. No cancel check and no replay: a resumed run makes
// the link again. "errorText" and "errorValue" may be null.
TarnStatus KWCreateShortcut(const char16_t* linkFile, const TarnLinkData* link, int startMenuEntry,
                            CTarnText group, CTarnText* errorText, std::uint32_t* errorValue,
                            TarnHostContext* host);
