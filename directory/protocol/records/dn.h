// Distinguished-name normalisation of the LDAP front end. Every request decoder
// runs the DNs it receives through it, and the back end reaches it through the
// request-block services, so a DN compares the same whichever way it arrived.
//
// Thread-safety: pure functions on the caller's text; no shared state.
// Ownership: the text stays the caller's; it is rewritten in place and never grows.
#pragma once

// Normalises "dn" in place: drops white space (space and line feed) around types,
// "=" and before separators, turns ";" into "," between unquoted values and
// removes the backslash of an escape that needs none. Quoted values keep their
// quotes and inner text; white space at the very end of the DN stays.
// Returns the number of characters found out of place (0 for a well-formed DN);
// a malformed DN is reported through that count only. "dn" may be null (0).
// REQUIRES: "dn" is NUL-terminated.
int dn_normalize(char* dn);

// The same normalisation. Returns "dn".
char* dn_normalized(char* dn);
