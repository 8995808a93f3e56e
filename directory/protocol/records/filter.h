// Search filters of the LDAP front end: the decoding of an LDAP version 2
// Filter (and its 3.0 framing) from a search request into a tree of SdFilter
// nodes, the printable text built at the same time, and the freeing of a tree.
// The back end walks the tree through the request-block services.
//
// Attribute types in the tree are lower-cased; values and substrings are
// normalised with their type's syntax (upper-cased), as entry.h describes.
//
// Thread-safety: a tree belongs to the request that decoded it; nothing here is
// shared or locked.
// Ownership: a node owns its texts and its children; filter_destroy frees a whole
// tree. The printable text is the caller's, freed with free().
#pragma once

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/records/entry.h"

// Filter choices: the tags of the Filter CHOICE. Wire values: never renumber.
inline constexpr ber_tag_t kFilterAnd = 0xA0;
inline constexpr ber_tag_t kFilterOr = 0xA1;
inline constexpr ber_tag_t kFilterNot = 0xA2;
inline constexpr ber_tag_t kFilterEquality = 0xA3;
inline constexpr ber_tag_t kFilterSubstrings = 0xA4;
inline constexpr ber_tag_t kFilterGreaterOrEqual = 0xA5;
inline constexpr ber_tag_t kFilterLessOrEqual = 0xA6;
inline constexpr ber_tag_t kFilterPresent = 0x87;
inline constexpr ber_tag_t kFilterApproximate = 0xA8;
// The constructed form of "present" that the 3.0 framing may send.
inline constexpr ber_tag_t kFilterPresent30 = 0xA7;

// Tags of the elements of a substrings filter (primitive and constructed forms).
inline constexpr ber_tag_t kSubstringInitial = 0x80;
inline constexpr ber_tag_t kSubstringAny = 0x81;
inline constexpr ber_tag_t kSubstringFinal = 0x82;

// The connection's protocol version that selects the 3.0 framing.
inline constexpr int kProtocolVersion30 = 30;

// Filters nest through and, or and not by recursion on a worker thread's stack;
// deeper filters are answered as malformed. No client needs more.
inline constexpr int kMaxFilterDepth = 64;

// LDAP results of the filter decoders.
inline constexpr int kFilterOk = 0;
inline constexpr int kFilterProtocolError = 2;   // malformed encoding
inline constexpr int kFilterInvalidSyntax = 21;  // an absent or empty substring

// The pieces of a substrings filter.
struct SdSubstringFilter {
    char* type;     // owned, lower-cased
    char* initial;  // owned, or none
    char** any;     // owned NULL-terminated array of owned texts, or none
    char* final;    // owned, or none
};

// One node of a filter tree.
struct SdFilter {
    ber_tag_t choice;  // one of the kFilter* tags
    union {
        SdFilter* first_child;  // and, or: the first member; not: the only child
        char* present_type;     // present: owned, lower-cased
        SdAva ava;              // equality, greater or equal, less or equal, approximate
        SdSubstringFilter sub;  // substrings
    };
    SdFilter* next;  // the next member of the enclosing and/or, or none
};

// Decodes the next filter of "ber" into a new tree. "conn_version" is the
// connection's protocol version (kProtocolVersion30 selects the 3.0 framing).
// OUT: *filt = the tree, *fstr = its printable text (free()).
// Returns kFilterOk; kFilterProtocolError for a malformed encoding, an unknown
// choice or a nesting deeper than kMaxFilterDepth; kFilterInvalidSyntax for an
// absent or empty substring. On error: *filt holds the tree built so far (none
// when the nesting bound was hit) and *fstr the text built so far; the caller
// frees both (filter_destroy, free()). *fstr is always set, possibly empty.
int get_filter(int conn_version, BerElement* ber, SdFilter** filt, char** fstr);

// Decodes the members of an and/or filter at "ber" (positioned at the filter's
// own tag) and links them from *first. OUT: *fstr = the members' texts, one
// after the other (empty when there are no members; free()). Returns as
// get_filter; on error the members decoded so far stay linked. The caller frees
// each member (filter_destroy) along the next links.
int get_filter_list(int conn_version, BerElement* ber, SdFilter** first, char** fstr);

// Decodes a substrings filter at "ber" (positioned at its tag) into "f".
// OUT: *fstr = its text. Returns as get_filter; on error the pieces decoded so
// far stay in "f" for filter_destroy.
int get_substring_filter(int conn_version, BerElement* ber, SdFilter* f, char** fstr);

// Frees the node "f" with its children, texts and values; the siblings that
// follow "f" in its next link are not touched. "f" may be none.
void filter_destroy(SdFilter* f);
