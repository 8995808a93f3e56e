#include "directory/protocol/requests/request_backend.h"

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/connection/result_send.h"

SdBackend* request_backend_select(const char* dn, char** base) {
    return backend_select(dn, base);
}

void send_no_backend(SdConnection* conn, SdOperation* op) {
    send_ldap_result(conn, op, 9, nullptr, srv_config()->default_referral);
}

void send_not_implemented(SdConnection* conn, SdOperation* op) {
    send_ldap_result(conn, op, 53, nullptr, "Function not implemented");
}
