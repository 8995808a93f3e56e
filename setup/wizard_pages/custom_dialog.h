// CustomDialog: the answer of a package's own dialog number n in a run without
// a window. The host shows no page for it; it hands back the silent answer
// line "CustomDialogN(..." whole and leaves the list as it was, so asking
// twice gives the same line. Unlike the Draw commands it takes nothing from
// the replay lines or the silent list.
//
// Failure line in the setupcore log: "CustomDialogN(...) fails".
//
// Thread-safety: the setup thread only.
// Ownership: borrows the host record; copies into the caller's buffer.
#pragma once

#include <string>

#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"

namespace qx::wizard {

inline constexpr qx::setup::Code kAnswerTooLong = 41900;

// Host entry 28. "answer" receives the whole line with its terminator when it
// is shorter than "size". Returns 0, 41900 (too long; nothing copied), 41981
// (null buffer or size below 1), 41982 (a window, no list, no line, no host,
// an exception).
TarnStatus CustomDialog(int number, char16_t* answer, int size, TarnHostContext* host);

// "CustomDialogN(": the start of dialog n's answer line.
std::u16string CustomDialogKey(int number);

}  // namespace qx::wizard
