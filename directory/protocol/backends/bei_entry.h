// clBeiEntry: the holder through which the back end builds the entries it sends
// and reads the entry of an add. The holder never frees its entry by being
// destroyed: only Release does, and only when neither the entry's own keep flag
// nor the holder's is set (the entry of an add stays the front end's).
//
// Typical use: take a use of the allocation context, Create with it, ptAddDn,
// ptAdd for each value, clLdapRequest::SendEntry, Release, release the use.
//
// Thread-safety: one thread; a holder belongs to one request.
// Ownership: the holder owns its entry from Create until Release; an entry it
// was constructed with is borrowed. A borrowed type text ("copy type" 0) must
// outlive the entry.
#pragma once

#include "directory/backend/cl_string.h"
#include "directory/protocol/records/entry.h"

class clBeiEntry {
  public:
    explicit clBeiEntry(SdEntry* entry = nullptr) : entry_(entry) {}
    virtual ~clBeiEntry() = default;
    clBeiEntry(const clBeiEntry&) = delete;
    clBeiEntry& operator=(const clBeiEntry&) = delete;

    // Release, then hold a new zeroed entry from "alloc_context" when given,
    // else from the heap; the entry records the context.
    void Create(void* alloc_context = nullptr);
    // Destroys the held entry unless it or the holder is marked kept; then
    // holds none. Nothing without an entry or when kept.
    void Release();

    SdEntry* GetEntry() const { return entry_; }
    const char* GetDn() const { return entry_ ? entry_->dn : nullptr; }
    SdAttribute* GetFirstAttr() const { return entry_ ? entry_->first_attr : nullptr; }
    void SetKeep(int keep) { keep_ = keep; }
    int GetKeep() const { return keep_; }

    // Replaces the DN by a normalised copy of "dn" (from the entry's context
    // when it has one, else the heap). Returns the new DN.
    // REQUIRES: an entry is held; "dn" is not none.
    const char* SetDn(const char* dn);

    // SetDn unless the entry already has a non-empty DN, which it keeps (traced
    // at level 65535). Returns *this.
    clBeiEntry& ptAddDn(const char* dn);

    // Adds the value {length, bytes} to the attribute "type" (merged into an
    // existing one of the type, else a new one at the end: a lower-cased copy of
    // the type when "copy_type", else the caller's text). A negative length does
    // nothing. The type "dn" (any case) sets the DN of an entry without one and
    // is otherwise ignored (traced). Returns this holder, or none when merging
    // failed (traced). REQUIRES: an entry is held; "type" is not none.
    clBeiEntry* ptAdd(const char* type, const char* bytes, int length, int copy_type);
    clBeiEntry* ptAddStr(const char* type, const char* text, int copy_type);
    // The wide text converted to narrow, then ptAddStr.
    clBeiEntry* ptAddWide(const char* type, const char16_t* text, int copy_type);

    // Appends a new attribute with one copied value even when one of the type
    // exists; no special case for "dn", no length test. Returns this holder, or
    // none when appending failed (traced).
    clBeiEntry* ptAppend(const char* type, const char* bytes, int length, int copy_type);
    clBeiEntry* ptAppendStr(const char* type, const char* text, int copy_type);
    clBeiEntry* ptAppendWide(const char* type, const char16_t* text, int copy_type);

    // The add and append forms with the type named by a schema-map attribute
    // record ("attr->GetName()", a text that lives as long as the map) as a
    // borrowed type. Templates, so the holder needs nothing of the map but that.
    template <typename SchemaAttr>
    clBeiEntry* ptAddById(const SchemaAttr* attr, const char* text) {
        return ptAddStr(attr->GetName(), text, 0);
    }
    template <typename SchemaAttr>
    clBeiEntry* ptAddWideById(const SchemaAttr* attr, const char16_t* text) {
        return ptAddWide(attr->GetName(), text, 0);
    }
    template <typename SchemaAttr>
    clBeiEntry* ptAppendById(const SchemaAttr* attr, const char* text) {
        return ptAppendStr(attr->GetName(), text, 0);
    }
    template <typename SchemaAttr>
    clBeiEntry* ptAppendWideById(const SchemaAttr* attr, const char16_t* text) {
        return ptAppendWide(attr->GetName(), text, 0);
    }

    // Merges every value of the NULL-terminated "values" into the attribute
    // "type". Returns 0, or non-zero on failure.
    int ptAddValues(const char* type, berval** values);

  private:
    SdEntry* entry_;
    clString scratch_;  // conversions of wide values
    int keep_ = 0;
};
