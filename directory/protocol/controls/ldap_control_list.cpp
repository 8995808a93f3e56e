/*
 * Keeps two parallel arrays, the control objects and their raw controls, so that one index names
 * the same control in both. A list over a request's array decodes each member once in the
 * constructor, while a writable list fills both arrays through Add. The raw array stays
 * NULL-terminated after each change, since ctrls_put and ctrls_free find its end that way. The
 * typed lookups go through FindAs to Find, which scans in list order.
 */
#include "directory/protocol/controls/ldap_control_list.h"

#include "directory/protocol/controls/ldap_control_alloc.h"
#include "directory/protocol/controls/ldap_control_app_lock.h"
#include "directory/protocol/controls/ldap_control_context.h"
#include "directory/protocol/controls/ldap_control_password.h"
#include "directory/protocol/controls/ldap_control_sort.h"
#include "directory/protocol/controls/ldap_control_vlv.h"

CQXldpControlList::CQXldpControlList(LDAPControl** raw) {
    if (!raw) return;
    read_only_ = true;
    raw_ = raw;
    while (raw_[count_]) ++count_;
    capacity_ = count_;
    // Asks for at least one slot, so that a null result means lack of memory and not an empty
    // list.
    objects_ = static_cast<CQXldpControl**>(CtrlCalloc(count_ > 0 ? count_ : 1, sizeof(CQXldpControl*)));
    if (!objects_) return;  // the count stays, but Get yields nothing
    for (int i = 0; i < count_; ++i) objects_[i] = CQXldpControl::Decode(raw_[i]).release();
}

CQXldpControlList::~CQXldpControlList() {
    if (objects_) {
        for (int i = 0; i < count_; ++i) delete objects_[i];
        CtrlFree(objects_);
    }
    // A writable list frees just the pointer array here; the raw controls went with their objects
    // above.
    if (!read_only_) CtrlFree(raw_);
}

int CQXldpControlList::Add(std::unique_ptr<CQXldpControl> control) {
    if (read_only_) return kLdapCtrlNotSupported;
    // Without a raw control the raw array would end early.
    if (!control || !control->GetRaw()) return kLdapCtrlParamError;
    if (count_ >= capacity_) {
        int grown = capacity_ + kCtrlListGrowth;
        // One slot more than the capacity holds the terminator: the first Add makes 11 raw slots
        // for 10 objects, the eleventh makes 21 for 20.
        auto** raw = static_cast<LDAPControl**>(CtrlRealloc(raw_, (grown + 1) * sizeof(LDAPControl*)));
        if (raw) {
            // Stored at once, because a successful realloc has already given up the old block,
            // even if the next allocation fails.
            raw_ = raw;
            raw_[count_] = nullptr;  // terminated even when the list cannot grow further
        }
        auto** objects =
            raw ? static_cast<CQXldpControl**>(CtrlRealloc(objects_, grown * sizeof(CQXldpControl*)))
                : nullptr;
        if (objects) objects_ = objects;
        // Capacity rises only when both arrays have grown; otherwise the next Add tries both
        // again.
        if (raw && objects) capacity_ = grown;
        if (count_ >= capacity_) return kLdapCtrlNoMemory;
    }
    // The raw pointer is fetched before release() empties "control".
    raw_[count_] = control->GetRaw();
    objects_[count_] = control.release();
    ++count_;
    raw_[count_] = nullptr;
    return kLdapCtrlSuccess;
}

CQXldpControl* CQXldpControlList::Get(int index) const {
    if (index < 0 || index >= count_ || !objects_) return nullptr;
    return objects_[index];
}

bool CQXldpControlList::Find(CQXldpControl** out, int type_id) const {
    for (int i = 0; i < count_; ++i) {
        CQXldpControl* control = Get(i);
        if (control && control->GetTypeId() == type_id) {
            *out = control;
            return true;
        }
    }
    return false;
}

template <typename T>
bool CQXldpControlList::FindAs(T** out, int type_id) const {
    CQXldpControl* found = nullptr;
    // Returns before touching *out, which keeps the promise that a failed search leaves it
    // unchanged.
    if (!Find(&found, type_id)) return false;
    // The type id is set only by the class of that type, so the cast is exact.
    *out = static_cast<T*>(found);
    return true;
}

bool CQXldpControlList::FindPwdExpiring(CQXldpCtrlPwdExpiring** out) const {
    return FindAs(out, kCtrlPwdExpiring);
}
bool CQXldpControlList::FindPwdExpired(CQXldpCtrlPwdExpired** out) const {
    return FindAs(out, kCtrlPwdExpired);
}
bool CQXldpControlList::FindSortReq(CQXldpCtrlSortReq** out) const {
    return FindAs(out, kCtrlSortReq);
}
bool CQXldpControlList::FindSortResp(CQXldpCtrlSortResp** out) const {
    return FindAs(out, kCtrlSortResp);
}
bool CQXldpControlList::FindVlvReq(CQXldpCtrlVlvReq** out) const {
    return FindAs(out, kCtrlVlvReq);
}
bool CQXldpControlList::FindVlvResp(CQXldpCtrlVlvResp** out) const {
    return FindAs(out, kCtrlVlvResp);
}
bool CQXldpControlList::FindContext(CQXldpCtrlContext** out) const {
    return FindAs(out, kCtrlContext);
}
bool CQXldpControlList::FindContextResp(CQXldpCtrlContextResp** out) const {
    return FindAs(out, kCtrlContextResp);
}
bool CQXldpControlList::FindAppLock(CQXldpCtrlAppLock** out) const {
    return FindAs(out, kCtrlAppLock);
}
