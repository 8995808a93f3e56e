// Server-side-sort keys: the key record, the parser of the sort-key string
// ("cn -sn:2.5.13.3") and the key list that the sort request control carries.
//
// Thread-safety: a key list belongs to one request on one thread.
// Ownership: key arrays are NULL-terminated arrays of heap key records (see
// ldap_control_alloc.h), released with sort_keys_free. A list built over an
// existing array only borrows it; that array must outlive the list.
#pragma once

#include <cstddef>

// One sort key. The texts are NUL-terminated heap copies.
struct LDAPSortKey {
    char* sk_attrtype;      // attribute type, never none in a parsed or added key
    char* sk_matchruleoid;  // ordering rule, or none
    char sk_reverseorder;   // 0 or 1 when decoded or parsed; as given by Add
};

// Parses "text" into a new NULL-terminated key array in *keys.
// A key is a run of characters that are not white space: any number of leading
// minus signs (reverse order), the attribute type, and optionally ":" and an
// ordering rule.
// Returns 0; 89 for no text or a text without any key; 90 without memory; -1
// when a key has no attribute type. On error every key is freed and *keys is
// none. REQUIRES: keys is not none.
int sort_keys_parse(LDAPSortKey*** keys, const char* text);

// Frees each key's texts, the keys and the array. "keys" may be none.
void sort_keys_free(LDAPSortKey** keys);

// An ordered list of sort keys.
class CQXldpSortKeyList {
  public:
    // Over "keys" (not none): a read-only list of that array, which it does not
    // own. With none: an empty writable list.
    explicit CQXldpSortKeyList(LDAPSortKey** keys = nullptr);
    ~CQXldpSortKeyList();
    CQXldpSortKeyList(const CQXldpSortKeyList&) = delete;
    CQXldpSortKeyList& operator=(const CQXldpSortKeyList&) = delete;

    // Replaces the keys with those of the sort-key string "text".
    // Returns 92 on a read-only list, else the result of sort_keys_parse (the
    // list is empty after a failure).
    int Parse(const char* text);

    // Appends copies of "type" and "rule" (none: no rule) and "reverse" as given.
    // Returns 0; 92 on a read-only list; 89 without type; 90 without memory.
    int Add(const char* type, const char* rule, char reverse);

    int Count() const { return count_; }
    // Returns key "index", or none outside 0 .. Count() - 1.
    const LDAPSortKey* Get(int index) const;
    // Returns the NULL-terminated key array, or none when no key was ever held.
    LDAPSortKey** GetArray() const { return keys_; }
    bool IsReadOnly() const { return read_only_; }

  private:
    LDAPSortKey** keys_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
    bool read_only_ = false;
};
