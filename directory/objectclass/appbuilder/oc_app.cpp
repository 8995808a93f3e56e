// CQXBeOcApp: applications of the application builder.
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "directory/backend/error_str.h"
#include "directory/backend/oc_services.h"
#include "directory/objectclass/appbuilder/mmfs_helpers.h"
#include "directory/objectclass/appbuilder/oc_appbuilder.h"
#include "directory/objectclass/generic/oc_write_seam.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/backends/param_block.h"
#include "directory/protocol/controls/ldap_control_app_lock.h"
#include "directory/protocol/controls/ldap_control_list.h"
#include "directory/protocol/records/filter.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr char kP[] = "QXBeOcApp::";
constexpr unsigned kFlow = 2, kError = 0x20000;
constexpr int kLdapNoSuchAttribute = 16, kLdapUndefinedType = 17, kLdapInsufficientAccess = 50;
constexpr int kLdapProtocolError = 2, kLdapParamError = 65, kLdapFilterError = 87;

// Every column of the profile table; a new version copies the ones it does not set.
const char16_t* const kProfileColumns[] = {u"CustID",
                                           u"AppID",
                                           u"VersionNum",
                                           u"PreviousVersionNum",
                                           u"AppTitle",
                                           u"VolumeId",
                                           u"LockingUser",
                                           u"LockingPC",
                                           u"LockingDateTime",
                                           u"MISAFilePath",
                                           u"RUNFilePath",
                                           u"RLLFilePath",
                                           u"UpdatePassword",
                                           u"UpdatePasswordKeyID",
                                           u"UpdatePasswordVer",
                                           u"Visible",
                                           u"AppRPLID",
                                           nullptr};

std::string N(std::u16string_view s) {
    return qx::text::ToUtf8(s);
}

std::u16string W(long n) {
    return qx::text::FromUtf8(std::to_string(n));
}

std::u16string Field(const char16_t* f) {
    std::size_t n = 0;
    while (n < kQXVMTextChars && f[n] != 0) ++n;
    return std::u16string(f, n);
}

std::u16string UpToLast(const std::u16string& s) {
    auto at = s.rfind(u'\\');
    return at == std::u16string::npos ? std::u16string() : s.substr(0, at);
}

void SetText(char16_t* field, const std::u16string& text) {
    qx::text::CopyBounded(field, kQXVMTextChars, text);
}

// Removes the profile row of "version" that this operation inserted.
void RemoveRow(CQXSQL* connection, int customer, int application, int version) {
    CQXSQLStmt stmt(connection, true, 1);
    CQXSQLStmt::CAttrValueList keys;
    keys.Pushback(u"CustID", static_cast<std::int32_t>(customer));
    keys.Pushback(u"AppID", static_cast<std::int32_t>(application));
    keys.Pushback(u"VersionNum", static_cast<std::int32_t>(version));
    long rows = 0;
    long rc = stmt.Delete(kAbProfileTable, keys, rows, nullptr);
    if (rc != 0) tracer(kError, rc, "%sremoving the new profile row failed, rc = %ld", kP, rc);
}

}  // namespace

CQXBeOcApp::CQXBeOcApp() : running_(QXVMIsVMStarted(kAbVmFlags) == 0) {}

std::u16string CQXBeOcApp::Value(const CQXBeAttributeMap& map, const char* name) {
    return AbValue(map, name);
}

int CQXBeOcApp::CheckVersionManager() {
    if (running_) return 0;
    int rc = QXVMIsVMStarted(kAbVmFlags);
    if (rc == 0) {
        running_ = true;
        return 0;
    }
    tracer(kError, kAbVMNotStarted, "Version Manager is not started!");
    if (error_) error_->SetUserError(rc, "", "Version Manager is not started!", "");
    return static_cast<int>(kAbVMNotStarted);
}

long CQXBeOcApp::ValidateKeys(const CQXBeAttributeMap& map, long code) {
    const CQXBeAttribute* app = map.GetAttribute("appid");
    if (app == nullptr || app->GetValueCount() == 0) {
        if (error_) error_->SetUserError(kAbNullValue, "appid", "", "");
        code = kAbValidationNullValue;
    } else if (long id = AbNumber(app->GetValue()); id < 1000 || id > 49999) {
        if (error_) error_->SetUserError(kAbInvalidValue, "appid", "", "");
        code = kAbValidationSyntax;
    }
    const CQXBeAttribute* cust = map.GetAttribute("customerid");
    if (cust == nullptr || cust->GetValueCount() == 0) {
        if (error_) error_->SetUserError(kAbNullValue, "customerid", "", "");
        code = kAbValidationNullValue;
    } else if (AbNumber(cust->GetValue()) != 1) {
        if (error_) error_->SetUserError(kAbInvalidValue, "customerid", "", "");
        code = kAbValidationSyntax;
    }
    return code;
}

long CQXBeOcApp::ValidateAdd() {
    long code = ValidateKeys(request_attrs_, 0);
    const CQXBeAttribute* vol = request_attrs_.GetAttribute("volumeid");
    if (vol == nullptr || vol->GetValueCount() == 0) {
        if (error_) error_->SetUserError(kAbNullValue, "volumeid", "", "");
        code = kAbValidationNullValue;
    } else if (long v = AbNumber(vol->GetValue()); v != 1 && v != 102 && v != 103) {
        if (error_) error_->SetUserError(kAbInvalidValue, "volumeid", "", "");
        code = kAbValidationSyntax;
    }
    const CQXBeAttribute* name = request_attrs_.GetAttribute("appname");
    if (name == nullptr || name->GetValueCount() == 0) {
        if (error_) error_->SetUserError(kAbNullValue, "appname", "", "");
        code = kAbValidationNullValue;
    } else if (name->GetValue().empty()) {
        if (error_) error_->SetUserError(kAbInvalidValue, "appname", "", "");
        code = kAbValidationSyntax;
    }
    for (const char* required : {"lockinguser", "lockingpc"}) {
        const CQXBeAttribute* a = request_attrs_.GetAttribute(required);
        if (a == nullptr || a->GetValueCount() == 0) {
            if (error_) error_->SetUserError(kAbNullValue, required, "", "");
            code = kAbValidationNullValue;
        }
    }
    return code;
}

long CQXBeOcApp::ValidateModify() {
    long code = ValidateKeys(entry_attrs_, 0);
    for (const char* required : {"lockingpc", "lockinguser"}) {
        const CQXBeAttribute* a = request_attrs_.GetAttribute(required);
        if (a == nullptr || a->GetValueCount() == 0) {
            if (error_) error_->SetUserError(kAbNullValue, required, "", "");
            code = kAbValidationNullValue;
        }
    }
    return code;
}

long CQXBeOcApp::ValidateDelete() {
    return ValidateKeys(entry_attrs_, 0);
}

long CQXBeOcApp::PushUpdatePassword(CQXSQLStmt::CAttrValueList& values) {
    // Encrypted as the application profiles store it: the helper writes the
    // cipher and its key id and version into the request map.
    request_attrs_.AddAttribute("updatepsswd", u"0", class_);
    std::u16string cipher;
    long rc = EncryptionHelper(cipher, "updatepsswd", "updatepsswdkeyid", "updatepsswdver", false);
    if (rc != 0) return rc;
    std::vector<std::uint8_t> bytes(cipher.size() / 2 + 1);
    if (cipher.size() % 2 != 0 || HexDecodeW(cipher.c_str(), bytes.data(), cipher.size()) == 0)
        return kAbDBInternal;
    values.Pushback(u"UpdatePassword", bytes.data(), cipher.size() / 2);
    values.Pushback(u"UpdatePasswordKeyID",
                    static_cast<std::int32_t>(AbNumber(Value(request_attrs_, "updatepsswdkeyid"))));
    values.Pushback(u"UpdatePasswordVer",
                    static_cast<std::int32_t>(AbNumber(Value(request_attrs_, "updatepsswdver"))));
    return 0;
}

long CQXBeOcApp::CheckNoProfileRows(int customer, int application) {
    CQXSQLStmt stmt(connection_, true, 0);
    const std::u16string condition = u"CustID=" + W(customer) + u" AND AppID=" + W(application);
    unsigned long rows = 0;
    if (long rc = stmt.Count(kAbProfileTable, condition.c_str(), rows, nullptr); rc != 0) {
        tracer(kError, rc, "%sAdd - counting the profile rows failed, rc = %ld", kP, rc);
        if (error_) error_->SetUserError(kAbDBInternal, "", "Add could not read appprofile", "");
        return kAbDBInternal;
    }
    if (rows == 0) return 0;
    // A deleted application leaves its rows and files behind: adding it again
    // would meet its version 1 and could only fail half-way.
    tracer(kError, kAbValidationObjectExist, "%sAdd - app_id = %d, cust_id = %d has %lu profile rows", kP,
           application, customer, rows);
    if (error_) error_->SetUserError(kAbValidationObjectExist, "appid", "Application already exists", "");
    return kAbValidationObjectExist;
}

void CQXBeOcApp::ForgetApplication(int customer, int application) {
    if (int rc = QXVMDeleteApp(customer, application); rc != 0) {
        tracer(kError, rc, "%sQXVMDeleteApp failed, app_id = %d, cust_id = %d,rc = %d", kP, application,
               customer, rc);
        if (error_) error_->SetUserError(rc, "", "QXVMDeleteApp failed", "");
    }
}

void CQXBeOcApp::AbandonVersion(int customer, int application, const AppVersionRecord& record) {
    if (int rc = QXVMAbandonVersion(customer, application, kAbVmFlags, &record); rc != 0) {
        tracer(kError, rc, "%sQXVMAbandonVersion failed, version = %d, rc = %d", kP,
               static_cast<int>(record.newVersion), rc);
        if (error_) error_->SetUserError(rc, "", "QXVMAbandonVersion failed", "");
    }
}

int CQXBeOcApp::FilterCandidates(clBeiFilter* filter, CQXldpErrorStr* err) {
    if (filter == nullptr || filter->GetNode() == nullptr) {
        tracer(kFlow, 0, "%sempty filter\n", kP);
        return kLdapFilterError;
    }
    const ber_tag_t choice = filter->GetChoice();
    if (choice == kFilterAnd) {
        clBeiFilter child(*filter);
        for (bool more = child.ToAndChild(); more; more = child.Next(child))
            if (int rc = FilterCandidates(&child, err); rc != 0) return rc;
        return 0;
    }
    if (choice == kFilterEquality) {
        const char* type = filter->GetAvaType();
        const berval* v = filter->GetAvaValue();
        const std::u16string value =
            v && v->bv_val ? qx::text::FromUtf8(std::string_view(v->bv_val, v->bv_len)) : std::u16string();
        if (type == nullptr || request_attrs_.AddAttribute(type, value.c_str(), class_) == nullptr) {
            if (err) err->SetUserError(kAbNotFound, type ? type : "", "", "");
            return kLdapNoSuchAttribute;
        }
        return 0;
    }
    tracer(kFlow, 0, "<= filter_candidates: Filter %d not implemented\n", static_cast<int>(choice));
    if (err) err->SetApiErrorS(kLdapFilterError, "op=" + std::to_string(choice), "", "");
    return kLdapFilterError;
}

int CQXBeOcApp::Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char**,
                       clBeiFilter* filter, CQXldpControlList* controls, CQXldpCtrlVlvReq*,
                       CQXldpCtrlSortReq*, CQXldpControlList*, CQXldpErrorStr* err, int* sent) {
    ctx_ = ctx;
    error_ = err;
    if (sent) *sent = 0;
    if (!CheckObjectClassAccess(kOcOpSearch, class_, ctx)) {
        if (err) err->SetUserErrorCode(kAbSearchAccDenied);
        return kLdapInsufficientAccess;
    }
    SetLimits(request, size_limit, time_limit);
    if (filter == nullptr || filter->GetNode() == nullptr) {
        tracer(kFlow, 0, "%s::Search filter is NULL!\n", kP);
        return kOcLdapOperationsError;
    }
    request_attrs_.SetObjectClass(class_);
    if (int rc = FilterCandidates(filter, err); rc != 0) {
        tracer(kFlow, 0, "%s::Failed to parse search filter!\n", kP);
        return rc;
    }
    CQXldpCtrlAppLock* lock = nullptr;
    for (int i = 0; controls && i < controls->Count(); ++i) {
        CQXldpControl* c = controls->Get(i);
        if (c && c->GetTypeId() == kCtrlAppLock) lock = static_cast<CQXldpCtrlAppLock*>(c);
    }
    if (lock == nullptr) {
        tracer(kFlow, 0, "Error=wrong control type\n");
        return kLdapProtocolError;
    }
    const int op = lock->GetOperation(), customer = lock->GetCustomerId(), application = lock->GetAppId();
    // A step that needs a value the filter does not carry says which one.
    auto need = [&](const char* name) {
        const CQXBeAttribute* a = request_attrs_.GetAttribute(name);
        if (a && a->GetValueCount() > 0) return true;
        if (err) err->SetUserError(kAbNullValue, name, "", "");
        return false;
    };
    if (op == 0) {
        if (!need("lockinguser") || !need("lockingpc") || !need("volumeid"))
            return MapValidationCode(kOcOpSearch, kAbValidationNullValue);
        AppVersionRecord record{};
        if (LockApp(customer, application, static_cast<int>(AbNumber(Value(request_attrs_, "volumeid"))),
                    Value(request_attrs_, "lockingpc"), Value(request_attrs_, "lockinguser"), record) != 0) {
            tracer(kFlow, 0, "Lock operation failed for CustID: %d, AppID: %d\n", customer, application);
            return kOcLdapOperationsError;
        }
        if (err) {
            err->SetApiErrorW(kAbOperationSuccessful, "currentedfilepath", Field(record.currentEditFile),
                              u"");
            err->SetApiErrorW(kAbOperationSuccessful, "newedfilepath", Field(record.newEditFile), u"");
            err->SetApiErrorW(kAbOperationSuccessful, "appvernum", W(record.newVersion), u"");
        }
        tracer(kFlow, 0, "%sSearch - OpenApp: Completed successfully", kP);
        return kAbLdapAppSuccess;
    }
    if (op == 1) {
        if (!need("apppreviousvernum")) return MapValidationCode(kOcOpSearch, kAbValidationNullValue);
        if (UnlockApp(customer, application,
                      static_cast<int>(AbNumber(Value(request_attrs_, "apppreviousvernum")))) != 0) {
            tracer(kFlow, 0, "Unlock operation failed for CustID: %d, AppID: %d\n", customer, application);
            return kOcLdapOperationsError;
        }
        return 0;
    }
    tracer(kFlow, 0, "Error=wrong control operation\n");
    return kLdapProtocolError;
}

int CQXBeOcApp::LockApp(int customer, int application, int volume, const std::u16string& pc,
                        const std::u16string& user, AppVersionRecord& record) {
    tracer(kFlow, 0, "%sLockApp", kP);
    if (CheckVersionManager() != 0) return 1;
    record.volumeId = volume;
    SetText(record.lockingUser, user);
    SetText(record.lockingPC, pc);
    int rc = QXVMLock(customer, application, kAbVmFlags, &record);
    if (rc != 0) {
        tracer(kError, rc, "%sQXVMLock failed, rc = %d", kP, rc);
        if (error_) error_->SetUserError(rc, "", "QXVMLock failed", "");
        return 1;
    }
    if (long code = CreateNewVer(customer, application, pc, user, record); code != 0) {
        tracer(kError, code, "%sLock, CreateNewVer failed, rc = %ld", kP, code);
        if (error_) error_->SetUserError(code, "", "CreateNewVer failed!", "");
        AbandonVersion(customer, application, record);
        if (int back = QXVMUnlock(customer, application, kAbVmFlags); back != 0) {
            tracer(kError, back, "%sLock, QXVMUnlock failed, rc = %d", kP, back);
            if (error_) error_->SetUserError(back, "", "QXVMUnlock failed", "");
        }
        return 1;
    }
    return 0;
}

int CQXBeOcApp::UnlockApp(int customer, int application, int previous) {
    tracer(kFlow, 0, "%sUnlockApp", kP);
    if (CheckVersionManager() != 0) return 1;
    int rc = QXVMUnlock(customer, application, kAbVmFlags);
    if (rc != 0) {
        tracer(kError, rc, "%sQXVMUnlock failed, rc = %d", kP, rc);
        if (error_) error_->SetUserError(rc, "", "QXVMUnlock failed", "");
        return 1;
    }
    if (previous == kAbNoVersion) return 0;
    CQXSQLStmt stmt(connection_, true, 1);
    CQXSQLStmt::CAttrValueList keys, set;
    keys.Pushback(u"AppID", static_cast<std::int32_t>(application));
    keys.Pushback(u"CustID", static_cast<std::int32_t>(customer));
    keys.Pushback(u"VersionNum", static_cast<std::int32_t>(previous));
    set.Pushback(u"LockingUser", u"");
    set.Pushback(u"LockingPC", u"");
    set.Pushback(u"LockingDateTime", static_cast<std::int32_t>(0));
    long rows = 0;
    long st = stmt.Modify(kAbProfileTable, keys, set, rows, nullptr);
    if (st != 0) {
        tracer(kError, st, "%sUnlock update appprofile failed, rc = %ld", kP, st);
        if (error_) error_->SetUserError(st, "", "Unlock update appprofile failed", "");
        return 1;
    }
    return 0;
}

long CQXBeOcApp::CreateNewVer(int customer, int application, const std::u16string& pc,
                              const std::u16string& user, AppVersionRecord& record) {
    tracer(kFlow, 0, "%sCreateNewVer", kP);
    CQXSQLStmt read(connection_, true, 1), clear(connection_, true, 1);
    CQXSQLStmt::CAttrList columns;
    columns.SetPopulateOption(true);
    columns.Populate(kProfileColumns);
    const std::u16string condition = u"CustId=" + W(customer) + u" AND AppId=" + W(application) +
                                     u" AND VersionNum=" + W(record.currentVersion);
    CQXSQLResultStr row;
    long rc = read.Search(kAbProfileTable, columns, condition.c_str(), row, nullptr);
    if (rc != 0) {
        tracer(kError, rc, "%sCreateNewVer search appprofile failed, rc = %ld", kP, rc);
        return kAbDBInternal;
    }
    const std::u16string current = Field(record.currentAppFile), fresh = Field(record.newAppFile);
    const std::u16string app_cab = UpToLast(UpToLast(current));
    CQXBeOcHelperMMFSCabinet app, ver;
    if (app.Open(app_cab, true) != 0) {
        tracer(kError, kAbOpenCabFailed, "%sCreateNewVer, failed to open OSA cab (%s), rc = %d", kP,
               N(app_cab).c_str(), kMmfsCommon);
        return kAbOpenCabFailed;
    }
    const std::u16string ver_path = UpToLast(fresh);
    const auto at = ver_path.rfind(u'\\');
    const std::u16string ver_name = at == std::u16string::npos ? ver_path : ver_path.substr(at + 1);
    if (ver.Create(app.GetHandle(), ver_name) != 0) {
        tracer(kError, kAbCreateCabFailed, "%sCreateNewVer, failed to create OSA cab (%s), rc = %d", kP,
               N(ver_name).c_str(), kMmfsCommon);
        return kAbCreateCabFailed;
    }
    app.Close();
    // A version that cannot be made leaves nothing behind: its number goes
    // back to the version manager, and a cabinet or folder of it left here
    // would refuse the next lock that opens the same number.
    const std::u16string run_dir = UpToLast(Field(record.runFile));
    bool folder_made = false;
    auto undo = [&](long code) {
        if (folder_made) AbRemoveFolder(run_dir);
        if (app.Open(app_cab, true) == 0) app.Remove(ver_name);  // the copy goes with its cabinet
        return code;
    };
    CQXBeOcHelperMMFSAppBuilderFile file;
    std::u16string copy = fresh;
    if (int st = file.CopyFile(current, copy); st != 0) {
        tracer(kError, kAbCopyFileFailed, "%sCreateNewVer, failed to copy OSA file: %s to %s, rc = %d", kP,
               N(current).c_str(), N(fresh).c_str(), st);
        return undo(kAbCopyFileFailed);
    }
    // The RUN folder comes before the row: a row must never stand without its file.
    if (unsigned long st = AbCreateFolder(run_dir, &folder_made); st != 0) {
        tracer(kError, kAbInvalidValue, "%sAdd could not add NTFS directory: %s", kP, N(run_dir).c_str());
        if (error_) error_->SetApiErrorW(0, "", u"Could not add NTFS directory", run_dir);
        return undo(kAbInvalidValue);
    }
    CQXSQLStmt::CAttrValueList values;
    long older = kAbNoVersion;
    for (int i = 0; kProfileColumns[i]; ++i) {
        const std::u16string column = kProfileColumns[i];
        std::u16string value;
        if (column == u"Visible")
            value = u"0";
        else if (column == u"VersionNum")
            value = W(record.newVersion);
        else if (column == u"PreviousVersionNum") {
            std::u16string old;
            if (row.GetDataStr(i, old) == 0) older = AbNumber(old);
            value = W(record.currentVersion);
        } else if (column == u"MISAFilePath")
            value = copy;
        else if (column == u"RUNFilePath")
            value = Field(record.runFile);
        else if (column == u"RLLFilePath")
            value = Field(record.rllFile);
        else if (column == u"LockingPC")
            value = pc;
        else if (column == u"LockingUser")
            value = user;
        else if (column == u"LockingDateTime") {
            values.Pushback(column.c_str(), static_cast<long>(std::time(nullptr)));
            continue;
        } else {
            std::size_t length = 0;
            const void* raw = row.GetRawData(i, &length);
            if (raw == nullptr) continue;  // NULL stays NULL
            if (column == u"UpdatePassword") {
                values.Pushback(column.c_str(), raw, length);
                continue;
            }
            row.GetDataStr(i, value);
        }
        values.Pushback(column.c_str(), value.c_str());
    }
    CQXSQLStmt insert(connection_, true, 1);
    if ((rc = insert.Insert(kAbProfileTable, values, nullptr)) != 0) {
        tracer(kError, rc, "%sCreateNewVer insert into appprofile failed, rc = %ld", kP, rc);
        return undo(kAbDBInternal);
    }
    if (older != kAbNoVersion) {
        CQXSQLStmt::CAttrValueList keys, set;
        keys.Pushback(u"AppID", static_cast<std::int32_t>(application));
        keys.Pushback(u"CustID", static_cast<std::int32_t>(customer));
        keys.Pushback(u"VersionNum", static_cast<std::int32_t>(older));
        set.Pushback(u"LockingUser", u"");
        set.Pushback(u"LockingPC", u"");
        set.Pushback(u"LockingDateTime", static_cast<std::int32_t>(0));
        long rows = 0;
        clear.Modify(kAbProfileTable, keys, set, rows, nullptr);
    }
    return 0;
}

int CQXBeOcApp::Add(clLdapRequest* request, CQXbeCtxt* ctx, std::string*, CQXldpErrorStr* err, int internal) {
    error_ = err;
    ctx_ = ctx;
    internal_ = static_cast<std::uint32_t>(internal);
    if (!CheckObjectClassAccess(kOcOpAdd, class_, ctx)) {
        if (err) err->SetUserErrorCode(kAbAddAccDenied);
        return kLdapInsufficientAccess;
    }
    OcNotifyMapView req(request_attrs_, false), ent(entry_attrs_, false), bak(backup_attrs_, false);
    qx::notify::CQXAdmJourNotify collector(0, class_->GetIndex(), OcNotifyProxyOf(ctx), internal,
                                           OcNotifierDirectory());
    if (CheckVersionManager() != 0) return kOcLdapOperationsError;
    const std::time_t started = std::time(nullptr);
    clBeiEntry* given = request ? request->GetPtr<clBeiEntry>(kSlotEntry) : nullptr;
    if (const char* unknown = AbCollectAttributes(request_attrs_, class_, given, true)) {
        if (err) err->SetUserError(0, unknown, "", "");
        return kLdapUndefinedType;
    }
    if (long v = ValidateAdd(); v != 0) {
        tracer(kFlow, 0, "%sAdd Error in validation routine.  Error: %ld", kP, v);
        return MapValidationCode(kOcOpAdd, v);
    }
    const int application = static_cast<int>(AbNumber(Value(request_attrs_, "appid")));
    const int customer = static_cast<int>(AbNumber(Value(request_attrs_, "customerid")));
    tracer(kFlow, 0, "%sAdd - NewApp", kP);
    if (long exists = CheckNoProfileRows(customer, application); exists != 0)
        return MapValidationCode(kOcOpAdd, exists);
    AppVersionRecord record{};
    record.volumeId = static_cast<int>(AbNumber(Value(request_attrs_, "volumeid")));
    SetText(record.lockingUser, Value(request_attrs_, "lockinguser"));
    SetText(record.lockingPC, Value(request_attrs_, "lockingpc"));
    int rc = QXVMCreateApplication(customer, application, kAbVmFlags, &record);
    if (rc != 0) {
        tracer(kError, rc, "%sAdd - QXadmAppBuilder, QXVMCreateApplication failed, rc = %d", kP, rc);
        if (err) err->SetUserError(rc, "", "QXVMCreateApplication failed", "");
        return kOcLdapOperationsError;
    }
    // From here on a failure takes back exactly what this add made: the
    // statements commit by themselves, and the version manager would otherwise
    // keep an application that has no row and refuse every later add of it.
    int result = 0;
    bool file_made = false, inserted = false;
    std::vector<std::u16string> folders_made;
    CQXBeOcHelperMMFSAppBuilderFile file;
    const std::u16string misa = Field(record.newAppFile);
    if ((rc = file.CreateFile(misa, 0, 14)) != 0) {
        tracer(kError, rc, "%sAdd - Create MISA file at %s, failed rc = %d", kP, N(misa).c_str(), rc);
        if (rc == kMmfsFileExists) {
            if (err)
                err->SetApiErrorW(kAbValidationObjectExist, "appid", u"Application file already exists",
                                  misa);
            result = MapValidationCode(kOcOpAdd, kAbValidationObjectExist);
        } else {
            if (err) err->SetApiErrorW(rc, "", u"Create MISA file failed", misa);
            result = kOcLdapOperationsError;
        }
    } else {
        file_made = true;
        tracer(kFlow, 0, "%sAdd - Created MISA file at %s, rc = %d", kP, N(misa).c_str(), rc);
    }
    const std::u16string run_dir = UpToLast(Field(record.runFile));
    for (const std::u16string& dir : {UpToLast(run_dir), run_dir}) {
        bool made = false;
        if (result == 0 && AbCreateFolder(dir, &made) != 0) {
            tracer(kError, 0, "%sAdd could not add NTFS directory: %s", kP, N(run_dir).c_str());
            if (err) err->SetApiErrorW(0, "", u"Could not add NTFS directory", run_dir);
            result = kOcLdapOperationsError;
        }
        if (made) folders_made.push_back(dir);
    }
    if (result == 0) {
        CQXSQLStmt::CAttrValueList values;
        values.Pushback(u"VersionNum", W(record.newVersion).c_str());
        values.Pushback(u"PreviousVersionNum", W(record.currentVersion).c_str());
        values.Pushback(u"AppTitle", Value(request_attrs_, "appname").c_str());
        values.Pushback(u"VolumeId", Value(request_attrs_, "volumeid").c_str());
        values.Pushback(u"LockingPC", Value(request_attrs_, "lockingpc").c_str());
        values.Pushback(u"LockingUser", Value(request_attrs_, "lockinguser").c_str());
        values.Pushback(u"LockingDateTime", static_cast<long>(started));
        values.Pushback(u"AppID", W(application).c_str());
        values.Pushback(u"CustID", W(customer).c_str());
        values.Pushback(u"MISAFilePath", misa.c_str());
        values.Pushback(u"RUNFilePath", Field(record.runFile).c_str());
        values.Pushback(u"RLLFilePath", Field(record.rllFile).c_str());
        values.Pushback(u"Visible", u"0");
        long st = PushUpdatePassword(values);
        CQXSQLStmt insert(connection_, true, 1);
        if (st == 0) st = insert.Insert(kAbProfileTable, values, nullptr);
        if (st != 0) {
            tracer(kError, st, "%sAdd into appprofile failed, rc = %ld", kP, st);
            if (err) err->SetUserError(st, "", "Add into appprofile failed", "");
            result = kOcLdapOperationsError;
        } else {
            inserted = true;
        }
    }
    std::vector<std::string>* names = nullptr;
    if (result == 0 && collector.Set(&req, &ent, &bak, &names) != 0) result = kOcLdapOperationsError;
    if (result != 0) {
        if (inserted) RemoveRow(connection_, customer, application, record.newVersion);
        if (file_made && file.RemoveCreatedFile(misa) != 0)
            tracer(kError, 0, "%sAdd - removing %s failed", kP, N(misa).c_str());
        for (auto dir = folders_made.rbegin(); dir != folders_made.rend(); ++dir) AbRemoveFolder(*dir);
        ForgetApplication(customer, application);
        return result;
    }
    if (names && FillJournalValues(*names, request_attrs_, true) != 0)
        tracer(0x10000, 0, "CQXBeOcApp::Add Error getting values for AdminJourn Error: %ld\n", 1L);
    OcDeliverChange(collector);
    if (err) {
        err->SetApiErrorW(kAbOperationSuccessful, "currentedfilepath", Field(record.currentEditFile), u"");
        err->SetApiErrorW(kAbOperationSuccessful, "newedfilepath", Field(record.newEditFile), u"");
    }
    tracer(kFlow, 0, "%sAdd - NewApp: Complete, returning %d", kP, kAbLdapAppSuccess);
    return kAbLdapAppSuccess;
}

int CQXBeOcApp::Modify(clLdapRequest*, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del,
                       clBeiEntry* replace, CQXldpErrorStr* err, int internal) {
    tracer(kFlow, 0, "%sCommitApp", kP);
    error_ = err;
    ctx_ = ctx;
    internal_ = static_cast<std::uint32_t>(internal);
    if (!CheckObjectClassAccess(kOcOpModify, class_, ctx)) {
        if (err) err->SetUserErrorCode(kAbModAccDenied);
        return kLdapInsufficientAccess;
    }
    OcNotifyMapView req(request_attrs_, false), ent(entry_attrs_, false), bak(backup_attrs_, false);
    qx::notify::CQXAdmJourNotify collector(2, class_->GetIndex(), OcNotifyProxyOf(ctx), internal,
                                           OcNotifierDirectory());
    if (CheckVersionManager() != 0) return kOcLdapOperationsError;
    if (long c = CheckModifyParams_v(rdn, add, del, replace); c != 0) {
        if (err) err->SetUserErrorCode(c);
        return kLdapParamError;
    }
    CQXSQLStmt::CAttrValueList keys;
    int failed = 0;
    if (rdn == nullptr || !AddEntryValues(*rdn, keys, &failed)) {
        tracer(kFlow, 0, "%sModify failed to map attribute %d in key", kP, failed);
        if (err) err->SetUserError(kAbNotFound, "", "Modify failed to convert key list", "");
        return kOcLdapOperationsError;
    }
    if (const char* unknown = AbCollectAttributes(request_attrs_, class_, replace, false)) {
        if (err) err->SetUserError(kAbNotFound, unknown, "", "");
        return kLdapUndefinedType;
    }
    AbFillEntry(entry_attrs_, class_, *rdn);
    if (long v = ValidateModify(); v != 0) {
        tracer(kFlow, 0, "%sModify Error in validation routine.  Error: %ld", kP, v);
        return MapValidationCode(kOcOpModify, v);
    }
    const int application = static_cast<int>(AbNumber(Value(entry_attrs_, "appid")));
    const int customer = static_cast<int>(AbNumber(Value(entry_attrs_, "customerid")));
    AppVersionRecord record{};
    SetText(record.lockingUser, Value(request_attrs_, "lockinguser"));
    SetText(record.lockingPC, Value(request_attrs_, "lockingpc"));
    int rc = QXVMCommit(customer, application, kAbVmFlags, &record);
    if (rc != 0) {
        tracer(kError, rc, "%sQXVMCommit failed, app_id = %d, cust_id = %d, rc = %d", kP, application,
               customer, rc);
        if (err) err->SetUserError(rc, "", "QXVMCommit failed", "");
        return kOcLdapOperationsError;
    }
    if (long code = CreateNewVer(customer, application, Value(request_attrs_, "lockingpc"),
                                 Value(request_attrs_, "lockinguser"), record);
        code != 0) {
        tracer(kError, code, "%sCreateNewVer failed, app_id = %d, cust_id = %d, rc = %ld", kP, application,
               customer, code);
        if (err) err->SetUserError(code, "", "CreateNewVer failed", "");
        AbandonVersion(customer, application, record);
        return kOcLdapOperationsError;
    }
    if (err) {
        err->SetApiErrorW(kAbOperationSuccessful, "currentedfilepath", Field(record.currentEditFile), u"");
        err->SetApiErrorW(kAbOperationSuccessful, "newedfilepath", Field(record.newEditFile), u"");
    }
    std::vector<std::string>* names = nullptr;
    if (collector.Set(&req, &ent, &bak, &names) != 0) return kOcLdapOperationsError;
    tracer(kFlow, 0, "<><><><><> %sCommit Application, app_id = %d, cust_id = %d, rc = %d", kP, application,
           customer, 0);
    // The commit's request names no title: the journal reads the stored one.
    if (names && FillJournalValues(*names, request_attrs_, false) != 0)
        tracer(0x10000, 0, "CQXBeOcApp::Modify Error getting values for AdminJourn Error: %ld\n", 1L);
    OcDeliverChange(collector);
    return kAbLdapAppSuccess;
}

int CQXBeOcApp::Delete(clLdapRequest*, CQXbeCtxt* ctx, RdnPairList* rdn, CQXldpErrorStr* err, int internal) {
    error_ = err;
    ctx_ = ctx;
    internal_ = static_cast<std::uint32_t>(internal);
    if (!CheckObjectClassAccess(kOcOpDelete, class_, ctx)) {
        if (err) err->SetUserErrorCode(kAbDelAccDenied);
        return kLdapInsufficientAccess;
    }
    OcNotifyMapView req(request_attrs_, false), ent(entry_attrs_, false), bak(backup_attrs_, false);
    qx::notify::CQXAdmJourNotify collector(1, class_->GetIndex(), OcNotifyProxyOf(ctx), internal,
                                           OcNotifierDirectory());
    if (CheckVersionManager() != 0) return kOcLdapOperationsError;
    CQXSQLStmt::CAttrValueList keys;
    int failed = 0;
    if (rdn == nullptr || !AddEntryValues(*rdn, keys, &failed)) {
        tracer(kFlow, 0, "%sDelete failed to map attribute %d in key", kP, failed);
        if (err) err->SetUserError(kAbNotFound, "", "Delete failed to convert key list", "");
        return kOcLdapOperationsError;
    }
    AbFillEntry(entry_attrs_, class_, *rdn);
    if (long v = ValidateDelete(); v != 0) {
        tracer(kFlow, 0, "%sDelete Error in validation routine.  Error: %ld", kP, v);
        return MapValidationCode(kOcOpDelete, v);
    }
    const int application = static_cast<int>(AbNumber(Value(entry_attrs_, "appid")));
    const int customer = static_cast<int>(AbNumber(Value(entry_attrs_, "customerid")));
    std::vector<std::string>* names = nullptr;
    if (collector.Set(&req, &ent, &bak, &names) != 0) return kOcLdapOperationsError;
    // Into the request map, which the journal reads; the entry's keys find the row.
    if (names && FillJournalValues(*names, request_attrs_, false) != 0) {
        tracer(0x10000, 0, "CQXBeOcApp::Delete Error getting values for AdminJourn Error: %ld\n", 1L);
        return kOcLdapOperationsError;
    }
    int rc = QXVMDeleteApp(customer, application);
    if (rc != 0) {
        tracer(kError, rc, "%sQXVMDeleteApp failed, app_id = %d, cust_id = %d,rc = %d", kP, application,
               customer, rc);
        if (err) err->SetUserError(rc, "", "QXVMDeleteApp failed", "");
        return kOcLdapOperationsError;
    }
    tracer(kFlow, 0, "<><><><><> AppBuilder Delete Application app_id = %d, cust_id = %d, rc=%d", application,
           customer, rc);
    OcDeliverChange(collector);
    return 0;
}
