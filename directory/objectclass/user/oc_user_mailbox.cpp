// The user class's mailbox: the volume, the mailbox files, copied recordings,
// the first mailbox message, and the user delete.
#include <cstring>
#include <ctime>
#include <new>

#include "directory/backend/error_str.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/msglib/msg_library.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/objectclass/user/oc_user.h"
#include "directory/validation/sql_error.h"
#include "platform/csu/csu.h"
#include "platform/mta/qxmta.h"
#include "platform/ns/qxns.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using qx::text::EqualsNoCase;
using qx::text::ToUtf8;

constexpr unsigned long kFlow = 2;
constexpr const char16_t* kUserTable = u"QXMBoxUser";
constexpr int kSysCustProfClass = 83;
constexpr int kCsuTableType = 0;
constexpr std::uint16_t kSourceEnvFlags = 0x1;
constexpr std::uint16_t kUserEnvFlags = 0x7;
constexpr std::uint32_t kHeaderContentType = 0x40;

bool DecodeUserId(const std::u16string& hex, QXns_tUserId& out) {
    if (hex.size() != 32) return false;
    auto digit = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < 16; ++i) {
        const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

bool HasLocalMailbox(std::int32_t type) {
    return type != 16 && type != 32 && type != 64;
}

}  // namespace

// ---------------------------------------------------------------- volume and files

long CQXBeOcUser::ChooseVolume(std::u16string& volume) {
    volume = u"1";
    auto no_volume = [&] {
        tracer(kFlow, 0, "Can not add user mailbox\n");
        tracer(kFlow, 0, "The free space on all volumes has crossed the 2%% threshold\n");
        if (error_) error_->SetUserError(kUserCreateFolder, "uservolumeid", "", "");
        return kUserCreateFolder;
    };
    auto survey = [&]() -> long {
        if (!volume_info_) volume_info_.reset(new (std::nothrow) CQXVolumeInfo());
        return volume_info_ ? 0 : kUserOutOfMemory;
    };
    const bool existing = request_attrs_.GetAttribute("existingentry") != nullptr;
    if (!existing && RequestValue("uservolumeignore") == u"1") {
        if (long rc = survey(); rc != 0) return rc;
        if (!volume_info_->GetVolumeId(volume)) return no_volume();
    } else if (request_attrs_.GetAttribute("uservolumeid") != nullptr) {
        std::u16string given = RequestValue("uservolumeid");
        if (given.find(u"_F") != std::u16string::npos) given = given.size() > 2 ? given.substr(2) : u"";
        if (long rc = survey(); rc != 0) return rc;
        if (volume_info_->CheckVolumeId(given)) {
            volume = given;
        } else if (!volume_info_->GetVolumeId(volume)) {
            return no_volume();
        }
    }
    return SetAttribValue("uservolumeid", volume);
}

void CQXBeOcUser::GetRecordedFlags(bool* spoken_name, bool* greetings) const {
    *spoken_name = RequestValue("spokennamerecorded") == u"1";
    *greetings = RequestValue("userintpergrtrecorded") == u"1" ||
                 RequestValue("usertmpabgrtrecorded") == u"1" ||
                 RequestValue("userextpergrtrecorded") == u"1";
}

long CQXBeOcUser::CreateMailboxFiles() {
    std::u16string volume;
    if (long rc = ChooseVolume(volume); rc != 0) return rc;
    bool spoken_recorded = false, greetings_recorded = false;
    GetRecordedFlags(&spoken_recorded, &greetings_recorded);
    const bool existing = request_attrs_.GetAttribute("existingentry") != nullptr;
    // An existing entry that names its spoken-name file keeps it: a second file
    // made here would replace the name and leave the given file behind for good.
    const bool keep_spoken = existing && !RequestValue("spokennamepath").empty();
    user_files_.reset(new (std::nothrow) CQXUserFiles(greetings_recorded, spoken_recorded || keep_spoken));
    if (!user_files_) return kUserOutOfMemory;
    std::u16string folder = RequestValue("userfoldername");
    std::u16string recordings = existing ? RequestValue("userrecordings") : u"";
    std::u16string spoken_name = existing ? RequestValue("spokennamepath") : u"";
    // A new user's "spokennamepath" names a recording to copy (CopyGreetings)
    // into the spoken-name file made here, whose id is about to take the
    // value's place. A spoken name marked recorded gets no file and no copy.
    spoken_name_source_ = existing || spoken_recorded ? u"" : RequestValue("spokennamepath");
    std::u16string out_folder, out_recordings, out_spoken;
    const auto customer = static_cast<std::uint32_t>(qx::text::AtoI(RequestValue("customerid")));
    if (long rc = user_files_->CreateUserFiles(customer, user_type_, volume, out_folder, out_recordings,
                                               out_spoken);
        rc != 0) {
        if (error_) error_->SetUserError(rc, "uservolumeid", ToUtf8(volume).c_str(), "");
        return rc;
    }
    if (!out_folder.empty()) {
        folder = out_folder;
        if (!out_recordings.empty()) recordings = out_recordings;
        if (!out_spoken.empty()) spoken_name = out_spoken;
    } else if (!out_spoken.empty()) {
        spoken_name = out_spoken;
    }
    if (long rc = SetAttribValue("userfoldername", folder); rc != 0) return rc;
    if (long rc = SetAttribValue("userrecordings", recordings); rc != 0) return rc;
    return SetAttribValue("spokennamepath", spoken_name);
}

long CQXBeOcUser::CopyGreetings() {
    if (!spoken_name_source_.empty()) {
        // An add: copy the named recording into the user's own file (the
        // stored value). Without that file the copy fails, and so does the add.
        CQXBeAttribute* a = request_attrs_.GetAttribute("spokennamepath");
        if (a == nullptr) return kUserDbError;
        const std::u16string own = a->GetValue();
        a->SetValue(spoken_name_source_);
        const long rc = CopyGreetingFiles("spokennamepath", 2, 253, spoken_name_copy_);
        // The request names the user's file again, for the journal and for
        // the undo, which removes that file and never the source.
        if (CQXBeAttribute* now = request_attrs_.GetAttribute("spokennamepath");
            now && now->GetValue() == spoken_name_source_)
            now->SetValue(own);
        spoken_name_source_.clear();
        if (rc != 0) return rc;
    } else if (long rc = CopyGreetingFiles("spokennamepath", 2, 253, spoken_name_copy_); rc != 0) {
        return rc;
    }
    if (long rc = CopyGreetingFiles("extgreeting", 3, 253, greeting_copy_); rc != 0) return rc;
    if (long rc = CopyGreetingFiles("intgreeting", 2, 253, greeting_copy_); rc != 0) return rc;
    return CopyGreetingFiles("tmpgreeting", 4, 253, greeting_copy_);
}

void CQXBeOcUser::CommitGreetingChanges() {
    try {
        spoken_name_copy_.Close();
        greeting_copy_.Close();
    } catch (...) {
        tracer(kFlow, 0, " CQXBeOcUser::CommitGreetingChanges(): Unexpected exception occurred.");
    }
}

void CQXBeOcUser::UndoAdd_v() {
    if (user_type_ != 1024 && user_type_ != 2048 && user_files_) {
        const auto customer = static_cast<std::uint32_t>(qx::text::AtoI(RequestValue("customerid")));
        if (long rc = user_files_->UndoCreate(customer, RequestValue("userfoldername"),
                                              RequestValue("spokennamepath"));
            rc != 0)
            tracer(kFlow, 0, "CQXBeOcUser::UndoAdd_v: the mailbox files stay (%ld)", rc);
    }
    try {
        spoken_name_copy_.Abort();
        greeting_copy_.Abort();
    } catch (...) {
        tracer(kFlow, 0, "CQXBeOcUser::UndoAdd_v: Unexpected exception occurred.");
    }
}

void CQXBeOcUser::UndoModify_v() {
    try {
        spoken_name_copy_.Abort();
        greeting_copy_.Abort();
    } catch (...) {
        tracer(kFlow, 0, "CQXBeOcUser::UndoModify_v: Unexpected exception occurred.");
    }
}

// ---------------------------------------------------------------- first mailbox message

long CQXBeOcUser::CopyInitialMailboxMessage() {
    if (user_type_ != 8 || request_attrs_.GetAttribute("existingentry") != nullptr) return 0;
    std::u16string volume;
    if (long rc = ChooseVolume(volume); rc != 0) return rc;
    const std::u16string source = u"_F" + volume + u"\\cust\\cust1\\imm";
    const std::u16string folder = RequestValue("userfoldername");
    // The system customer's first message.
    const tSchemaMapClass* profile = nullptr;
    if (long rc = schema_map_->GetClassByIndex(kSysCustProfClass, &profile); rc != 0 || profile == nullptr)
        return rc != 0 ? rc : kUserDbError;
    const tSchemaMapAttr* recorded_attr = nullptr;
    const tSchemaMapAttr* mail_attr = nullptr;
    if (!FindAttrib(profile, "firstmailboxmessagerecorded", &recorded_attr) ||
        !FindAttrib(profile, "firstmailboxmessagemail", &mail_attr))
        return kUserDbError;
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(AttribColumn(recorded_attr).c_str());
    cols.Pushback(AttribColumn(mail_attr).c_str());
    CQXSQLResultStr row;
    CQXBeSQLErr err;
    const std::u16string cond = u"(" + AttribTable(recorded_attr) + u".CustID=1)";
    long rc = stmt_->Search(AttribTable(recorded_attr).c_str(), cols, cond.c_str(), row, &err);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) return MapSQLErrorToLdap(err, error_, nullptr);
    std::u16string recorded, message;
    row.GetDataStr(0, recorded);
    row.GetDataStr(1, message);
    if (recorded != u"1") return 0;
    auto fail = [&](const char* trace, const std::string& arg, long code) {
        tracer(kFlow, 0, trace, arg.c_str());
        if (error_) error_->SetUserErrorCode(kUserDbError);
        return code;
    };
    CQXMsgLibrary& lib = MsgLibrary();
    QXmsg_tFolderEnv env{};
    env.flags = kSourceEnvFlags;
    QXmsg_tFolderHandle* from = nullptr;
    if (lib.OpenFolder(source.c_str(), &env, &from) != 0)
        return fail(" CQXBeOcUser::CopyInitialMailboxMessage():Unable open %s", ToUtf8(source), kUserDbError);
    char16_t name[QXmsg_kNameChars] = {};
    qx::text::CopyBounded(name, QXmsg_kNameChars, message);
    if (std::int32_t copied = lib.CopyToFolder(from, message.c_str(), folder.c_str(), name); copied != 0) {
        lib.CloseFolder(&from);
        return fail(" CQXBeOcUser::CopyInitialMailboxMessage():Error in QXmsg_CopyToFolder", "", copied);
    }
    if (lib.CloseFolder(&from) != 0)
        return fail(" CQXBeOcUser::CopyInitialMailboxMessage():Unable close voice file", "", kUserDbError);
    QXns_tUserId id{};
    if (!DecodeUserId(UserId(), id))
        return fail(" CQXBeOcUser::CopyInitialMailboxMessage():Unable to retrieve UUID", "", kUserDbError);
    env = QXmsg_tFolderEnv{};
    env.flags = kUserEnvFlags;
    std::memcpy(env.session, id.data(), sizeof env.session);
    QXmsg_tFolderHandle* to = nullptr;
    if (lib.OpenFolder(folder.c_str(), &env, &to) != 0)
        return fail(" CQXBeOcUser::CopyInitialMailboxMessage():Unable to open %s", ToUtf8(folder),
                    kUserDbError);
    QXmsg_tMessageHandle* copy = nullptr;
    if (std::int32_t opened = lib.OpenMessage(to, name, QXmsg_kOpenWrite, &copy); opened != 0) {
        lib.CloseFolder(&to);
        return fail(" CQXBeOcUser::CopyInitialMailboxMessage():Error in QXmsg_OpenMessage", "", opened);
    }
    // The part, the message and the folder are closed on every way out.
    QXmsg_tPartHandle* part = nullptr;
    auto close_all = [&] {
        if (part) lib.ClosePart(&part);
        if (copy) lib.CloseMessage(&copy, 0);
        if (to) lib.CloseFolder(&to);
    };
    if (lib.SetMsgSystemTags(copy, kFirstMessageSystemTags) != 0)
        tracer(kFlow, 0, " CQXBeOcUser::CopyInitialMailboxMessage():Error in QXmsg_SetMsgSystemTags");
    CQXMsgPartFilter filter;
    lib.ReadyPartFilter(&filter);
    filter.contentTypes = kHeaderContentType;
    QXmsg_tPartDesc desc{};
    const std::int32_t found = lib.GetNextPart(copy, &filter, &desc);
    lib.EndPartSearch(&filter);
    if (found == 0) lib.OpenPart(copy, desc.number, &part);
    QXmsg_tHeader header{};
    if (part == nullptr || lib.GetHeader(part, &header) != 0) {
        close_all();
        return fail(" CQXBeOcUser::CopyInitialMailboxMessage():Unable to get message header.", "",
                    kUserDbError);
    }
    const auto now = static_cast<std::uint32_t>(OcCurrentTime());
    header.submitTime = now;
    header.deliveryTime = now;
    header.creationTime = now;
    if (lib.SetHeader(part, &header) != 0) {
        close_all();
        return fail(" CQXBeOcUser::CopyInitialMailboxMessage():Unable to set message header.", "",
                    kUserDbError);
    }
    const std::u16string address = u"m" + RequestValue("usermailboxnum") + u"@" + RequestValue("locationid");
    close_all();
    if (QXmta_ulIMMUpdate(folder, name, address) != 0)
        return fail(" CQXBeOcUser::CopyInitialMailboxMessage():Error in QXmta_ulIMMUpdate().", "",
                    kUserDbError);
    return 0;
}

// ---------------------------------------------------------------- delete

long CQXBeOcUser::ExtraOpsBeforeSQLdelete_v() {
    const std::u16string id = UserId();
    // 1: the built-in rows.
    if (EqualsNoCase(id, std::u16string_view(kUserSuperAdminId)) ||
        EqualsNoCase(id, std::u16string_view(kUserReservedId))) {
        tracer(kFlow, 0, "super administrator can not be deleted");
        if (error_) error_->SetUserErrorCode(kUserDelDenied);
        return kUserDelDenied;
    }
    // 2: the stored user.
    long rc = GetFid(id.c_str(), stmt_.get(), error_, &stored_admin_, &stored_mailbox_, &stored_customer_,
                     &stored_type_, stored_folder_, stored_spoken_name_);
    if (rc == 32 || id.empty()) {
        tracer(kFlow, 0, "CQXBeOcUser::Delete called with invalid UserID");
        if (error_) error_->SetUserError(kUserCantDeleteMissing, "userid", ToUtf8(id).c_str(), "");
        return kUserCantDeleteMissing;
    }
    if (rc != 0) return rc;
    user_type_ = stored_type_;
    // 3: the caller's rights over the user.
    if (const OcBoundUser* user = OcBoundUserOf(ctx_)) {
        const bool plain = !user->HasSpecialApps();
        const bool self = IsSelf();
        bool special = false;
        if (long s = CheckModifiedUserSpecialUser(&special, static_cast<std::uint32_t>(stored_mailbox_));
            s != 0)
            return s;
        const bool refused =
            plain ? (!self && (stored_admin_ == 1 || special)) : (!user->IsAdministrator() && !self);
        if (refused) {
            if (error_) error_->SetUserError(kUserDelDenied, "isadministrator", "", "");
            return kUserDelDenied;
        }
    }
    // 4: users with a local mailbox: logged on, desktop client.
    if (HasLocalMailbox(stored_type_)) {
        QXns_tUserId bytes{};
        if (!DecodeUserId(id, bytes)) {
            tracer(kFlow, 0, "CQXBeOcUser::ExtraOpsBeforeSQLdelete_v incorrect UserID");
            return 0;
        }
        std::uint32_t logged_on = 0;
        if (QXns_QueryLogin(bytes, &logged_on) != 0) {
            tracer(kFlow, 0,
                   "CQXBeOcUser::ExtraOpsBeforeSQLdelete_v Error on call QXns_QueryLogin is occurred");
        } else if (logged_on != 0) {
            if (error_) error_->SetUserErrorCode(kUserLoggedOn);
            return kUserLoggedOn;
        }
        std::uint32_t registered = 0;
        if (QXns_QueryDesktopClient(bytes, &registered) != 0) {
            tracer(
                kFlow, 0,
                "CQXBeOcUser::ExtraOpsBeforeSQLdelete_v Error on call QXns_QueryDesktopClient is occurred");
        } else if (registered != 0 && QXns_UnregisterDesktopClient(bytes) != 0) {
            tracer(
                kFlow, 0,
                "CQXBeOcUser::ExtraOpsBeforeSQLdelete_v Error on call QXns_UnregisterDesktopClient occurred");
        }
    }
    return 0;
}

long CQXBeOcUser::ExtraOpsAfterSQLdelete_v() {
    const std::u16string id = UserId();
    const std::int32_t type = stored_type_;
    // 1, 2: the message-waiting and personal-list rows.
    if (type == 8 || type == 40) {
        for (const char16_t* table : {u"QXMWI", u"QXPdl"}) {
            CQXSQLStmt::CAttrValueList keys;
            keys.Pushback(u"UserID", id.c_str());
            long rows = 0;
            CQXBeSQLErr err;
            long rc = stmt_->Delete(table, keys, rows, &err);
            if (rc != 0 && rc != QXldap_SQL_eNotFound) {
                if (error_) error_->SetUserErrorCode(rc);
                return 1;
            }
        }
    }
    // The web client's preferences of the mailbox id (written by the add): a
    // new user that is given the id again would find them and fail.
    if (type == 8) {
        CQXSQLStmt::CAttrValueList keys;
        const std::u16string mailbox_id = qx::text::FormatInt(stored_mailbox_);
        keys.Pushback(u"mailboxid", mailbox_id.c_str());
        long rows = 0;
        CQXBeSQLErr err;
        long rc = stmt_->Delete(u"QXWebUserPref", keys, rows, &err);
        if (rc != 0 && rc != QXldap_SQL_eNotFound) {
            if (error_) error_->SetUserErrorCode(rc);
            return 1;
        }
    }
    // 3: the user's rows of the conference table.
    if (!id.empty()) {
        CSU csu;
        long status = 0;
        std::unique_ptr<Table> table = csu.CreateTable(kCsuTableType, &status);
        long rc = status;
        if (table) {
            table->criteria_fields[u"UserID"] = id;
            rc = table->Delete();
        }
        if (rc != 0 && rc != kCsuNotFound) {
            if (error_) error_->SetUserErrorCode(rc);
            return 1;
        }
    }
    // 4: the delete is final before anything outside the database changes: a
    // commit that fails leaves the user with its files.
    if (long rc = stmt_->Transact(0); rc != 0) {
        if (error_) error_->SetUserErrorCode(rc);
        return 1;
    }
    // 5: the mailbox folder and spoken name.
    if (type == 8 || type == 16 || type == 32 || type == 40 || type == 64 || type == 8192) {
        CQXUserFiles files(false, false);
        if (long rc = files.DeleteUserFiles(static_cast<std::uint32_t>(stored_customer_), type,
                                            stored_folder_, stored_spoken_name_);
            rc != 0)
            tracer(kFlow, 0, "CQXBeOcUser::Delete failed to remove MMFS file (not necessarily an error) '%d'",
                   static_cast<int>(rc));
    }
    // 6: the link to an external directory.
    if (CQXUserDirSyncSeam* seam = UserDirSyncSeam()) seam->UpdateLink(id, u"", u"", connection_, error_);
    return 0;
}
