// Search filters from their string form (RFC 1960/4515): the text that local
// callers and the directory client hand over, parsed into the same SdFilter
// tree that the front end decodes from BER.
//
//   "(&(objectclass=NETWSRV)(netwsrvid=2))", "(cn=a*b*c)", "cn=*", "(x>=K )"
//
// Blanks between items are skipped; a value keeps its blanks (so the page key of
// "(%s>=%s )" ends in one). Types hold only ASCII letters, digits and "-.:;_"
// and are lower-cased; values and pieces are unescaped ("\2a", "\*") and
// normalised by their type's syntax, as the BER decoder does.
//
// Thread-safety: pure. Ownership: the tree is the caller's (filter_destroy).
#pragma once

#include "directory/protocol/records/filter.h"

// Filters nest at most this deep (as in the BER decoder).
inline constexpr int kMaxStringFilterDepth = kMaxFilterDepth;

// OUT *filt: the tree of "text". Returns 0, or -1 for a malformed text (an
// unbalanced parenthesis, a bad type, operator or escape, a second initial or
// final piece, too deep a nesting); on -1 *filt holds the partial tree (or
// none) for filter_destroy. REQUIRES: "text" and "filt" are not null.
int filter_from_string(const char* text, SdFilter** filt);

// Appends the BER form of "filt" (as a search request carries it) to "ber".
// Returns 0, or -1 when the codec refuses or the tree holds an unknown choice.
int filter_to_ber(BerElement* ber, const SdFilter* filt);
