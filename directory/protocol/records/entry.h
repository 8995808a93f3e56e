// Directory entries as the front end and the back end exchange them: an entry
// (SdEntry) with its DN and a list of attributes (SdAttribute), each with a list
// of values (SdValueNode), plus the attribute-value assertion (SdAva) of
// compare requests and filters, and the normalisation of types and values.
//
// Attribute types are stored lower-cased (a borrowed type stays as given) and
// compared without regard to ASCII case; assertion values are normalised by
// their type's syntax, so they reach the back end upper-cased.
//
// Thread-safety: a record belongs to the request that builds it and is used by
// one thread at a time; nothing here locks.
// Ownership: an entry owns its DN and attributes; an attribute owns its values
// and its type unless "borrowed"; an entry with an allocation context owns
// nothing one by one (the context's owner releases it all at once). Every
// allocation ends the process when memory runs out (fe_alloc.h).
#pragma once

#include "directory/protocol/ber/ber.h"

// One value of an attribute. Nodes are allocated in blocks, one block per call
// that adds values, holding exactly the nodes that call added; the list is a
// sequence of such runs and is freed block by block.
struct SdValueNode {
    berval* value;  // owned: a copy with a NUL octet behind the data
    SdValueNode* next;
};

// One attribute of an entry.
struct SdAttribute {
    char* type;          // lower-cased copy, or the caller's text when borrowed
    int borrowed;        // non-zero: "type" belongs to the caller and is never freed here
    SdValueNode* first;  // values in the order they were added
    SdValueNode* last;
    int count;   // number of values
    int syntax;  // kSyntaxCaseIgnore for every type
    SdAttribute* next;
};

// One directory entry.
struct SdEntry {
    char* dn;                 // owned
    SdAttribute* first_attr;  // attributes in the order they were added
    SdAttribute* last_attr;
    int attr_count;
    int keep;         // non-zero: the back end's entry holder must not free the entry
    int id;           // set by the back end for its trace lines ("%d")
    void* alloc_ctx;  // allocation context (none in the server's own use)
};

// An attribute-value assertion.
struct SdAva {
    char* type;    // owned, lower-cased
    berval value;  // bytes owned, normalised with the type's syntax
};

// Finds the attribute "type" of "e" (the same text or equal ignoring case) or
// appends a new one with a lower-cased copy of "type"; then adds copies of every
// value of the NULL-terminated array "vals" (none adds nothing). Returns 0.
// REQUIRES: "type" is not null (nor is "val" in the one-value forms below).
int entry_merge_attr(SdEntry* e, const char* type, berval** vals);

// As entry_merge_attr for one value. A new attribute keeps the caller's "type"
// text itself, unchanged and marked borrowed, when "borrow" is non-zero (the
// text must then outlive the entry), else a lower-cased copy. Returns 0.
int entry_merge_attr_value(SdEntry* e, const char* type, const berval* val, int borrow);

// Always appends a new attribute, even when one of that type exists, with the
// type handled as in entry_merge_attr_value, and adds a copy of "val". Returns 0.
int entry_append_attr(SdEntry* e, const char* type, const berval* val, int borrow);

// Returns the first attribute from "first" on whose type is the same text as
// "type" or equal to it ignoring case; none otherwise.
SdAttribute* attr_list_find(SdAttribute* first, const char* type);

// Frees the values of "a", its type unless borrowed, and the record. REQUIRES:
// "a" does not come from an allocation context.
void attr_destroy(SdAttribute* a);

// Frees every attribute, the DN and the entry itself. An entry with an
// allocation context is left alone. "e" may be null.
void entry_destroy(SdEntry* e);

// Lower-cases the ASCII letters of "type" in place. Returns "type" (null stays null).
char* attr_type_lower(char* type);

// Appends copies of every value of the NULL-terminated array "vals" (null or
// empty adds nothing) to "a" in one block; copies come from "ctx" when given.
// Returns 0.
int values_add(SdAttribute* a, berval** vals, void* ctx);

// Appends a copy of "val" to "a" (a block of one). Returns 0.
int value_add_one(SdAttribute* a, const berval* val, void* ctx);

// Frees every value and node of "a" and empties its list. Returns 0; -1 when
// the list ends inside a block (a damaged list): the failure is traced and the
// attribute's value fields are left as they were.
int value_free(SdAttribute* a);

// Normalises the NUL-terminated "value" in place for comparison by "syntax"
// (attr_syntax.h): with kSyntaxCaseIgnore the ASCII letters become upper case,
// with kSyntaxTelephone besides spaces and "-" are dropped, and with kSyntaxDn
// the value is first normalised as a DN. Without kSyntaxCaseIgnore nothing
// changes. Octets from 0x80 up always stay. "value" may be null.
void value_normalize(char* value, int syntax);

// Decodes an attribute-value assertion ("{ao}") from "ber" into "ava": the type
// is lower-cased and the value normalised with the type's syntax. Returns 0, or
// 2 (protocol error) when the element does not decode; whatever was decoded is
// then left in "ava" for ava_free.
int get_ava(BerElement* ber, SdAva* ava);

// Frees the type and the value bytes of "ava", and the record itself when
// "free_record" is non-zero. "ava" may be null.
void ava_free(SdAva* ava, int free_record);
