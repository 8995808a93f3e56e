// The handlers of a replicated mailbox user and of its notification targets.
#include <memory>
#include <optional>

#include "directory/backend/crypt/qxcrypt.h"
#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/gr/apply/gr_allow.h"
#include "messaging/transfer/gr/apply/qxmta_gr_user.h"
#include "messaging/transfer/gr/core/qxmta_gr_fault.h"
#include "platform/text/text.h"

namespace qx::transfer::gr {
namespace {

using qx::text::FromUtf8;
using qx::text::ToUtf8;

constexpr unsigned long kModule = QXmta_kModGeneral;
constexpr unsigned long kEvent = 54104;
constexpr unsigned long kSeverity = 17;
constexpr QXmta_tStatus kCryptStepException = 33830;

// The entry name of a user the directory gives its id.
constexpr char16_t kNewUserName[] = u"userid=FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";

void Fault(unsigned long event, unsigned long severity, QXmta_tStatus status, const char16_t* function,
           const char16_t* step, const std::u16string& text = {}) {
    if (text.empty())
        QXmta_vFaultSendGR(kModule, event, severity, status, function, step, nullptr);
    else
        QXmta_vFaultSendGR(kModule, event, severity, status, function, step, "%s", ToUtf8(text).c_str());
}

std::u16string Decimal(unsigned long long v) {
    return FromUtf8(std::to_string(v));
}

// A partner's text as a report may show it: controls become "?", cut at 64 units.
std::u16string Printable(std::u16string_view text) {
    std::u16string out(text.substr(0, 64));
    for (auto& c : out)
        if (c < 0x20 || c == 0x7F) c = u'?';
    return out;
}

// A decimal id read from the directory; 0 for anything else.
std::uint32_t IdValue(const DirEntry& e, std::u16string_view name) {
    const auto* v = e.Find(name);
    if (v == nullptr || v->empty()) return 0;
    auto n = qx::text::ParseInt((*v)[0]);
    if (!n || *n < 0 || *n > 0xFFFFFFFFll) return 0;
    return static_cast<std::uint32_t>(*n);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The record's master key as bytes: keysize × 2 hexadecimal digits of its
// key text; nullopt for a key too long, too short or not hexadecimal.
std::optional<std::vector<unsigned char>> KeyBytes(const _QXmta_GRObjectRecord& record) {
    if (record.keysize > kMaxMasterKeyBytes || record.key.size() < 2 * std::size_t{record.keysize})
        return std::nullopt;
    std::vector<unsigned char> bytes(record.keysize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = HexDigit(record.key[2 * i]), lo = HexDigit(record.key[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return bytes;
}

// Stores the partner's key and gives the local key id; throws its status
// (after its report).
std::u16string StoreMasterKey(const _QXmta_GRObjectRecord& record) {
    constexpr const char16_t* kFn = u"GRReplicateUserSettings";
    QXmta_tStatus status = 0;
    long key_id = 0;
    {
        std::optional<std::vector<unsigned char>> bytes = KeyBytes(record);
        if (!bytes) {
            status = kGRBadValue;
        } else {
            try {
                CQXCrypt crypt;  // default options: versioned, connected to the root's security database
                status = static_cast<QXmta_tStatus>(
                    crypt.PutMasterKey(bytes->data(), record.keysize, record.keyversion, &key_id));
            } catch (...) {
                status = kCryptStepException;
            }
            std::fill(bytes->begin(), bytes->end(), 0);
        }
    }
    if (status != 0) {
        Fault(kEvent, kSeverity, status, kFn, u"QXCrypt_PutMasterKey");
        throw status;
    }
    return Decimal(static_cast<unsigned long long>(key_id));
}

// The directory client's search with the shared connection's conventions.
unsigned SearchOne(DirClient& client, const std::u16string& filter, const std::u16string& attribute,
                   std::vector<DirEntry>* found) {
    unsigned rc = client.Search(filter, {attribute}, {}, found);
    return rc == kDirSearchLimitReached ? 0 : rc;
}

}  // namespace

std::uint32_t FindLanguageId(DirClient& client, std::u16string_view name, bool update) {
    std::uint32_t id = 1;
    try {
        std::vector<DirEntry> found;
        const std::u16string filter =
            u"(&(objectclass=LOCALLANGUAGE)(customerid=1)(locallangname=" + EscapeFilterValue(name) + u"))";
        if (unsigned rc = SearchOne(client, filter, u"locallangid", &found); rc != 0) {
            Fault(kEvent, kSeverity, rc, u"FindLanguageId", u"objLDAPClientResult.Search()",
                  u"The language " + Printable(name) + u" not found on the server.");
            found.clear();
        }
        if (!found.empty()) {
            if (std::uint32_t local = IdValue(found[0], u"locallangid"); local != 0) return local;
        }
        if (update) return 0;  // the user keeps the language it has
        found.clear();
        if (unsigned rc =
                SearchOne(client, u"(&(objectclass=SYSCUSTPROF)(customerid=1))", u"primaryvoicelang", &found);
            rc != 0) {
            Fault(kEvent, kSeverity, rc, u"QXGru_CheckUserLanguage", u"objLDAPClientResult.Search()",
                  u"The primary language id not found on the server.");
            return 1;
        }
        if (!found.empty()) {
            if (std::uint32_t primary = IdValue(found[0], u"primaryvoicelang"); primary != 0) id = primary;
        }
        return id;
    } catch (...) {
        Fault(kEvent, kSeverity, QXmta_eEXCEPTION, u"QXGru_CheckUserLanguage",
              u"Unhandled exception occured");
        return id;
    }
}

std::uint32_t FindCosId(DirClient& client, std::u16string_view name) {
    try {
        std::vector<DirEntry> found;
        const std::u16string filter =
            u"(&(objectclass=CLASSOFSERVICE)(coscustid=1)(cosname=" + EscapeFilterValue(name) + u"))";
        if (unsigned rc = SearchOne(client, filter, u"cosid", &found); rc != 0) {
            Fault(kEvent, kSeverity, rc, u"FindCosId", u"objLDAPClientResult.Search()",
                  u"The COS " + Printable(name) + u" not found on the server.");
            return 0;
        }
        return found.empty() ? 0 : IdValue(found[0], u"cosid");
    } catch (...) {
        Fault(kEvent, kSeverity, QXmta_eEXCEPTION, u"FindCosId", nullptr, u"Unexpected exception");
        return 0;
    }
}

QXmta_tStatus GRConvertDN(std::u16string_view number, std::u16string* out) {
    try {
        out->clear();
        if (number.empty()) return 0;
        if (number.size() > kMaxConvertDNUnits) {
            Fault(kEvent, kSeverity, kGRBadValue, u"GRConvertDN", u"length",
                  u"number of more than 31 characters: " + Printable(number));
            return kGRBadValue;
        }
        const std::u16string copy(number);
        const char16_t* step = u"QXadd_GRGetLocationID";
        AddressServices* services = GetAddressServices();
        const std::uint32_t rc =
            services != nullptr ? services->GRConvertNumber(copy.c_str(), out, &step) : kAddressUnavailable;
        if (rc != 0) {
            out->clear();
            Fault(kEvent, kSeverity, rc, u"GRConvertDN", step, Printable(copy));
            return kGRBadValue;
        }
        return 0;
    } catch (...) {
        Fault(kEvent, kSeverity, QXmta_eEXCEPTION, u"GRConvertDN", nullptr, u"Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

namespace {

// The record's lines as the directory write of the user takes them: the
// lookups and conversions of the handler (CMTAError on a failure). "key_id"
// is the local id of the record's master key, if any.
DirWrite ConvertUserLines(DirClient& client, const _QXmta_GRObjectRecord& record, bool update,
                          const std::u16string& key_id) {
    constexpr const char16_t* kFn = u"GRReplicateUserSettings";
    DirWrite w;
    GRRecordLines lines = AllowedLines(record, kFn);
    bool mwi_done = false, extension_done = false;
    for (std::size_t i = 0; i < lines.names.size(); ++i) {
        const std::u16string& name = lines.names[i];
        std::u16string value = lines.values[i];
        auto convert = [&] {
            std::u16string dn;
            if (GRConvertDN(value, &dn) != 0) throw CMTAError(kGRBadValue, u"GRConvertDN", name, value);
            value = std::move(dn);
        };
        if (name == u"usermailboxpsswdkeyid") {
            if (record.keyversion < 2) continue;
            if (key_id.empty()) {
                // No key came with the record: the partner's id means nothing here.
                QXmta_vFaultSendGR(kModule, kEvent, 33, 0, kFn, u"usermailboxpsswdkeyid",
                                   "key id without a master key dropped");
                continue;
            }
            value = key_id;
        } else if (name == u"usermailboxpsswdsalt") {
            if (record.keyversion < 2) continue;
        } else if (name == u"locallangname") {
            const std::uint32_t id = FindLanguageId(client, value, update);
            if (id == 0) {
                QXmta_vFaultSendGR(kModule, 54103, 33, 0, kFn, u"FindLanguageId", "No matching language");
                continue;
            }
            w.Put(u"userpreflanguages", Decimal(id));
            continue;
        } else if (name == u"cosname") {
            const std::uint32_t id = FindCosId(client, value);
            if (id == 0) throw CMTAError(kGRNoCos, u"FindCosId", name, value);
            w.Put(u"usercosid", Decimal(id));
            continue;
        } else if (name == u"usermwidn" && !value.empty() && !mwi_done) {
            mwi_done = true;
            convert();
        } else if (name == u"userextensiondn" && !value.empty() && !extension_done) {
            extension_done = true;
            convert();
        } else if ((name == u"usercallbackdn" || name == u"userrvdn" || name == u"userfaxprintingdn") &&
                   !value.empty()) {
            convert();
        } else if (name == u"locationid") {
            value = RecordText(record.msglocation);
        }
        w.Put(name, std::move(value));
    }
    return w;
}

// A new user's SMTP mailbox (the local part the address module makes).
std::u16string NewUserSMTP(const _QXmta_GRObjectRecord& record, AddressServices* services) {
    const std::u16string location = RecordText(record.msglocation), mailbox = RecordText(record.mailbox);
    std::u16string smtp;
    const char16_t* step = u"QXadd_OpenHandle";
    const std::uint32_t rc = services != nullptr
                                 ? services->GRMailboxSMTP(location.c_str(), mailbox.c_str(), &smtp, &step)
                                 : kAddressUnavailable;
    if (rc != 0) throw CMTAError(rc, step);
    return smtp;
}

QXmta_tStatus ReportUserError(const CMTAError& e) {
    Fault(kEvent, kSeverity, e.status(), u"GRReplicateUserSettings",
          e.step().empty() ? nullptr : e.step().c_str(), e.ReportText(u"Failed to add or update a GR user"));
    return e.status();
}

}  // namespace

QXmta_tStatus GRCheckUserSettings(DirClient& client, const _QXmta_GRObjectRecord& record) {
    try {
        if (record.keysize != 0 && !KeyBytes(record)) {
            Fault(kEvent, kSeverity, kGRBadValue, u"GRReplicateUserSettings", u"QXCrypt_PutMasterKey");
            return kGRBadValue;
        }
        ConvertUserLines(client, record, false, record.keysize != 0 ? u"0" : u"");
        if (AddressServices* services = GetAddressServices()) NewUserSMTP(record, services);
        return 0;
    } catch (const CMTAError& e) {
        return ReportUserError(e);
    } catch (const std::bad_alloc&) {
        Fault(kEvent, kSeverity, QXmta_eNO_MEMORY, u"GRCheckUserSettings", u"operator new", u"Out of memory");
        return QXmta_eNO_MEMORY;
    } catch (...) {
        Fault(kEvent, kSeverity, QXmta_eEXCEPTION, u"GRCheckUserSettings", nullptr, u"Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

QXmta_tStatus GRReplicateUserSettings(DirClient& client, const std::u16string& user_id, const std::u16string&,
                                      const _QXmta_GRObjectRecord& record, std::uint32_t) {
    constexpr const char16_t* kFn = u"GRReplicateUserSettings";
    try {
        const bool update = !user_id.empty();
        std::u16string key_id;
        if (record.keysize != 0) {
            try {
                key_id = StoreMasterKey(record);
            } catch (QXmta_tStatus status) {
                return status;  // reported by StoreMasterKey; nothing else is done
            }
        }
        DirWrite w = ConvertUserLines(client, record, update, key_id);
        w.name = update ? u"userid=" + EscapeDNValue(user_id) : std::u16string(kNewUserName);
        if (!update) {
            w.Put(u"usersmtpmailadr", NewUserSMTP(record, GetAddressServices()));
            if (unsigned add = client.Add(w.name, w.attributes, w.values, 1); add != 0)
                throw CMTAError(add, u"objLDAPClient->Add");
            QXmta_vTrace(kModule, "GRReplicateUserSettings. GR user has been added successfully.");
        } else {
            if (unsigned rc = client.Update(w.name, w.attributes, w.values, 1); rc != 0)
                throw CMTAError(rc, u"objLDAPClient->Update");
            QXmta_vTrace(kModule, "GRReplicateUserSettings. GR user has been updated successfully.");
        }
        return 0;
    } catch (const CMTAError& e) {
        return ReportUserError(e);
    } catch (const std::bad_alloc&) {
        Fault(kEvent, kSeverity, QXmta_eNO_MEMORY, kFn, u"operator new", u"Out of memory");
        return QXmta_eNO_MEMORY;
    } catch (...) {
        Fault(kEvent, kSeverity, QXmta_eEXCEPTION, kFn, nullptr, u"Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

QXmta_tStatus GRReplicateRNs(DirClient& client, const std::u16string& user_id, const std::u16string&,
                             const _QXmta_GRObjectRecord& record, std::uint32_t) {
    constexpr const char16_t* kFn = u"GRReplicateRNs";
    try {
        if (record.attributes.ulEntryNum == 0 || RecordText(record.attributes.szObjectClass) != u"RNTARGETS")
            return 0;
        GRRecordLines lines = AllowedLines(record, kFn);
        // Every entry is converted before the first is written.
        std::vector<DirWrite> writes;
        for (std::size_t e = 0; e < lines.entries && lines.per_entry != 0; ++e) {
            DirWrite w;
            w.name = u"rntargetid=-1";
            std::optional<std::size_t> dn_at;
            bool convert = false;
            for (std::size_t i = e * lines.per_entry; i < (e + 1) * lines.per_entry; ++i) {
                const std::u16string& name = lines.names[i];
                if (name == u"rntargetuserid") continue;  // this server's user id is appended below
                if (name == u"rntargetdn") dn_at = w.attributes.size();
                if (name == u"rntargetdevicetype") {
                    const std::u16string& t = lines.values[i];
                    convert = t.size() == 1 && t[0] >= u'0' && t[0] <= u'5';
                }
                w.Put(name, lines.values[i]);
            }
            if (convert && dn_at) {
                std::u16string& dn = w.values[*dn_at][0];
                std::u16string local;
                if (GRConvertDN(dn, &local) != 0) {
                    Fault(kEvent, kSeverity, kGRTargetFailed, kFn, u"GRConvertDN");
                    return kGRTargetFailed;
                }
                dn = std::move(local);
            }
            w.Put(u"rntargetuserid", user_id);
            writes.push_back(std::move(w));
        }
        for (const DirWrite& w : writes) {
            if (unsigned rc = client.Add(w.name, w.attributes, w.values, 1); rc != 0) {
                Fault(kEvent, kSeverity, rc, kFn, u"CLDAPClientAutoPtr::Add", w.name);
                return kGRTargetFailed;
            }
            QXmta_vTrace(kModule, "(GRReplicateRNs) RN has been added.");
        }
        return 0;
    } catch (...) {
        Fault(kEvent, kSeverity, QXmta_eEXCEPTION, kFn, nullptr, u"Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

}  // namespace qx::transfer::gr
