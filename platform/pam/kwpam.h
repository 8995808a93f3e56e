// Prompt access of the messaging platform: builds the prompt file identifier
// under which a voice service finds one fixed prompt of a language and customer.
// An identifier is "L<language>.C<customer>.P<prompt id>", all in decimal
// (for example "L1.C0.P101"), so it is deterministic and names its inputs.
//
// Thread-safety: pure; writes only the caller's buffer.
// Ownership: the caller owns "out".
#pragma once

// Result codes of KWpam_BuildFID.
inline constexpr int kKWpamOk = 0;
inline constexpr int kKWpamBadPromptId = 1;     // prompt ids are positive
inline constexpr int kKWpamBufferTooSmall = 2;  // identifier and its zero do not fit "capacity"

// Writes the prompt file identifier of "prompt_id" for "language" and
// "customer" into "out" as zero-terminated UTF-16 text. Returns kKWpamOk.
// REQUIRES: "out" holds "capacity" units.
// On error: kKWpamBadPromptId when prompt_id <= 0; kKWpamBufferTooSmall when the
// identifier does not fit. "out" then holds the empty text (when capacity > 0).
int KWpam_BuildFID(int language, int customer, int prompt_id, char16_t* out, int capacity);
