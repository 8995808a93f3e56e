// Test helper: one line of text per control object, naming its type and every
// field, so that tables of cases can state what a decoded or created control
// must hold.
//
// Thread-safety: none needed.
#pragma once

#include <string>

#include "directory/protocol/controls/ldap_control.h"
#include "directory/protocol/controls/ldap_control_app_lock.h"
#include "directory/protocol/controls/ldap_control_context.h"
#include "directory/protocol/controls/ldap_control_password.h"
#include "directory/protocol/controls/ldap_control_sort.h"
#include "directory/protocol/controls/ldap_control_vlv.h"

namespace ctrl_test {

// Null and empty stay distinct: a sort response without an attribute gives "SortResp{0,-}", one
// with an empty attribute "SortResp{0,}".
inline std::string Text(const char* text) {
    return text ? text : "-";
}

// E.g. "SortReq{cn,-,0;sn,2.5.13.3,1}", "VlvReq{1,5,offset 10/0}", "Generic{1.2.3}".
inline std::string Describe(const CQXldpControl* c) {
    // Lets a caller pass the result of a failed creation or decoding straight in.
    if (!c) return "none";
    // Taking a long makes small flag types print as numbers: a reverse flag of 1 comes out as "1",
    // not as a character.
    auto n = [](long v) { return std::to_string(v); };
    // The casts below are unchecked and rely on each type id being used by its own class alone.
    switch (c->GetTypeId()) {
        case kCtrlPwdExpiring:
            return "PwdExpiring{" + n(static_cast<const CQXldpCtrlPwdExpiring*>(c)->GetSeconds()) + "}";
        case kCtrlPwdExpired:
            return "PwdExpired{}";
        case kCtrlSortReq: {
            std::string out = "SortReq{";
            const CQXldpSortKeyList* keys = static_cast<const CQXldpCtrlSortReq*>(c)->GetKeys();
            // A missing key list and an empty one both give "SortReq{}".
            for (int i = 0; keys && i < keys->Count(); ++i) {
                const LDAPSortKey* k = keys->Get(i);
                if (i) out += ";";
                out += Text(k->sk_attrtype) + "," + Text(k->sk_matchruleoid) + "," + n(k->sk_reverseorder);
            }
            return out + "}";
        }
        case kCtrlSortResp: {
            auto* s = static_cast<const CQXldpCtrlSortResp*>(c);
            return "SortResp{" + n(s->GetResult()) + "," + Text(s->GetAttributeType()) + "}";
        }
        case kCtrlVlvReq: {
            auto* v = static_cast<const CQXldpCtrlVlvReq*>(c);
            // A non-null assertion value decides the form, and offset and content count are then
            // not shown. An empty value still counts and prints as "value " with nothing after it.
            std::string target = v->GetAssertionValue()
                                     ? "value " + std::string(v->GetAssertionValue())
                                     : "offset " + n(v->GetOffset()) + "/" + n(v->GetContentCount());
            return "VlvReq{" + n(v->GetBeforeCount()) + "," + n(v->GetAfterCount()) + "," + target + "}";
        }
        case kCtrlVlvResp: {
            auto* v = static_cast<const CQXldpCtrlVlvResp*>(c);
            return "VlvResp{" + n(v->GetTargetPosition()) + "," + n(v->GetContentCount()) + "," +
                   n(v->GetResult()) + "}";
        }
        case kCtrlContext: {
            auto* x = static_cast<const CQXldpCtrlContext*>(c);
            // Operation 1 with context id "ab", application id 7 and no other texts gives
            // "Context{1,ab,7,-,-}".
            return "Context{" + n(x->GetOperation()) + "," + Text(x->GetContextId()) + "," +
                   n(x->GetField6()) + "," + Text(x->GetField7()) + "," + Text(x->GetField8()) + "}";
        }
        case kCtrlContextResp: {
            auto* x = static_cast<const CQXldpCtrlContextResp*>(c);
            return "ContextResp{" + Text(x->GetContextId()) + "," + Text(x->GetServerVersion()) + "," +
                   Text(x->GetUserId()) + "}";
        }
        case kCtrlAppLock: {
            auto* a = static_cast<const CQXldpCtrlAppLock*>(c);
            return "AppLock{" + n(a->GetOperation()) + "," + n(a->GetCustomerId()) + "," + n(a->GetAppId()) +
                   "}";
        }
        // Any type id without a case lands here and shows only its OID. A new control type
        // therefore needs its own case, or the tables cannot notice wrong fields in it.
        default:
            return "Generic{" + Text(c->GetOid()) + "}";
    }
}

}  // namespace ctrl_test
