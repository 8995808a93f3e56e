// The root-DN checks of a back-end record, apart from the table so that the
// request block takes them without the table and its adapters.
#include <strings.h>

#include <cstring>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/ber/ber.h"

int backend_is_root(const SdBackend* be, const char* dn) {
    return be && dn && be->be_root_dn && strcasecmp(dn, be->be_root_dn) == 0 ? 1 : 0;
}

int backend_is_root_pw(const SdBackend* be, const char* dn, const berval* cred) {
    if (!backend_is_root(be, dn) || !be->be_root_pw || !cred) return 0;
    const std::size_t n = std::strlen(be->be_root_pw);
    return cred->bv_len == n && (n == 0 || std::memcmp(cred->bv_val, be->be_root_pw, n) == 0) ? 1 : 0;
}
