// The back-end table: one SdBackend record per "database" section of the
// configuration file, bound at registration to the one back-end type that
// exists ("TarnMaple-ODBC"). The request decoders reach the database only
// through a record's operation slots.
//
// This unit is the registration seam: until the SQL back end joins the build,
// registration creates no back-end object, `be_config` keeps every line of the
// section (file, line number and a copy of its tokens) in the record for the
// back end to take, `be_init` does nothing and `be_close` frees the record.
//
// Thread-safety: the table is built on the server thread while the
// configuration file is read and only read afterwards; `backends_close` runs
// once, after the workers have ended. Records are addressed by pointer and move
// when the table grows: keep no record pointer across a later `backend_new`.
// Ownership: the table owns its records and their texts (malloc blocks).
#pragma once

#include <string>
#include <vector>

struct SdBackend;
struct SdConnection;
struct SdOperation;
struct SdFilter;
struct SdEntry;
struct LDAPMod;
struct LDAPControl;
struct berval;
class clBackEnd;

// The one back-end type, compared without regard to case.
inline constexpr const char kSdBackendType[] = "TarnMaple-ODBC";

// One line of a database section handed to `be_config`.
struct SdBackendConfigLine {
    std::string file;
    int line_number = 0;
    std::vector<std::string> tokens;
};

using SdBeBindFn = int (*)(SdBackend*, SdConnection*, SdOperation*, char* dn, int method, berval* cred,
                           char* base, LDAPControl** controls);
using SdBeUnbindFn = int (*)(SdBackend*, SdConnection*, SdOperation*, LDAPControl** controls);
using SdBeSearchFn = int (*)(SdBackend*, SdConnection*, SdOperation*, char* base_dn, int scope, int deref,
                             int size_limit, int time_limit, SdFilter* filter, char* filter_text,
                             char** attrs, int attrs_only, char* base, LDAPControl** controls);
using SdBeCompareFn = int (*)(SdBackend*, SdConnection*, SdOperation*, char* dn, void* assertion, char* base);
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
    clBackEnd* be_private;  // the back-end object; none until the SQL back end registers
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
    // The section's lines as `be_config` received them, for the back end to
    // take (owned; freed by `be_close`). Not part of the original record.
    std::vector<SdBackendConfigLine>* be_config_lines;
};

// Appends a record for "type", presets its limits from the default limits and
// registers it. Returns the new record. A type other than the one back-end type
// traces "Unrecognized database type (%s)\n" and ends the process with exit 1.
SdBackend* backend_new(const char* type);

// Binds "be" to "type". Returns 1 when registered, 0 for an unknown type.
int backend_register_type(const char* type, SdBackend* be);

// Calls the close slot of every record in table order, then frees the table.
void backends_close();

// Number of records, capacity of the table, and record "i" (none when out of range).
int backend_count();
int backend_capacity();
SdBackend* backend_at(int i);
