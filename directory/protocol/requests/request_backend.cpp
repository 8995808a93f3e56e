/*
 * Passes back-end selection to the table, sends refusals with fixed result codes, and scans a
 * still undecoded DN for NUL octets.
 */
#include "directory/protocol/requests/request_backend.h"

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/connection/result_send.h"

#include <cstring>

SdBackend* request_backend_select(const char* dn, char** base) {
    return backend_select(dn, base);
}

void send_no_backend(SdConnection* conn, SdOperation* op) {
    send_ldap_result(conn, op, 9, nullptr, srv_config()->default_referral);
}

void send_not_implemented(SdConnection* conn, SdOperation* op) {
    send_ldap_result(conn, op, 53, nullptr, "Function not implemented");
}

bool request_dn_has_nul(const BerElement* ber, const char* path) {
    BerElement copy = *ber;  // shares the buffer: only its position moves
    ber_len_t len = 0;
    // Skipping a tag stops at the contents, which is all '{' needs; 'x' also jumps over them. So
    // "{x" enters a sequence and passes its first element, leaving the DN next.
    for (const char* step = path; *step; ++step) {
        if (ber_skip_tag(&copy, &len) == LBER_ERROR) return false;
        if (*step == 'x') {
            if (len > static_cast<ber_len_t>(copy.ber_end - copy.ber_ptr)) return false;
            copy.ber_ptr += len;
        }
    }
    if (ber_skip_tag(&copy, &len) == LBER_ERROR) return false;
    // Keeps memchr inside the buffer. False therefore also covers malformed input, not just a DN
    // without NUL.
    if (len > static_cast<ber_len_t>(copy.ber_end - copy.ber_ptr)) return false;
    return std::memchr(copy.ber_ptr, 0, len) != nullptr;
}

void send_invalid_dn(SdConnection* conn, SdOperation* op) {
    send_ldap_result(conn, op, 34, nullptr, "invalid DN syntax");
}
