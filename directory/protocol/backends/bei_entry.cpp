/*
 * Builds directory entries for the back end, from the heap or from an allocation context. Create
 * must come before the adding calls, which use the held entry without testing for one. The string
 * and wide forms reduce their input to bytes and a length and end in ptAdd, which merges by type,
 * or ptAppend, which does not. The entry's recorded context decides where a DN copy is allocated.
 */
#include "directory/protocol/backends/bei_entry.h"

#include <strings.h>

#include <cstring>

#include "directory/backend/str_convert.h"
#include "directory/protocol/backends/bei.h"
#include "directory/protocol/records/dn.h"
#include "directory/protocol/records/entry_alloc.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr unsigned long kTraceAlways = 65535;
constexpr unsigned long kTraceFlow = 2;

// The result points into "scratch", so the next conversion through the same string replaces it.
const char* Narrow(clString& scratch, const char16_t* text) {
    CQXldpStrConvert convert(text);
    const char* narrow = convert.ToNarrow();
    scratch.Assign(narrow ? narrow : "");  // the converter's buffer dies with it
    return scratch.GetText();
}

}  // namespace

void clBeiEntry::Create(void* alloc_context) {
    Release();
    if (alloc_context) {
        entry_ = static_cast<SdEntry*>(qxfe::RecordAlloc(alloc_context, sizeof(SdEntry)));
        // The zeroes stand for no DN, no attributes and a clear keep flag, which SetDn, ptAddDn
        // and Release test later; bei_calloc gives the same on the heap path.
        std::memset(static_cast<void*>(entry_), 0, sizeof(SdEntry));
    } else {
        entry_ = static_cast<SdEntry*>(bei_calloc(1, sizeof(SdEntry)));
    }
    entry_->alloc_ctx = alloc_context;
}

void clBeiEntry::Release() {
    if (entry_ && entry_->keep == 0 && keep_ == 0) {
        entry_destroy(entry_);
        entry_ = nullptr;
    }
}

const char* clBeiEntry::SetDn(const char* dn) {
    const std::size_t n = std::strlen(dn) + 1;
    char* copy;
    // bei_free takes only blocks of the bei_ allocators, so a DN is freed only when the entry has
    // no context.
    if (entry_->alloc_ctx) {
        copy = static_cast<char*>(qxfe::RecordAlloc(entry_->alloc_ctx, n));
    } else {
        bei_free(&entry_->dn);
        copy = static_cast<char*>(bei_malloc(n));
    }
    std::memcpy(copy, dn, n);
    entry_->dn = dn_normalized(copy);
    return entry_->dn;
}

clBeiEntry& clBeiEntry::ptAddDn(const char* dn) {
    if (entry_->dn && entry_->dn[0]) {
        tracer(kTraceAlways, 0, "ptAddDn: entry %d has multiple dns \"%s\" and \"%s\" (second ignored)\n",
               entry_->id, entry_->dn, dn);
        return *this;
    }
    SetDn(dn);
    return *this;
}

clBeiEntry* clBeiEntry::ptAdd(const char* type, const char* bytes, int length, int copy_type) {
    if (length < 0) return this;
    if (strcasecmp(type, "dn") == 0) {
        // Only a missing DN counts as missing here; ptAddDn also takes an empty one.
        if (!entry_->dn) {
            SetDn(bytes ? bytes : "");
        } else {
            tracer(kTraceAlways, 0, "ptAdd: entry %d has multiple dn \"%s\" and \"%s\" (second ignored)\n",
                   entry_->id, entry_->dn, bytes ? bytes : "");
        }
        return this;
    }
    berval value{static_cast<ber_len_t>(length), const_cast<char*>(bytes)};
    // The flag is inverted: "copy_type" 0 passes 1, which marks the type as borrowed.
    if (entry_merge_attr_value(entry_, type, &value, copy_type ? 0 : 1) != 0) {
        tracer(kTraceFlow, 0, "<= ptAdd NULL (attr_merge)\n");
        return nullptr;
    }
    return this;
}

clBeiEntry* clBeiEntry::ptAddStr(const char* type, const char* text, int copy_type) {
    // Null text becomes length -1, which ptAdd skips, so no value is added.
    return ptAdd(type, text, text ? static_cast<int>(std::strlen(text)) : -1, copy_type);
}

clBeiEntry* clBeiEntry::ptAddWide(const char* type, const char16_t* text, int copy_type) {
    if (!text) return this;
    return ptAddStr(type, Narrow(scratch_, text), copy_type);
}

clBeiEntry* clBeiEntry::ptAppend(const char* type, const char* bytes, int length, int copy_type) {
    // A negative length would become a copy of some 4 GiB.
    if (length < 0) return this;
    berval value{static_cast<ber_len_t>(length), const_cast<char*>(bytes)};
    if (entry_append_attr(entry_, type, &value, copy_type ? 0 : 1) != 0) {
        tracer(kTraceFlow, 0, "<= ptAdd NULL (attr_merge)\n");
        return nullptr;
    }
    return this;
}

clBeiEntry* clBeiEntry::ptAppendStr(const char* type, const char* text, int copy_type) {
    // Unlike ptAddStr, null text becomes length 0 here and appends an empty value.
    return ptAppend(type, text ? text : "", text ? static_cast<int>(std::strlen(text)) : 0, copy_type);
}

clBeiEntry* clBeiEntry::ptAppendWide(const char* type, const char16_t* text, int copy_type) {
    return ptAppendStr(type, text ? Narrow(scratch_, text) : "", copy_type);
}

int clBeiEntry::ptAddValues(const char* type, berval** values) {
    return entry_merge_attr(entry_, type, values);
}
