// Back-end selection for the request decoders: the one back-end record of the
// table, with the directory suffix as the back-end base, and the answers the
// decoders give when there is none or the slot is empty. Private to requests/.
//
// Thread-safety: the table is only read once requests run.
#pragma once

struct SdBackend;
struct SdConnection;
struct SdOperation;

// Returns the only record of the table and fills an empty *base with a copy of
// the directory suffix (the caller frees it); none with no record or with two
// or more (then *base is left alone).
SdBackend* request_backend_select(const char* dn, char** base);

// Sends result 9 with the configured default referral as its text.
void send_no_backend(SdConnection* conn, SdOperation* op);
// Sends result 53 "Function not implemented".
void send_not_implemented(SdConnection* conn, SdOperation* op);

struct BerElement;

// Returns true when the DN that "ber" holds next holds a NUL octet: "path"
// says how to reach it from the element's position, '{' entering a
// constructed element and 'x' passing over one. A request whose DN holds a
// NUL is refused before any look-up (the DN would be cut short at it).
// The element itself is not moved.
bool request_dn_has_nul(const BerElement* ber, const char* path);
// Sends result 34 "invalid DN syntax".
void send_invalid_dn(SdConnection* conn, SdOperation* op);

// The front end's component number of its events.
inline constexpr unsigned long kFrontEndEventComponent = 19101;
