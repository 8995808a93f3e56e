// The load step of libqxmsgstore.so, run when the library is loaded (by the
// program's start or by dlopen). A library cannot refuse its own dlopen, so a
// failed step leaves the library loaded but unusable: every export answers
// QXmsg_eFAILED and the fault is reported.
#include "messaging/msgstore/msg_callbacks.h"

namespace {

[[gnu::constructor]] void LoadQxmsgstore() {
    qx::msgstore::RunLoadStep();
}

}  // namespace
