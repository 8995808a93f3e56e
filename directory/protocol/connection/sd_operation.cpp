// Operations in progress and modification lists.
#include "directory/protocol/connection/sd_operation.h"

#include <cstdlib>
#include <cstring>

#include "directory/protocol/connection/sd_connection.h"
#include "platform/trace/qxldptrace.h"

SdOperation* operation_add(SdOperation** head, BerElement* ber, ber_int_t msgid, ber_tag_t tag,
                           const char* dn, long opid, int connid) {
    auto* op = static_cast<SdOperation*>(std::calloc(1, sizeof(SdOperation)));
    if (!op) return nullptr;
    op->o_dn = strdup(dn ? dn : "");
    if (!op->o_dn || sd_mutex_init(&op->o_abandon_mutex) != 0) {
        std::free(op->o_dn);
        std::free(op);
        return nullptr;
    }
    op->o_ber = ber;
    op->o_msgid = msgid;
    op->o_tag = tag;
    op->o_time = static_cast<std::time_t>(sd_counters()->current_time.load(std::memory_order_relaxed));
    op->o_opid = opid;
    op->o_connid = connid;
    SdOperation** tail = head;
    while (*tail) tail = &(*tail)->o_next;
    *tail = op;
    return op;
}

void op_delete(SdOperation** head, SdOperation* op) {
    for (SdOperation** link = head; *link; link = &(*link)->o_next) {
        if (*link == op) {
            *link = op->o_next;
            operation_free(op);
            return;
        }
    }
    tracer(65535, 0, "op_delete: can't find op %d\n", op ? op->o_msgid : -1);
}

void operation_free(SdOperation* op) {
    if (!op) return;
    if (op->o_ber) ber_free(op->o_ber, 1);
    std::free(op->o_dn);
    if (op->o_abandon_mutex) sd_mutex_destroy(op->o_abandon_mutex);
    std::free(op);
}

int operation_is_abandoned(SdOperation* op) {
    sd_mutex_lock(op->o_abandon_mutex);
    int flag = op->o_abandon;
    sd_mutex_unlock(op->o_abandon_mutex);
    return flag;
}

void mods_free(LDAPMod* mods) {
    while (mods) {
        LDAPMod* next = mods->mod_next;
        std::free(mods->mod_type);
        ber_bvecfree(mods->mod_bvalues);
        std::free(mods);
        mods = next;
    }
}
