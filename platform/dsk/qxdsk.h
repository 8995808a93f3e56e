// The desktop and IMAP server's user update (QXdsk_UserUpdate): a user's
// logon state changed or the user was deleted. Each call becomes one spooled
// call for the service "dsk" (run/spool/dsk/, docs/formats/service_spool.md),
// the id as 32 upper-case hexadecimal digits. Tests install a RecordingSink.
//
// Thread-safety: may be called from any thread at once.
#pragma once

#include "platform/ns/qxns.h"

// Returns 0 on success, else the server's failure code.
unsigned long QXdsk_UserUpdate(QXns_tUserId user_id);

// Installs "sink" for QXdsk_UserUpdate; null restores the spool.
void QXdsk_SetSink(qx::spool::CallSink* sink);
