// The handlers of the system profile, the e-mail servers, the administrator
// rights, the forwarding rule and the e-mail accounts.
#include <algorithm>
#include <cstdio>
#include <limits>

#include "messaging/transfer/gr/apply/gr_allow.h"
#include "messaging/transfer/gr/apply/qxmta_gr_handlers.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/text/text.h"

namespace qx::transfer::gr {
namespace {

using qx::text::ToUtf8;

constexpr unsigned long kModule = QXmta_kModGeneral;
constexpr unsigned long kEvent = 54104;
constexpr unsigned long kSeverity = 17;

void Fault(QXmta_tStatus status, const char16_t* function, const char16_t* step,
           const std::u16string& text = {}) {
    if (text.empty())
        QXmta_vFault(kModule, kEvent, kSeverity, status, function, step, nullptr);
    else
        QXmta_vFault(kModule, kEvent, kSeverity, status, function, step, "%s", ToUtf8(text).c_str());
}

std::u16string Decimal(long long v) {
    return qx::text::FromUtf8(std::to_string(v));
}

// A decimal id read from the directory; 0 for anything else.
std::uint32_t IdValue(const DirEntry& e, std::u16string_view name) {
    const auto* v = e.Find(name);
    if (v == nullptr || v->empty()) return 0;
    auto n = qx::text::ParseInt((*v)[0]);
    if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::uint32_t>(*n);
}

// A partner's text as a report may show it: controls become "?", cut at 64 units.
std::u16string Printable(std::u16string_view text) {
    std::u16string out(text.substr(0, 64));
    for (auto& c : out)
        if (c < 0x20 || c == 0x7F) c = u'?';
    return out;
}

std::u16string Class(const _QXmta_GRObjectRecord& record) {
    return RecordText(record.attributes.szObjectClass);
}

}  // namespace

std::u16string CMTAError::ReportText(std::u16string_view what) const {
    std::u16string text(what);
    if (attribute_.empty()) return text;
    text += u" due to invalid attribute \"" + attribute_ + u"\"";
    if (IsSecretGRAttribute(attribute_))
        text += u" with value withheld";
    else if (value_.empty())
        text += u" with empty value";
    else
        text += u" with value \"" + value_ + u"\"";
    return text;
}

GRRecordLines AllowedLines(const _QXmta_GRObjectRecord& record, const char16_t* function) {
    _QXmta_UserAttributes attributes = record.attributes;
    for (const auto& dropped : DropUnlistedGRAttributes(&attributes))
        QXmta_vFault(kModule, kEvent, 33, 0, function, u"allow-list", "line %s of class %s dropped",
                     ToUtf8(Printable(dropped)).c_str(), ToUtf8(Class(record)).c_str());
    GRRecordLines lines;
    lines.names = std::move(attributes.attribNames);
    for (std::size_t i = 0; i < lines.names.size(); ++i)
        lines.values.push_back(attributes.attribValues[2 * i]);
    lines.entries = record.attributes.ulEntryNum;
    lines.per_entry = lines.entries == 0 ? 0 : lines.names.size() / lines.entries;
    return lines;
}

std::uint32_t FindEmailServerId(DirClient& client, std::u16string_view address) {
    if (unsigned rc = client.Connect(); rc != 0) {
        Fault(rc, u"FindEmailServerId", u"objLDAPClient.Connect");
        return 0;
    }
    std::vector<DirEntry> found;
    const std::u16string filter =
        u"(&(objectclass=EMAILSERVER)(customerid=1)(emailsrvip=" + EscapeFilterValue(address) + u"))";
    unsigned rc = client.Search(filter, {u"emailsrvid"}, {}, &found);
    if (rc != 0 && rc != kDirSearchLimitReached) {
        Fault(rc, u"FindEmailServerId", u"objLDAPClientResult.Search()",
              u"The server IP " + Printable(address) + u" not found on the server.");
        return 0;
    }
    return found.empty() ? 0 : IdValue(found[0], u"emailsrvid");
}

std::int32_t GetLocalServerLastTimeModified(DirClient& client, std::uint32_t id) {
    constexpr unsigned long kModServer = 15115;
    if (unsigned rc = client.Connect(); rc != 0) {
        QXmta_vFault(kModServer, kEvent, kSeverity, rc, u"GetLocalServerLastTimeModified",
                     u"objLDAPClient.Connect", nullptr);
        return 0;
    }
    client.SetSearchRetLimit(kDirPageEntries);
    std::vector<DirEntry> found;
    unsigned rc = client.Search(u"(&(objectclass=EMAILSERVER)(emailsrvid=" + Decimal(id) + u"))",
                                {u"emailsrvlasttimemodified"}, {}, &found);
    if (rc != 0 && rc != kDirSearchLimitReached) {
        QXmta_vFault(kModServer, kEvent, kSeverity, rc, u"GetLocalServerLastTimeModified",
                     u"objLDAPClient.Search", nullptr);
        return 0;
    }
    if (found.empty()) return 0;
    const auto* v = found[0].Find(u"emailsrvlasttimemodified");
    if (v == nullptr || v->empty()) return 0;
    auto n = qx::text::ParseInt((*v)[0]);
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(*n);
}

QXmta_tStatus GetRegularGRMFREmailAddress(DirClient& client, std::u16string* address) {
    constexpr const char16_t* kFn = u"GetRegularGRMFREmailAddress";
    std::vector<DirEntry> found;
    unsigned rc =
        client.Search(u"(&(objectclass=NETWSRV)(netwsrvid=2)(customerid=1))", {u"netwsrvfqdn"}, {}, &found);
    if (rc != 0 && rc != kDirSearchLimitReached) {
        Fault(rc, kFn, u"LDAP Search", u"Unable to find local server FQDN");
        return rc;
    }
    if (found.size() != 1) {
        Fault(QXmta_eFAILED, kFn, u"LDAP GetEntrycount", u"Too many local FQDN entries");
        return QXmta_eFAILED;
    }
    const auto* v = found[0].Find(u"netwsrvfqdn");
    std::u16string fqdn = v && !v->empty() ? (*v)[0] : std::u16string();
    if (fqdn.size() > kMaxFqdnUnits) fqdn.resize(kMaxFqdnUnits);
    const std::size_t at = address->find(u'@');
    if (at == std::u16string::npos) {
        Fault(QXmta_eFAILED, kFn, u"wAddress.find_first_of(QXadd_csIMAP_AT)",
              u"Address does not include '@'.");
        return QXmta_eFAILED;
    }
    std::u16string local = address->substr(0, at) + u"@" + fqdn;
    if (local.size() > kMaxForwardAddressUnits) {
        Fault(QXmta_eFAILED, kFn, u"rewrite", u"Forwarding address longer than 255 characters");
        return QXmta_eFAILED;
    }
    *address = std::move(local);
    return 0;
}

QXmta_tStatus GRReplicateEmailServer(DirClient& client, const std::u16string& user_id,
                                     const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                                     std::uint32_t manual_sync) {
    try {
        QXmta_tStatus status;
        if (record.operation != 0) {
            status = GRReplicateSysInfo(client, user_id, mailbox_id, record, manual_sync);
            if (status != 0) Fault(status, u"GRReplicateEmailServer", u"GRReplicateSysInfo");
        } else {
            status = GRDeleteEmailServer(client, record);
            if (status != 0) Fault(status, u"GRReplicateEmailServer", u"GRDeleteEmailServer");
        }
        return status;
    } catch (...) {
        Fault(QXmta_eEXCEPTION, u"GRReplicateEmailServer", nullptr, u"Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

QXmta_tStatus GRReplicateSysInfo(DirClient& client, const std::u16string&, const std::u16string&,
                                 const _QXmta_GRObjectRecord& record, std::uint32_t) {
    constexpr const char16_t* kFn = u"GRReplicateSysInfo";
    try {
        const std::u16string cls = Class(record);
        const bool server = cls == u"EMAILSERVER";
        if (record.attributes.ulAttribQuantity == 0 || (!server && cls != u"SYSCUSTPROF")) return 0;
        GRRecordLines lines = AllowedLines(record, kFn);
        DirWrite w;
        for (std::size_t i = 0; i < lines.names.size(); ++i) {
            std::u16string name = lines.names[i];
            if (name == u"namesearch" || name == u"namesearchpfx" || name == u"bdcstmbxnum")
                name = u"gr" + name;
            w.Put(std::move(name), lines.values[i]);
        }
        if (server) {
            const std::u16string ip = RecordText(record.emailsrvip);
            const std::uint32_t id = FindEmailServerId(client, ip);
            if (id == 0) {
                w.name = u"emailsrvid=-1";
                if (unsigned rc = client.Add(w.name, w.attributes, w.values, 1); rc != 0) {
                    Fault(rc, kFn, u"CLDAPClientAutoPtr::Add");
                    return kGRSysInfoFailed;
                }
                return 0;
            }
            if (record.emailsrvlasttimemodified <= GetLocalServerLastTimeModified(client, id)) {
                QXmta_vFault(
                    kModule, kEvent, 65, 0, kFn, nullptr,
                    "Last modified time of record for update is less than local parameter's. Update is "
                    "rejected.");
                return 0;
            }
            w.name = u"emailsrvid=" + Decimal(id);
        } else {
            w.name = u"custprofid=" + Decimal(record.custprofid);
        }
        if (unsigned rc = client.Update(w.name, w.attributes, w.values, 1); rc != 0) {
            Fault(rc, kFn, u"CLDAPClientAutoPtr::Update", w.name);
            return kGRSysInfoFailed;
        }
        QXmta_vTrace(kModule, "(GRReplicateSysInfo) Info was replicated.");
        return 0;
    } catch (...) {
        Fault(QXmta_eEXCEPTION, kFn, nullptr, u"Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

QXmta_tStatus GRDeleteEmailServer(DirClient& client, const _QXmta_GRObjectRecord& record) {
    try {
        if (Class(record) != u"EMAILSERVER") return 0;
        const std::uint32_t id = FindEmailServerId(client, RecordText(record.emailsrvip));
        if (id == 0) return 0;
        if (client.Delete(u"emailsrvid=" + Decimal(id), 1) != 0) return kGRServerDelFailed;
        QXmta_vTrace(kModule, "(GRDeleteEmailServer) Email Server Info was deleted.");
        return 0;
    } catch (...) {
        Fault(kGRServerDelFailed, u"GRDeleteEmailServer", nullptr, u"Unexpected exception");
        return kGRServerDelFailed;
    }
}

QXmta_tStatus GRReplicateAdminRights(DirClient& client, const std::u16string&,
                                     const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                                     std::uint32_t) {
    constexpr const char16_t* kFn = u"GRReplicateAdminRights";
    try {
        if (record.attributes.ulEntryNum == 0 || Class(record) != u"QVMSPECIALUSER") return 0;
        GRRecordLines lines = AllowedLines(record, kFn);
        if (lines.names.empty()) return 0;
        DirWrite w;
        w.name = u"specialuserid=" + EscapeDNValue(mailbox_id);
        w.attributes.push_back(lines.names[0]);
        const std::size_t n = std::min(lines.entries, lines.values.size());
        w.values.emplace_back(lines.values.begin(), lines.values.begin() + static_cast<std::ptrdiff_t>(n));
        if (unsigned rc = client.Update(w.name, w.attributes, w.values, 1); rc != 0) {
            Fault(rc, kFn, u"CLDAPClientAutoPtr::Update", w.name);
            return kGRRightsFailed;
        }
        QXmta_vTrace(kModule,
                     "GRReplicateAdminRights. Special User Admin Rights have been updated successfully.");
        return 0;
    } catch (...) {
        Fault(QXmta_eEXCEPTION, kFn, nullptr, u"Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

QXmta_tStatus GRReplicateMFR(DirClient& client, const std::u16string&, const std::u16string& mailbox_id,
                             const _QXmta_GRObjectRecord& record, std::uint32_t) {
    constexpr const char16_t* kFn = u"GRReplicateMFR";
    try {
        if (record.attributes.ulEntryNum == 0 || Class(record) != u"MSGRULE") return 0;
        GRRecordLines lines = AllowedLines(record, kFn);
        DirWrite w;
        w.name = u"msgrulemailboxid=" + EscapeDNValue(mailbox_id);
        bool type_seen = false, rewrite = false;
        for (std::size_t i = 0; i < lines.names.size(); ++i) {
            std::u16string value = lines.values[i];
            if (lines.names[i] == u"msgrecipienttype" && !type_seen) {
                type_seen = true;
                rewrite = value == u"1";
            } else if (lines.names[i] == u"msgrecipientaddress") {
                if (value.size() > kMaxForwardAddressUnits)
                    throw CMTAError(kGRRuleFailed, u"msgrecipientaddress", lines.names[i], value);
                if (rewrite) {
                    rewrite = false;
                    if (GetRegularGRMFREmailAddress(client, &value) != 0)
                        throw CMTAError(kGRRuleFailed, u"GetRegularGRMFREmailAddress", lines.names[i], value);
                }
            }
            w.Put(lines.names[i], std::move(value));
        }
        w.Put(u"msgruleid", u"-1");
        if (unsigned rc = client.Add(w.name, w.attributes, w.values, 1); rc != 0) {
            Fault(rc, kFn, u"CLDAPClientAutoPtr::Add", w.name);
            return kGRRuleFailed;
        }
        QXmta_vTrace(kModule, "GRReplicateMFR. MFR has been added successfully.");
        return 0;
    } catch (const CMTAError& e) {
        Fault(e.status(), kFn, e.step().c_str(), e.ReportText(u"Failed to add a GR forwarding rule"));
        return e.status();
    } catch (...) {
        Fault(QXmta_eEXCEPTION, kFn, nullptr, u"Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

QXmta_tStatus GRReplicateEAs(DirClient& client, const std::u16string&, const std::u16string& mailbox_id,
                             const _QXmta_GRObjectRecord& record, std::uint32_t) {
    constexpr const char16_t* kFn = u"GRReplicateEAs";
    try {
        if (record.attributes.ulEntryNum == 0 || Class(record) != u"EMAILACCOUNT") return 0;
        GRRecordLines lines = AllowedLines(record, kFn);
        // Every entry is converted before the first is written.
        std::vector<DirWrite> writes;
        for (std::size_t e = 0; e < lines.entries && lines.per_entry != 0; ++e) {
            DirWrite w;
            w.name = u"emailid=-1";
            bool skip = false;
            for (std::size_t i = e * lines.per_entry; i < (e + 1) * lines.per_entry; ++i) {
                if (lines.names[i] == u"emailsrvip") {
                    const std::uint32_t id = FindEmailServerId(client, lines.values[i]);
                    if (id == 0) {
                        skip = true;  // no local server at that address: this account is not written
                        break;
                    }
                    w.Put(u"emailsrvid", Decimal(id));
                } else if (lines.names[i] != u"customerid") {
                    w.Put(lines.names[i], lines.values[i]);
                }
            }
            if (skip) continue;
            w.Put(u"customerid", u"1");
            w.Put(u"mailboxid", mailbox_id);
            writes.push_back(std::move(w));
        }
        for (const DirWrite& w : writes) {
            if (unsigned rc = client.Add(w.name, w.attributes, w.values, 1); rc != 0) {
                Fault(rc, kFn, u"CLDAPClientAutoPtr::Add");
                return kGRAccountFailed;
            }
            QXmta_vTrace(kModule, "GRReplicateEAs. Email account has been added successfully.");
        }
        return 0;
    } catch (...) {
        Fault(QXmta_eEXCEPTION, kFn, nullptr, u"Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

}  // namespace qx::transfer::gr
