#include "directory/protocol/controls/ldap_control_backend.h"

#include "directory/protocol/controls/ldap_control_context.h"
#include "directory/protocol/controls/ldap_control_sort.h"
#include "directory/protocol/controls/ldap_control_vlv.h"
#include "platform/trace/qxldptrace.h"

int CheckSearchControls(const CQXldpControlList& request, SdSearchControls* selected) {
    *selected = SdSearchControls{};
    for (int i = 0; i < request.Count(); ++i) {
        CQXldpControl* control = request.Get(i);
        if (!control) continue;
        switch (control->GetTypeId()) {
            case kCtrlContext:
                selected->context = static_cast<CQXldpCtrlContext*>(control);
                break;
            case kCtrlVlvReq:
                selected->vlv = static_cast<CQXldpCtrlVlvReq*>(control);
                break;
            case kCtrlSortReq:
                selected->sort = static_cast<CQXldpCtrlSortReq*>(control);
                break;
            case kCtrlAppLock:
                break;
            default:
                if (control->IsCritical()) {
                    tracer(2, 0, "Error=unexpected control marked critical\n");
                    return kLdapUnavailableCriticalExtension;
                }
                break;
        }
    }
    return 0;
}

namespace {
LDAPControl** RawOrNone(const CQXldpControlList& list) {
    return list.Count() > 0 ? list.GetRaw() : nullptr;
}
}  // namespace

int SendResultWithControls(CQXldpResultSender& sender, int code, const char* matched_dn, const char* text,
                           const CQXldpControlList& response) {
    return sender.SendResult(code, matched_dn, text, RawOrNone(response));
}

int SendSearchResultWithControls(CQXldpResultSender& sender, int code, const char* matched_dn,
                                 const char* text, int entries, const CQXldpControlList& response) {
    return sender.SendSearchResult(code, matched_dn, text, entries, RawOrNone(response));
}
