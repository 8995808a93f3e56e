// The system's texts for Windows error numbers, as FormatMessage gives them
// from the system table (each ends with "\r\n"). The table holds the numbers
// our layers produce and the callers show; any other number has no text.
//
// Thread-safety: constant data.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/win/win_types.h"

inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// Only FORMAT_MESSAGE_FROM_SYSTEM is served; "source" and "args" are ignored,
// every language gets the English text. Returns the characters written (text
// and "\r\n", cut to "size" - 1 and terminated), or 0 with GetLastError() 317
// when the number has no text.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD message_id, DWORD language_id, char16_t* buffer,
                     DWORD size, va_list* args);

namespace qx::win {
// The text of "code" without its line end; "" when there is none.
std::u16string SystemErrorText(DWORD code);
}  // namespace qx::win
