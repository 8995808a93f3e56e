// Language folders of the messaging platform: where the prompt files and the
// run-time template files (".L") of one language live. On this system a
// language's folder is QX_ROOT/mmfs/lang/<language in decimal>/.
//
// Thread-safety: KWlang_GetPath reads the environment (QX_ROOT) and writes only
// the caller's buffer; it may be called from any thread.
// Ownership: the caller owns "out".
#pragma once

// Result codes of KWlang_GetPath.
inline constexpr int kKWlangOk = 0;
inline constexpr int kKWlangUnsupported = 1;     // a folder kind this layer does not keep
inline constexpr int kKWlangBufferTooSmall = 2;  // the path and its zero do not fit "capacity"

// The folder kind that the prompt template run time asks for: the default
// multimedia volume, no customer-specific folder, a path that ends with "/".
inline constexpr int kKWlangVolumeDefault = 0;
inline constexpr int kKWlangNoCustomer = -1;
inline constexpr int kKWlangWithSeparator = 1;

// Writes the folder of "language" (QX_ROOT/mmfs/lang/<language>/) into "out" as
// zero-terminated UTF-16 text ending with "/". Returns kKWlangOk.
// REQUIRES: "out" holds "capacity" units.
// On error: kKWlangUnsupported for any "volume", "customer" or "separator" other
// than the three constants above; kKWlangBufferTooSmall when the path does not
// fit. In both cases "out" holds the empty text (when capacity > 0).
int KWlang_GetPath(int volume, int customer, int language, int separator, char16_t* out, int capacity);
