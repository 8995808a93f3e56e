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

// ---- Custom prompts ----
// A customer replaces a system prompt by a recording of its own. The system
// prompt of (language, prompt number) has the id language * 100000 + number;
// the custom prompts live in db/kwpam.db of the root (table KWpamCustPrompt:
// language, customer, system prompt id, recording path, mode). Each line
// "CALL STATUS" of run/kwpam.fail (CALL one of GetSysPromptId, CustomizePrompt,
// DeleteCustPrompt) makes that call answer STATUS and change nothing.
// Thread-safety: every call may be made from any thread and process.
inline constexpr int kKWpamNoSuchPrompt = 3;  // a number or language out of range, no custom prompt
inline constexpr int kKWpamStoreFailed = 4;   // db/kwpam.db could not be read or written
inline constexpr int kKWpamMaxPrompt = 99999;

// OUT: *id of the system prompt "prompt" (1..kKWpamMaxPrompt) of "language" (0..20000).
int KWpam_GetSysPromptId(int language, int prompt, int* id);
// Records (or replaces) the custom prompt of "customer" for system prompt "id"
// with the recording "path" (not empty). "mode" is kept with it.
int KWpam_CustomizePrompt(int language, int customer, int id, const char16_t* path, int mode);
// Forgets the custom prompt; kKWpamNoSuchPrompt when there is none.
int KWpam_DeleteCustPrompt(int language, int customer, int id);
