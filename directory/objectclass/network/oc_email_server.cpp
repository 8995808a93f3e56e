// Hooks of the e-mail servers: the backup of the stored settings and the
// modification time that a real change stamps.
#include <iterator>
#include <string>

#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/next_key.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/network/oc_network.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr char16_t kServers[] = u"QXEmailServer";

// The settings whose change stamps the server, in their backup order.
const char* const kBackupNames[] = {"emailsrvdescr",
                                    "emailsrvfqdn",
                                    "emailsrvip",
                                    "emailsrvldapfqdn",
                                    "emailsrvldapip",
                                    "emailsrvldapport",
                                    "emailsrvldapsearchbase",
                                    "emailsrvldapssl",
                                    "emailsrvldapsslport",
                                    "emailsrvport",
                                    "emailsrvprotocol",
                                    "emailsrvsmtpfqdn",
                                    "emailsrvsmtpip",
                                    "emailsrvsmtpport",
                                    "emailsrvsmtpssl",
                                    "emailsrvsmtpsslport",
                                    "emailsrvssl",
                                    "emailsrvtlsport",
                                    "emailsrvtype",
                                    "emailsrvlasttimemodified",
                                    nullptr};

}  // namespace

void CQXBeOcEMailServer::InitBackupAttribs_v(int op) {
    if (op != kOcOpModify && op != kOcOpDelete) return;
    try {
        const CQXBeAttribute* id = EntryAttribs().GetAttribute("emailsrvid");
        std::u16string literal, cond;
        if (id == nullptr || FormatSQLValueW(id->GetValue(), kSqlTypeInteger, false, literal) != 0) return;
        AndColumnCondition(cond, kServers, u"ServerID", u"=", literal);
        // Only the settings the class's schema has; the list ends with none.
        const char* names[std::size(kBackupNames)] = {};
        std::size_t n = 0;
        for (const char* const* name = kBackupNames; *name; ++name)
            if (HasAttrib(*name)) names[n++] = *name;
        long rc = InitBackupAttribs(names, cond, kServers);
        if (rc != 0)
            tracer(0x10000, 0,
                   "CQXBeOcEMailServer::InitBackupAttribs_v: InitBackupAttribs function failed: %ld", rc);
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcEMailServer::InitBackupAttribs_v: Exception has been caught");
    }
}

void CQXBeOcEMailServer::SetModifiedTime() {
    char16_t now[32] = {};
    if (SetAttribValue("emailsrvlasttimemodified", TimeNowText(now)) == 0)
        tracer(2, 0, "CQXBeOcUser::SetModifiedTime: The attribute EmailSrvLastTimeModified has been updated");
    else
        tracer(0x10000, 0,
               "CQXBeOcUser::SetModifiedTime: Unable to update EmailSrvLastTimeModified attribute");
}

long CQXBeOcEMailServer::ExtraOpsBeforeSQLadd_v() {
    // "emailsrvid=-1" (a server replication does not know) gets the next free id.
    if (long rc = OcAssignNewKey(*this, "emailsrvid", kServers, u"ServerID"); rc != 0) return rc;
    SetModifiedTime();
    return 0;
}

long CQXBeOcEMailServer::ExtraOpsBeforeSQLmodify_v() {
    for (const auto& [name, attr] : RequestAttribs()) {
        const CQXBeAttribute* stored = BackupAttribs().GetAttribute(name);
        if (stored == nullptr || stored->GetValue() == attr.GetValue()) continue;
        SetModifiedTime();
        break;
    }
    return 0;
}
