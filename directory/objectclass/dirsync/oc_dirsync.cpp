// Hooks of the directory-synchronisation classes.
#include "directory/objectclass/dirsync/oc_dirsync.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <new>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr const char* kPwd = "dirsyncuserpsswd";
constexpr const char* kPwdKey = "dirsyncuserpsswdkeyid";
constexpr const char* kPwdVer = "dirsyncuserpsswdver";
constexpr int kOldRowForm = 103;
constexpr long kDirSyncInvalidValue =
    60606;  // QXldap_BE_eInvalidValue  // a row of version 1 holds the crypt module's RC4 form

std::string Suffix() {
    char* p = nullptr;
    GetLdapSuffix(&p);
    std::string out = p ? p : "";
    std::free(p);
    return out;
}

// The UTF-16 text of hex digits, four to a unit, the low byte first.
bool HexDecode(std::u16string_view hex, std::u16string& out) {
    out.clear();
    if (hex.size() % 4 != 0) return false;
    auto nibble = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        int d[4];
        for (int j = 0; j < 4; ++j)
            if ((d[j] = nibble(hex[i + j])) < 0) return false;
        out += static_cast<char16_t>((d[0] << 4 | d[1]) | (d[2] << 4 | d[3]) << 8);
    }
    return true;
}

void Wipe(std::u16string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size() * sizeof(char16_t));
    s.clear();
}

template <class T>
CQXBeOcInterface* Make() {
    return new (std::nothrow) T();
}

}  // namespace

long CQXBeOcDirSyncDefault::InitNonSQLAttribs_v() {
    return AddNonSQLAttrib("objectclass");
}

long CQXBeOcDirSyncJob::ModifyMultiValues_v() {
    return DeclareTripleMultiValue("dirsynctemplateids", "dirsyncaddfilters", "dirsyncfilterdesc", true,
                                   true);
}

long CQXBeOcDirSyncJob::GetExtraKeys_v(CQXSQLStmt::CAttrValueList& keys) {
    // The job's own row; its filters are the side rows of other filter ids.
    keys.Pushback(u"filterid", u"-1");
    return 0;
}

CQXBeOcDirSyncServer::~CQXBeOcDirSyncServer() {
    Wipe(plain_password_);
}

bool CQXBeOcDirSyncServer::IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) {
    return IsNonSQLAttrib(attr);
}

long CQXBeOcDirSyncServer::InitNonSQLAttribs_v() {
    static const char* const kNames[] = {
        kPwd, "dirsyncfqdn", "dirsyncbasedn", "dirsyncuserlogindn", "dirsyncuseraccname", nullptr};
    int count = 0;
    return AddNonSQLAttribs(kNames, &count);
}

long CQXBeOcDirSyncServer::InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet*) {
    if (list == nullptr) return 0;
    // Every row carries what its password's decryption needs.
    list->AddColumn(u"QXDirSyncServer", u"KeyId");
    list->AddColumn(u"QXDirSyncServer", u"UserPasswordVer");
    return 0;
}

long CQXBeOcDirSyncServer::PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                                    CQXSQLResultStr& row) {
    const std::string name = attr->GetName();
    if (name == kPwd) {
        std::u16string hex;
        long rc = DecryptionHelper(hex, row, kPwd, kPwdKey, kPwdVer, kOldRowForm, true, nullptr);
        if (rc != 0) {
            tracer(0x10000, 0, "CQXBeOcDirSyncServer - Decryption Failed with error %ld", rc);
            entry.ptAddById(attr, "");
            return kDirSyncDecryptFailed;
        }
        entry.ptAddWideById(attr, hex.c_str());
        Wipe(hex);
        return 0;
    }
    std::u16string id;
    bool local = row.GetDataStr(u"QXDirSyncServer", u"ServerID", id) == 0 && id == u"0";
    if (local) {
        if (name == "dirsyncbasedn") {
            std::string suffix = Suffix();
            tracer(0x10000, 0, "CQXBeOcDirSyncServer - Returning suffix:%s", suffix.c_str());
            entry.ptAddById(attr, suffix.c_str());
            return 0;
        }
        if (name == "dirsyncuserlogindn") {
            std::string dn = std::string(kDirSyncUserDnPrefix) + Suffix();
            tracer(0x10000, 0, "CQXBeOcDirSyncServer - Returning Auth DN:%s", dn.c_str());
            entry.ptAddById(attr, dn.c_str());
            return 0;
        }
        if (name == "dirsyncuseraccname") {
            tracer(0x10000, 0, "CQXBeOcDirSyncServer - Setting User Name to 010101");
            entry.ptAddById(attr, kDirSyncUserMailbox);
            return 0;
        }
        if (name == "dirsyncfqdn") {
            CQXBeCache* cache = GetBeCache();
            std::u16string fqdn;
            long rc = cache ? cache->GetLocalFQDN(fqdn) : kDirSyncConfig;
            if (rc != 0) return rc;
            entry.ptAddWideById(attr, fqdn.c_str());
            return 0;
        }
    } else if (name == "dirsyncbasedn" || name == "dirsyncfqdn" || name == "dirsyncuserlogindn" ||
               name == "dirsyncuseraccname") {
        std::string value;
        row.GetDataStrA(PostProcessColumn(), value);
        entry.ptAddById(attr, value.c_str());
        return 0;
    }
    return kDirSyncInvalidValue;
}

long CQXBeOcDirSyncServer::EncryptPassword() {
    const CQXBeAttribute* given = RequestAttribs().GetAttribute(kPwd);
    if (given == nullptr) return 0;
    if (const std::u16string* first = given->GetFirstNonEmptyValue()) plain_password_ = *first;
    std::u16string encrypted;
    long rc = EncryptionHelper(encrypted, kPwd, kPwdKey, kPwdVer, true);
    Wipe(encrypted);
    if (rc != 0) {
        tracer(0x10000, 0, "LDAP Encryption failed with error %lu", static_cast<unsigned long>(rc));
        if (error_) error_->SetUserError(kDirSyncEncryptFailed, kPwd, "", "");
        return kDirSyncEncryptFailed;
    }
    return 0;
}

long CQXBeOcDirSyncServer::SetSyncUserPassword() {
    const CQXBeAttribute* id = EntryAttribs().GetAttribute("dirsyncserverid");
    if (id == nullptr || id->GetValueCount() == 0) return kDirSyncConfig;
    if (id->GetValue() != u"0" || plain_password_.empty()) return 0;
    std::u16string password;
    if (!HexDecode(plain_password_, password)) {
        if (error_) error_->SetUserError(kDirSyncEncryptFailed, kPwd, "", "");
        return kDirSyncEncryptFailed;
    }
    CQXPwdChange change(kDirSyncUserId, Statement());
    long rc = change.AdminPasswordSet(password);
    Wipe(password);
    if (rc != 0 && error_) error_->SetUserError(rc, kPwd, "", "");
    return rc;
}

long CQXBeOcDirSyncServer::ExtraOpsBeforeSQLadd_v() {
    for (const char* name : {"dirsyncfqdn", "dirsyncbasedn", "dirsyncuserlogindn", "dirsyncuseraccname"})
        if (RequestAttribs().GetAttribute(name) != nullptr) PushAttribToTable(name);
    if (long rc = EncryptPassword(); rc != 0) return rc;
    return SetSyncUserPassword();
}

long CQXBeOcDirSyncServer::ExtraOpsBeforeSQLmodify_v() {
    return CQXBeOcDirSyncServer::ExtraOpsBeforeSQLadd_v();
}

long CQXBeOcDirSyncServer::ExtraOpsBeforeSQLdelete_v() {
    const CQXBeAttribute* id = EntryAttribs().GetAttribute("dirsyncserverid");
    if (id == nullptr || id->GetValueCount() == 0) return kDirSyncConfig;
    if (id->GetValue() == u"0") {
        // The local server describes this directory itself.
        if (error_) error_->SetUserError(kDirSyncDelDenied, "dirsyncserverid", "", "");
        return kDirSyncDelDenied;
    }
    return 0;
}

int RegisterOcDirSyncClasses() {
    return RegisterOcCreator("CQXBeOcDirSyncDefault", &Make<CQXBeOcDirSyncDefault>) +
           RegisterOcCreator("CQXBeOcDirSyncServer", &Make<CQXBeOcDirSyncServer>) +
           RegisterOcCreator("CQXBeOcDirSyncJob", &Make<CQXBeOcDirSyncJob>);
}
