// What the address-making exports share: the read-lock frame of every export,
// one directory client per search, and the readers of a found entry's values.
// Internal to address/making; header-only.
//
// Thread-safety: a DirSession belongs to one call. Ownership: it owns its
// client and result and clears and disconnects them after a connect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "address/nad/nad_lock.h"
#include "address/qxadd_handle.h"
#include "directory/client/ldap_client.h"
#include "platform/text/text.h"

namespace qx::address::making {

// The characters of a mailbox number, and of a dial string (digits, pause
// ",", "*" and "#").
inline constexpr char16_t kDigits[] = u"0123456789";
inline constexpr char16_t kDialSet[] = u"0123456789*,#";

// Runs "body" under the read lock of the handle's context: the lock is taken
// once and released on every path; an exception gives 55501.
template <typename Body>
QXadd_tStatus UnderReadLock(QXadd_tHandle* handle, Body body) {
    NadToken token;
    QXadd_tStatus rc = EnterNAD(handle->context, kQXadd_LockRead, handle->customer, &token);
    if (rc != 0) return rc;
    try {
        rc = body();
    } catch (...) {
        rc = QXadd_eFAILED;
    }
    return LeaveAndReturn(handle->context, kQXadd_LockRead, handle->customer, rc, token);
}

// One client for one search (null base, subtree), cleared and disconnected on
// every path after its connect.
struct DirSession {
    CLDAPClient client;
    CLDAPClientResult result;
    bool connected = false;
    bool Connect() { return connected = client.Connect() == kLDAPClientOk; }
    // True when the search ran (a size limit still gives the entries found).
    bool Search(const std::u16string& filter, const char16_t* const* attrs,
                const char16_t* const* sort = nullptr) {
        const std::uint32_t s =
            client.Search(nullptr, filter.c_str(), attrs, &result, sort, 0, kLDAPScopeSubtree);
        return s == kLDAPClientOk || s == kLDAPClientSizeLimit;
    }
    std::uint32_t Count() const {
        std::uint32_t n = 0;
        result.GetEntrycount(&n);
        return n;
    }
    ~DirSession() {
        if (connected) {
            result.ClearResult();
            client.Disconnect();
        }
    }
};

// The current entry's "attr" into "field" (of "units"), at most "max" characters;
// the field is left as it was when the entry has no such value.
inline void ReadText(CLDAPClientResult* r, const char16_t* attr, char16_t* field, std::size_t units,
                     std::size_t max) {
    char16_t value[kQXadd_AddressUnits] = {};
    if (r->GetValue(attr, value, std::size(value)) != kLDAPClientOk) return;
    qx::text::CopyBounded(field, units, std::u16string_view(value).substr(0, max));
}

// The current entry's number "attr", or 0.
inline std::uint32_t ReadNumber(CLDAPClientResult* r, const char16_t* attr) {
    unsigned v = 0;
    return r->GetValue(attr, &v) == kLDAPClientOk ? v : 0;
}

}  // namespace qx::address::making
