// Hooks of the e-mail servers: the backup of the stored settings and the
// modification time that a real change stamps.
#include <iterator>
#include <string>

#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/network/oc_network.h"
#include "platform/text/text.h"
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

// An add named "emailsrvid=-1" asks for a new server id: one above the highest
// stored, read inside the add's own transaction. Any other id is stored as given.
long CQXBeOcEMailServer::AssignServerId() {
    const CQXBeAttribute* id = RequestAttribs().GetAttribute("emailsrvid");
    if (id == nullptr || id->GetValue() != u"-1") return 0;
    std::u16string cond;
    AndColumnCondition(cond, kServers, u"ServerID", u">", u"0");
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(u"ServerID");
    CQXSQLResultStr rows;
    long rc = Statement()->Search(kServers, columns, cond.c_str(), rows, nullptr);
    if (rc != 0 && rc != 54754) {
        tracer(0x10000, 0, "CQXBeOcEMailServer::AssignServerId: Search in QXEmailServer failed: %ld", rc);
        return rc;
    }
    long long highest = 0;
    for (long next = rc; next == 0; next = rows.NextRow()) {
        std::u16string v;
        if (rows.GetDataStr(0, v) != 0) continue;
        if (auto n = qx::text::ParseInt(v); n && *n > highest) highest = *n;
    }
    std::u16string assigned = qx::text::FormatInt(highest + 1);
    tracer(2, 0, "CQXBeOcEMailServer::AssignServerId: new server id %s", qx::text::ToUtf8(assigned).c_str());
    return SetAttribValue("emailsrvid", assigned.c_str());
}

long CQXBeOcEMailServer::ExtraOpsBeforeSQLadd_v() {
    if (long rc = AssignServerId(); rc != 0) return rc;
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
