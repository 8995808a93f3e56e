// Fuzz target of the control decoders. The first input octet picks what the
// rest is:
//   0       the bytes after a request's operation: ctrls_get, the control
//           list, the search control selection, and ctrls_put read back;
//   1 .. 9  the value of a control of that type: decoded, re-created from the
//           decoded fields and decoded again, which must be stable;
//   10      a sort-key string for sort_keys_parse;
//   11      a whole LDAPMessage: message id and operation skipped as the request
//           decoders read them, then its controls as for 0.
// With the high bit of the first octet set, the second octet is the number of
// allocations that succeed before every further one fails, while the input is
// being decoded; the invariants are then checked with allocation back on.
// Any broken invariant aborts, so libFuzzer reports it with its input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "directory/protocol/controls/ldap_control.h"
#include "directory/protocol/controls/ldap_control_backend.h"
#include "directory/protocol/controls/ldap_control_describe.h"
#include "directory/protocol/controls/ldap_control_list.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/controls/ldap_control_test_util.h"

namespace {

using namespace ctrl_test;

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

long fail_after = -1;  // allocations that succeed while decoding; negative: all

void FuzzControlsField(const std::string& bytes, bool whole_message) {
    BerPtr ber = ReadingBer(bytes);
    if (!ber) return;
    if (whole_message) {
        ber_int_t id = 0;
        if (ber_scanf(ber.get(), "{ix", &id) == LBER_ERROR) return;
    }
    LDAPControl** raw = nullptr;
    CtrlFailAllocationsAfterForTest(fail_after);
    int rc = ctrls_get(ber.get(), &raw);
    CtrlFailAllocationsAfterForTest(-1);
    Require(rc == kLdapCtrlSuccess || rc == kLdapCtrlDecodingError ||
                (fail_after >= 0 && rc == kLdapCtrlNoMemory),
            "ctrls_get result");
    Require(rc == kLdapCtrlSuccess || raw == nullptr, "no array after an error");
    if (!raw) return;
    int count = 0;
    {
        CtrlFailAllocationsAfterForTest(fail_after);
        CQXldpControlList list(raw);
        CtrlFailAllocationsAfterForTest(-1);
        count = list.Count();
        SdSearchControls selected;
        CheckSearchControls(list, &selected);
        for (int i = 0; i < list.Count(); ++i) Describe(list.Get(i));
    }
    // What we read we can write, and it reads back the same.
    for (bool der : {true, false}) {
        BerPtr out(der ? der_alloc() : ber_alloc());
        Require(ctrls_put(nullptr, raw, 0, out.get()) == kLdapCtrlSuccess, "ctrls_put");
        BerPtr in = ReadingBer(Written(out.get()));
        LDAPControl** back = nullptr;
        Require(ctrls_get(in.get(), &back) == kLdapCtrlSuccess, "controls read back");
        int n = 0;
        for (; back && back[n]; ++n) {
            Require(std::string(back[n]->ldctl_oid) == raw[n]->ldctl_oid, "oid read back");
            Require((back[n]->ldctl_iscritical != 0) == (raw[n]->ldctl_iscritical != 0),
                    "criticality read back");
            Require(ValueOf(back[n]) == ValueOf(raw[n]), "value read back");
        }
        Require(n == count, "count read back");
        ctrls_free(back);
    }
    ctrls_free(raw);
}

// Creates a new control of the object's type from its decoded fields.
std::unique_ptr<CQXldpControl> Recreate(const CQXldpControl* c) {
    SdCtrlErrorRecord record;
    switch (c->GetTypeId()) {
        case kCtrlPwdExpiring:
            return CQXldpCtrlPwdExpiring::Create(&record, 0,
                                                 static_cast<const CQXldpCtrlPwdExpiring*>(c)->GetSeconds());
        case kCtrlPwdExpired:
            return CQXldpCtrlPwdExpired::Create(&record, 0);
        case kCtrlSortReq: {
            CQXldpSortKeyList* keys = static_cast<const CQXldpCtrlSortReq*>(c)->GetKeys();
            if (keys->Count() == 0) return nullptr;  // nothing to encode
            return CQXldpCtrlSortReq::Create(&record, 0, keys);
        }
        case kCtrlSortResp: {
            auto* s = static_cast<const CQXldpCtrlSortResp*>(c);
            return CQXldpCtrlSortResp::Create(&record, 0, s->GetResult(), s->GetAttributeType());
        }
        case kCtrlVlvReq: {
            auto* v = static_cast<const CQXldpCtrlVlvReq*>(c);
            if (v->GetAssertionValue()) {
                return CQXldpCtrlVlvReq::CreateByValue(&record, 0, v->GetBeforeCount(), v->GetAfterCount(),
                                                       v->GetAssertionValue());
            }
            return CQXldpCtrlVlvReq::CreateByOffset(&record, 0, v->GetBeforeCount(), v->GetAfterCount(),
                                                    v->GetOffset(), v->GetContentCount());
        }
        case kCtrlVlvResp: {
            auto* v = static_cast<const CQXldpCtrlVlvResp*>(c);
            return CQXldpCtrlVlvResp::Create(&record, 0, v->GetTargetPosition(), v->GetContentCount(),
                                             v->GetResult());
        }
        case kCtrlContext: {
            auto* x = static_cast<const CQXldpCtrlContext*>(c);
            return CQXldpCtrlContext::Create(&record, 0, x->GetOperation(), x->GetContextId(), x->GetField6(),
                                             x->GetField7(), x->GetField8());
        }
        case kCtrlContextResp: {
            auto* x = static_cast<const CQXldpCtrlContextResp*>(c);
            return CQXldpCtrlContextResp::Create(&record, 0, x->GetContextId(), x->GetServerVersion(),
                                                 x->GetUserId());
        }
        case kCtrlAppLock: {
            auto* a = static_cast<const CQXldpCtrlAppLock*>(c);
            return CQXldpCtrlAppLock::Create(&record, 0, a->GetOperation(), a->GetCustomerId(),
                                             a->GetAppId());
        }
        default:
            return nullptr;
    }
}

void FuzzValue(int type_id, const std::string& value) {
    LDAPControl* raw = MakeRaw(ctrl_oid_by_id(type_id), true, value, !value.empty());
    {
        CtrlFailAllocationsAfterForTest(fail_after);
        std::unique_ptr<CQXldpControl> decoded = CQXldpControl::Decode(raw);
        CtrlFailAllocationsAfterForTest(-1);
        Require(decoded != nullptr, "a raw control always decodes");
        Require(decoded->GetTypeId() == type_id || decoded->GetTypeId() == kCtrlGeneric, "decoded type");
        Require(decoded->IsCritical(), "criticality kept");
        // Texts may hold octets (NUL) that a C string cannot carry, so the
        // first re-creation may normalise; from then on it must be stable.
        std::unique_ptr<CQXldpControl> first = Recreate(decoded.get());
        if (first) {
            std::unique_ptr<CQXldpControl> once = CQXldpControl::Decode(first->GetRaw());
            Require(once->GetTypeId() == type_id, "a created control decodes as its type");
            std::unique_ptr<CQXldpControl> second = Recreate(once.get());
            Require(second != nullptr, "re-created twice");
            Require(ValueOf(first->GetRaw()) == ValueOf(second->GetRaw()), "stable encoding");
            std::unique_ptr<CQXldpControl> twice = CQXldpControl::Decode(second->GetRaw());
            Require(Describe(once.get()) == Describe(twice.get()), "stable decoding");
        }
    }
    ctrl_free(raw);
}

void FuzzSortKeyText(const std::string& text) {
    CQXldpSortKeyList keys;
    CtrlFailAllocationsAfterForTest(fail_after);
    int rc = keys.Parse(text.c_str());
    CtrlFailAllocationsAfterForTest(-1);
    Require(rc == kLdapCtrlSuccess || rc == kLdapCtrlParamError || rc == -1 ||
                (fail_after >= 0 && rc == kLdapCtrlNoMemory),
            "parse result");
    if (rc != kLdapCtrlSuccess) {
        Require(keys.Count() == 0, "empty after a failure");
        return;
    }
    Require(keys.Count() > 0, "at least one key");
    for (int i = 0; i < keys.Count(); ++i) Require(keys.Get(i)->sk_attrtype[0] != '\0', "key has a type");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::size_t head = 1;
    fail_after = -1;
    if ((data[0] & 0x80) && size > 1) {
        fail_after = data[1];
        head = 2;
    }
    std::string rest(reinterpret_cast<const char*>(data) + head, size - head);
    int mode = (data[0] & 0x7F) % 12;
    if (mode == 0 || mode == 11) {
        FuzzControlsField(rest, mode == 11);
    } else if (mode <= 9) {
        FuzzValue(mode, rest);
    } else if (mode == 10) {
        FuzzSortKeyText(rest);
    }
    return 0;
}
