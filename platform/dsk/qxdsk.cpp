// The desktop update as a spooled call.
#include "platform/dsk/qxdsk.h"

namespace {

// Both statics are built on the first call, production before slot, so the slot never holds a
// pointer to an unbuilt sink.
qx::spool::SinkSlot& Slot() {
    static qx::spool::SpoolSink production("dsk");
    static qx::spool::SinkSlot slot(&production);
    return slot;
}

}  // namespace

void QXdsk_SetSink(qx::spool::CallSink* sink) {
    Slot().Install(sink);
}

unsigned long QXdsk_UserUpdate(QXns_tUserId user_id) {
    return Slot().Get()->Deliver(qx::spool::Call{"QXdsk_UserUpdate", {}}.Arg("userid", QXns_IdText(user_id)));
}
