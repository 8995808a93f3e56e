// Conversions of the in-process directory's arguments into the back end's
// records: an add's DN and modifications into an entry, a modify's
// modifications into the modification list, a filter text into a filter tree.
//
// Thread-safety: pure. Ownership: what they build is the caller's (entry_destroy,
// QXDirLocal_FreeModList, filter_destroy).
#pragma once

#include "directory/local/qxdirlocal.h"
#include "directory/protocol/connection/sd_operation.h"
#include "directory/protocol/records/entry.h"
#include "directory/protocol/records/filter.h"

// OUT *entry. Returns 0; 34 when a component of the first RDN holds no "=";
// 83 without modifications, when the first has no values, or a merge fails.
int QXDirLocal_ModsToEntry(const char* dn, CQXDirLocal::LDAPMod** mods, SdEntry** entry);
// OUT *list: one node per modification, in order. Returns 0 (out of memory
// ends the process, as every allocation of the front end does).
int QXDirLocal_ModsToModList(CQXDirLocal::LDAPMod** mods, LDAPMod** list);
void QXDirLocal_FreeModList(LDAPMod* list);
// The tree of "text" (changed while parsed and restored). Returns 0 or -1; on
// -1 *filter holds the partial tree for filter_destroy.
int QXDirLocal_StrToFilter(char* text, SdFilter** filter);
