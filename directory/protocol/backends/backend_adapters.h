// The adapters of the back-end table: each turns the C-style call of a request
// decoder into one call of a virtual operation of the record's back-end object,
// through a request block (clLdapRequest) on its own stack that it fills with
// the slots the operation reads (param_block.h). They are the last barrier
// against exceptions from the back end: a caught exception answers the request
// once with result 1 and the operation's text, unless the trace library asks
// for the rethrow.
//
// Modify-RDN and abandon never reach the back end: they answer 53 "Function
// not implemented" themselves and return -1.
//
// Thread-safety: the request adapters run on many worker threads at once, for
// the same record; they share no state (each call has its own block).
// be_config, be_init and be_close run on the server thread.
#pragma once

#include "directory/protocol/backends/backend_table.h"

// Fills the twelve operation slots of "be" with the adapters below, in record order.
void backend_fill_slots(SdBackend* be);

// Request adapters: -1 without a back-end object (no reply) or after a caught
// exception, else the operation's result.
int be_bind(SdBackend* be, SdConnection* conn, SdOperation* op, char* dn, int method, berval* cred,
            char* base, LDAPControl** controls);
int be_unbind(SdBackend* be, SdConnection* conn, SdOperation* op, LDAPControl** controls);
int be_search(SdBackend* be, SdConnection* conn, SdOperation* op, char* base_dn, int scope, int deref,
              int size_limit, int time_limit, SdFilter* filter, char* filter_text, char** attrs,
              int attrs_only, char* base, LDAPControl** controls);
int be_compare(SdBackend* be, SdConnection* conn, SdOperation* op, char* dn, SdAva* assertion, char* base);
int be_modify(SdBackend* be, SdConnection* conn, SdOperation* op, char* dn, LDAPMod* mods, char* base,
              LDAPControl** controls);
int be_add(SdBackend* be, SdConnection* conn, SdOperation* op, SdEntry* entry, char* base,
           LDAPControl** controls);
int be_delete(SdBackend* be, SdConnection* conn, SdOperation* op, char* dn, char* base,
              LDAPControl** controls);
// Answer 53 "Function not implemented"; return -1.
int be_modrdn(SdBackend* be, SdConnection* conn, SdOperation* op, char* dn, char* new_rdn, int delete_old,
              char* base);
int be_abandon(SdBackend* be, SdConnection* conn, SdOperation* op);

// The operation's result; 0 without a back-end object or after a caught exception.
int be_config(SdBackend* be, const char* file, int line_number, int argc, char** argv);
int be_init(SdBackend* be);
// Closes and deletes the back-end object (kept after a caught exception in
// Close), then frees the record's texts. Returns 0.
int be_close(SdBackend* be);
