// Add, delete, modify and modify-RDN.
#include <cstdlib>
#include <cstring>
#include <string>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/connection/result_send.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/connection/sd_operation.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/records/dn.h"
#include "directory/protocol/records/entry.h"
#include "directory/protocol/requests/request_backend.h"
#include "directory/protocol/requests/requests.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Indexed by mod_op, so the order must stay 0 add, 1 delete, 2 replace. do_modify refuses other
// values before it uses the table.
constexpr const char* kModNames[] = {"add", "delete", "replace"};

// Reads one attribute "{a{V}}" of an add request and merges it. Returns 0, or
// the result code with *text set.
int ReadAddAttribute(BerElement* ber, SdEntry* e, const char** text) {
    char* type = nullptr;
    berval** vals = nullptr;
    int rc = 0;
    if (ber_scanf(ber, "{a{V}}", &type, &vals) == LBER_ERROR) {
        *text = "decoding error";
        rc = 2;
    } else if (!vals || !vals[0]) {
        // An attribute without values is refused with the same code as a broken one, but without a
        // text.
        tracer(65535, 0, "no values for type %s\n", type);
        *text = nullptr;
        rc = 2;
    } else {
        // type and vals are freed below, so the entry must not keep these pointers.
        entry_merge_attr(e, type, vals);
    }
    std::free(type);
    ber_bvecfree(vals);
    return rc;
}

// Adds the values of the DN's first RDN to "e". Returns 0, or 34 for a
// component without "=".
int MergeRdnValues(const char* dn, SdEntry* e) {
    // For "cn=a+sn=b,o=x" the "+" at 4 ends "cn=a", start moves to 5, the "," at 9 ends "sn=b",
    // and the loop stops there.
    std::string copy = dn;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= copy.size(); ++i) {
        char c = i < copy.size() ? copy[i] : '\0';
        if (c != '+' && c != ',') continue;
        std::string component = copy.substr(start, i - start);
        std::size_t eq = component.find('=');
        // "cn,o=x" ends here, since its first component "cn" has no "=". Components merged earlier
        // stay in the entry, which the caller destroys.
        if (eq == std::string::npos) return 34;
        std::string type = component.substr(0, eq);
        std::string value = component.substr(eq + 1);
        // Points into the local string value, so the merge has to copy the octets before this
        // iteration ends.
        berval bv{static_cast<ber_len_t>(value.size()), value.data()};
        entry_merge_attr_value(e, type.c_str(), &bv, 0);
        // A comma closes the first RDN; the rest of the DN names the parents and adds nothing to
        // the entry.
        if (c == ',') break;
        start = i + 1;
    }
    return 0;
}

}  // namespace

// Builds an entry from the DN, the attributes and the DN's first RDN, then hands it to the back
// end. code gathers the first failure from any step, so a failed request gets one reply and does
// not reach be_add.
void do_add(SdConnection* conn, SdOperation* op) {
    tracer(2, 0, "=======> do_add\n");
    if (request_dn_has_nul(op->o_ber, "{")) {
        send_invalid_dn(conn, op);
        return;
    }
    char* dn = nullptr;
    char* base = nullptr;
    LDAPControl** controls = nullptr;
    SdEntry* e = nullptr;
    int code = 0;
    const char* text = nullptr;
    ber_len_t len = 0;
    char* last = nullptr;
    // Reads no further than the DN; the attributes that follow are walked one by one.
    if (ber_scanf(op->o_ber, "{a", &dn) == LBER_ERROR) {
        tracer(65535, 0, "ber_scanf failed\n");
        code = 2;
        text = "decoding error";
    } else {
        dn_normalized(dn);
        // Zeroed memory lets entry_destroy handle an entry that was filled only in part. The entry
        // gets its own copy of the DN, because dn is freed separately.
        e = static_cast<SdEntry*>(std::calloc(1, sizeof(SdEntry)));
        if (!e || !(e->dn = strdup(dn))) {
            code = 1;
            text = "out of memory";
        } else {
            tracer(8, 0, "    do_add: dn (%s)\n", dn);
            ber_tag_t tag = ber_first_element(op->o_ber, &len, &last);
            // An empty attribute list gives no first element and is refused, so an add needs at
            // least one attribute.
            if (tag == LBER_DEFAULT || tag == LBER_ERROR) {
                code = 2;
                text = "decoding error";
            } else if ((code = ReadAddAttribute(op->o_ber, e, &text)) == 0 &&
                       (code = MergeRdnValues(dn, e)) == 0) {
                // The first attribute is already merged, and so are the RDN values after it. An
                // add of "cn=a+sn=b,o=x" with objectClass person therefore yields objectclass, cn,
                // sn in that order.
                int count = 1;
                while (ber_next_element(op->o_ber, &len, last) != LBER_DEFAULT) {
                    // Counts the attribute about to be read, so exactly kMaxAddAttributes are
                    // accepted and the next one is refused. RDN values do not count.
                    if (++count > kMaxAddAttributes) {
                        code = 2;
                        text = "decoding error";
                        break;
                    }
                    if ((code = ReadAddAttribute(op->o_ber, e, &text)) != 0) break;
                }
            } else if (code == 34) {
                text = nullptr;
            }
        }
    }
    // Controls are read only after a clean body, when the element stands behind the last
    // attribute.
    if (code == 0 && ctrls_get(op->o_ber, &controls) != 0) {
        tracer(65535, 0, "Failed to decode controls.");
        code = 2;
        text = "";
    }
    if (code != 0) {
        send_ldap_result(conn, op, code, nullptr, text);
    } else {
        SdBackend* be = request_backend_select(dn, &base);
        if (!be) {
            send_no_backend(conn, op);
        } else if (!be->be_add) {
            send_not_implemented(conn, op);
        } else {
            // e remains owned here and is destroyed after the call, so the back end must copy what
            // it stores.
            be->be_add(be, conn, op, e, base, controls);
        }
    }
    entry_destroy(e);
    std::free(dn);
    std::free(base);
    ctrls_free(controls);
}

// A delete request is the bare DN under the request tag, with no sequence around it. That is why
// the path for the NUL check is empty and the scan is a plain "a".
void do_delete(SdConnection* conn, SdOperation* op) {
    tracer(2, 0, "=======> do_delete\n");
    if (request_dn_has_nul(op->o_ber, "")) {
        send_invalid_dn(conn, op);
        return;
    }
    char* dn = nullptr;
    char* base = nullptr;
    LDAPControl** controls = nullptr;
    if (ber_scanf(op->o_ber, "a", &dn) == LBER_ERROR) {
        tracer(65535, 0, "ber_scanf failed\n");
        send_ldap_result(conn, op, 2, nullptr, "");
    } else {
        dn_normalized(dn);
        tracer(8, 0, "do_delete: dn (%s)\n", dn);
        tracer(512, 0, "DEL dn=\"%s\"\n", dn);
        // The controls come directly after the DN, so they are read next, before a back end is
        // chosen.
        if (ctrls_get(op->o_ber, &controls) != 0) {
            send_ldap_result(conn, op, 2, nullptr, "");
        } else {
            SdBackend* be = request_backend_select(dn, &base);
            if (!be) {
                send_no_backend(conn, op);
            } else if (!be->be_delete) {
                send_not_implemented(conn, op);
            } else {
                be->be_delete(be, conn, op, dn, base, controls);
            }
        }
    }
    std::free(dn);
    std::free(base);
    ctrls_free(controls);
}

// Collects the modifications in a linked list in the client's order and passes the list on only
// when all of them are valid. The first bad one stops the loop and refuses the whole request.
void do_modify(SdConnection* conn, SdOperation* op) {
    tracer(2, 0, "=======> do_modify\n");
    if (request_dn_has_nul(op->o_ber, "{")) {
        send_invalid_dn(conn, op);
        return;
    }
    char* dn = nullptr;
    char* dn_as_received = nullptr;
    char* base = nullptr;
    LDAPControl** controls = nullptr;
    LDAPMod* mods = nullptr;
    // Points at the link that the next modification fills: first mods itself, later the mod_next
    // of the last node. Appending thus needs no special case for an empty list.
    LDAPMod** tail = &mods;
    int code = 0;
    const char* text = "";
    if (ber_scanf(op->o_ber, "{a", &dn) == LBER_ERROR) {
        tracer(65535, 0, "ber_scanf failed\n");
        code = 2;
    } else {
        // Taken before dn_normalized changes dn in place. The normalised form selects the back
        // end, while be_modify receives this copy: "CN = A , o=x" arrives with its spaces and
        // case.
        dn_as_received = strdup(dn);
        dn_normalized(dn);
        tracer(8, 0, "do_modify: dn (%s)\n", dn);
        ber_len_t len = 0;
        char* last = nullptr;
        int count = 0;
        // LBER_DEFAULT marks the end of the list. With no modification at all the body does not
        // run and the back end gets a null list.
        for (ber_tag_t tag = ber_first_element(op->o_ber, &len, &last); tag != LBER_DEFAULT;
             tag = ber_next_element(op->o_ber, &len, last)) {
            // Tested before anything is allocated for the element; exactly kMaxModifications pass.
            if (tag == LBER_ERROR || ++count > kMaxModifications) {
                code = 2;
                text = "decoding error";
                break;
            }
            auto* mod = static_cast<LDAPMod*>(std::calloc(1, sizeof(LDAPMod)));
            if (!mod) {
                code = 1;
                text = "out of memory";
                break;
            }
            *tail = mod;
            // The node is in the list before it is decoded, so mods_free also releases one whose
            // scan failed halfway.
            tail = &mod->mod_next;
            if (ber_scanf(op->o_ber, "{i{a[V]}}", &mod->mod_op, &mod->mod_type, &mod->mod_bvalues) ==
                LBER_ERROR) {
                code = 2;
                text = "decoding error";
                break;
            }
            // Must stay ahead of the trace loop below, which uses mod_op as an index into
            // kModNames.
            if (mod->mod_op != 0 && mod->mod_op != 1 && mod->mod_op != 2) {
                code = 2;
                text = "unrecognized modify operation";
                break;
            }
            // A delete without values is valid and stands for the whole attribute; add and replace
            // need at least one value.
            if ((!mod->mod_bvalues || !mod->mod_bvalues[0]) && mod->mod_op != kLdapModDelete) {
                code = 2;
                text = "no values given";
                break;
            }
            attr_type_lower(mod->mod_type);
        }
        if (code == 0) {
            tracer(8, 0, "modifications:\n");
            for (LDAPMod* m = mods; m; m = m->mod_next)
                tracer(8, 0, "\t%s: %s\n", kModNames[m->mod_op], m->mod_type);
            // A failure here leaves text empty, unlike the decoding errors above.
            if (ctrls_get(op->o_ber, &controls) != 0) code = 2;
        }
    }
    if (code != 0) {
        send_ldap_result(conn, op, code, nullptr, text);
    } else {
        SdBackend* be = request_backend_select(dn, &base);
        if (!be) {
            send_no_backend(conn, op);
        } else if (!be->be_modify) {
            send_not_implemented(conn, op);
        } else {
            be->be_modify(be, conn, op, dn_as_received, mods, base, controls);
        }
    }
    // Frees the list after the back end has returned, and equally after a refusal, when it may
    // hold fewer nodes than the client sent.
    mods_free(mods);
    std::free(dn);
    std::free(dn_as_received);
    std::free(base);
    ctrls_free(controls);
}

void do_modrdn(SdConnection* conn, SdOperation* op) {
    tracer(2, 0, "=======> do_modrdn\n");
    if (request_dn_has_nul(op->o_ber, "{")) {
        send_invalid_dn(conn, op);
        return;
    }
    char* dn = nullptr;
    char* newrdn = nullptr;
    ber_int_t deloldrdn = 0;
    char* base = nullptr;
    if (ber_scanf(op->o_ber, "{aab}", &dn, &newrdn, &deloldrdn) == LBER_ERROR) {
        tracer(65535, 0, "ber_scanf failed\n");
        send_ldap_result(conn, op, 2, nullptr, "");
    } else {
        // Only the DN of the entry is normalised; newrdn goes to the back end as the client wrote
        // it.
        dn_normalized(dn);
        tracer(8, 0, "do_modrdn: dn (%s) newrdn (%s) deloldrdn (%d)\n", dn, newrdn, deloldrdn);
        SdBackend* be = request_backend_select(dn, &base);
        if (!be) {
            send_no_backend(conn, op);
        } else if (!be->be_modrdn) {
            send_not_implemented(conn, op);
        } else {
            be->be_modrdn(be, conn, op, dn, newrdn, deloldrdn, base);
        }
    }
    std::free(dn);
    std::free(newrdn);
    std::free(base);
}

// Marks a running operation of the same connection as abandoned. An abandon has no response in the
// protocol, so a decoding failure or an unknown id is just traced.
void do_abandon(SdConnection* conn, SdOperation* op) {
    tracer(2, 0, "=======> do_abandon\n");
    ber_int_t id = 0;
    if (ber_scanf(op->o_ber, "i", &id) == LBER_ERROR) {
        tracer(65535, 0, "ber_scanf failed\n");
        return;
    }
    tracer(8, 0, "do_abandon: id %d\n", id);
    SdOperation* found = nullptr;
    // Held during the whole search so that the list stays stable while an operation is flagged.
    // The lock order is c_ops_mutex first, then o_abandon_mutex.
    sd_mutex_lock(conn->c_ops_mutex);
    for (SdOperation* o = conn->c_ops; o; o = o->o_next) {
        if (o->o_msgid == id) {
            found = o;
            sd_mutex_lock(o->o_abandon_mutex);
            // Sets a flag and no more; the operation's own thread has to look at it and stop.
            o->o_abandon = 1;
            sd_mutex_unlock(o->o_abandon_mutex);
            break;
        }
    }
    sd_mutex_unlock(conn->c_ops_mutex);
    // After the unlock the operation may be gone, so found is compared with null and not
    // dereferenced.
    if (!found) tracer(2, 0, "do_abandon: op not found\n");
}

// Chooses the decoder by the request's tag; the tags of the 3.0 framing share the decoder of their
// plain form. Returns 1 for a known tag, even when the request was refused, and 0 for an unknown
// one, which gets no reply.
int request_decode(SdConnection* conn, SdOperation* op) {
    switch (op->o_tag) {
        case kReqUnbind:
        case kReqUnbind30:
            do_unbind(conn, op);
            return 1;
        case kReqDelete:
        case kReqDelete30:
            do_delete(conn, op);
            return 1;
        case kReqAbandon:
        case kReqAbandon30:
            do_abandon(conn, op);
            return 1;
        case kReqBind:
            do_bind(conn, op);
            return 1;
        case kReqSearch:
            do_search(conn, op);
            return 1;
        case kReqModify:
            do_modify(conn, op);
            return 1;
        case kReqAdd:
            do_add(conn, op);
            return 1;
        case kReqModRdn:
            do_modrdn(conn, op);
            return 1;
        case kReqCompare:
            do_compare(conn, op);
            return 1;
        case kReqExtended:
            // No extended operation is offered (StartTLS included): the client
            // gets protocolError, as from a server of protocol version 2, and
            // the connection goes on.
            tracer(2, 0, "extended request refused\n");
            send_ldap_result(conn, op, 2, nullptr, "");
            return 1;
        default:
            tracer(65535, 0, "unknown request 0x%x\n", static_cast<unsigned>(op->o_tag));
            return 0;
    }
}
