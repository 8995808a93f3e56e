// Operations in progress: one SdOperation per request that a connection has
// delivered and whose decoder has not returned yet, kept per connection in a
// list, oldest first; and LDAPMod, one modification of a modify request.
//
// Thread-safety: a connection's list is read and changed only under its
// operations mutex (c_ops_mutex); an operation's abandoned flag only under its
// abandon lock. Ownership: an operation owns its request element (with its
// buffer) and its DN copy; op_delete frees it.
#pragma once

#include <ctime>

#include "directory/protocol/base/sd_thread.h"
#include "directory/protocol/ber/ber.h"

struct SdOperation {
    BerElement* o_ber;    // the request PDU, positioned after the message id (owned)
    ber_int_t o_msgid;    // message id
    ber_tag_t o_tag;      // the protocolOp tag
    std::time_t o_time;   // the server's current time when the operation was recorded
    char* o_dn;           // requester DN copy (owned); the worker passes none, so it is ""
    long o_opid;          // the connection's operations initiated when recorded
    int o_connid;         // the connection id at that time; results go only to it
    SdOperation* o_next;  // next operation of the same connection
    int o_abandon;        // set by an abandon request, under o_abandon_mutex
    sd_mutex_t o_abandon_mutex;
};

// Modification operations of LDAPMod::mod_op. Wire values: never renumber.
inline constexpr int kLdapModAdd = 0;
inline constexpr int kLdapModDelete = 1;
inline constexpr int kLdapModReplace = 2;

struct LDAPMod {
    int mod_op;            // kLdapModAdd, kLdapModDelete, kLdapModReplace
    char* mod_type;        // attribute type, lower-cased (owned)
    berval** mod_bvalues;  // NULL-terminated values (owned), or none
    LDAPMod* mod_next;     // next modification, in request order
};

// Appends a new operation to the list at *head: zeroed, its abandon lock
// created, "dn" copied ("" when none), the start time the server's current
// time. The operation takes ownership of "ber". Returns it; none when memory
// or the lock is short (then "ber" stays the caller's).
// REQUIRES: the caller holds the connection's operations mutex.
SdOperation* operation_add(SdOperation** head, BerElement* ber, ber_int_t msgid, ber_tag_t tag,
                           const char* dn, long opid, int connid);

// Unlinks "op" from the list at *head and frees it. An operation that is not in
// the list is traced "op_delete: can't find op %d\n" and not freed.
// REQUIRES: the caller holds the connection's operations mutex.
void op_delete(SdOperation** head, SdOperation* op);

// Frees the request element with its buffer, the DN copy, the abandon lock and
// the record. "op" may be none.
void operation_free(SdOperation* op);

// Returns the abandoned flag, read under the abandon lock.
int operation_is_abandoned(SdOperation* op);

// Frees a modification list with its types and values. "mods" may be none.
void mods_free(LDAPMod* mods);
