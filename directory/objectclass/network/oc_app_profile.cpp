// Hooks of the application profiles: the update password, encrypted on its
// way in and decrypted (or the default setting) on its way out.
#include <openssl/crypto.h>

#include <string>
#include <string_view>

#include "directory/backend/error_str.h"
#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/network/app_profile_settings.h"
#include "directory/objectclass/network/oc_network.h"
#include "directory/protocol/backends/bei_entry.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr char16_t kProfiles[] = u"QXAppProfile";

void Wipe(std::u16string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size() * sizeof(char16_t));
    s.clear();
}

}  // namespace

bool CQXBeOcAppProfile::IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) {
    return IsNonSQLAttrib(attr);
}

long CQXBeOcAppProfile::PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                                 CQXSQLResultStr& row) {
    if (std::string_view(attr->GetName()) != "updatepsswd") return 0;
    std::u16string plain;
    long rc = DecryptionHelper(plain, row, "updatepsswd", "updatepsswdkeyid", "updatepsswdver", 100, false,
                               kProfiles);
    if (rc != 0) {
        Wipe(plain);
        tracer(0x10000, 0, "QX_aUpdatePsswd Decryption Failed with error %ld", rc);
        return kNetDecryptFailed;
    }
    if (plain.empty()) {
        std::string why;
        if (!LoadDefaultUpdatePassword(&plain, &why)) {
            tracer(0x10000, 0, "CQXBeOcAppProfile: no default update password: %s", why.c_str());
            return kNetDecryptFailed;
        }
    }
    entry.ptAppendWide(attr->GetName(), plain.c_str(), 0);
    Wipe(plain);
    return 0;
}

long CQXBeOcAppProfile::InitNonSQLAttribs_v() {
    static const char* const kNames[] = {"existingentry", "updatepsswd", nullptr};
    int count = 0;
    return AddNonSQLAttribs(kNames, &count);
}

long CQXBeOcAppProfile::InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet*) {
    if (list == nullptr || list->GetTableCount() == 0) return 0;
    if (list->FindColumn(u"UpdatePassword", 0) >= 0) {
        list->AddColumn(kProfiles, u"UpdatePasswordKeyID");
        list->AddColumn(kProfiles, u"UpdatePasswordVer");
    }
    return 0;
}

long CQXBeOcAppProfile::ExtraOpsBeforeSQLadd_v() {
    std::u16string cipher;
    long rc = EncryptionHelper(cipher, "updatepsswd", "updatepsswdkeyid", "updatepsswdver", false);
    if (rc != 0) {
        tracer(0x10000, 0, "QX_aUpdatePsswd Encryption failed with error %lu",
               static_cast<unsigned long>(rc));
        if (error_) error_->SetUserError(kNetEncryptFailed, "updatepsswd", "", "");
        return kNetEncryptFailed;
    }
    return 0;
}

long CQXBeOcAppProfile::ExtraOpsBeforeSQLmodify_v() {
    return CQXBeOcAppProfile::ExtraOpsBeforeSQLadd_v();
}
