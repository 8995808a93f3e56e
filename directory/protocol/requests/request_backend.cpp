#include "directory/protocol/requests/request_backend.h"

#include "directory/protocol/config/backend_table.h"
#include "directory/protocol/config/config_library.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/connection/result_send.h"

SdBackend* request_backend_select(const char* /*dn*/, char** base) {
    if (backend_count() != 1) return nullptr;
    if (base && (!*base || !**base)) {
        if (*base && !**base) {
            free(*base);
            *base = nullptr;
        }
        srv_GetLdapSuffix(base);
    }
    return backend_at(0);
}

void send_no_backend(SdConnection* conn, SdOperation* op) {
    send_ldap_result(conn, op, 9, nullptr, srv_config()->default_referral);
}

void send_not_implemented(SdConnection* conn, SdOperation* op) {
    send_ldap_result(conn, op, 53, nullptr, "Function not implemented");
}
