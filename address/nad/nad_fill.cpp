#include "address/nad/nad_fill.h"

#include <cstring>

#include "address/nad/nad_records.h"
#include "address/nad/nad_segments.h"
#include "address/qxadd_fault.h"
#include "platform/text/text.h"

namespace {

using qx::address::NetCode;
using qx::address::NetGeneralConfig;
using qx::address::NetLocation;
using qx::address::NetServer;
using qx::address::NetworkDirectory;

constexpr std::size_t kEsnAcKeptChars = 7;
constexpr std::size_t kNoLimit = qx::address::kMaxNetRecords;

QXadd_tStatus Fault(const char* function, const char* text, QXadd_tStatus status) {
    return QXadd_FaultReport(function, text, QXadd_kFaultEvent, status);
}

template <std::size_t N>
void Put(char16_t (&field)[N], std::u16string_view text) {
    qx::text::CopyBounded(field, N, text.substr(0, N - 1));
}

std::uint32_t Decimal(const std::u16string& text) {
    auto v = qx::text::ParseUInt(text);
    return v && *v <= 0xFFFFFFFFull ? static_cast<std::uint32_t>(*v) : 0;
}

void Advance(const QXadd_tSegmentDesc& folder) {
    QXadd_tFolderHeader* h = FolderHeader(folder);
    ++h->FirstFreeRow;
    --h->FreeRowCount;
}

bool HasFreeRow(const QXadd_tSegmentDesc& folder) {
    const QXadd_tFolderHeader* h = FolderHeader(folder);
    return h->FreeRowCount > 0 && h->FirstFreeRow <= h->TotalRows;
}

// The first code of "kinds" for "location": OUT *found.
QXadd_tStatus OneCode(NetworkDirectory* dir, const std::u16string& location, std::uint32_t kinds,
                      NetCode* code, bool* found) {
    std::vector<NetCode> codes;
    QXadd_tStatus rc = dir->GetCodeList(location, kinds, 1, &codes);
    *found = rc == 0 && !codes.empty();
    if (*found) *code = codes[0];
    return rc;
}

QXadd_tStatus GetAdrCodeAndDialCode(NetworkDirectory* dir, QXadd_tLocationRec* rec) {
    const char* fn = "GetAdrCodeAndDialCode";
    const std::u16string loc = qx::text::FormatUInt(rec->KTRZLocation);
    const bool esn = (rec->DialPlan & kQXadd_DialPlanEsn) != 0;
    const bool cdp = (rec->DialPlan & kQXadd_DialPlanCdp) != 0;
    const bool match = rec->MBoxMatchDN != 0;
    std::uint32_t kind = esn && match             ? kQXadd_CodeEsn
                         : (!esn && cdp && match) ? kQXadd_CodeCdp
                                                  : kQXadd_CodeMbox;
    NetCode code;
    bool found = false;
    if (OneCode(dir, loc, kind, &code, &found) != 0)
        return Fault(fn, "QXadd_netGetCodeList (1) returns error", QXadd_eFAILED);
    if (!found && rec->DialPlan == 3) {
        if (OneCode(dir, loc, kQXadd_CodeCdp, &code, &found) != 0)
            return Fault(fn, "QXadd_netGetCodeList (2) returns error", QXadd_eFAILED);
    }
    if (!found && (esn || cdp))
        Fault(fn, "ESN loc. doesn't have ESN LC or CDP loc. doesn't have CDP SC", QXadd_eCONFLICT);
    Put(rec->AdrCode, found ? code.code : u"");
    rec->AdrCodeOverlap = found ? static_cast<std::uint8_t>(code.overlap) : 0;
    rec->AdrCodeType = found ? static_cast<std::uint8_t>(code.kind) : 0;
    if (!esn && !cdp) {
        if (!match) {
            Put(rec->DialPfx, u"");
            rec->DialPfxOverlap = rec->DialPfxType = 0;
        }
        return QXadd_eOK;
    }
    if (match) {
        std::memcpy(rec->DialPfx, rec->AdrCode, sizeof rec->DialPfx);
        rec->DialPfxOverlap = rec->AdrCodeOverlap;
        return QXadd_eOK;
    }
    found = false;
    if (OneCode(dir, loc, esn ? kQXadd_CodeEsn : kQXadd_CodeCdp, &code, &found) != 0)
        return Fault(fn, "QXadd_netGetCodeList (3) returns error", QXadd_eFAILED);
    if (!found && rec->DialPlan == 3) {
        if (OneCode(dir, loc, kQXadd_CodeCdp, &code, &found) != 0)
            return Fault(fn, "QXadd_netGetCodeList (4) returns error", QXadd_eFAILED);
    }
    if (!found) Fault(fn, "ESN loc. doesn't have ESN LC or CDP loc. doesn't have CDP SC", QXadd_eCONFLICT);
    Put(rec->DialPfx, found ? code.code : u"");
    rec->DialPfxOverlap = found ? static_cast<std::uint8_t>(code.overlap) : 0;
    rec->DialPfxType = found ? static_cast<std::uint8_t>(code.kind) : 0;
    return QXadd_eOK;
}

}  // namespace

QXadd_tStatus FillSystemFolder(NetworkDirectory* dir, std::uint32_t customer,
                               const QXadd_tSegmentDesc& folder) {
    const char* fn = "FillSystemFolder";
    NetGeneralConfig general;
    if (dir->GetGeneralConfig(customer, &general) != 0)
        return Fault(fn, "QXadd_netGetGeneralConfig returns error", QXadd_eFAILED);
    NetServer server;
    bool found = false;
    if (dir->GetServer(general.localserverid, &server, &found) != 0)
        return Fault(fn, "QXadd_netGetServerList returns error", QXadd_eFAILED);
    if (!found) {
        Fault(fn, "QXadd_netGetServerList can't find local server.", QXadd_eNOT_FOUND);
        return QXadd_eFAILED;
    }
    std::vector<NetLocation> all;
    if (dir->GetLocationList(&all) != 0)
        return Fault(fn, "QXadd_netGetLocationList returns error", QXadd_eFAILED);
    unsigned served = 0;
    for (const NetLocation& l : all) served += l.netwsrvid == general.localserverid ? 1 : 0;
    if (served == 0) {
        Fault(fn, "QXadd_netGetLocationList can't find prime location.", QXadd_eNOT_FOUND);
        return QXadd_eFAILED;
    }
    auto* rec = static_cast<QXadd_tSystemInfoRec*>(FolderRecord(folder, sizeof(QXadd_tSystemInfoRec), 1));
    rec->ServerID = general.localserverid;
    rec->LocalPrimeLoc = Decimal(general.localprimeloc);
    rec->QXS_Active = served >= 2 ? 1 : 0;
    Put(rec->FQDN, server.netwsrvfqdn);
    if (server.netwsrvfqdn.empty()) Fault(fn, "No FQDN defined for local server", QXadd_eINSUFFICIENT_DATA);
    Advance(folder);
    return QXadd_eOK;
}

QXadd_tStatus FillLocFolder(NetworkDirectory* dir, std::uint32_t customer, const QXadd_tSegmentDesc& folder) {
    const char* fn = "FillLocFolder";
    NetGeneralConfig general;
    if (dir->GetGeneralConfig(customer, &general) != 0)
        return Fault(fn, "QXadd_netGetGeneralConfig returns error", QXadd_eFAILED);
    std::vector<NetLocation> all;
    if (dir->GetLocationList(&all) != 0) {
        Fault(fn, "QXadd_netGetLocationList returns error.", QXadd_eFAILED);
        return QXadd_eFAILED;
    }
    if (all.empty() && HasFreeRow(folder))
        Fault("BuildLocFolder", "Cannot get expected location.", QXadd_eCONFLICT);
    const QXadd_tFolderHeader* h = FolderHeader(folder);
    std::uint32_t next = 2;  // record 1 is the prime location's
    for (const NetLocation& l : all) {
        const bool prime = qx::text::EqualsNoCase(l.locationid, general.localprimeloc);
        const std::uint32_t row = prime ? 1 : next;
        if (!HasFreeRow(folder) || row > h->TotalRows) {
            Fault("BuildLocFolder", "Unexpected location retrieved. No more memory", QXadd_eCONFLICT);
            break;
        }
        if (!prime) ++next;
        auto* rec = static_cast<QXadd_tLocationRec*>(FolderRecord(folder, sizeof(QXadd_tLocationRec), row));
        rec->ServerID = l.netwsrvid;
        rec->KTRZLocation = Decimal(l.locationid);
        rec->LegacyLocationID = l.legacylocationid;
        rec->IsLocal = l.netwsrvid == general.localserverid                             ? kQXadd_Local
                       : (general.grserverid != 0 && l.netwsrvid == general.grserverid) ? kQXadd_GrPartner
                                                                                        : kQXadd_NotLocal;
        rec->MBoxMatchDN = l.mbxmatchdns != 0 ? 1 : 0;
        rec->DialPlan = l.dialplan;
        Put(rec->ESN_AC1, std::u16string_view(l.esnac).substr(0, kEsnAcKeptChars));
        Put(rec->DialPfx, l.dialingpfx);
        rec->MaxMailboxDigits = static_cast<std::uint8_t>(l.maxmbxdigits);
        NetCode code;
        bool found = false;
        if (OneCode(dir, l.locationid, kQXadd_CodeSmtp, &code, &found) != 0) {
            Fault(fn, "QXadd_netGetCodeList returns error.", QXadd_eFAILED);
            return QXadd_eFAILED;
        }
        rec->HasSMTPShortcut = found ? 1 : 0;
        Advance(folder);
    }
    // Legacy site ids of the servers, then the codes of each location.
    std::uint32_t last_server = 0;
    NetServer server;
    const std::uint32_t used = UsedRows(folder, sizeof(QXadd_tLocationRec));
    for (std::uint32_t r = 1; r <= used; ++r) {
        auto* rec = static_cast<QXadd_tLocationRec*>(FolderRecord(folder, sizeof(QXadd_tLocationRec), r));
        if (rec->KTRZLocation == 0) break;
        if (r == 1 || rec->ServerID != last_server) {
            bool found = false;
            server = NetServer{};
            QXadd_tStatus rc = dir->GetServer(rec->ServerID, &server, &found);
            if (rc != 0) return rc == QXadd_eINVALID_HANDLE ? rc : QXadd_eFAILED;
            last_server = rec->ServerID;
        }
        rec->LegacySiteID = server.legacysiteid;
        rec->Protocol = 0;  // the directory keeps no protocol per server connection
    }
    for (std::uint32_t r = 1; r <= used; ++r) {
        auto* rec = static_cast<QXadd_tLocationRec*>(FolderRecord(folder, sizeof(QXadd_tLocationRec), r));
        if (rec->KTRZLocation == 0) break;
        if (GetAdrCodeAndDialCode(dir, rec) != 0) return QXadd_eFAILED;
    }
    return QXadd_eOK;
}

QXadd_tStatus FillSMTPFolder(NetworkDirectory* dir, std::uint32_t, const QXadd_tSegmentDesc& locations,
                             const QXadd_tSegmentDesc& folder) {
    const char* fn = "FillSMTPFolder";
    if (locations.address() != nullptr) {
        const std::uint32_t total = TotalRows(locations, sizeof(QXadd_tLocationRec));
        std::uint32_t last_server = 0;
        NetServer server;
        for (std::uint32_t r = 1; r <= total; ++r) {
            auto* loc =
                static_cast<QXadd_tLocationRec*>(FolderRecord(locations, sizeof(QXadd_tLocationRec), r));
            if (!loc->HasSMTPShortcut) continue;
            if (!HasFreeRow(folder)) {
                Fault(fn, "Unexpected SMTP server retrieved", QXadd_eCONFLICT);
                break;
            }
            const std::uint32_t k = FolderHeader(folder)->FirstFreeRow;
            auto* rec = static_cast<QXadd_tSMTPRec*>(FolderRecord(folder, sizeof(QXadd_tSMTPRec), k));
            rec->LocIndex = static_cast<std::uint16_t>(r);
            loc->SMTPLocIndex = static_cast<std::uint16_t>(k);
            if (last_server == 0 || loc->ServerID != last_server) {
                bool found = false;
                server = NetServer{};
                if (dir->GetServer(loc->ServerID, &server, &found) != 0)
                    return Fault(fn, "QXadd_netGetServerList returns error", QXadd_eFAILED);
                last_server = loc->ServerID;
            }
            Put(rec->FQDN, server.netwsrvfqdn);
            rec->SslPort = server.sslportnum;
            NetCode code;
            bool found = false;
            if (OneCode(dir, qx::text::FormatUInt(loc->KTRZLocation), kQXadd_CodeSmtp, &code, &found) != 0)
                return Fault(fn, "QXadd_netGetCodeList returns error", QXadd_eFAILED);
            if (found) {
                Put(rec->SMTP_pfx, code.code);
                rec->Overlap = static_cast<std::uint8_t>(code.overlap);
            }
            Advance(folder);
        }
    }
    // The directory keeps no open SMTP prefixes: rows left free are entries it lost.
    if (HasFreeRow(folder)) Fault(fn, "Expected SMTP server missing", QXadd_eCONFLICT);
    return QXadd_eOK;
}
