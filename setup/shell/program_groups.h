// Program groups and their items: the host services AddPMGroup and AddPMItem
// (host entries 21 and 22) with their site-log records and replay, and the
// removal routines the uninstall uses. Every request is one short conversation
// with the program-group service "PROGMAN" (platform/win/shell/progman.h),
// opened and closed per request on the caller's thread.
//
// Texts: a group, an item, a command line or an icon file with a carriage
// return, a line feed, a "," or a ")" is refused with 41981: the record's fields
// are not quoted, so such a text would make the undo name another group, item
// or file.
//
// Thread-safety: the setup thread only.
#pragma once

#include <string>

#include "platform/win/win_types.h"
#include "setup/framework/setup_codes.h"
#include "setup/shared/tarn_code.h"

// Converts the ANSI (UTF-8) text "ansi" into a new heap block of "heap" in
// *out (the caller frees it with HeapFree). Returns 0; 41981 for a null
// argument, 41980 without memory, 41982 for text that does not convert.
qx::setup::Code AnsiToWide(HANDLE heap, char16_t** out, const char* ansi);

// Sends one execute command to the service. Returns 0, or 41982 when no
// conversation could be opened or the command failed.
qx::setup::Code SendProgmanCommand(const char16_t* command);

// Looks for "groupLine" (a group name followed by CR LF) at the start of a
// line of the service's group list, case-blind. Returns 0 with *found; 41909
// when no conversation could be opened; 41980 without memory; 41982 when the
// list could not be read or converted, or for a null argument.
qx::setup::Code FindProgmanGroup(const char16_t* groupLine, int* found);

// Deletes the group. Returns 0 or 41982 (41981 for a bad name).
qx::setup::Code DeleteProgmanGroup(const char16_t* group);
// Deletes an item of the group. Returns 0; 41936 when the group does not exist;
// 41909, 41980, 41982 as FindProgmanGroup, or 41982 when a command failed
// (41981 for a bad name).
qx::setup::Code DeleteProgmanItem(const char16_t* group, const char16_t* item);

// Host entry 21. Returns 0 (also for a group that existed, which is neither
// changed nor recorded); 41981 for a bad name; the cancel check's answer; the
// replayed answer of an interrupted run; FindProgmanGroup's and
// SendProgmanCommand's failures; 41988 when the record cannot be written;
// 41982 for an internal error. Records "AddPMGroup(group)" only when it made
// the group.
TarnStatus AddPMGroup(const char16_t* group, TarnHostContext* host);

// Host entry 22. Returns 0; 41981 for a bad text; the cancel check's answer;
// the replayed answer; 41936 for a missing group (not made); the failures of
// the find and the commands; 41988; 41982. Replaces an item of the same name
// and records "AddPMItem(group,command,item,icon,index)" (icon empty when null).
TarnStatus AddPMItem(const char16_t* group, const char16_t* commandLine, const char16_t* item,
                     const char16_t* iconFile, std::uint16_t iconIndex, TarnHostContext* host);
