// The links of users to an external directory, made after the user's change
// committed. A failure is left in the operation's error record and never
// undoes the change.
#include <cstdio>
#include <string>

#include "directory/backend/error_str.h"
#include "directory/objectclass/user/oc_user.h"
#include "directory/objectclass/user/oc_user_dirsync.h"
#include "platform/dirsync/qxdirsync.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr unsigned long kFlow = 2;
constexpr unsigned long kErrors = 0x20000;

void Record(CQXldpErrorStr* err, long code, const char* attr) {
    if (err) err->SetUserError(code, attr, "", "");
}

// The handle of "profile" with both key names. 0, or the code recorded.
long OpenProfile(long profile, QXsyncHandle** handle, std::string* source_key, std::string* target_key,
                 CQXldpErrorStr* err) {
    char config[64];
    std::snprintf(config, sizeof config, "database::profile=%ld;entry_map=NULL", profile);
    if (create_sync(handle, config) != 0) {
        Record(err, kUserCreateSyncFailed, "userid");
        return kUserCreateSyncFailed;
    }
    std::vector<std::string> names;
    if (get_source_key(*handle, &names) != 0 || names.empty()) {
        Record(err, kUserSyncSourceFailed, "userid");
        return kUserSyncSourceFailed;
    }
    *source_key = names.front();
    if (get_target_key(*handle, &names) != 0 || names.empty()) {
        Record(err, kUserSyncTargetFailed, "userid");
        return kUserSyncTargetFailed;
    }
    *target_key = names.front();
    return 0;
}

QXsyncAttrib* OneAttribute(const std::string& name, const std::string& value) {
    QXsyncAttrs attrs;
    QXsyncAttr a;
    a.set_name(name);
    a.add_val(value);
    attrs.push_back(a);
    return attrs.get_raw_vals();
}

}  // namespace

long CreateDirSyncLink(const std::u16string& user_id, const std::u16string& external_key,
                       const std::u16string& profile_id, CQXldpErrorStr* err) {
    QXsyncHandle* handle = nullptr;
    QXsyncAttrib* source = nullptr;
    QXsyncAttrib* target = nullptr;
    try {
        const long profile = static_cast<long>(qx::text::AtoI(profile_id));
        const std::string user = qx::text::ToUtf8(user_id), key = qx::text::ToUtf8(external_key);
        if (user.size() > kSyncMaxValueBytes || key.size() > kSyncMaxValueBytes) {
            Record(err, kUserLinkFailed, "userid");
        } else {
            std::string source_key, target_key;
            if (OpenProfile(profile, &handle, &source_key, &target_key, err) == 0) {
                target = OneAttribute(target_key, user);
                source = OneAttribute(source_key, key);
                long rc = qxsync_link(handle, source, target, 1);
                if (rc == 0)
                    tracer(kFlow, 0,
                           "CQXBeOcUser::CreateDirSyncLink: the following user will be linked to AD: %s\n",
                           user.c_str());
                else
                    Record(err, rc, "");
            }
        }
    } catch (...) {
        Record(err, kUserLinkFailed, "userid");
    }
    if (handle) destroy_sync(handle);
    QXsyncAttrs::clear_raw_vals(source);
    QXsyncAttrs::clear_raw_vals(target);
    return 0;
}

long DeleteDirSyncLink(const std::u16string& user_id, CQXSQL* connection, CQXldpErrorStr* err) {
    CQXSQLStmt stmt(connection, true, 1);
    const int saved = stmt.GetIsolationLevel();
    if (saved != 0) stmt.SetIsolationLevel(0);
    QXsyncHandle* handle = nullptr;
    QXsyncAttrib* source = nullptr;
    long result = 0;
    std::u16string cond = u"DestValues=";
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"SourceValues");
    cols.Pushback(u"SchemaProfID");
    CQXSQLResultStr row;
    long rc = CQXSQLStmt::FormatValue(kSqlTypeVarChar, user_id, true, true, cond);
    if (rc == 0) rc = stmt.Search(u"QXDirSyncEntryMap", cols, cond.c_str(), row, nullptr);
    if (rc != 0 && rc != QXldap_SQL_eNoData) {
        if (err) err->SetUserErrorCode(rc);
        tracer(kErrors, 0, "CQXBeOcUser::DeleteDirSyncLink. Error: %ld\n", rc);
        result = kUserDbError;
    } else if (rc == 0) {
        std::u16string external, profile;
        row.GetDataStr(0, external);
        row.GetDataStr(1, profile);
        std::string source_key, target_key;
        if (OpenProfile(static_cast<long>(qx::text::AtoI(profile)), &handle, &source_key, &target_key, err) ==
            0) {
            source = OneAttribute(source_key, qx::text::ToUtf8(external));
            long unlinked = qxsync_unlink(handle, source, 1);
            if (unlinked == 0)
                tracer(kFlow, 0,
                       "CQXBeOcUser::DeleteDirSyncLink: the following user has been unlinked from AD: %s\n",
                       qx::text::ToUtf8(user_id).c_str());
            else
                Record(err, unlinked, "");
        }
    }
    stmt.SetIsolationLevel(saved);
    if (handle) destroy_sync(handle);
    QXsyncAttrs::clear_raw_vals(source);
    return result;
}

long UpdateDirSyncLink(const std::u16string& user_id, const std::u16string& external_key,
                       const std::u16string& profile_id, CQXSQL* connection, CQXldpErrorStr* err) {
    qxsync_set_database(connection);
    if (external_key.empty() || profile_id.empty()) return DeleteDirSyncLink(user_id, connection, err);
    return CreateDirSyncLink(user_id, external_key, profile_id, err);
}

namespace {

class DirSyncLinks : public CQXUserDirSyncSeam {
  public:
    long UpdateLink(const std::u16string& user_id, const std::u16string& external_key,
                    const std::u16string& profile_id, CQXSQL* connection, CQXldpErrorStr* err) override {
        return UpdateDirSyncLink(user_id, external_key, profile_id, connection, err);
    }
};

DirSyncLinks g_links;

}  // namespace

void InstallUserDirSyncLinks() {
    SetUserDirSyncSeam(&g_links);
}
