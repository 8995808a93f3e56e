#include "address/nad/nad_fill.h"

#include <cstring>

#include "address/nad/deca_tree.h"
#include "address/nad/nad_records.h"
#include "address/nad/nad_segments.h"
#include "address/qxadd_fault.h"
#include "platform/text/text.h"

namespace {

using qx::address::NetAreaCode;
using qx::address::NetCode;
using qx::address::NetGeneralConfig;
using qx::address::NetLocation;
using qx::address::NetOpenSmtp;
using qx::address::NetServer;
using qx::address::NetSystemSettings;
using qx::address::NetworkDirectory;

constexpr std::size_t kEsnAcKeptChars = 7;
constexpr std::size_t kNoLimit = qx::address::kMaxNetRecords;

QXadd_tStatus Fault(const char* function, const char* text, QXadd_tStatus status) {
    return QXadd_FaultReport(function, text, QXadd_kFaultEvent, status);
}

template <std::size_t N>
std::u16string Field(const char16_t (&field)[N]) {
    return std::u16string(field, qx::text::LengthBounded(field, N));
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

// Named limit: characters of the SMTP authentication password the record keeps.
constexpr std::size_t kSmtpPasswordMax = 30;

// The reads of the system record's settings, in order, with their failure texts.
QXadd_tStatus ReadSettings(NetworkDirectory* dir, std::uint32_t customer, const char* fn,
                           NetSystemSettings* out) {
    using qx::address::NetSettingsPart;
    static const struct {
        NetSettingsPart part;
        const char* text;
    } kReads[] = {
        {NetSettingsPart::kAmis, "QXadd_netGetAMISConfig returns error"},
        {NetSettingsPart::kSmtp, "QXadd_netGetSMTPConfig returns error"},
        {NetSettingsPart::kBroadcast, "QXadd_netGetBDLInfo returns error"},
        {NetSettingsPart::kPrefixes, "QXadd_netGetPrefixes returns error"},
        {NetSettingsPart::kDialingDefaults, "QXadd_netGetDialingDefaults returns error"},
        {NetSettingsPart::kNameSearch, "LDAPSearchNameSearchPfx returns error"},
    };
    for (const auto& r : kReads) {
        NetSystemSettings part;
        if (dir->GetSystemSettings(customer, r.part, &part) != 0) return Fault(fn, r.text, QXadd_eFAILED);
        switch (r.part) {
            case NetSettingsPart::kAmis:
                out->amispfx = part.amispfx;
                break;
            case NetSettingsPart::kSmtp:
                out->smtpproxyname = part.smtpproxyname;
                out->smtppfx = part.smtppfx;
                out->postmastername = part.postmastername;
                break;
            case NetSettingsPart::kBroadcast:
                out->bdcstmbxnum = part.bdcstmbxnum;
                out->grbdcstmbxnum = part.grbdcstmbxnum;
                out->ntwkbdcstpfx = part.ntwkbdcstpfx;
                break;
            case NetSettingsPart::kPrefixes:
                for (int i = 0; i < 5; ++i) {
                    out->dttpfx[i] = part.dttpfx[i];
                    out->dttdialcode[i] = part.dttdialcode[i];
                }
                break;
            case NetSettingsPart::kDialingDefaults:
                out->intnlpfx = part.intnlpfx;
                out->longdistancepfx = part.longdistancepfx;
                out->localpfx = part.localpfx;
                out->esnpfx = part.esnpfx;
                out->countrycode = part.countrycode;
                out->localareacode = part.localareacode;
                out->captureclid = part.captureclid;
                out->unknowndntype = part.unknowndntype;
                break;
            case NetSettingsPart::kNameSearch:
                out->namesearchpfx = part.namesearchpfx;
                break;
        }
    }
    return QXadd_eOK;
}

void StoreSettings(const NetSystemSettings& s, QXadd_tSystemInfoRec* rec) {
    Put(rec->AMISprefix, s.amispfx);
    Put(rec->SMTPprefix, s.smtppfx);
    Put(rec->PostmasterName, s.postmastername);
    Put(rec->SMTPProxyName, s.smtpproxyname);
    Put(rec->BcastMbox, s.bdcstmbxnum);
    Put(rec->GRBcastMbox, s.grbdcstmbxnum);
    Put(rec->NetwkBcastPfx, s.ntwkbdcstpfx);
    for (int i = 0; i < 5; ++i) {
        Put(rec->Dtt[i].prefix, s.dttpfx[i]);
        Put(rec->Dtt[i].code, s.dttdialcode[i]);
    }
    Put(rec->NameDialprefix, s.namesearchpfx);
    Put(rec->International, s.intnlpfx);
    Put(rec->National, s.longdistancepfx);
    Put(rec->Local, s.localpfx);
    Put(rec->ESN, s.esnpfx);
    Put(rec->LocalCountryCode, s.countrycode);
    Put(rec->LocalAreaCode, s.localareacode);
    rec->CaptureUnknownCLID = s.captureclid != 0 ? 1 : 0;
    rec->DefltDNType = s.unknowndntype;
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
    NetSystemSettings settings;
    QXadd_tStatus rc = ReadSettings(dir, customer, fn, &settings);
    if (rc != 0) return rc;
    auto* rec = static_cast<QXadd_tSystemInfoRec*>(FolderRecord(folder, sizeof(QXadd_tSystemInfoRec), 1));
    rec->ServerID = general.localserverid;
    rec->LocalPrimeLoc = Decimal(general.localprimeloc);
    rec->QXS_Active = served >= 2 ? 1 : 0;
    rec->EnableSSL = general.enablessl != 0 ? 1 : 0;
    rec->SendWithSSL = general.sendwithssl != 0 ? 1 : 0;
    Put(rec->AuthenSMTPassword, std::u16string_view(general.authensmtpsswd).substr(0, kSmtpPasswordMax));
    StoreSettings(settings, rec);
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
        if (l.locationsnrecorded != 0) Put(rec->LocSN, l.locationsn);
        NetCode code;
        bool found = false;
        if (OneCode(dir, l.locationid, kQXadd_CodeSmtp, &code, &found) != 0) {
            Fault(fn, "QXadd_netGetCodeList returns error.", QXadd_eFAILED);
            return QXadd_eFAILED;
        }
        rec->HasSMTPShortcut = found ? 1 : 0;
        Advance(folder);
    }
    // The legacy site id of each location's server and the protocol of the
    // connection from the prime location's server to it.
    std::uint32_t last_server = 0;
    bool have_server = false;
    NetServer server;
    std::uint32_t protocol = 0;
    const std::uint32_t used = UsedRows(folder, sizeof(QXadd_tLocationRec));
    const auto* prime = static_cast<QXadd_tLocationRec*>(FolderRecord(folder, sizeof(QXadd_tLocationRec), 1));
    for (std::uint32_t r = 1; r <= used; ++r) {
        auto* rec = static_cast<QXadd_tLocationRec*>(FolderRecord(folder, sizeof(QXadd_tLocationRec), r));
        if (rec->KTRZLocation == 0) break;
        if (!have_server || rec->ServerID != last_server) {
            bool found = false;
            server = NetServer{};
            QXadd_tStatus rc = dir->GetServer(rec->ServerID, &server, &found);
            if (rc != 0) return rc == QXadd_eINVALID_HANDLE ? rc : QXadd_eFAILED;
            if (!found) server = NetServer{};
            protocol = 0;
            if (rec->ServerID != prime->ServerID) {
                rc = dir->GetServerConnection(prime->ServerID, rec->ServerID, &protocol, &found);
                if (rc != 0) return rc == QXadd_eINVALID_HANDLE ? rc : QXadd_eFAILED;
                if (!found) protocol = 0;
            }
            last_server = rec->ServerID;
            have_server = true;
        }
        rec->LegacySiteID = server.legacysiteid;
        rec->Protocol = protocol;
    }
    for (std::uint32_t r = 1; r <= used; ++r) {
        auto* rec = static_cast<QXadd_tLocationRec*>(FolderRecord(folder, sizeof(QXadd_tLocationRec), r));
        if (rec->KTRZLocation == 0) break;
        if (GetAdrCodeAndDialCode(dir, rec) != 0) return QXadd_eFAILED;
    }
    return QXadd_eOK;
}

QXadd_tStatus FillSMTPFolder(NetworkDirectory* dir, std::uint32_t customer,
                             const QXadd_tSegmentDesc& locations, const QXadd_tSegmentDesc& folder) {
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
    std::vector<NetOpenSmtp> open;
    if (dir->GetOpenSmtpList(customer, &open) != 0) {
        Fault(fn, "QXadd_netGetSMTPList returns error.", QXadd_eFAILED);
        return QXadd_eFAILED;
    }
    for (const NetOpenSmtp& o : open) {
        if (!HasFreeRow(folder)) {
            Fault(fn, "Unexpected SMTP server retrieved", QXadd_eCONFLICT);
            break;
        }
        auto* rec = static_cast<QXadd_tSMTPRec*>(
            FolderRecord(folder, sizeof(QXadd_tSMTPRec), FolderHeader(folder)->FirstFreeRow));
        rec->LocIndex = 0;
        Put(rec->FQDN, o.opensmtpfqdn);
        Put(rec->SMTP_pfx, o.opensmtppfx);
        Advance(folder);
    }
    if (HasFreeRow(folder)) Fault(fn, "Expected SMTP server missing", QXadd_eCONFLICT);
    return QXadd_eOK;
}

QXadd_tStatus FillTxFolder(NetworkDirectory* dir, std::uint32_t customer, const QXadd_tSegmentDesc& folder) {
    const char* fn = "FillTxFolder";
    // One entry beyond the room is read, so that a directory that grew since
    // the count is told apart from one that fits.
    const std::uint32_t room = FolderHeader(folder)->FreeRowCount;
    std::vector<NetAreaCode> codes;
    if (dir->GetAreaCodeList(customer, static_cast<std::size_t>(room) + 1, &codes) != 0) {
        Fault(fn, "QXadd_netGetAreaCodeList returns error", QXadd_eFAILED);
        return QXadd_eFAILED;
    }
    if (codes.empty() && HasFreeRow(folder)) Fault(fn, "Expected area code missing", QXadd_eCONFLICT);
    for (const NetAreaCode& a : codes) {
        if (!HasFreeRow(folder)) {
            Fault(fn, "Unexpected area code retrieved, no more memory", QXadd_eCONFLICT);
            break;
        }
        auto* rec = static_cast<QXadd_tTxRec*>(
            FolderRecord(folder, sizeof(QXadd_tTxRec), FolderHeader(folder)->FirstFreeRow));
        Put(rec->AreaCode, a.areacode);
        Put(rec->DefinedPrefix, a.definedprefix);
        Put(rec->DefaultPrefix, a.defaultprefix);
        Advance(folder);
    }
    return QXadd_eOK;
}

namespace {

// Adds "digits" to "tree". OUT *full when the tree has no free row left.
// Refusals but 55598 are reported with "text" under "fn" unless "quiet".
void Add(const QXadd_tDecaTree& tree, const std::u16string& digits, bool allow_prefix, std::uint32_t record,
         std::uint8_t overlap, const char* fn, const char* text, bool quiet, bool* full) {
    QXadd_tStatus status = 0;
    if (AddToDecaTree(tree, digits.c_str(), allow_prefix, record, overlap, &status) != 0) return;
    if (status == QXadd_eNO_MEMORY) {
        *full = true;
        return;
    }
    if (!quiet) Fault(fn, text, status);
}

}  // namespace

QXadd_tStatus FillLocDependentDecaTree(NetworkDirectory* dir, const QXadd_tSegmentDesc& locations,
                                       std::uint32_t, std::uint32_t kind, const QXadd_tDecaTree& tree) {
    const char* fn = "FillLocDependentDecaTree";
    const char* text = kind == kQXadd_TreeLocation  ? "AddToDecaTree can't add to location tree"
                       : kind == kQXadd_TreeLegacy  ? "AddToDecaTree can't add to legacy ID tree"
                       : kind == kQXadd_TreeHybrid  ? "AddToDecaTree can't add to Hybrid prefix tree"
                       : kind == kQXadd_TreeMailbox ? "AddToDecaTree can't add to mailbox prefix tree"
                                                    : nullptr;
    if (text == nullptr) return QXadd_eBAD_PARAMETER;
    const std::uint32_t total = TotalRows(locations, sizeof(QXadd_tLocationRec));
    const auto* first =
        total >= 1
            ? static_cast<const QXadd_tLocationRec*>(FolderRecord(locations, sizeof(QXadd_tLocationRec), 1))
            : nullptr;
    bool full = false;
    for (std::uint32_t r = 1; r <= total && !full; ++r) {
        const auto* rec =
            static_cast<const QXadd_tLocationRec*>(FolderRecord(locations, sizeof(QXadd_tLocationRec), r));
        if (rec->KTRZLocation == 0) break;
        const std::u16string loc = qx::text::FormatUInt(rec->KTRZLocation);
        const bool esn = (rec->DialPlan & kQXadd_DialPlanEsn) != 0;
        const bool cdp = (rec->DialPlan & kQXadd_DialPlanCdp) != 0;
        if (kind == kQXadd_TreeLocation) {
            QXadd_tStatus status = 0;
            if (AddToDecaTree(tree, loc.c_str(), true, r, 0, &status) == 0) {
                if (status == QXadd_eNO_MEMORY)
                    full = true;
                else if (status == QXadd_eALREADY_EXIST)
                    Fault(fn, text, status);
            }
        } else if (kind == kQXadd_TreeLegacy) {
            Add(tree, MakeLegacyId(rec->LegacySiteID, rec->LegacyLocationID), false, r, 0, fn, text, false,
                &full);
        } else if (kind == kQXadd_TreeHybrid) {
            if (!esn && !cdp) continue;
            const std::uint32_t kinds = (esn ? kQXadd_CodeEsn : 0) | (cdp ? kQXadd_CodeCdp : 0);
            std::vector<NetCode> codes;
            if (dir->GetCodeList(loc, kinds, kNoLimit, &codes) != 0) {
                Fault(fn, "QXadd_netGetCodeList returns error.", QXadd_eFAILED);
                return QXadd_eFAILED;
            }
            for (const NetCode& c : codes) {
                if (full) break;
                const auto ov = static_cast<std::uint8_t>(c.overlap);
                if (c.kind == kQXadd_CodeCdp) {
                    Add(tree, c.code, false, 0u - r, ov, "FillLocDependentDecaTree, AddToDecaTree", text,
                        false, &full);
                    continue;
                }
                // The access code and the code together must fit one code field.
                std::u16string entry = Field(first->ESN_AC1) + c.code;
                if (entry.size() > kQXadd_CodeChars - 1) {
                    Fault(fn, "ESN access code and ESN code exceed a code field", QXadd_eBUFFER_SIZE);
                    continue;
                }
                Add(tree, entry, false, r, ov, "FillLocDependentDecaTree, AddToDecaTree", text, false, &full);
            }
        } else {
            if ((esn || cdp) && rec->MBoxMatchDN) continue;
            std::vector<NetCode> codes;
            if (dir->GetCodeList(loc, kQXadd_CodeMbox, kNoLimit, &codes) != 0) {
                Fault(fn, "QXadd_netGetCodeList returns error", QXadd_eFAILED);
                return QXadd_eFAILED;
            }
            for (const NetCode& c : codes) {
                if (full) break;
                Add(tree, c.code, false, r, static_cast<std::uint8_t>(c.overlap), fn, text, false, &full);
            }
        }
    }
    if (full) {
        Fault(fn, text, QXadd_eNO_MEMORY);
        return QXadd_eNO_MEMORY;
    }
    return QXadd_eOK;
}

QXadd_tStatus FillSMTPDecaTree(NetworkDirectory* dir, const QXadd_tSegmentDesc& smtp,
                               const QXadd_tSegmentDesc& locations, std::uint32_t,
                               const QXadd_tDecaTree& tree) {
    const char* fn = "FillSMTPDecaTree";
    const char* text = "AddToDecaTree can't add to SMTP prefix tree";
    const std::uint32_t total = TotalRows(smtp, sizeof(QXadd_tSMTPRec));
    bool full = false;
    for (std::uint32_t k = 1; k <= total && !full; ++k) {
        const auto* rec = static_cast<const QXadd_tSMTPRec*>(FolderRecord(smtp, sizeof(QXadd_tSMTPRec), k));
        if (rec->FQDN[0] == 0 && rec->SMTP_pfx[0] == 0) break;
        if (rec->LocIndex != 0) {
            const std::uint32_t row = rec->LocIndex;
            if (row > TotalRows(locations, sizeof(QXadd_tLocationRec))) continue;
            const auto* loc = static_cast<const QXadd_tLocationRec*>(
                FolderRecord(locations, sizeof(QXadd_tLocationRec), row));
            std::vector<NetCode> codes;
            if (dir->GetCodeList(qx::text::FormatUInt(loc->KTRZLocation), kQXadd_CodeSmtp, kNoLimit,
                                 &codes) != 0) {
                Fault(fn, "QXadd_netGetCodeList returns error.", QXadd_eFAILED);
                return QXadd_eFAILED;
            }
            for (const NetCode& c : codes) {
                if (full) break;
                Add(tree, c.code, false, k, static_cast<std::uint8_t>(c.overlap), fn, text, false, &full);
            }
        } else if (rec->SMTP_pfx[0] != 0) {
            Add(tree, Field(rec->SMTP_pfx), false, k, 0, fn, text, false, &full);
        }
    }
    if (full) {
        Fault(fn, text, QXadd_eNO_MEMORY);
        return QXadd_eNO_MEMORY;
    }
    return QXadd_eOK;
}

QXadd_tStatus FillTxDecaTree(NetworkDirectory* dir, const QXadd_tSegmentDesc& tx, std::uint32_t customer,
                             const QXadd_tDecaTree& tree) {
    const char* fn = "FillTxDecaTree";
    const char* text = "AddToDecaTree can't add to translation prefix tree";
    const std::uint32_t total = TotalRows(tx, sizeof(QXadd_tTxRec));
    bool full = false;
    for (std::uint32_t r = 1; r <= total && !full; ++r) {
        const auto* rec = static_cast<const QXadd_tTxRec*>(FolderRecord(tx, sizeof(QXadd_tTxRec), r));
        if (rec->AreaCode[0] == 0) break;
        const std::u16string area = Field(rec->AreaCode);
        std::vector<std::u16string> exchanges;
        if (dir->GetExchangeList(customer, area, &exchanges) != 0) {
            Fault(fn, "QXadd_netGetExchangeList(1) returns error.", QXadd_eFAILED);
            return QXadd_eFAILED;
        }
        for (const std::u16string& e : exchanges) {
            if (full) break;
            Add(tree, area + e, false, r, 0, "FillTxDecaTree, AddToDecaTree", text, false, &full);
        }
        if (!full) Add(tree, area, true, r, 0, fn, text, true, &full);
    }
    if (full) {
        Fault(fn, text, QXadd_eNO_MEMORY);
        return QXadd_eNO_MEMORY;
    }
    return QXadd_eOK;
}
