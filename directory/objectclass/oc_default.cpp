// CQXBeOcDefault: the operation base of every handler.
#include <cstdint>

#include "directory/objectclass/oc_seams.h"
#include "directory/objectclass/oc_tree.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/controls/ldap_control_vlv.h"
#include "platform/trace/qxldptrace.h"

namespace {

// A pause after every this many returned rows; its length by run mode.
constexpr int kThrottleEveryRows = 20;
constexpr int kThrottleServerMs = 10;
constexpr int kThrottleInProcessMs = 0;

// Rights nibbles.
constexpr int kNoUserShift = 0;
constexpr int kAdminShift = 4;
constexpr int kOtherShift = 8;

bool Allowed(int op, std::uint16_t rights, int shift) {
    return (op & ((rights >> shift) & 0x0F)) != 0;
}

constexpr long kWarnMask = 0x20000;

struct CodeRow {
    long first;
    long last;
    int ldap;
    const char* trace;  // mask 2 unless none
};

const char kPwdSyntax[] = "Password Syntax Error: Error: %ld\n";
const char kPwdRecycled[] = "Password matches one of the five old password: Error: %ld\n";
const char kPwdAccess[] = "Insufficient Access to perform Password change or reset: Error: %ld\n";

// Back-end codes to LDAP results; ranges inclusive, first match wins. Within
// 60622..60737 a code no earlier row names takes the catch-all row (19).
const CodeRow kResultRows[] = {
    {0, 0, 0, nullptr},
    {54730, 54730, 21, kPwdSyntax},
    {54733, 54733, 21, kPwdSyntax},
    {54736, 54740, 21, kPwdSyntax},
    {54746, 54746, 21, kPwdSyntax},
    {54741, 54742, 20, kPwdRecycled},
    {54743, 54745, 50, kPwdAccess},
    {54747, 54747, 6, nullptr},
    {60600, 60600, 19, nullptr},
    {60601, 60601, 68, nullptr},
    {60602, 60604, 19, nullptr},
    {60605, 60605, 65, nullptr},
    {60606, 60606, 19, nullptr},
    {60607, 60608, 1, nullptr},
    {60609, 60609, 19, nullptr},
    {60610, 60611, 1, nullptr},
    {60613, 60621, 19, nullptr},
    {60622, 60622, 68, nullptr},
    {60650, 60650, 1, nullptr},
    {60651, 60655, 50, nullptr},
    {60656, 60658, 52, nullptr},
    {60664, 60664, 1, nullptr},
    {60670, 60672, 1, nullptr},
    {60680, 60680, 1, nullptr},
    {60689, 60689, 1, nullptr},
    {60696, 60696, 32, nullptr},
    {60720, 60721, 21, kPwdSyntax},
    {60737, 60737, 32, nullptr},
    {60622, 60737, 19, nullptr},  // the catch-all of the business-rule range
};

}  // namespace

long CQXBeOcDefault::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* /*connection*/) {
    CQXBeOcHelper::Init(cls, map);
    add_enabled_ = delete_enabled_ = modify_enabled_ = search_enabled_ = true;
    error_ = nullptr;
    internal_ = 0;
    size_limit_ = -1;
    time_limit_ = -1;
    returned_ = 0;
    deadline_ = 0;
    return 0;
}

long CQXBeOcDefault::OperationInit(int /*op*/) {
    return 0;
}

int CQXBeOcDefault::Search(clLdapRequest*, CQXbeCtxt*, int, int, char**, clBeiFilter*, CQXldpControlList*,
                           CQXldpCtrlVlvReq*, CQXldpCtrlSortReq*, CQXldpControlList*, CQXldpErrorStr*, int*) {
    tracer(2, 0, "Search: Function not implemented\n");
    return kOcLdapUnwillingToPerform;
}

int CQXBeOcDefault::Add(clLdapRequest*, CQXbeCtxt*, std::string*, CQXldpErrorStr*, int) {
    tracer(2, 0, "Add: Function not implemented\n");
    return kOcLdapUnwillingToPerform;
}

int CQXBeOcDefault::Modify(clLdapRequest*, CQXbeCtxt*, RdnPairList*, clBeiEntry*, clBeiEntry*, clBeiEntry*,
                           CQXldpErrorStr*, int) {
    tracer(2, 0, "Modify: Function not implemented\n");
    return kOcLdapUnwillingToPerform;
}

int CQXBeOcDefault::Delete(clLdapRequest*, CQXbeCtxt*, RdnPairList*, CQXldpErrorStr*, int) {
    tracer(2, 0, "Delete: Function not implemented\n");
    return kOcLdapUnwillingToPerform;
}

int CQXBeOcDefault::CheckControl(const CQXldpCtrlVlvReq* vlv, const CQXldpCtrlSortReq* /*sort*/,
                                 CQXldpControlList* /*response_controls*/) {
    return vlv != nullptr && vlv->IsCritical() ? kOcLdapUnavailableCriticalExtension : 0;
}

void CQXBeOcDefault::SetLimits(clLdapRequest* request, int size_limit, int time_limit) {
    SetLimitsAt(request ? request->GetOpTime() : OcCurrentTime(), size_limit, time_limit);
}

void CQXBeOcDefault::SetLimitsAt(std::time_t op_time, int size_limit, int time_limit) {
    size_limit_ = size_limit;
    time_limit_ = time_limit;
    returned_ = 0;
    deadline_ = static_cast<std::int32_t>(op_time + time_limit);
}

int CQXBeOcDefault::CheckLimits(clLdapRequest* request) {
    ++returned_;
    ThrottleRow(request);
    if (size_limit_ != -1 && returned_ >= size_limit_) return kOcLdapSizeLimitExceeded;
    if (time_limit_ != -1 && static_cast<std::int32_t>(OcCurrentTime()) > deadline_)
        return kOcLdapTimeLimitExceeded;
    return 0;
}

void CQXBeOcDefault::ThrottleRow(clLdapRequest* /*request*/) {
    if (returned_ > 0 && returned_ % kThrottleEveryRows == 0)
        OcSleep(OcIsServer() ? kThrottleServerMs : kThrottleInProcessMs);
}

int CQXBeOcDefault::MapResultCode(long code) {
    for (const CodeRow& row : kResultRows) {
        if (code < row.first || code > row.last) continue;
        if (row.trace) tracer(2, 0, row.trace, code);
        return row.ldap;
    }
    tracer(kWarnMask, 0, "Warning: Unknown validation code translated to operations error");
    return kOcLdapOperationsError;
}

int CQXBeOcDefault::MapValidationCode(int op, long code) {
    const bool del_or_search = op == kOcOpDelete || op == kOcOpSearch;
    switch (code) {
        case 0:
            return 0;
        case 60690:
            return del_or_search ? 53 : 19;
        case 60691:
            return 1;
        case 60692:
            return del_or_search ? 1 : 21;
        case 60693:
        case 60694:
            return 1;
        case 60695:
            return op == kOcOpAdd ? 68 : 53;
        case 60696:
            return 32;
        case 60697:
            return op == kOcOpAdd || op == kOcOpModify ? 65 : 53;
        default:
            return MapResultCode(code);
    }
}

bool CQXBeOcDefault::CheckObjectClassAccess(int op, const tSchemaMapClass* cls, CQXbeCtxt* ctx) {
    const std::uint16_t rights = cls->rights;
    const OcBoundUser* user = OcBoundUserOf(ctx);
    if (user == nullptr) return Allowed(op, rights, kNoUserShift);
    if (user->IsPasswordExpired()) {
        if (op == kOcOpAdd || op == kOcOpDelete) return false;
        if (op == kOcOpModify && cls->GetIndex() != iOCID_User) return false;
    }
    if (user->IsAdministrator()) return Allowed(op, rights, kAdminShift);
    if (user->HasSpecialApps() && user->IsSpecialAppClass(cls->GetIndex()))
        return Allowed(op, rights, kAdminShift);
    return Allowed(op, rights, kOtherShift);
}

bool CQXBeOcDefault::CheckAttribAccess(int op, const tSchemaMapAttr* attr, const tSchemaMapClass* cls,
                                       CQXbeCtxt* ctx) {
    if (attr->ownerClass != cls->GetIndex()) return (op & kOcOpSearch) != 0;
    const std::uint16_t rights = attr->rights;
    const OcBoundUser* user = OcBoundUserOf(ctx);
    if (user == nullptr) return Allowed(op, rights, kNoUserShift);
    if (user->IsPasswordExpired() && op == kOcOpModify &&
        std::string_view(attr->GetName()) != "usermailboxpsswd")
        return false;
    if (user->IsAdministrator()) return Allowed(op, rights, kAdminShift);
    if (user->HasSpecialApps() && user->IsSpecialAppClass(cls->GetIndex()))
        return Allowed(op, rights, kAdminShift);
    return Allowed(op, rights, kOtherShift);
}
