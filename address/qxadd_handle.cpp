#include "address/qxadd_handle.h"

#include <cstring>
#include <new>
#include <string>

#include "address/nad/deca_tree.h"
#include "address/nad/nad_load.h"
#include "address/nad/nad_segments.h"
#include "address/qxadd_fault.h"
#include "platform/text/text.h"

namespace {

using qx::address::NadToken;

const QXadd_tSystemInfoRec* SystemRecord(const QXadd_tNADContext* c) {
    const QXadd_tSegmentDesc& d = c->segments[kQXadd_SystemInfo];
    return RowCapacity(d, sizeof(QXadd_tSystemInfoRec)) >= 1
               ? static_cast<const QXadd_tSystemInfoRec*>(FolderRecord(d, sizeof(QXadd_tSystemInfoRec), 1))
               : nullptr;
}

// The handle's location for "text", starting from the prime location. REQUIRES: the read lock.
QXadd_tStatus ResolveLocation(const QXadd_tNADContext* c, const char16_t* text, std::u16string* out) {
    const QXadd_tSystemInfoRec* sys = SystemRecord(c);
    const std::uint32_t prime = sys ? sys->LocalPrimeLoc : 0;
    *out = qx::text::FormatUInt(prime);
    if (text == nullptr || text[0] == 0) return QXadd_eOK;
    std::u16string_view v(text, qx::text::LengthBounded(text, kQXadd_LocationChars));
    if (v.size() >= kQXadd_LocationChars) return QXadd_eUNDEFINED_LOCATION;  // longer than any location
    for (char16_t ch : v) {
        if (ch < u'0' || ch > u'9') return QXadd_eUNDEFINED_LOCATION;
    }
    auto number = qx::text::ParseUInt(v);
    if (!number || *number > 0xFFFFFFFFull) return QXadd_eUNDEFINED_LOCATION;
    if (*number == prime) return QXadd_eOK;
    // The folder is small (one record a location): a walk finds the record.
    const std::uint32_t used = QXadd_LocationCount(c);
    for (std::uint32_t r = 1; r <= used; ++r) {
        const QXadd_tLocationRec* rec = QXadd_LocationRecord(c, r);
        if (rec->KTRZLocation == 0) break;
        if (rec->KTRZLocation == *number) {
            *out = qx::text::FormatUInt(rec->KTRZLocation);
            return QXadd_eOK;
        }
    }
    return QXadd_eUNDEFINED_LOCATION;
}

}  // namespace

const QXadd_tLocationRec* QXadd_LocationRecord(const QXadd_tNADContext* c, std::uint32_t row) {
    const QXadd_tSegmentDesc& d = c->segments[kQXadd_LocInfo];
    if (row == 0 || row > TotalRows(d, sizeof(QXadd_tLocationRec))) return nullptr;
    return static_cast<const QXadd_tLocationRec*>(FolderRecord(d, sizeof(QXadd_tLocationRec), row));
}

std::uint32_t QXadd_LocationCount(const QXadd_tNADContext* c) {
    return UsedRows(c->segments[kQXadd_LocInfo], sizeof(QXadd_tLocationRec));
}

const QXadd_tSMTPRec* QXadd_SMTPRecord(const QXadd_tNADContext* c, std::uint32_t row) {
    const QXadd_tSegmentDesc& d = c->segments[kQXadd_SMTPInfo];
    if (row == 0 || row > TotalRows(d, sizeof(QXadd_tSMTPRec))) return nullptr;
    return static_cast<const QXadd_tSMTPRec*>(FolderRecord(d, sizeof(QXadd_tSMTPRec), row));
}

QXadd_tStatus QXadd_OpenHandle(const char16_t* location, std::uint32_t customer, std::uint32_t w0,
                               std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, QXadd_tHandle** handle) {
    if (handle == nullptr) return QXadd_eBAD_PARAMETER;
    *handle = nullptr;
    QXadd_tNADContext* c = QXadd_ProcessContext();
    if (c == nullptr) return QXadd_eFAILED;
    NadToken token;
    if (!c->loaded) {
        QXadd_tStatus rc = EnterNAD(c, kQXadd_LockWrite, customer, &token);
        if (rc != 0) return rc;
        try {
            rc = LoadNAD(c, customer);
        } catch (...) {
            rc = QXadd_eFAILED;
        }
        QXadd_tStatus left = LeaveNAD(c, kQXadd_LockWrite, customer, token);
        if (rc != 0) return rc;
        if (left != 0) return left;
    }
    auto* h = new (std::nothrow) QXadd_tHandle();
    if (h == nullptr)
        return QXadd_FaultReport("QXadd_OpenHandle", "malloc returns NULL", QXadd_kFaultEvent, QXadd_eFAILED);
    QXadd_tStatus rc = EnterNAD(c, kQXadd_LockRead, customer, &token);
    if (rc != 0) {
        delete h;
        return rc;
    }
    std::u16string resolved;
    try {
        rc = ResolveLocation(c, location, &resolved);
    } catch (...) {
        rc = QXadd_eFAILED;
    }
    LeaveNAD(c, kQXadd_LockRead, customer, token);
    if (rc != 0) {
        delete h;
        return rc;
    }
    std::memset(h, 0, sizeof *h);
    h->context = c;
    qx::text::CopyBounded(h->location, kQXadd_LocationChars, resolved);
    h->customer = customer;
    h->user[0] = w0;
    h->user[1] = w1;
    h->user[2] = w2;
    h->user[3] = w3;
    *handle = h;
    return QXadd_eOK;
}

QXadd_tStatus QXadd_CloseHandle(QXadd_tHandle** handle) {
    if (handle == nullptr || *handle == nullptr) return QXadd_eINVALID_HANDLE;
    delete *handle;
    *handle = nullptr;
    return QXadd_eOK;
}

QXadd_tStatus QXadd_UpdateNetwkTable(QXadd_tHandle* handle, const void* change) {
    if (handle == nullptr) return QXadd_eINVALID_HANDLE;
    if (change == nullptr) return QXadd_eBAD_PARAMETER;
    std::uint32_t mask = 0;
    std::memcpy(&mask, change, sizeof mask);
    return RebuildNAD(handle->context, handle->customer, mask);
}

namespace {

// Runs "body" under the read lock of the handle's customer: a failed lock is
// returned as it came, an exception gives 55501 with the lock released.
template <typename Body>
QXadd_tStatus UnderReadLock(const QXadd_tHandle* handle, Body body) {
    QXadd_tNADContext* c = handle->context;
    NadToken token;
    QXadd_tStatus rc = EnterNAD(c, kQXadd_LockRead, handle->customer, &token);
    if (rc != 0) return rc;
    try {
        rc = body(c);
    } catch (...) {
        rc = QXadd_eFAILED;
    }
    QXadd_tStatus left = LeaveNAD(c, kQXadd_LockRead, handle->customer, token);
    return rc != 0 ? rc : left;
}

template <std::size_t N>
void CopyField(char16_t* out, std::size_t out_chars, const char16_t (&field)[N]) {
    qx::text::CopyBounded(out, out_chars, std::u16string_view(field, qx::text::LengthBounded(field, N)));
}

}  // namespace

QXadd_tStatus QXadd_GetHandleContext(const QXadd_tHandle* handle, char16_t* location, std::uint32_t* customer,
                                     std::uint32_t* w0, std::uint32_t* w1, std::uint32_t* w2,
                                     std::uint32_t* w3) {
    if (handle == nullptr) return QXadd_eINVALID_HANDLE;
    if (location == nullptr || customer == nullptr || w0 == nullptr || w1 == nullptr || w2 == nullptr ||
        w3 == nullptr)
        return QXadd_eBAD_PARAMETER;
    CopyField(location, kQXadd_LocationChars, handle->location);
    *customer = handle->customer;
    *w0 = handle->user[0];
    *w1 = handle->user[1];
    *w2 = handle->user[2];
    *w3 = handle->user[3];
    return QXadd_eOK;
}

QXadd_tStatus QXadd_SetHandleContext(QXadd_tHandle* handle, const char16_t* location, std::uint32_t customer,
                                     std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
    if (handle == nullptr) return QXadd_eINVALID_HANDLE;
    std::u16string resolved;
    QXadd_tStatus rc = UnderReadLock(
        handle, [&](const QXadd_tNADContext* c) { return ResolveLocation(c, location, &resolved); });
    if (rc != 0) return rc;
    qx::text::CopyBounded(handle->location, kQXadd_LocationChars, resolved);
    handle->customer = customer;
    handle->user[0] = w0;
    handle->user[1] = w1;
    handle->user[2] = w2;
    handle->user[3] = w3;
    return QXadd_eOK;
}

QXadd_tStatus QXadd_PrimeLocation(const QXadd_tHandle* handle, char16_t* out) {
    if (handle == nullptr) return QXadd_eINVALID_HANDLE;
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    out[0] = 0;
    return UnderReadLock(handle, [&](const QXadd_tNADContext* c) {
        const QXadd_tSystemInfoRec* sys = SystemRecord(c);
        if (sys == nullptr) return QXadd_eNOT_LOADED;
        qx::text::CopyBounded(out, kQXadd_LocationChars, qx::text::FormatUInt(sys->LocalPrimeLoc));
        return QXadd_eOK;
    });
}

QXadd_tStatus QXadd_GetComposePfx(const QXadd_tHandle* handle, QXadd_tComposePfx* out) {
    if (handle == nullptr) return QXadd_eINVALID_HANDLE;
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    return UnderReadLock(handle, [&](const QXadd_tNADContext* c) {
        const QXadd_tSystemInfoRec* sys = SystemRecord(c);
        if (sys == nullptr) return QXadd_eNOT_LOADED;
        QXadd_tComposePfx p{};
        p.customer = handle->customer;
        p.server = sys->ServerID;
        qx::text::CopyBounded(p.prime_location, kQXadd_CodeChars, qx::text::FormatUInt(sys->LocalPrimeLoc));
        std::memcpy(p.amis, sys->AMISprefix, sizeof p.amis);
        std::memcpy(p.smtp, sys->SMTPprefix, sizeof p.smtp);
        std::memcpy(p.dtt, sys->Dtt, sizeof p.dtt);
        std::memcpy(p.name_dial, sys->NameDialprefix, sizeof p.name_dial);
        *out = p;
        return QXadd_eOK;
    });
}

QXadd_tStatus QXadd_LocationToLegacyIDs(const QXadd_tHandle* handle, const char16_t* location,
                                        std::uint32_t* site, std::uint32_t* legacy_location) {
    if (handle == nullptr) return QXadd_eINVALID_HANDLE;
    if (location == nullptr || site == nullptr || legacy_location == nullptr) return QXadd_eBAD_PARAMETER;
    *site = *legacy_location = 0;
    if (location[0] == 0) return QXadd_eNO_LOCATION;
    return UnderReadLock(handle, [&](const QXadd_tNADContext*) {
        const QXadd_tLocationRec* rec = nullptr;
        QXadd_tStatus rc = FindLocationRec(handle, location, &rec);
        if (rc != 0) return QXadd_eUNDEFINED_LOCATION;
        *site = rec->LegacySiteID;
        *legacy_location = rec->LegacyLocationID;
        return QXadd_eOK;
    });
}

QXadd_tStatus QXadd_LegacyIDsToLocation(const QXadd_tHandle* handle, std::uint32_t site,
                                        std::uint32_t legacy_location, char16_t* out) {
    if (handle == nullptr) return QXadd_eINVALID_HANDLE;
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    out[0] = 0;
    const std::u16string key = MakeLegacyId(site, legacy_location);
    return UnderReadLock(handle, [&](const QXadd_tNADContext* c) {
        std::uint32_t record = 0;
        std::uint8_t overlap = 0, consumed = 0;
        QXadd_tStatus status = 0;
        if (FindInDecaTree(QXadd_TreeOf(c->segments[kQXadd_LegacyTree]), key.c_str(), kQXadd_FindWhole,
                           &record, &overlap, &consumed, &status) == 0) {
            if (status != QXadd_eNOT_LOADED && status != QXadd_eFAILED) return QXadd_eUNDEFINED_LOCATION;
            QXadd_FaultReport("QXadd_LegacyIDsToLocation", "FindInDecaTree returns error", QXadd_kFaultEvent,
                              status);
            return QXadd_eFAILED;
        }
        const QXadd_tLocationRec* rec = QXadd_LocationRecord(c, record);
        if (rec == nullptr) return QXadd_eUNDEFINED_LOCATION;
        qx::text::CopyBounded(out, kQXadd_LocationChars, qx::text::FormatUInt(rec->KTRZLocation));
        return QXadd_eOK;
    });
}

QXadd_tStatus QXadd_netGetSystemInfo(const QXadd_tHandle* handle, QXadd_tSystemInfoRec* out) {
    if (handle == nullptr) return QXadd_eINVALID_HANDLE;
    if (out == nullptr) return QXadd_eBAD_PARAMETER;
    return UnderReadLock(handle, [&](const QXadd_tNADContext* c) {
        const QXadd_tSystemInfoRec* sys = SystemRecord(c);
        if (sys == nullptr) return QXadd_eNOT_LOADED;
        *out = *sys;
        return QXadd_eOK;
    });
}
