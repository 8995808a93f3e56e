// The object-class table of GR replication: which handler writes a record of
// each replicated class, and which pre-handler first removes the user's
// existing objects of that class. GRHandleObjectClass is the step of the GR
// dispatch that runs them.
//
// The pre-handler is the GR deletion of the user's objects of one class,
// QXmta_DeleteGR; tests install a recording one with SetGRPreHandler. A
// refusing pre-handler (a logged-in user) ends the record before any write,
// so a record never adds a second set beside the old one. When the handler
// fails after the pre-handler removed the old set, the pre-handler runs again
// (it removes what the handler wrote) and the objects read before the first
// removal are added back: the user keeps the old set or gets the complete new
// one.
//
// Callers accept GR records only from the configured, authenticated GR
// partner; nothing in a record tells where it came from.
//
// Thread-safety: the pre-handler is set before records are handled (an atomic
// pointer, acquire/release); GRHandleObjectClass may run on any thread with
// its own client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/transfer/gr/apply/qxmta_gr_handlers.h"

namespace qx::transfer::gr {

// Removes the user's objects of "object_class" ("0": the user itself) before a
// handler adds the record's set: (customer, mailbox, location, class) -> status.
using GRPreHandler = QXmta_tStatus (*)(std::uint32_t customer, const std::u16string& mailbox,
                                       const std::u16string& location, const std::u16string& object_class);
// Installs "pre_handler" for the process; null restores QXmta_DeleteGR.
void SetGRPreHandler(GRPreHandler pre_handler);

// The handler of a row of the object-class table.
using GRClassHandler = QXmta_tStatus (*)(DirClient& client, const std::u16string& user_id,
                                         const std::u16string& mailbox_id,
                                         const _QXmta_GRObjectRecord& record, std::uint32_t manual_sync);
// Hook for the classes whose handler lives apart from this file (and for
// tests): "handler" replaces the table's handler of "object_class" (one of
// the table's classes; others are ignored); null restores the table's.
void SetGRClassHandler(std::u16string_view object_class, GRClassHandler handler);

// True for a mailbox or location of a partner's record that may go into a
// filter or a name: 1 to 30 decimal digits.
bool IsGRNumber(std::u16string_view text);

// Runs the pre-handler (when the class's row has one) and the handler of the
// record's class. Returns 0 for a class no row names (nothing changes), the
// pre-handler's or handler's status, or 54166 (mailbox or location of a
// per-user class not a number, handler not available).
QXmta_tStatus GRHandleObjectClass(DirClient& client, const std::u16string& user_id,
                                  const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                                  std::uint32_t manual_sync);

}  // namespace qx::transfer::gr
