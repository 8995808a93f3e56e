// Helpers of the dialing-plan validators and their registration.
#include <new>

#include "directory/validation/dialplan/val_dialplan.h"
#include "directory/validation/val_factory.h"

namespace {

// Gives the dialing-plan validators null-tolerant access to request and cached attributes, one way
// to append user-level errors, and their factory registration. Each creator passes the operation's
// objects from ValArgs to the validator's constructor, and the helpers then work on those same
// objects.
template <typename T>
CQXBeOcValBaseClass* Make(const ValArgs& a) {
    return new (std::nothrow)
        T(a.cls, a.map, a.connection, a.err, a.stmt, a.entry, a.request, a.cached, a.internal);
}

// The accessors return references, so a missing attribute needs a string that outlives the call.
const std::u16string& Empty() {
    static const std::u16string e;
    return e;
}

}  // namespace

void RegisterDialPlanValidators() {
    RegisterValCreator("CQXBeOcValNetwLocation", &Make<CQXBeOcValNetwLocation>);
    RegisterValCreator("CQXBeOcValUser", &Make<CQXBeOcValUser>);
    RegisterValCreator("CQXBeOcValDialTranDefaults", &Make<CQXBeOcValDialTranDefaults>);
    RegisterValCreator("CQXBeOcValOutcalling", &Make<CQXBeOcValOutcalling>);
}

const CQXBeAttribute* CQXBeOcValDialPlanBase::Req(const char* name) const {
    return request_ ? request_->GetAttribute(name) : nullptr;
}

bool CQXBeOcValDialPlanBase::ReqEmpty(const char* name) const {
    const CQXBeAttribute* a = Req(name);
    return a == nullptr || a->IsEmpty();
}

// A missing attribute and an empty value look the same here; use Req when the difference matters.
const std::u16string& CQXBeOcValDialPlanBase::ReqValue(const char* name) const {
    const CQXBeAttribute* a = Req(name);
    return a ? a->GetValue() : Empty();
}

const CQXBeAttribute* CQXBeOcValDialPlanBase::Cached(const char* name) const {
    return cached_ ? cached_->GetAttribute(name) : nullptr;
}

const std::u16string& CQXBeOcValDialPlanBase::CachedValue(const char* name) const {
    const CQXBeAttribute* a = Cached(name);
    return a ? a->GetValue() : Empty();
}

// Without an error list the text is dropped, so the caller's return code must still signal the
// failure.
void CQXBeOcValDialPlanBase::UserEntry(long code, const char* attr, std::u16string_view text1,
                                       std::u16string_view text2) {
    if (err_) err_->SetErrorW(code, 0, attr, text1, text2);
}

// For narrow text; UserEntry takes UTF-16.
void CQXBeOcValDialPlanBase::UserEntryA(long code, const char* attr, const char* text1) {
    if (err_) err_->SetError(code, 0, attr, text1, "");
}
