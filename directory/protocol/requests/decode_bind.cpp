// Bind and unbind.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/config/server_state.h"
#include "directory/protocol/connection/result_send.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/connection/sd_operation.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/records/dn.h"
#include "directory/protocol/records/filter.h"
#include "directory/protocol/requests/request_backend.h"
#include "directory/protocol/requests/requests.h"
#include "platform/base/thread_id.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr ber_tag_t kAuthSimple = 0x80;
constexpr ber_tag_t kAuthSimple30 = 0xA0;

// The mailbox of a refused login: the text between the DN's first "=" and its
// first "+", when the "=" comes first.
bool RefusedMailbox(const char* dn, std::string* mailbox) {
    // dn is still null when the bind could not be decoded as far as its DN.
    if (!dn) return false;
    const char* eq = std::strchr(dn, '=');
    const char* plus = std::strchr(dn, '+');
    // For "mailboxid=1234+o=x" the "=" is at 9 and the "+" at 14, so 14 - 9 - 1 = 4 characters,
    // "1234", are taken. A DN without a "+", such as "cn=a,o=x", gives no mailbox.
    if (!eq || !plus || eq > plus) return false;
    std::size_t n = static_cast<std::size_t>(plus - eq - 1);
    if (n > static_cast<std::size_t>(kLoginFailedMailboxChars)) n = kLoginFailedMailboxChars;
    mailbox->assign(eq + 1, n);
    return true;
}

}  // namespace

// Decodes the bind in either framing, checks it against the server state and passes it to the back
// end of its DN. Local refusals are collected in code and text and sent at one place; sent and
// be_rc then decide whether the connection stays open.
void do_bind(SdConnection* conn, SdOperation* op) {
    tracer(2, 0, "[%d] do_bind\n", qx::CurrentThreadId());
    char* dn = nullptr;
    berval cred{0, nullptr};
    char* base = nullptr;
    LDAPControl** controls = nullptr;
    ber_int_t version = -1;
    ber_tag_t method = LBER_DEFAULT;
    int sent = -1;  // the code this decoder sent itself; -1 when the back end answered
    int be_rc = 0;
    bool called = false;  // be_bind ran and answered
    int code = 0;
    const char* text = "";
    try {
        BerElement copy = *op->o_ber;  // shares the buffer: only peeked
        ber_len_t len = 0;
        ber_tag_t rc;
        bool nul_dn;
        // An inner SEQUENCE right after the request tag marks the 3.0 framing; in the plain
        // framing the version integer stands there.
        if (ber_skip_tag(&copy, &len) != LBER_ERROR && ber_peek_tag(&copy, &len) == LBER_SEQUENCE) {
            // This has to look ahead without consuming, because the scan below starts at the same
            // position. The scan yields a C string, in which a NUL could no longer be noticed.
            nul_dn = request_dn_has_nul(op->o_ber, "{{x");
            tracer(65535, 0, "version 3.0 detected\n");
            // Set before the body is decoded, so the connection stays switched even when the scan
            // below fails.
            conn->c_version = kProtocolVersion30;
            rc = ber_scanf(op->o_ber, "{{iaTo}}", &version, &dn, &method, &cred);
            // Back ends see a single method value for simple authentication, whichever framing the
            // client used.
            if (method == kAuthSimple30) method = kAuthSimple;
        } else {
            nul_dn = request_dn_has_nul(op->o_ber, "{x");
            rc = ber_scanf(op->o_ber, "{iato}", &version, &dn, &method, &cred);
        }
        if (rc == LBER_ERROR) {
            tracer(65535, 0, "ber_scanf failed\n");
            code = 2;
            text = "decoding error";
        } else if (nul_dn) {
            // Cut short at its NUL, the DN would name another user than the client sent.
            tracer(2, 0, "do_bind: a DN that holds a NUL\n");
            code = 34;
            text = "invalid DN syntax";
        } else {
            // Normalising comes before the empty-DN test and the back-end selection, which both
            // work on the normalised text.
            dn_normalized(dn);
            tracer(2, 0, "do_bind: version %d dn (%s) method %d\n", version, dn, static_cast<int>(method));
            SdServerState* state = srv_state();
            if (version != 2) {
                tracer(65535, 0, "unknown version %d\n", version);
                code = 2;
                text = "version not supported";
            } else if (dn[0] == '\0') {
                // The anonymous case is settled before simple_bind_allowed is looked at, so the
                // two settings work independently.
                if (state->anonymous_bind_allowed) {
                    code = 0;
                    text = "anonymous bind";
                } else {
                    code = 2;
                    text = "Authentication required";
                }
            } else if (!state->simple_bind_allowed) {
                code = 7;
                text = "Authentication not implemented";
            } else if (ctrls_get(op->o_ber, &controls) != 0) {
                // Controls follow the bind body, so they can be read only once the scan has
                // consumed it.
                code = 2;
                text = "Failed to parse control";
            } else {
                SdBackend* be = request_backend_select(dn, &base);
                if (!be) {
                    tracer(2, 0, "do_bind: no back-end found\n");
                    send_no_backend(conn, op);
                    // send_no_backend has already replied; a positive value here keeps the common
                    // reply below from running and makes the connection close.
                    sent = 9;
                } else if (!be->be_bind) {
                    send_not_implemented(conn, op);
                    sent = 53;
                } else {
                    called = true;
                    // dn, cred, base and controls are freed at the end of do_bind, so a back end
                    // must copy what it wants to keep.
                    be_rc = be->be_bind(be, conn, op, dn, static_cast<int>(method), &cred, base, controls);
                    if (be_rc == 0) {
                        // The lock spans the trace call because the text behind c_bound_ctx is
                        // read while the line is formatted.
                        sd_mutex_lock(conn->c_ctx_mutex);
                        tracer(2, 0, "do_bind returned conn %d logindn '%s'\n", op->o_connid,
                               conn->c_bound_ctx ? conn->c_bound_ctx : "");
                        sd_mutex_unlock(conn->c_ctx_mutex);
                    }
                }
            }
        }
        // Reached unanswered by the local refusals and by an accepted anonymous bind, which leaves
        // sent at 0.
        if (sent == -1 && !called) {
            send_ldap_result(conn, op, code, nullptr, text);
            sent = code;
        }
    } catch (...) {
        tracer(2, 0, "do_bind Catch Block ldrc=%lu, text =%s exceptionCode = %d\n",
               static_cast<unsigned long>(code), text, 0);
        send_ldap_result(conn, op, 1, nullptr, "Caught Exception in SDBIND");
        sent = 1;
    }
    // Any refusal ends the connection, whoever sent it. An anonymous bind (sent 0) and a back end
    // that returned 0 keep it open.
    if (sent > 0 || (called && be_rc != 0)) close_connection(conn, op->o_connid, op->o_opid);
    // Logins that the back end itself refused leave sent at -1 and are not logged here.
    if (sent > 0) {
        std::string mailbox;
        if (RefusedMailbox(dn, &mailbox)) {
            tracerEventCode(0x1000FFFF, kFrontEndEventComponent, 36221, 0, "Login failed to mailbox=%s.\n",
                            mailbox.c_str());
        }
    }
    std::free(dn);
    std::free(cred.bv_val);
    std::free(base);
    ctrls_free(controls);
}

void do_unbind(SdConnection* conn, SdOperation* op) {
    sd_mutex_lock(conn->c_ctx_mutex);
    tracer(2, 0, "[%d]==> do_unbind conn %d logindn %s\n", qx::CurrentThreadId(), op->o_connid,
           conn->c_bound_ctx ? conn->c_bound_ctx : "");
    sd_mutex_unlock(conn->c_ctx_mutex);
    ber_len_t len = 0;
    // Steps over the request's tag and length so that ctrls_get starts at the controls.
    ber_skip_tag(op->o_ber, &len);
    LDAPControl** controls = nullptr;
    // An unbind has no response, not even for controls that do not decode.
    if (ctrls_get(op->o_ber, &controls) != 0) {
        close_connection(conn, op->o_connid, op->o_opid);
        return;
    }
    // Back ends are told while the connection is still open; closing comes last.
    backends_unbind(conn, op, controls);
    ctrls_free(controls);
    close_connection(conn, op->o_connid, op->o_opid);
}
