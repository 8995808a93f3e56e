// The GR deletion of a user's objects and the GR non-delivery notice.
//
// QXmta_DeleteGR removes the local objects of one class of a user before the
// partner's set is added again: "QVMSPECIALUSER", "RNTARGETS", "EMAILACCOUNT",
// "MSGRULE", "PERSONALDISTRLIST", or "0" for the user entry itself (under the
// named GR user deletion lock). Nothing of a user logged in by telephone is
// deleted (54166), nor of a user whose login state the notification server
// does not tell (54166). Every delete of a class is tried; the result is the
// first failure's status, else 0. A missing user or an unknown class gives 0
// with a fault report.
//
// QXmta_ProcessGRNDN: a local user (entry type 8) gets "usersyncstatus" 1; a
// GR copy of a partner's user (40) is deleted; others stay as they are.
//
// Texts are UTF-16; the customer id of QXmta_DeleteGR is not used.
// Thread-safety: may be called from any thread; each call makes its own client.
#pragma once

#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/qxmta_status.h"

// The name of the GR user deletion lock.
inline constexpr char16_t kQXmtaGRUserDeleteMutexName[] = u"B3A4E391-95B7-40ed-B74B-0A6F949CA29A";

extern "C" {
QXMTA_EXPORT QXmta_tStatus QXmta_DeleteGR(unsigned long customer_id, const char16_t* mailbox,
                                          const char16_t* location, const char16_t* object_class);
QXMTA_EXPORT QXmta_tStatus QXmta_ProcessGRNDN(unsigned long customer_id, const char16_t* mailbox,
                                              const char16_t* location);
}
