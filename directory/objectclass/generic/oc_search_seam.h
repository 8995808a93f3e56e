// Where the table-mapped search sends its entries: the request's SendEntry,
// or a recorder that tests install.
//
// Thread-safety: set before requests run.
#pragma once

class clLdapRequest;
class clBeiEntry;

using OcSendEntryFn = int (*)(clLdapRequest* request, clBeiEntry& entry);
// None restores clLdapRequest::SendEntry.
void SetOcSendEntry(OcSendEntryFn fn);
int OcSendEntry(clLdapRequest* request, clBeiEntry& entry);

// Named limit: a search reaches at most this many SQL tables.
inline constexpr int kOcSearchMaxTables = 5;
