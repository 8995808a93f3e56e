// Raw LDAP controls on the wire: reading the controls field of a request,
// writing the controls field of a result, and building and freeing raw
// LDAPControl records and their NULL-terminated arrays.
//
// Thread-safety: the functions keep no state; an element or array belongs to
// one request on one thread.
// Ownership: raw controls, their OIDs and value bytes and the arrays are heap
// blocks of ldap_control_alloc.h, released with ctrl_free / ctrls_free only.
#pragma once

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/controls/ldap_control_codes.h"

inline constexpr int kCtrlArrayGrowth = 5;  // raw array entries added per growth
// A request carrying more controls than this is refused as a decoding error:
// no client sends more than a handful, and each one costs an allocation.
inline constexpr int kMaxRequestControls = 256;

// Reads the optional controls field [0] that follows a request in "ber".
// *controls becomes a new NULL-terminated array, or none when there are no bytes
// left, the next element is not [0], or the field is empty.
// Returns 0; 84 when the field cannot be read (malformed, longer than the
// element, more than kMaxRequestControls members); 90 without memory. On error
// *controls is none and nothing stays allocated.
int ctrls_get(BerElement* ber, LDAPControl*** controls);

// Appends the controls field [0] of "controls" to "ber" and, when "close" is
// set, closes the enclosing sequence (the LDAPMessage) too. A missing or empty
// array writes no field. The criticality is written only when set, the value
// only when it has bytes.
// Returns 0, or 83 on any encoding failure (also stored in "record" when given).
int ctrls_put(SdCtrlErrorRecord* record, LDAPControl** controls, int close, BerElement* ber);

// Builds a raw control with a copy of "oid", "criticality" and the octets
// encoded in "ber" (none: no value). When "free_ber" is set the element is freed
// before anything else can fail.
// Returns 0 with *out set; 89 without "oid" or "out"; 90 without memory, with
// nothing left allocated.
int ctrl_create(const char* oid, BerElement* ber, int free_ber, char criticality, LDAPControl** out);

// Returns a raw control with the OID of type "id" and the value in "ber" (left
// to the caller), or none for id 0, an unknown id or any failure.
LDAPControl* ctrl_create_by_id(int id, char criticality, BerElement* ber);

// Frees the control's OID, value bytes and the control. "control" may be none.
void ctrl_free(LDAPControl* control);
// Frees every control of the NULL-terminated array and the array. May be none.
void ctrls_free(LDAPControl** controls);
