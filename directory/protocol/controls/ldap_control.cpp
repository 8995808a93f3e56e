#include "directory/protocol/controls/ldap_control.h"

#include <cstring>

#include "directory/protocol/controls/ldap_control_app_lock.h"
#include "directory/protocol/controls/ldap_control_context.h"
#include "directory/protocol/controls/ldap_control_password.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/controls/ldap_control_sort.h"
#include "directory/protocol/controls/ldap_control_vlv.h"

namespace {

// Indexed by type id. ON THE WIRE: never change an OID.
constexpr const char* kOidTable[kCtrlTypeCount] = {
    nullptr,                     // generic
    "2.16.840.1.113730.3.4.5",   // password expiring
    "2.16.840.1.113730.3.4.4",   // password expired
    "1.2.840.113556.1.4.473",    // sort request
    "1.2.840.113556.1.4.474",    // sort response
    "2.16.840.1.113730.3.4.9",   // virtual-list-view request
    "2.16.840.1.113730.3.4.10",  // virtual-list-view response
    "2.16.840.1.113730.3.4.11",  // context request
    "2.16.840.1.113730.3.4.12",  // context response
    "2.16.840.1.505522.2.1",     // application lock
};

}  // namespace

const char* ctrl_oid_by_id(int id) {
    if (id <= kCtrlGeneric || id >= kCtrlTypeCount) return nullptr;
    return kOidTable[id];
}

int ctrl_id_by_oid(const char* oid) {
    if (!oid) return kCtrlGeneric;
    for (int id = 1; id < kCtrlTypeCount; ++id) {
        if (std::strcmp(kOidTable[id], oid) == 0) return id;
    }
    return kCtrlGeneric;
}

bool ctrl_matches(int id, const LDAPControl* control) {
    if (!control || ctrl_id_by_oid(control->ldctl_oid) != id || id == kCtrlGeneric) return false;
    bool has_bytes = control->ldctl_value.bv_val != nullptr;
    bool has_length = control->ldctl_value.bv_len != 0;
    return has_bytes == has_length;
}

CQXldpControl::CQXldpControl(LDAPControl* raw, bool owns) : CQXldpControl(kCtrlGeneric, raw, owns) {}

CQXldpControl::CQXldpControl(int type_id, LDAPControl* raw, bool owns)
    : type_id_(type_id), raw_(raw), owns_raw_(owns) {}

CQXldpControl::~CQXldpControl() {
    if (owns_raw_) ctrl_free(raw_);
}

const char* CQXldpControl::GetOid() const {
    return raw_ ? raw_->ldctl_oid : nullptr;
}

bool CQXldpControl::IsCritical() const {
    return raw_ && raw_->ldctl_iscritical != 0;
}

unsigned CQXldpControl::GetValueLength() const {
    return raw_ ? raw_->ldctl_value.bv_len : 0;
}

const char* CQXldpControl::GetValueBytes() const {
    return raw_ ? raw_->ldctl_value.bv_val : nullptr;
}

std::unique_ptr<CQXldpControl> CQXldpControl::Decode(LDAPControl* raw) {
    if (!raw) return nullptr;
    // Each decoder accepts only its own OID, so at most one of them succeeds.
    if (auto c = CQXldpCtrlAppLock::Decode(raw)) return c;
    if (auto c = CQXldpCtrlContext::Decode(raw)) return c;
    if (auto c = CQXldpCtrlContextResp::Decode(raw)) return c;
    if (auto c = CQXldpCtrlPwdExpiring::Decode(raw)) return c;
    if (auto c = CQXldpCtrlPwdExpired::Decode(raw)) return c;
    if (auto c = CQXldpCtrlSortReq::Decode(raw)) return c;
    if (auto c = CQXldpCtrlSortResp::Decode(raw)) return c;
    if (auto c = CQXldpCtrlVlvReq::Decode(raw)) return c;
    if (auto c = CQXldpCtrlVlvResp::Decode(raw)) return c;
    return std::make_unique<CQXldpControl>(raw, false);
}

std::unique_ptr<CQXldpControl> ctrl_create_object(SdCtrlErrorRecord* record, const char* oid,
                                                  char criticality, BerElement* ber) {
    LDAPControl* raw = nullptr;
    int rc = ctrl_create(oid, ber, 0, criticality, &raw);
    CtrlSetResult(record, rc);
    if (rc != kLdapCtrlSuccess) return nullptr;
    std::unique_ptr<CQXldpControl> object = CQXldpControl::Decode(raw);
    if (!object) {
        ctrl_free(raw);
        return nullptr;
    }
    object->TakeRaw();
    return object;
}
