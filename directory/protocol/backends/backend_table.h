// The back-end table: one SdBackend record per "database" section of the
// configuration file, bound at registration to the one back-end type that
// exists ("TarnMaple-ODBC"): registration creates the back-end object
// (backend_object.h) and fills the record's operation slots with the adapters
// (backend_adapters.h). The request decoders reach the database only through
// these slots.
//
// Thread-safety: the table is built on the server thread while the
// configuration file is read and only read afterwards; `backends_close` runs
// once, after the workers have ended. Records are addressed by pointer and move
// when the table grows: keep no record pointer across a later `backend_new`.
// Ownership: the table owns its records, their texts (malloc blocks) and their
// back-end objects.
#pragma once

struct SdBackend;
struct SdConnection;
struct SdOperation;
struct SdFilter;
struct SdEntry;
struct SdAva;
struct LDAPMod;
struct LDAPControl;
struct berval;
class clBackEnd;

// The one back-end type, compared without regard to case.
inline constexpr const char kSdBackendType[] = "TarnMaple-ODBC";
// Records added each time the table is full.
inline constexpr int kBackendTableGrowth = 2;

using SdBeBindFn = int (*)(SdBackend*, SdConnection*, SdOperation*, char* dn, int method, berval* cred,
                           char* base, LDAPControl** controls);
using SdBeUnbindFn = int (*)(SdBackend*, SdConnection*, SdOperation*, LDAPControl** controls);
using SdBeSearchFn = int (*)(SdBackend*, SdConnection*, SdOperation*, char* base_dn, int scope, int deref,
                             int size_limit, int time_limit, SdFilter* filter, char* filter_text,
                             char** attrs, int attrs_only, char* base, LDAPControl** controls);
using SdBeCompareFn = int (*)(SdBackend*, SdConnection*, SdOperation*, char* dn, SdAva* assertion,
                              char* base);
using SdBeModifyFn = int (*)(SdBackend*, SdConnection*, SdOperation*, char* dn, LDAPMod* mods, char* base,
                             LDAPControl** controls);
using SdBeModrdnFn = int (*)(SdBackend*, SdConnection*, SdOperation*, char* dn, char* new_rdn, int delete_old,
                             char* base);
using SdBeAddFn = int (*)(SdBackend*, SdConnection*, SdOperation*, SdEntry* entry, char* base,
                          LDAPControl** controls);
using SdBeDeleteFn = int (*)(SdBackend*, SdConnection*, SdOperation*, char* dn, char* base,
                             LDAPControl** controls);
using SdBeAbandonFn = int (*)(SdBackend*, SdConnection*, SdOperation*);
using SdBeConfigFn = int (*)(SdBackend*, const char* file, int line_number, int argc, char** argv);
using SdBeInitFn = int (*)(SdBackend*);
using SdBeCloseFn = int (*)(SdBackend*);

// Fields in this order (the record is zero-filled when the table grows).
struct SdBackend {
    char** be_suffix;       // suffixes of the section's "suffix" lines (string array)
    char* be_root_dn;       // cleared by registration
    char* be_root_pw;       // cleared by registration
    int be_readonly;        // "readonly"
    int be_sizelimit;       // the default size limit, then "sizelimit" in the section
    int be_timelimit;       // the default time limit, then "timelimit" in the section
    char* be_update_dn;     // no directive fills it
    int be_lastmod;         // "lastmod": 1 on, -1 otherwise
    char* be_type;          // own copy of the registered type
    clBackEnd* be_private;  // the back-end object, owned; deleted by be_close
    SdBeBindFn be_bind;
    SdBeUnbindFn be_unbind;
    SdBeSearchFn be_search;
    SdBeCompareFn be_compare;
    SdBeModifyFn be_modify;
    SdBeModrdnFn be_modrdn;
    SdBeAddFn be_add;
    SdBeDeleteFn be_delete;
    SdBeAbandonFn be_abandon;
    SdBeConfigFn be_config;
    SdBeInitFn be_init;
    SdBeCloseFn be_close;
};

// Appends a record for "type", presets its limits from the default limits and
// registers it. Returns the new record. A type other than the one back-end
// type, or a back end that cannot be created, traces "Unrecognized database
// type (%s)\n" and ends the process with exit 1 (after the exit prompt in
// console mode).
SdBackend* backend_new(const char* type);

// Binds "be" to "type": creates its back-end object, clears the root DN and
// password, keeps a copy of the type and fills the twelve operation slots.
// Returns 1 when registered, 0 for another type or a failed creation.
int backend_register_type(const char* type, SdBackend* be);

// With exactly one record: fills *base, when it is none or empty (freed), with
// the directory suffix of the shared data (a malloc'd text the caller frees;
// none when the shared data has no suffix) and returns the record. With none or several: returns none and
// leaves *base alone. "dn" is not looked at. "base" may be none.
SdBackend* backend_select(const char* dn, char** base);

// 1 when "dn" is given, the record's root DN is set and both are equal without
// regard to case; else 0.
int backend_is_root(const SdBackend* be, const char* dn);
// 1 when backend_is_root holds, a root password is set and "cred" matches it
// octet for octet; else 0.
int backend_is_root_pw(const SdBackend* be, const char* dn, const berval* cred);

// Calls the unbind slot of every record that has one, in table order; the
// results are ignored.
void backends_unbind(SdConnection* conn, SdOperation* op, LDAPControl** controls);

// Tells every record's back end that connection "conn_id" ended bound to
// "bound_ctx" without an unbind (the connection layer's end hook, installed by
// backend_new; backends_close removes it).
void backends_connection_ended(int conn_id, const char* bound_ctx);

// Calls the close slot of every record in table order, then frees the table.
void backends_close();

// Number of records, capacity of the table, and record "i" (none when out of range).
int backend_count();
int backend_capacity();
SdBackend* backend_at(int i);
