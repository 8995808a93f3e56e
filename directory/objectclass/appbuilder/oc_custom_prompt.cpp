// CQXBeOcCustomPrompt: system prompts guarded, custom prompts kept in step with the prompt library.
#include <new>
#include <string>

#include "directory/backend/error_str.h"
#include "directory/objectclass/appbuilder/oc_appbuilder.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/oc_seams.h"
#include "platform/pam/kwpam.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// The hooks here run before and after the SQL statement of an add, modify or delete of a prompt
// entry. The hooks before an add or delete pass through one guard, which can leave
// admin_system_prompt_ set; the matching hooks after it read that flag and then skip their work.
// For a custom prompt, those later hooks first switch the system prompt row of the same keys off
// or on through SQL, then tell the KWpam library. On add and modify the request supplies the new
// path, and on modify and delete the stored entry supplies the keys.
constexpr unsigned kFlow = 2;

constexpr auto& Value = AbValue;

}  // namespace

// On failure count selects the name put into the error, so kNames must keep its null terminator:
// an index that lands there is reported as empty text.
long CQXBeOcCustomPrompt::InitNonSQLAttribs_v() {
    static const char* const kNames[] = {"promptpath", "existingentry", nullptr};
    int count = 0;
    long rc = AddNonSQLAttribs(kNames, &count);
    if (rc != 0 && error_) error_->SetServerError(rc, kNames[count] ? kNames[count] : "", "", "");
    return rc;
}

// The before-add hook passes the request's attributes and the before-delete hook those of the
// stored entry, each with its own refusal code. Text other than "0" returns 0 without touching
// admin_system_prompt_, so the later hook treats the prompt as a custom one.
long CQXBeOcCustomPrompt::SystemPromptGuard(const CQXBeAttributeMap& map, long refusal, const char* what) {
    if (Value(map, "prompttype") != u"0") return 0;
    const OcBoundUser* user = ctx_ ? OcBoundUserOf(ctx_) : nullptr;
    // Both conditions must hold: an administrator whose mailbox id is, say, 5 is refused, and so
    // is an operation without a context or bound user.
    if (user && user->IsAdministrator() && user->GetMailboxId() == 0) {
        admin_system_prompt_ = true;
        return 0;
    }
    tracer(kFlow, 0, "CQXBeOcCustomPrompt: %s\n", what);
    // The specific reason travels in error_, while the return value carries only the general LDAP
    // refusal.
    if (error_) error_->SetUserErrorCode(refusal);
    return kOcLdapUnwillingToPerform;
}

long CQXBeOcCustomPrompt::ExtraOpsBeforeSQLadd_v() {
    return SystemPromptGuard(request_attrs_, kAbCannotAddEntry, "cannot add a system prompt");
}

long CQXBeOcCustomPrompt::ExtraOpsBeforeSQLdelete_v() {
    return SystemPromptGuard(entry_attrs_, kAbCannotDeleteEntry, "cannot delete a system prompt");
}

// Writes value into promptactive of the system row that shares four keys with entry_attrs_. Those
// keys must be filled in beforehand, as ExtraOpsAfterSQLadd_v does.
long CQXBeOcCustomPrompt::SetSystemPromptActive(const char16_t* value) {
    CQXSQLStmt::CAttrValueList keys, set;
    std::u16string table;
    for (const char* name : {"promptmpwid", "draviklangid", "customerid", "promptmedia", "prompttype"}) {
        const tSchemaMapAttr* attr = nullptr;
        if (!HasAttrib(name, &attr)) return kAbNotFound;
        // The type is forced to "0" because entry_attrs_ may describe the custom prompt; using its
        // own type would select the custom row instead of the system one.
        const std::u16string v = std::string_view(name) == "prompttype" ? u"0" : Value(entry_attrs_, name);
        keys.Pushback(AttribColumn(attr).c_str(), v.c_str(), true, false);
    }
    const tSchemaMapAttr* active = nullptr;
    if (!HasAttrib("promptactive", &active)) return kAbNotFound;
    set.Pushback(AttribColumn(active).c_str(), value, true, false);
    long rows = 0;
    long rc = stmt_ ? stmt_->Modify(AttribTable(active).c_str(), keys, set, rows, nullptr) : kAbDBInternal;
    if (rc != 0) tracer(kFlow, 0, "CQXBeOcCustomPrompt, SQL modify failed rc=%ld\n", rc);
    return rc;
}

// Keys and path come separately because a modify takes the keys from the stored entry and the path
// from the request, while an add takes both from the request.
long CQXBeOcCustomPrompt::CustomizePrompt(const CQXBeAttributeMap& numbers, const std::u16string& path) {
    const int prompt = static_cast<int>(AbNumber(Value(numbers, "promptmpwid")));
    const int language = static_cast<int>(AbNumber(Value(numbers, "draviklangid")));
    const int customer = static_cast<int>(AbNumber(Value(numbers, "customerid")));
    int id = 0;
    // The library works with its own id, found from language and prompt number; the customer
    // enters only in the next call.
    if (int rc = KWpam_GetSysPromptId(language, prompt, &id); rc != 0) {
        tracer(kFlow, 0, "KWpam_GetSysPromptId failed rc=%d\n", rc);
        return kAbValidationOperation;
    }
    if (int rc = KWpam_CustomizePrompt(language, customer, id, path.c_str(), 1); rc != 0) {
        tracer(kFlow, 0, "KWpam_CustomizePrompt failed rc=%d\n", rc);
        return kAbValidationOperation;
    }
    return 0;
}

long CQXBeOcCustomPrompt::ExtraOpsAfterSQLadd_v() {
    // An administrator's system prompt has no counterpart to switch off and needs no promptpath.
    if (admin_system_prompt_) return 0;
    if (request_attrs_.GetAttribute("promptpath") == nullptr || Value(request_attrs_, "promptpath").empty()) {
        tracer(kFlow, 0, "FID for custom prompt has to be specified\n");
        if (error_) error_->SetUserErrorCode(kAbCannotAddEntry);
        return kOcLdapUnwillingToPerform;
    }
    // The entry holds the request's keys: the system prompt of the same keys is switched off.
    for (const char* name : {"promptmpwid", "draviklangid", "customerid", "promptmedia"})
        if (entry_attrs_.GetAttribute(name) == nullptr || Value(entry_attrs_, name).empty())
            entry_attrs_.AddAttribute(name, Value(request_attrs_, name).c_str(), class_);
    // This needs the keys completed by the loop above, which keeps values the entry already has. A
    // failure here returns before the library is called.
    if (long rc = SetSystemPromptActive(u"0"); rc != 0) return rc;
    return CustomizePrompt(request_attrs_, Value(request_attrs_, "promptpath"));
}

long CQXBeOcCustomPrompt::ExtraOpsAfterSQLmodify_v() {
    if (request_attrs_.GetAttribute("existingentry")) return 0;
    if (Value(entry_attrs_, "prompttype") == u"0") {
        // The size test refuses mixed changes: prompttext alone passes, but prompttext with
        // promptactive gives size 2 and is refused.
        const bool only_text =
            request_attrs_.Size() == 1 && request_attrs_.GetAttribute("prompttext") != nullptr;
        if (!only_text) {
            tracer(kFlow, 0, "only prompt text can be changed in the system prompt\n");
            if (error_) error_->SetUserErrorCode(kAbAttrCannotBeModified);
            return kOcLdapUnwillingToPerform;
        }
        return 0;
    }
    if (request_attrs_.GetAttribute("promptactive")) {
        tracer(kFlow, 0, "prompt active cannot be changed in the custom prompt\n");
        if (error_) error_->SetUserError(kAbAttrCannotBeModified, "promptactive", "", "");
        return kOcLdapUnwillingToPerform;
    }
    if (request_attrs_.GetAttribute("promptpath"))
        return CustomizePrompt(entry_attrs_, Value(request_attrs_, "promptpath"));
    return 0;
}

// Undoes what the add did: the system prompt of the same keys becomes active again, then the
// customer's prompt is removed from the library.
long CQXBeOcCustomPrompt::ExtraOpsAfterSQLdelete_v() {
    if (admin_system_prompt_) return 0;
    if (long rc = SetSystemPromptActive(u"1"); rc != 0) return rc;
    const int prompt = static_cast<int>(AbNumber(Value(entry_attrs_, "promptmpwid")));
    const int language = static_cast<int>(AbNumber(Value(entry_attrs_, "draviklangid")));
    const int customer = static_cast<int>(AbNumber(Value(entry_attrs_, "customerid")));
    int id = 0;
    if (int rc = KWpam_GetSysPromptId(language, prompt, &id); rc != 0) {
        tracer(kFlow, 0, "KWpam_GetSysPromptId failed rc=%d\n", rc);
        // Library failures return a plain 1 here, whereas CustomizePrompt returns
        // kAbValidationOperation for the same failed lookup.
        return 1;
    }
    if (int rc = KWpam_DeleteCustPrompt(language, customer, id); rc != 0) {
        tracer(kFlow, 0, "KWpam_DeleteCustPrompt failed rc=%d\n", rc);
        return 1;
    }
    return 0;
}
