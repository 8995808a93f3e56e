// Search and compare.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/connection/result_send.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/connection/sd_operation.h"
#include "directory/protocol/controls/ldap_control_backend.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/records/attr_syntax.h"
#include "directory/protocol/records/dn.h"
#include "directory/protocol/records/entry.h"
#include "directory/protocol/records/filter.h"
#include "directory/protocol/requests/request_backend.h"
#include "directory/protocol/requests/requests.h"
#include "platform/base/thread_id.h"
#include "platform/trace/qxldptrace.h"

namespace {

// The bound context text for a trace line (copied under the context lock).
std::string BoundText(SdConnection* conn) {
    sd_mutex_lock(conn->c_ctx_mutex);
    std::string text = conn->c_bound_ctx ? conn->c_bound_ctx : "";
    sd_mutex_unlock(conn->c_ctx_mutex);
    return text;
}

}  // namespace

// Decodes the search in stages from one element: fixed fields, filter, attribute list, controls.
// The stages must run in that order because each starts where the previous one stopped. Once the
// DN check has passed, all paths meet at the cleanup at the end.
void do_search(SdConnection* conn, SdOperation* op) {
    tracer(2, 0, "[%d]=======> do_search conn %d logindn %s\n", qx::CurrentThreadId(), op->o_connid,
           BoundText(conn).c_str());
    // The "{" opens the request's sequence, whose first member is the DN. Returning here leaves
    // nothing to free.
    if (request_dn_has_nul(op->o_ber, "{")) {
        send_invalid_dn(conn, op);
        return;
    }
    char* base_dn = nullptr;
    ber_int_t scope = -1, deref = 0, sizelimit = 0, timelimit = 0, attrsonly = 0;
    SdFilter* filter = nullptr;
    char* fstr = nullptr;
    char** attrs = nullptr;
    LDAPControl** controls = nullptr;
    char* base = nullptr;

    // The sequence is left open on purpose: the filter and attribute list still follow, and the
    // later "{v}}" closes both the list and the request.
    if (ber_scanf(op->o_ber, "{aiiiib", &base_dn, &scope, &deref, &sizelimit, &timelimit, &attrsonly) ==
        LBER_ERROR) {
        send_ldap_result(conn, op, 2, nullptr, "");
    } else if (scope != 0 && scope != 1 && scope != 2) {
        send_ldap_result(conn, op, 2, nullptr, "Unknown search scope");
    } else {
        // Normalised before the monitor comparison and the back-end selection, so "o = quorvane"
        // is looked up as "o=quorvane".
        dn_normalized(base_dn);
        tracer(8, 0, "SRCH \"%s\" %d %d", base_dn, scope, deref);
        tracer(8, 0, "    %d %d %d\n", sizelimit, timelimit, attrsonly);
        int err = get_filter(conn->c_version, op->o_ber, &filter, &fstr);
        // A non-zero value from get_filter goes to the client unchanged as the result code.
        if (err != 0) {
            send_ldap_result(conn, op, err, nullptr, "Bad search filter");
        } else if (tracer(8, 0, "    filter: %s\n", fstr ? fstr : ""),
                   ber_scanf(op->o_ber, "{v}}", &attrs) == LBER_ERROR) {
            // The comma operator in the condition traces the filter first and then scans the
            // attributes, which keeps the error cases in one chain.
            send_ldap_result(conn, op, 2, nullptr, "");
        } else {
            tracer(8, 0, "    attrs:");
            // attrs may be null, so the pointer is tested before its first element.
            for (char** a = attrs; a && *a; ++a) {
                // Lowered in place, so the back end receives "cn" and "mail" for a client's "CN"
                // and "Mail".
                attr_type_lower(*a);
                tracer(8, 0, " %s", *a);
            }
            tracer(8, 0, "\n");
            if (ctrls_get(op->o_ber, &controls) != 0) {
                send_ldap_result(conn, op, 2, nullptr, "");
            } else if (scope == 0 && strcasecmp(base_dn, "cn=monitor") == 0) {
                // The monitor entry honours no control: one marked critical
                // that it cannot honour is refused, as the back end does.
                CQXldpControlList list(controls);
                SdSearchControls selected;
                // The answer is zero when the list holds nothing critical that is unsupported, so
                // an unknown control not marked critical still gets the entry.
                if (CheckSearchControls(list, &selected) != 0) {
                    send_ldap_search_result(conn, op, kLdapUnavailableCriticalExtension, nullptr, "", 0);
                } else {
                    send_monitor_entry(conn, op);
                }
            } else {
                // Only a base search for the monitor is answered above; with scope 1 or 2 the same
                // DN comes here like any other.
                SdBackend* be = request_backend_select(base_dn, &base);
                if (!be) {
                    send_no_backend(conn, op);
                } else {
                    tracer(
                        2, 0,
                        "[%d]=======> do_search right before calling be_search conn %d logindn %s base(%s) "
                        "backendbase(%s)\n",
                        qx::CurrentThreadId(), op->o_connid, BoundText(conn).c_str(), base_dn,
                        base ? base : "");
                    // A null slot means that this back end does not offer the operation.
                    if (!be->be_search) {
                        send_not_implemented(conn, op);
                    } else {
                        // Every pointer passed here is freed below as soon as the call returns, so
                        // the back end must copy what it needs longer.
                        be->be_search(be, conn, op, base_dn, scope, deref, sizelimit, timelimit, filter, fstr,
                                      attrs, attrsonly, base, controls);
                    }
                }
            }
        }
    }
    std::free(base);
    std::free(base_dn);
    std::free(fstr);
    filter_destroy(filter);
    // The loop reads the first element, so a null array has to be kept out of it. The strings go
    // before the array that holds them.
    if (attrs) {
        for (char** a = attrs; *a; ++a) std::free(*a);
        std::free(attrs);
    }
    ctrls_free(controls);
}

void do_compare(SdConnection* conn, SdOperation* op) {
    tracer(2, 0, "=======> do_compare\n");
    if (request_dn_has_nul(op->o_ber, "{")) {
        send_invalid_dn(conn, op);
        return;
    }
    char* dn = nullptr;
    // Zeroed so that ava_free finds null members when the scan fails before filling them.
    SdAva ava{};
    char* base = nullptr;
    if (ber_scanf(op->o_ber, "{a{ao}}", &dn, &ava.type, &ava.value) == LBER_ERROR) {
        tracer(65535, 0, "ber_scanf failed\n");
        send_ldap_result(conn, op, 2, nullptr, "");
    } else {
        // The attribute's syntax decides how the value is normalised: "abc" for CN reaches the
        // back end as "ABC". This changes the value in place, before the back end sees it.
        value_normalize(ava.value.bv_val, attr_type_syntax(ava.type));
        dn_normalized(dn);
        tracer(8, 0, "do_compare: dn (%s) attr (%s) value (%s)\n", dn, ava.type, ava.value.bv_val);
        SdBackend* be = request_backend_select(dn, &base);
        if (!be) {
            send_no_backend(conn, op);
        } else if (!be->be_compare) {
            send_not_implemented(conn, op);
        } else {
            be->be_compare(be, conn, op, dn, &ava, base);
        }
    }
    std::free(base);
    std::free(dn);
    // ava itself is on the stack, so just its members are to be released.
    ava_free(&ava, 0);
}
