// Bind and unbind of the SQL back end: the DN forms, the context control, the
// password login, the bound user's context; and the release of contexts.
//
// Rules of this back end beyond the DN forms and result codes:
// - Context ids come from the CSPRNG, and a context control that names an
//   existing context (operation 1) attaches this connection only with proof of
//   the right to it: in the in-process library (the caller is in our own
//   process), when the connection is bound already as the context's user, or
//   when the bind's credentials log in as that user. An id alone proves
//   nothing; a failed proof is answered as an unknown id (2).
// - An unbind releases only a context that this connection holds (its bound
//   context) or created.
// - "SSLRequired" refuses every bind with a password on a connection that did
//   not come in over SSL, whatever the DN form.
// - The client address of the bound user and of the login events is the
//   socket's peer address; what a context control claims is kept beside it.
// - Credentials longer than 254 characters are refused (49), never cut.
// - The logical client's password is a setting and is never traced.
#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <string>

#include "directory/backend/context/be_ctxt.h"
#include "directory/backend/context/pwd_login.h"
#include "directory/backend/context/usr_proxy.h"
#include "directory/backend/error_str.h"
#include "directory/backend/notify/gr_partner_notify.h"
#include "directory/backend/odbc_backend.h"
#include "directory/backend/ops/bind_dn.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/controls/ldap_control_context.h"
#include "directory/protocol/controls/ldap_control_list.h"
#include "directory/protocol/controls/ldap_control_password.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Answers bind requests and gives contexts back when a connection unbinds or ends. iBind turns
// away unfit requests first, then works through a block that is left by break: a step that fails
// records its code there, and the common tail sends the one answer. The block yields a context in
// one of four ways: attached by proof, attached by login, made for the in-process logical client,
// or newly made for a user. The request's context text ties the connection to it. The owner
// connection stored at the bind later decides whether iUnbind may release the context. The pool
// and the SQL connection must exist, so binds are refused outside the time between Init and Close.
constexpr int kOperationsError = 1;
constexpr int kProtocolError = 2;
constexpr int kAuthMethodNotSupported = 7;
constexpr int kUnavailableCriticalExtension = 12;
constexpr int kInvalidCredentials = 49;
constexpr int kAdminLimitExceeded = 51;
constexpr int kNoMemory = 90;
constexpr int kContextControlType = 7;
constexpr int kAuthSimple = 128;
constexpr unsigned long kTraceFlow = 2;
constexpr unsigned long kEventInfoMask = 0x20000;
constexpr unsigned long kEventFailMask = 0x1000FFFF;
constexpr unsigned long kEventComponent = 19102;
constexpr unsigned long kEventLogon = 36212;
constexpr unsigned long kEventUnsupportedClient = 36220;
constexpr unsigned long kEventLoginFailed = 36221;
constexpr unsigned long kEventLoginOk = 36222;

// Named limits: characters of a password and of a client address.
constexpr std::size_t kMaxPasswordChars = 254;
constexpr std::size_t kMaxClientAddressChars = 15;

const char kUnsupportedText[] = "Unsupported client attempted to connect to Quorvane Server";

bool SameSecret(const std::u16string& a, const std::u16string& b) {
    // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from
    // both sides. Its running time does not depend on where the texts differ, as that of an
    // ordinary comparison would.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

std::u16string Address(const std::string& text) {
    // The cut is made on the UTF-8 bytes before the conversion; in an address one byte is one
    // character.
    return qx::text::FromUtf8(text.substr(0, kMaxClientAddressChars));
}

void Wipe(std::u16string* secret) {
    // clear() alone would only set the length and leave the characters in the buffer, and a plain
    // memset before it could be optimised away.
    if (!secret->empty()) OPENSSL_cleanse(secret->data(), secret->size() * sizeof(char16_t));
    secret->clear();
}

std::string Narrow(const std::u16string& s) {
    return qx::text::ToUtf8(s);
}

// The connection's own bound user is the context's user (a non-empty id).
bool SameUser(const CQXbeCtxt* a, const CQXbeCtxt* b) {
    const CQXbeUsrProxy* ua = a ? a->GetUserProxy() : nullptr;
    const CQXbeUsrProxy* ub = b ? b->GetUserProxy() : nullptr;
    // The test for an empty id matters: the logical client's context has a proxy with an empty
    // user id, and two such contexts would otherwise count as the same user. A missing context or
    // proxy gives false.
    return ua && ub && !ua->GetUserId().empty() && ua->GetUserId() == ub->GetUserId();
}

// Finds the context control among the request's controls. Any other control marked
// critical is answered with unavailableCriticalExtension: returns false then.
bool FindContextControl(clLdapRequest* request, CQXldpControlList& controls, CQXldpCtrlContext** found) {
    *found = nullptr;
    // The whole list is walked even after a hit, so a critical control behind the context control
    // is still refused; of two context controls the last one counts.
    for (int i = 0; i < controls.Count(); ++i) {
        CQXldpControl* c = controls.Get(i);
        if (c->GetTypeId() == kContextControlType) {
            *found = static_cast<CQXldpCtrlContext*>(c);
        } else if (c->IsCritical()) {
            // The answer goes out here, so a caller that gets false must return without sending
            // another.
            request->SendResult(kUnavailableCriticalExtension, nullptr, "", nullptr, nullptr, nullptr);
            tracer(kTraceFlow, 0, "Error=unexpected control marked critical\n");
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns 0 after a success answer and -1 after a refusal. The early refusals and the memory
// failures send their own result and return at once; other failures leave the block below and are
// answered at the end. Adding a step means choosing one of these two ways, else the client gets
// two answers or none.
int clOdbcBackEnd::iBind(clLdapRequest* request) {
    tracer(kTraceFlow, 0, "iBind called\n");
    const char* dn_raw = request->GetPtr<const char>(kSlotDn);
    std::string dn = dn_raw ? dn_raw : "";
    // A request without a method counts as 0, which the check for a simple bind refuses.
    int method = request->IsSet(kSlotBindMethod) ? request->GetInt(kSlotBindMethod) : 0;
    const berval* cred = request->GetPtr<berval>(kSlotCredentials);
    // Copied by length, so a zero byte inside the password does not shorten it.
    std::string credentials = cred && cred->bv_val ? std::string(cred->bv_val, cred->bv_len) : std::string();
    std::size_t eq = dn.find('=');
    // True for a first part joined by a plus, as in "a=1+b=2", and false for "a=1,b=2". Only the
    // login events at the end use it.
    bool eq_then_plus = eq != std::string::npos && dn.find('+', eq) != std::string::npos;

    if (method != kAuthSimple) {
        request->SendResult(kAuthMethodNotSupported, nullptr, "", nullptr, nullptr, nullptr);
        tracer(kTraceFlow, 0, "Error=auth method not supported\n");
        return -1;
    }
    // Must live as long as ctx_ctrl, which points into this list.
    CQXldpControlList controls(request->GetPtr<LDAPControl*>(kSlotControls));
    CQXldpCtrlContext* ctx_ctrl = nullptr;
    if (!FindContextControl(request, controls, &ctx_ctrl)) return -1;
    // Both exist only between Init and Close; the statement and the pool calls below rely on this
    // check.
    if (!ctxt_pool_ || !sql_) {
        request->SendResult(kOperationsError, nullptr, "", nullptr, nullptr, nullptr);
        tracer(kTraceFlow, 0, "Error=%s\n", "bind failed");
        return -1;
    }

    const bool server = BindIsServer();
    // scoped: the context belongs to the connection, not to an application. check: a login is
    // still needed. ctrl_present: the client sent a context control and so gets controls back.
    // attach_by_login: the login must prove the right to a context that was already found.
    bool scoped = true, check = true, ctrl_present = true, attach_by_login = false;
    int result = 0, code = 0;
    std::string error_text;
    CQXldpErrorStr errors(QXldpTrace_GetGlobLog());
    CQXldpControlList response;
    BindDnParts parts;
    std::string rdn, class_name;
    std::u16string client_address, claimed_address;
    bool address_taken = false;
    CtxtRef ctx;
    // The context the connection was bound to before this bind: a connection
    // holds at most one context of its own making, so a bind that succeeds ends
    // it as the connection's unbind would (a refused bind leaves it).
    const std::string held = request->GetContext();
    // Needed for one case: the earlier context was released to make room and the new one still did
    // not fit.
    bool held_released = false;
    auto release_held = [&] {
        // Passes the connection id along with the context, and notes a release only when the pool
        // reports one.
        if (!held.empty() && ctxt_pool_->ReleaseConnectionCtxt(held, request->GetConnectionId())) {
            tracer(kTraceFlow, 0, "iBind - context %s of the earlier bind released\n", held.c_str());
            held_released = true;
        }
    };
    // One statement serves the version check, the DN lookup and the login in turn.
    CQXSQLStmt stmt(sql_.get(), true, 0);
    // The logon notice never fails the bind (the notifier only traces).
    auto notify_partner = [&] {
        // A directory set through BindMtaDirectory goes before the object's own. The mailbox and
        // location are read at the time of the call, so for a user id bind they are the ones
        // looked up before the login.
        qx::notify::MtaDirectory* directory = BindMtaDirectory() ? BindMtaDirectory() : MtaData();
        qx::notify::NotifyGrPartner(directory, qx::text::FromUtf8(parts.mailbox),
                                    qx::text::FromUtf8(parts.location));
    };
    // Only records the failure; the caller must break so that the tail traces and sends it.
    auto fail = [&](int c, const char* text) {
        code = c;
        error_text = text;
        result = -1;
    };
    const char* base = request->GetBackendBase() ? request->GetBackendBase() : "";

    do {
        // In the server the DN is split before the control is read, since the version check takes
        // the relative DN. In the library this waits until a login is known to be needed, so
        // attaching to a context there does not touch the DN.
        if (server) {
            tracer(kTraceFlow, 0, "iBind - Server - resolving RDN");
            if (int rc = ResolveObjectClass(base, dn, &rdn, &class_name)) {
                fail(rc, "DN is not valid");
                break;
            }
        }
        if (!ctx_ctrl) {
            tracer(kTraceFlow, 0, "iBind - No context");
            ctrl_present = false;
        } else {
            if (server) {
                tracer(kTraceFlow, 0, "iBind - Checking Client Version");
                // Starts as 1, a value that lets the client pass; only 2 and 3 refuse it, and 3
                // also names the application and its version in the event.
                int restriction = 1;
                if (int rc = CheckClientVersion(&stmt, rdn, ctx_ctrl->GetField6(), ctx_ctrl->GetField7(),
                                                &restriction)) {
                    fail(rc, "unable to check client version");
                    break;
                }
                if (restriction == 2) {
                    tracerEventCode(kEventInfoMask, kEventComponent, kEventUnsupportedClient, 0, "%s",
                                    kUnsupportedText);
                    fail(kBindUnsupportedVersion, kUnsupportedText);
                    break;
                }
                if (restriction == 3) {
                    // Stays when the lookup finds nothing, so the event is written and the client
                    // refused either way.
                    std::string name = "N/A";
                    CQXSQLStmt::CAttrList cols;
                    cols.Pushback(u"ClientAppName");
                    // The id is formatted from a number, so no client text enters the condition.
                    std::u16string cond = u"ClientAppID = " + qx::text::FormatInt(ctx_ctrl->GetField6());
                    CQXSQLResultObM r;
                    if (stmt.Search(u"QXClientApps", cols, cond.c_str(), r, nullptr) == 0)
                        r.GetDataStrA(0, name);
                    std::string version = ctx_ctrl->GetField7() ? ctx_ctrl->GetField7() : "";
                    tracerEventCode(
                        kEventInfoMask, kEventComponent, kEventUnsupportedClient, 0,
                        "An unsupported client attempted to connect to the Quorvane server.  Version "
                        "%s of %s is not compatible.",
                        version.c_str(), name.c_str());
                    fail(kBindUnsupportedVersion, kUnsupportedText);
                    break;
                }
            }
            int op = ctx_ctrl->GetOperation();
            if (op == CQXldpCtrlContext::kNewContext) {
                tracer(kTraceFlow, 0, "iBind - Creating Context");
                const char* claimed = ctx_ctrl->GetField8() ? ctx_ctrl->GetField8() : "";
                // Kept beside the socket's address in the proxy and never put in its place when
                // there is a connection.
                claimed_address = Address(claimed);
                std::string peer = request->GetClientAddress();
                // The socket's address; an in-process caller has none and is local.
                client_address = Address(!peer.empty() ? peer : (request->GetConnection() ? "" : claimed));
                // Without an address no login event is written at the end.
                address_taken = !client_address.empty();
                // The context is the application's from here on: iUnbind keeps it unless its
                // control asks for the release with operation 2.
                scoped = false;
            } else if (op == CQXldpCtrlContext::kExistingContext) {
                tracer(kTraceFlow, 0, "iBind - Using Context");
                const char* id = ctx_ctrl->GetContextId() ? ctx_ctrl->GetContextId() : "";
                CtxtRef found = ctxt_pool_->GetCtxt(id);
                CtxtRef own =
                    request->GetContext().empty() ? nullptr : ctxt_pool_->GetCtxt(request->GetContext());
                // In the library, finding the context is enough. In the server the connection must
                // already be bound to this very context or to another one of the same user.
                bool proven = found && (!server || own == found || SameUser(own.get(), found.get()));
                // An unknown id and a known one without proof get the same answer here, so a bind
                // without credentials does not learn which ids exist.
                if (!found || (!proven && credentials.empty())) {
                    request->SendResult(kProtocolError, nullptr, "", nullptr, nullptr, nullptr);
                    tracer(kTraceFlow, 0, "Error=context not found\n");
                    return -1;
                }
                ctx = found;
                if (proven) {
                    // No password is needed any more: the break after the control handling skips
                    // the DN and credential checks.
                    check = false;
                    request->SetContext(ctx->GetId().c_str());
                    tracer(kTraceFlow, 0, "context found %s\n", ctx->GetId().c_str());
                } else {
                    // ctx already holds the context, but the request is not tied to it until the
                    // login has named the same user.
                    attach_by_login = true;
                }
            } else {
                request->SendResult(kProtocolError, nullptr, "", nullptr, nullptr, nullptr);
                tracer(kTraceFlow, 0, "Error=wrong control operation\n");
                return -1;
            }
        }
        if (!check) break;

        if (!server) {
            tracer(kTraceFlow, 0, "iBind - Client - resolving RDN");
            if (int rc = ResolveObjectClass(base, dn, &rdn, &class_name)) {
                fail(rc, "DN is not valid");
                break;
            }
        }
        tracer(kTraceFlow, 0, "iBind - Checking Credentials");
        // Fills code and error_text itself when it fails, so only the result is set here.
        if (ResolveBindDN(&stmt, rdn, &parts, &code, &error_text, server) != 0) {
            result = -1;
            break;
        }
        // Stands after the DN was resolved, so it covers each DN form. The setting comes last in
        // the condition and is read only for a password that reached the server without SSL.
        if (server && !credentials.empty() && !request->IsSslConnection() && ReadServerRegistry()) {
            tracer(kTraceFlow, 0, " ==> Administrator has turned 'LDAP SSL required' ON. \n");
            tracer(kTraceFlow, 0, " ==> All clients must connect over SSL\n");
            fail(kBindServerRequestedSsl, "Server Requested SSL. Client must connect over SSL");
            break;
        }
        bool replaced = false;
        std::u16string password = qx::text::FromUtf8(credentials, &replaced);
        // Counts UTF-16 units after the conversion, not bytes received: 254 pass and 255 are
        // refused, and a letter that takes two bytes in UTF-8 counts once.
        if (password.size() > kMaxPasswordChars) {
            Wipe(&password);
            fail(kInvalidCredentials, "invalid password or DN");
            break;
        }
        // Judged by the DN alone, before the user id lookup below can fill in a mailbox.
        bool reserved =
            (parts.kind == kBindDnMailbox && parts.mailbox == "000000") || parts.kind == kBindDnUserId;

        // Only the library takes this road; it compares with a setting and logs in to no mailbox.
        if (parts.kind == kBindDnLogical && !server) {
            tracer(kTraceFlow, 0, "iBind - enLogical - local client");
            // The name ends at the first comma: "ldap,x" gives "ldap". Without a comma find
            // returns npos and substr takes the whole text.
            std::string name = parts.user_id.substr(0, parts.user_id.find(','));
            bool ok = name == "ldap" && SameSecret(password, logical_client_pwd_);
            // Wiped before the outcome is looked at, so both ways out leave no password in this
            // string.
            Wipe(&password);
            if (!ok) {
                fail(kInvalidCredentials, "invalid password");
                break;
            }
            // This context takes a given id, that of the local client, where an ordinary bind
            // passes null for it.
            std::string id = std::to_string(GetLocalClientCtxtID());
            // The non-throwing new gives null when memory is short, which becomes an answer to the
            // client instead of an exception.
            CtxtRef master(new (std::nothrow) CQXbeCtxt(scoped, id.c_str(), true));
            if (!master) {
                request->SendResult(kNoMemory, nullptr, "", nullptr, nullptr, nullptr);
                tracer(kTraceFlow, 0, "clOdbcBackEnd::iBind - allocating memory error\n");
                return -1;
            }
            tracer(kTraceFlow, 0, "Created MASTER CTXTID=%s\n", id.c_str());
            // The empty user id keeps this context out of SameUser and out of the attach by login;
            // the flag before the SQL connection makes it an administrator's.
            master->SetUserProxy(
                new CQXbeUsrProxy(u"", u"", u"", false, 0, true, sql_.get(), u"127.0.0.1", claimed_address));
            ctxt_pool_->AddCtxt(master, reserved);
            ctx = master;
            request->SetContext(ctx->GetId().c_str());
            break;
        }

        std::u16string user_id, second, location;
        std::uint32_t mailbox_id = 0;
        bool admin = false, expired = false, expiring = false, event = false, partner = false;
        long seconds_left = 0;
        long login_rc = 0;
        {
            CQXPwdLogin login;
            if (parts.kind == kBindDnUserId || parts.kind == kBindDnUserIdInProcess) {
                tracer(kTraceFlow, 0, "iBind - UserID");
                // Logs in by user id; the lookup that follows only adds the mailbox and location
                // for the notice and the events.
                login.Init(qx::text::FromUtf8(parts.user_id), &stmt);
                try {
                    CQXSQLStmt::CAttrList cols;
                    cols.Pushback(u"MailboxNum");
                    cols.Pushback(u"LocationID");
                    std::u16string cond = u"UserID=";
                    CQXSQLResultObM r;
                    // FormatValue appends the id to the condition as a binary value, so the
                    // client's text is not pasted in as it came; if that fails, no search is made.
                    if (CQXSQLStmt::FormatValue(kSqlTypeBinary, qx::text::FromUtf8(parts.user_id), true, true,
                                                cond) == 0 &&
                        stmt.Search(u"QXMBoxUser", cols, cond.c_str(), r, nullptr) == 0) {
                        r.GetDataStrA(0, parts.mailbox);
                        r.GetDataStrA(1, parts.location);
                    } else {
                        tracer(kTraceFlow, 0, "iBind: Cannot find MailBoxNum and UserLocation\n");
                    }
                } catch (...) {
                    // Keeps a failed lookup from ending the bind: the login below decides, with or
                    // without a mailbox.
                    tracer(kTraceFlow, 0, "iBind: Unhandled exception occurred\n");
                }
            } else {
                tracer(kTraceFlow, 0, "iBind - Mailbox + Location");
                login.Init(qx::text::FromUtf8(parts.mailbox), qx::text::FromUtf8(parts.location), &stmt);
            }
            login_rc = login.LdapLogin(password, &expired, &expiring, &seconds_left, &event, &partner,
                                       parts.kind == kBindDnUserIdInProcess);
            // Read whatever the login returned, because the logon event just below names the
            // location even when the login failed.
            login.GetBasicProperties(&user_id, &second, &location, &mailbox_id, &admin);
        }
        // The last use of the password is behind us; wiping it here covers each branch that
        // follows.
        Wipe(&password);
        // Stands before the check of the result, so a login that asks for the event gets it on
        // failure too.
        if (event) {
            tracerEventCode(kEventInfoMask, kEventComponent, kEventLogon, 0, "%s:%s",
                            Narrow(location).c_str(), Narrow(second).c_str());
            notify_partner();
        }
        // An expired password does not refuse the bind: the context is made or attached, and the
        // client learns of it through a control.
        if (login_rc != 0 && login_rc != kPwdExpired) {
            result = -1;
            // Gives the tail the text for the client; error_text only goes to the trace.
            errors.SetError(login_rc, 0, "", "", "");
            if (login_rc == kPwdInvalidUserId || login_rc == kPwdInvalidPassword) {
                code = kInvalidCredentials;
                error_text = "invalid password or DN";
                // A wrong password is reported to the mailbox's partner; an unknown user id is
                // not.
                if (login_rc == kPwdInvalidPassword) notify_partner();
            } else if (login_rc == kPwdLogonDisabled) {
                code = kInvalidCredentials;
                error_text = "logon disabled";
            } else {
                code = kOperationsError;
                error_text = "bind failed";
            }
            break;
        }
        if (login_rc == kPwdExpired) {
            tracer(kTraceFlow, 0, "iBind - Password Expired");
            // Set from the return code as well, so that the proxy and the response control agree
            // even if the login left the flag unset.
            expired = true;
        }
        SdCtrlErrorRecord record;
        // Left out when the password has already expired, so the client gets at most one of the
        // two password controls, and none unless it sent a context control.
        if (expiring && !expired && ctrl_present) {
            tracer(kTraceFlow, 0, "iBind - Password Expiring");
            response.Add(CQXldpCtrlPwdExpiring::Create(&record, 0, static_cast<int>(seconds_left)));
        }
        if (partner) notify_partner();
        if (expired && ctrl_present) response.Add(CQXldpCtrlPwdExpired::Create(&record, 0));

        if (attach_by_login) {
            // The credentials prove the right to the context only for its own user.
            const CQXbeUsrProxy* owner = ctx->GetUserProxy();
            // The user who logged in must be the context's own user. An owner without an id
            // matches nobody, so the logical client's context cannot be reached this way.
            if (!owner || owner->GetUserId().empty() || owner->GetUserId() != user_id) {
                ctx.reset();
                // The same code as for an id that does not exist, although the login itself
                // succeeded.
                fail(kProtocolError, "context not found");
                break;
            }
            request->SetContext(ctx->GetId().c_str());
            tracer(kTraceFlow, 0, "context found %s\n", ctx->GetId().c_str());
            // The owner connection is left as it was: this connection may use the context, but its
            // unbind will not end it.
            break;
        }
        CtxtRef made(new (std::nothrow) CQXbeCtxt(scoped, nullptr, false));
        if (!made) {
            request->SendResult(kNoMemory, nullptr, "", nullptr, nullptr, nullptr);
            tracer(kTraceFlow, 0, "clOdbcBackEnd::iBind - allocating memory error\n");
            return -1;
        }
        tracer(kTraceFlow, 0, "iBind - Create Proxy");
        // Without a new-context control nothing has set the address yet, so it comes from the
        // socket. address_taken stays false, and such a bind writes no login event.
        if (client_address.empty()) client_address = Address(request->GetClientAddress());
        made->SetUserProxy(new CQXbeUsrProxy(user_id, second, location, expired, mailbox_id, admin,
                                             sql_.get(), client_address, claimed_address));
        // Set before the add, so the context is not in the pool for a moment without an owner that
        // could release it.
        made->SetOwnerConnection(request->GetConnectionId());
        // Before the add: the slot of the earlier context is this bind's to use.
        release_held();
        // False when no slot is left. A connection that binds again has just given up its earlier
        // slot, so in a full pool it does not stand in its own way.
        if (ctxt_pool_->AddCtxt(made, reserved)) {
            tracer(kTraceFlow, 0, "iBind - Update DN");
            // Taken over only after the add; when the pool is full, the new context goes with its
            // last reference.
            ctx = made;
            request->SetContext(ctx->GetId().c_str());
        } else {
            tracer(kTraceFlow, 0, "iBind - Context Pool is full");
            fail(kAdminLimitExceeded, "limit of contexts");
            // The earlier context is gone: the connection is bound no more.
            if (held_released) request->SetContext("");
        }
    } while (false);

    // Runs for success and failure alike, so it stands before the error return. It needs a
    // new-context control, a known mailbox and address, and a DN that starts with MLId (any case)
    // and has a plus after its first equals sign. Binds that were answered inside the block do not
    // get here.
    if (ctx_ctrl && ctx_ctrl->GetOperation() == CQXldpCtrlContext::kNewContext && !parts.mailbox.empty() &&
        address_taken &&
        qx::text::EqualsNoCase(std::string_view(parts.attribute), std::string_view("MLId")) && eq_then_plus) {
        std::string address = Narrow(client_address);
        if (result != 0)
            tracerEventCode(kEventFailMask, kEventComponent, kEventLoginFailed, 0,
                            "Login failed from mailbox=%s and IPAddress=%s", parts.mailbox.c_str(),
                            address.c_str());
        else
            tracerEventCode(kEventFailMask, kEventComponent, kEventLoginOk, 0,
                            "Login from mailbox=%s and IPAddress=%s is successful", parts.mailbox.c_str(),
                            address.c_str());
    }
    if (result != 0) {
        tracer(kTraceFlow, 0, "Error=%s\n", error_text.c_str());
        // The message text is filled only by a failed login; the other refusals tell the client
        // their code alone.
        request->SendResult(code, nullptr, errors.Text().c_str(), nullptr, nullptr, nullptr);
        return -1;
    }
    // A bind that attached another context leaves the earlier one behind too.
    if (held != request->GetContext()) release_held();
    // A client that sent no context control gets none back, though its connection is bound all the
    // same.
    if (ctrl_present && ctx) {
        SdCtrlErrorRecord record;
        std::string version = BindServerVersion();
        const CQXbeUsrProxy* user = ctx->GetUserProxy();
        // Empty for the logical client, whose proxy has no user id.
        std::string user_id = user ? Narrow(user->GetUserId()) : "";
        response.Add(CQXldpCtrlContextResp::Create(&record, 1, ctx->GetId().c_str(), version.c_str(),
                                                   user_id.c_str()));
    }
    // With no control to send, null is passed instead of an empty list. The list is local and
    // lives until the call returns.
    request->SendResult(0, nullptr, "", nullptr, nullptr, response.Count() ? response.GetRaw() : nullptr);
    return 0;
}

void clOdbcBackEnd::iConnectionEnded(int conn_id, const char* bound_ctx) {
    // Covers a connection that was never bound and one that ends after Close has dropped the pool.
    if (!ctxt_pool_ || bound_ctx == nullptr || *bound_ctx == '\0') return;
    // The connection id goes along so that the pool can tell whose context it is; the trace is
    // written only when something was released.
    if (ctxt_pool_->ReleaseConnectionCtxt(bound_ctx, conn_id))
        tracer(kTraceFlow, 0, "connection %d ended without an unbind: context %s released\n", conn_id,
               bound_ctx);
}

// Takes the context named by the control, or else the bound one, and releases it if this
// connection made it. Returns 0 also when there was nothing to release or the release was refused,
// and -1 only for an unexpected critical control or a wrong control operation.
int clOdbcBackEnd::iUnbind(clLdapRequest* request) {
    // An unbind has no response: whatever happens here, the client gets nothing.
    std::string text = request->IsSet(kSlotContext) && request->GetPtr<const char>(kSlotContext)
                           ? request->GetPtr<const char>(kSlotContext)
                           : "";
    CQXldpControlList controls(request->GetPtr<LDAPControl*>(kSlotControls));
    CQXldpCtrlContext* ctx_ctrl = nullptr;
    // The same walk as in FindContextControl, which cannot be used here because it sends a result.
    for (int i = 0; i < controls.Count(); ++i) {
        CQXldpControl* c = controls.Get(i);
        if (c->GetTypeId() == kContextControlType) {
            ctx_ctrl = static_cast<CQXldpCtrlContext*>(c);
        } else if (c->IsCritical()) {
            tracer(kTraceFlow, 0, "Error=unexpected control marked critical\n");
            return -1;
        }
    }
    // The control replaces the bound context even when it carries no id; the text is then empty
    // and nothing is released.
    if (ctx_ctrl) text = ctx_ctrl->GetContextId() ? ctx_ctrl->GetContextId() : "";
    CtxtRef ctx = ctxt_pool_ && !text.empty() ? ctxt_pool_->GetCtxt(text) : nullptr;
    if (!ctx) return 0;
    // Only the connection that made a context releases it: another one that
    // proved its right to share it (attached) may use it, never end it.
    bool own = ctx->GetOwnerConnection() >= 0 && ctx->GetOwnerConnection() == request->GetConnectionId();
    // A context of the connection ends with it; an application's context
    // only when the control asks for its release (operation 2).
    int op = ctx_ctrl ? ctx_ctrl->GetOperation() : 0;
    // Only an application's context needs a valid operation; for a context of the connection the
    // operation is ignored. Without a control the check is skipped and an application's context
    // simply stays.
    if (ctx_ctrl && !ctx->IsConnectionScoped() && op != 1 && op != 2) {
        tracer(kTraceFlow, 0, "Error=wrong control operation\n");
        return -1;
    }
    // Example: an application's context stays with operation 1 and goes with operation 2, while a
    // context of the connection goes with either.
    if (ctx->IsConnectionScoped() || op == 2) {
        if (!own) {
            tracer(kTraceFlow, 0, "release of context %s by connection %d refused: not its own\n",
                   ctx->GetId().c_str(), request->GetConnectionId());
        } else if (!ctx->IsBusy()) {
            // Reached only for a context that is not busy; a busy one stays in the pool, and the
            // unbind still returns 0.
            ctxt_pool_->ReleaseCtxt(ctx->GetId());
        }
    }
    return 0;
}
