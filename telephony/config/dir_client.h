// The directory client that the provider's configuration reads through: the
// calls it makes of a directory client, as an interface, and the factory that
// makes the client. The directory's own client goes behind it; until then the
// provider's library puts a reader of the directory's database there
// (sql_dir_client.h), and tests a recording fake (fake_dir_client.h).
//
// Every call returns 0 on success and the client's own non-zero result
// otherwise; a client may also throw, which the configuration reader catches.
// Thread-safety: a client and its results are used by one thread at a time.
#pragma once

#include <functional>
#include <memory>

#include "platform/win/win_types.h"

// The results of one search: a cursor that stands on the first entry after
// the search, and the values of the entry it stands on.
class KWtl_CDirResult {
  public:
    virtual ~KWtl_CDirResult() = default;
    // The number of entries found.
    virtual DWORD GetEntrycount() = 0;
    // Moves to the next entry. Non-zero when there is none or the move failed.
    virtual LONG GetNextEntry() = 0;
    // Forgets the entries.
    virtual LONG ClearResult() = 0;
    // The attribute "attr" of the current entry as an unsigned number; non-zero
    // when the entry lacks it or it is not a number in range.
    virtual LONG GetValue(const char16_t* attr, DWORD* value) = 0;
    virtual LONG GetValue(const char16_t* attr, WORD* value) = 0;
    // Up to "size" bytes of a binary value into "buf"; OUT: "*got" the bytes copied.
    virtual LONG GetValue(const char16_t* attr, BYTE* buf, DWORD size, DWORD* got) = 0;
    // A text into "text" of "size" units: at most size - 1 units, then a
    // terminator (a longer value is cut). REQUIRES: size >= 1.
    virtual LONG GetValue(const char16_t* attr, char16_t* text, DWORD size) = 0;
};

class KWtl_CDirClient {
  public:
    virtual ~KWtl_CDirClient() = default;
    // Connects to the client's own server.
    virtual LONG Connect() = 0;
    virtual LONG Disconnect() = 0;
    // A new, empty result for Search.
    virtual std::unique_ptr<KWtl_CDirResult> NewResult() = 0;
    // Searches below "base" (null: the client's own suffix) for "filter",
    // returning the null-terminated list "attrs", sorted by the
    // null-terminated list "sort_keys" (null: unsorted), at most "size_limit"
    // entries (0: no limit), over "scope" (2: the whole subtree), into "result".
    virtual LONG Search(const char16_t* base, const char16_t* filter, const char16_t* const* attrs,
                        KWtl_CDirResult* result, const char16_t* const* sort_keys, DWORD size_limit,
                        DWORD scope) = 0;
};

// Makes a client; may return null (the reader treats that as a failed client).
using KWtl_DirClientFactory = std::function<std::unique_ptr<KWtl_CDirClient>()>;

// Sets the factory of the configuration reader (empty: none, every read fails).
// Call it before KWtl_CDb::InitDb, never during one.
void KWtl_SetDirClientFactory(KWtl_DirClientFactory factory);
const KWtl_DirClientFactory& KWtl_GetDirClientFactory();
