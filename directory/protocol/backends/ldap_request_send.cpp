// The server's sink of the request block: results and entries encoded onto
// the request's connection. Linked wherever the back-end adapters are, and it
// becomes the default sink of every request when it is linked.
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/connection/result_send.h"

namespace {

bool HasControls(LDAPControl** controls) {
    return controls != nullptr && controls[0] != nullptr;
}

class ConnectionSink final : public clLdapRequestSink {
  public:
    int SendResult(clLdapRequest& request, int code, const char* matched_dn, const char* text, bool search,
                   int entries, LDAPControl** controls) override {
        SdConnection* conn = request.GetConnection();
        SdOperation* op = request.GetOperation();
        if (!conn || !op) return -1;  // a configuration, start or close call has nobody to answer
        if (search) {
            if (HasControls(controls))
                send_ldap_search_result_ctrls(conn, op, code, matched_dn, text, entries, controls);
            else
                send_ldap_search_result(conn, op, code, matched_dn, text, entries);
        } else if (HasControls(controls)) {
            send_ldap_result_ctrls(conn, op, code, matched_dn, text, controls);
        } else {
            send_ldap_result(conn, op, code, matched_dn, text);
        }
        return 0;
    }
    int SendEntry(clLdapRequest& request, clBeiEntry& entry, char** attrs, int attrs_only) override {
        SdConnection* conn = request.GetConnection();
        SdOperation* op = request.GetOperation();
        if (!conn || !op) return -1;
        return send_search_entry(request.GetBackend(), conn, op, entry.GetEntry(), attrs, attrs_only);
    }
};

struct InstallDefault {
    InstallDefault() { clLdapRequest::SetDefaultSink(&ConnectionResultSink()); }
} g_install;

}  // namespace

clLdapRequestSink& ConnectionResultSink() {
    static ConnectionSink sink;
    return sink;
}
