// The message box command of the host table, MessageBox (entry 18): asks the
// user through ShowSetupMessage and, in its usual mode (SHOW_ONCEONLY, any
// mode but 1), writes the answer to the running package's site history log as
// "MessageBox(text,caption,style,answer)", so that a run started again after
// an interruption gets the recorded answer without asking. Without a parent
// window (a silent run) the answer comes from the silent answer list, or the
// command fails with a line in the setupcore log.
//
// Thread-safety: the setup thread only; nothing is locked.
// Ownership: the caller keeps every argument; the command consumes lines of
// the package's replay list and of the host record's silent answer list.
#pragma once

#include <cstdint>
#include <string>

#include "setup/shared/tarn_code.h"

// The mode that shows the box every time and records nothing.
inline constexpr int kMessageBoxShowAlways = 1;

// "MessageBox(text,caption,style," (an empty caption field for a null
// caption): the text of an answer's line before the answer.
std::u16string MessageBoxReplayPrefix(const char16_t* text, const char16_t* caption, std::uint32_t style);

// Shows "text" with "caption" (null: the package name in mode 1, the parent
// window's title otherwise) and the platform's message-box "style"; *answer
// (when given) gets the pressed button. Returns 0; 41981 for a null text, or
// for CR or LF in the text or caption outside mode 1; 41988 when the answer
// (already stored) could not be recorded; 41982 without a host record, in a
// silent run without a recorded answer, or on an exception. Mode 1 without a
// window writes the silent message line and leaves *answer as it was.
TarnStatus MessageBox(const char16_t* text, const char16_t* caption, std::uint32_t style,
                      std::uint32_t* answer, int mode, TarnHostContext* host);
