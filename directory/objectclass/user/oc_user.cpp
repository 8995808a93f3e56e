// The user class: its set-up, attribute access and search hooks.
#include "directory/objectclass/user/oc_user.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "directory/backend/error_str.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/msglib/msg_library.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/protocol/backends/bei_entry.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr const char16_t* kUserTable = u"QXMBoxUser";
// The user's location: the column the directory's user location is kept in.
constexpr const char16_t* kUserLocationColumn = u"LocationID";

constexpr const char* const kNonSqlAttribs[] = {
    "usertimelastlogon",  "userfoldername", "spokennamepath",       "userrecordings",
    "tmpgreeting",        "intgreeting",    "extgreeting",          "uservolumeid",
    "usermailboxpsswd",   "useroldpsswd1",  "useroldpsswd2",        "useroldpsswd3",
    "useroldpsswd4",      "useroldpsswd5",  "userpsswdlastchanged", "firstextdn",
    "firstautologon",     "existingentry",  "uservolumeignore",     "entryname",
    "entrytype",          "usermailboxnum", "locationid",           "userexternaldirprofid",
    "userexternaldirkey", nullptr};

// The user types each class's searches return.
constexpr const char16_t* const kClass23Types[] = {u"8", u"16", u"32", u"40", u"64", u"1024", u"2048"};

constexpr const char* const kMainPasswordAttribs[] = {"usermailboxpsswd", "usermailboxpsswdsalt",
                                                      "usermailboxpsswdkeyid", "usermailboxpsswdver"};

template <class T>
CQXBeOcInterface* Make() {
    return new (std::nothrow) T();
}

bool IsRemoteType(long long type) {
    return type == 16 || type == 32;
}

}  // namespace

bool CQXBeOcUser::IsAdminWithoutMailbox(CQXbeCtxt* ctx) {
    const OcBoundUser* user = OcBoundUserOf(ctx);
    return user != nullptr && user->IsAdministrator() && user->GetMailboxId() == 0;
}

bool CQXBeOcUser::IsPasswordAttrib(const char* name) {
    if (name == nullptr) return false;
    std::string n(name);
    for (auto& c : n) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* m : kMainPasswordAttribs)
        if (n == m) return true;
    // "useroldpsswd1" to "useroldpsswd5", each alone or with "keyid", "salt" or "ver".
    constexpr std::string_view kOld = "useroldpsswd";
    if (n.size() < kOld.size() + 1 || n.compare(0, kOld.size(), kOld) != 0) return false;
    const char digit = n[kOld.size()];
    if (digit < '1' || digit > '5') return false;
    const std::string rest = n.substr(kOld.size() + 1);
    return rest.empty() || rest == "keyid" || rest == "salt" || rest == "ver";
}

long CQXBeOcUser::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    long rc = CQXBeOcDB::Init(cls, map, connection);
    if (rc != 0) return rc;
    // The view serves searches only; a user's delete passes although the
    // class is not marked deletable.
    if (cls && cls->GetIndex() == iOCID_UserSearch) {
        EnableAdd(false);
        EnableModify(false);
        EnableDelete(false);
    }
    SetDeleteAnyway(true);
    user_files_.reset();
    volume_info_.reset();
    stored_admin_ = stored_mailbox_ = stored_customer_ = stored_type_ = 0;
    stored_folder_.clear();
    stored_spoken_name_.clear();
    special_user_.reset();
    extension_keys_ = false;
    mailbox_id_ = 0;
    template_map_.SetObjectClass(nullptr);
    user_type_ = 0;
    existing_entry_ = false;
    esn_loaded_ = false;
    sort_oldest_ = want_storage_ = want_resources_ = want_messages_ = false;
    esn_codes_.clear();
    mailbox_attr_ = nullptr;
    if (!HasAttrib("usermailboxnum", &mailbox_attr_)) mailbox_attr_ = nullptr;
    return 0;
}

long CQXBeOcUser::InitNonSQLAttribs_v() {
    int count = 0;
    long rc = AddNonSQLAttribs(kNonSqlAttribs, &count);
    if (rc != 0 && error_) {
        const char* name = count >= 0 && kNonSqlAttribs[count] ? kNonSqlAttribs[count] : "";
        error_->SetServerError(rc, name, "", "");
    }
    return rc;
}

bool CQXBeOcUser::CheckAttribAccess(int op, const tSchemaMapAttr* attr, const tSchemaMapClass* cls,
                                    CQXbeCtxt* ctx) {
    const bool allowed = CQXBeOcDefault::CheckAttribAccess(op, attr, cls, ctx);
    if (attr == nullptr || !IsAdminWithoutMailbox(ctx)) return allowed;
    if (IsPasswordAttrib(attr->GetName())) return true;
    if (op == kOcOpModify && qx::text::EqualsNoCase(std::string_view(attr->GetName()), "userbadlogoncounts"))
        return true;
    return allowed;
}

bool CQXBeOcUser::IsAttribReadable_v(const tSchemaMapAttr* attr) {
    if (attr == nullptr) return false;
    if (IsAdminWithoutMailbox(ctx_)) {
        for (const char* m : kMainPasswordAttribs)
            if (qx::text::EqualsNoCase(std::string_view(attr->GetName()), std::string_view(m))) return true;
    }
    return CheckAttribAccess(kOcOpSearch, attr, class_, ctx_);
}

bool CQXBeOcUser::IsPostProcessedAttrib_v(const tSchemaMapAttr* attr) {
    return attr != nullptr && attr == mailbox_attr_;
}

long CQXBeOcUser::LoadEsnAccessCodes() {
    CQXSQLStmt stmt(connection_, true, 0);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"Location");
    cols.Pushback(u"ESN_AccessCode1");
    CQXSQLResultStr rows;
    long rc = stmt.Search(u"QXMsgLocation", cols, nullptr, rows, nullptr);
    std::map<std::u16string, std::u16string> codes;
    for (; rc == 0; rc = rows.NextRow()) {
        std::u16string location, code;
        rows.GetDataStr(0, location);
        rows.GetDataStr(1, code);
        codes[location] = code;
    }
    if (rc != QXldap_SQL_eNoData) {
        tracer(0x20000, 0, "Retrieving ESN ACs failed. Error: %ld\n", rc);
        return rc;
    }
    esn_codes_ = std::move(codes);
    esn_loaded_ = true;
    return 0;
}

long CQXBeOcUser::PostProcessAttribValue_v(clBeiEntry& entry, const tSchemaMapAttr* attr,
                                           CQXSQLResultStr& row) {
    std::u16string value, type_text;
    row.GetDataStr(PostProcessColumn(), value);
    row.GetDataStr(kUserTable, u"UserType", type_text);
    const auto type = qx::text::ParseInt(type_text);
    if (type && IsRemoteType(static_cast<std::int16_t>(*type))) {
        std::u16string esn, candidate;
        row.GetDataStr(kUserTable, u"ESNMailAddress", esn);
        if (!esn.empty()) {
            if (!esn_loaded_) {
                if (long rc = LoadEsnAccessCodes(); rc != 0) return rc;
            }
            std::u16string location;
            row.GetDataStr(kUserTable, kUserLocationColumn, location);
            auto it = esn_codes_.find(location);
            candidate = (it != esn_codes_.end() ? it->second : std::u16string()) + esn;
        } else {
            row.GetDataStr(kUserTable, u"CDPMailAddress", candidate);
        }
        if (candidate.empty()) row.GetDataStr(kUserTable, u"MbxPfxMailAddress", candidate);
        if (!candidate.empty()) value = candidate;
    }
    entry.ptAddWideById(attr, value.c_str());
    return 0;
}

long CQXBeOcUser::AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) {
    std::u16string reserved;
    FormatSQLValueW(kUserReservedId, kSqlTypeBinary, true, reserved);
    if (class_ && class_->GetIndex() == iOCID_UserSearch) {
        AndColumnCondition(where, kUserTable, u"CustID", u"!=", u"-1");
        AndColumnCondition(where, kUserTable, u"UserID", u"!=", reserved);
        AndColumnCondition(where, kUserTable, u"UserType", u"!=", u"8192");
    } else {
        std::u16string types;
        for (const char16_t* t : kClass23Types) OrColumnCondition(types, kUserTable, u"UserType", u"=", t);
        AndCondition(where, types);
        AndColumnCondition(where, kUserTable, u"UserID", u"!=", reserved);
    }
    // A user without a class of service is still a user: a left join keeps
    // its row, its class-of-service attributes absent.
    if (list && list->GetTableCount() > 1 && list->FindTable(u"QXCOS") >= 0)
        list->SetOuterJoin(u"QXCOS", u"QXMBoxUser.CosID=QXCOS.CosID");
    return 0;
}

long CQXBeOcUser::InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) {
    if (list) {
        for (const char16_t* c : {u"ESNMailAddress", u"CDPMailAddress", u"MbxPfxMailAddress", u"UserType",
                                  u"szFolderName", kUserLocationColumn})
            list->AddColumn(kUserTable, c);
    }
    if (set) {
        for (const auto& ex : set->GetLists()) {
            if (ex->GetTableCount() == 0) continue;
            if (ex->FindColumn(u"PhoneNumber", 0) >= 0) ex->SetSearchOrder(u"StationID");
            if (ex->FindColumn(u"MWIDN", 0) >= 0) ex->SetSearchOrder(u"MWIDNSortID");
        }
    }
    return 0;
}

long CQXBeOcUser::InitComputedAttribs_v(CQXldapAttributeCursor& cursor) {
    // Only a search that names its attributes asks for the remote-user order.
    bool explicit_names = requested_attrs_ != nullptr && requested_attrs_[0] != nullptr;
    for (char** a = requested_attrs_; explicit_names && a && *a; ++a)
        if (std::strcmp(*a, "*") == 0) explicit_names = false;
    cursor.First();
    for (const tSchemaMapAttr* a = cursor.Current(); a != nullptr; a = cursor.Current()) {
        const std::string_view name = a->GetName();
        if (qx::text::EqualsNoCase(name, "userstorageused")) want_storage_ = true;
        if (qx::text::EqualsNoCase(name, "userresourcesused")) want_resources_ = true;
        if (qx::text::EqualsNoCase(name, "usertotalmsgs")) want_messages_ = true;
        if (qx::text::EqualsNoCase(name, "sortbyoldestremoteuser") && explicit_names) sort_oldest_ = true;
        if (cursor.Next() != 0) break;
    }
    return 0;
}

long CQXBeOcUser::ApplySortControl_v(CQXBeOcHelperAttrList* list, CQXldpCtrlSortReq* sort) {
    if (class_ && class_->GetIndex() == iOCID_UserSearch && sort_oldest_) {
        if (sort != nullptr) return 1;
        const tSchemaMapAttr* a = nullptr;
        std::u16string column;
        if (list == nullptr || !HasAttrib("sortbyoldestremoteuser", &a) ||
            !GetColumnName("sortbyoldestremoteuser", column))
            return 1;
        return AddSortKey(*list, "sortbyoldestremoteuser", false, kUserTable, column.c_str()) ? 0 : 1;
    }
    return CQXBeOcDB::ApplySortControl_v(list, sort);
}

long CQXBeOcUser::AddComputedAttribs_v(CQXSQLResultStr& row, clBeiEntry& entry, CQXldpErrorStr* err) {
    if (!want_storage_ && !want_resources_ && !want_messages_) return 0;
    std::u16string folder;
    row.GetDataStr(kUserTable, u"szFolderName", folder);
    QXmsg_tFolderData data{};
    if (!folder.empty()) {
        std::int32_t rc = MsgLibrary().QueryFolder(folder.c_str(), &data);
        if (rc != 0) {
            tracer(0x20000, 0, "CQXBeOcUser::AddComputedAttribs_v: folder query failed: %ld\n",
                   static_cast<long>(rc));
            CQXldpErrorStr* record = err ? err : error_;
            if (record)
                record->SetUserError(kUserMissingMailbox, "userstorageused", qx::text::ToUtf8(folder).c_str(),
                                     "");
            return 1;
        }
    }
    char text[32];
    if (want_storage_) {
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(data.messageBytes));
        entry.ptAddStr("userstorageused", text, 0);
    }
    if (want_resources_) {
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(data.totalBytes));
        entry.ptAddStr("userresourcesused", text, 0);
    }
    if (want_messages_) {
        std::snprintf(text, sizeof text, "%hu", static_cast<unsigned short>(data.messages));
        entry.ptAddStr("usertotalmsgs", text, 0);
    }
    return 0;
}

int RegisterOcUserClasses() {
    return RegisterOcCreator("CQXBeOcUser", &Make<CQXBeOcUser>);
}
