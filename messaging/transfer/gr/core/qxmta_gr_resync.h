// Manual resynchronisation of GR partners: user sets chosen by a filter
// fragment are marked, deleted or counted, and the resynchronisation messages
// left in the GR boxes of every volume ("_F<n>\server\GRUBox" and
// "_F<n>\server\GRMBox") are found by their AppData tokens and removed.
//
// A filter fragment is one or more parenthesised LDAP conditions, placed in
// "(&(objectclass=QUORVANEUSER)<fragment>(mailboxid>=N))": it is a filter by
// design, so whoever builds it escapes its values. Users are taken in
// ascending mailbox id order, a page of 200 at a time.
//
// A limit (may be null: none) counts the users still to be taken; 65535 on
// return means that it stopped the collection while more users matched. A
// cancel function (may be null) is asked once before each user; non-zero
// stops the operation with 54194.
//
// Thread-safety: every export may be called from any thread; no lock is taken.
#pragma once

#include <cstdint>

#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/qxmta_status.h"

using QXmta_ManualResyncCancel = int (*)();

inline constexpr QXmta_tStatus QXmta_eCANCELLED = 54194;

// AppData tokens of the resynchronisation messages.
inline constexpr char16_t kQXmtaTokenManualResync[] = u"#MR";      // GR user box
inline constexpr char16_t kQXmtaTokenMboxResyncServ[] = u"#MbRs";  // GR user box
inline constexpr char16_t kQXmtaTokenMboxResyncMsg[] = u"#MbR";    // GR mailbox box
inline constexpr char16_t kQXmtaTokenGRId[] = u"#GI";

extern "C" {
// Sets "usermanualresyncstatus" of the matching users to "status". 0, 54194 or 54166.
QXMTA_EXPORT QXmta_tStatus QXmta_SetUserManualResyncStatus(const char16_t* fragment,
                                                           QXmta_ManualResyncCancel cancel,
                                                           std::int32_t status, std::uint16_t* limit);
// Deletes the matching users; a user logged in is skipped. 0, 54194 or 54166.
QXMTA_EXPORT QXmta_tStatus QXmta_DeleteUsers(const char16_t* fragment, QXmta_ManualResyncCancel cancel);
// 0, 54151 (null count) or 54166.
QXMTA_EXPORT QXmta_tStatus QXmta_CountUsers(const char16_t* fragment, std::uint32_t* count);

// Deletes every "#MR" message of the GR user boxes. 0 or 54166 (also when
// there is no volume).
QXMTA_EXPORT QXmta_tStatus QXmta_DeleteManualResyncMessages();
// Deletes every "#MbRs" message of the GR user boxes and every "#MbR" message
// of the GR mailbox boxes with the message's registry key. 0 or 54166.
QXMTA_EXPORT QXmta_tStatus QXmta_DeleteManualMboxResyncMsg();
// found := 1 when the message's AppData holds "#MbRs". 0 or 54166.
QXMTA_EXPORT QXmta_tStatus QXmta_IsManualMboxResyncServ(QXmsg_tFolderHandle* folder, const char16_t* name,
                                                        std::int32_t* found);
// found := 1 when the AppData holds "#MbR"; then the text after "#GI" goes to
// "gr_id" (which must hold a GR id). 0 or 54166.
QXMTA_EXPORT QXmta_tStatus QXmta_IsManualMboxResyncMsg(QXmsg_tFolderHandle* folder, const char16_t* name,
                                                       std::int32_t* found, char16_t* gr_id);
}
