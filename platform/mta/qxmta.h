// The message transfer agent's commands (QXmta_*), as the directory's
// notifiers call them: GR replication of users and system objects, the NAN
// agent's remote users and synchronisation, and network-database changes.
// Each call becomes one spooled call for the service "mta" (run/spool/mta/,
// see docs/formats/service_spool.md); wide texts travel as UTF-8, numbers in
// decimal. Tests install a RecordingSink with QXmta_SetSink.
//
// Thread-safety: every call may be made from any thread at once.
// Ownership: the texts stay the caller's.
#pragma once

#include <string>

#include "platform/spool/spool.h"

// Every call returns 0 on success, else a failure code of the agent
// (qx::spool::SpoolSink::kWriteFailed when the call could not be spooled).
unsigned long QXmta_ulAddGrUser(const std::u16string& mailbox, unsigned long location,
                                const std::u16string& message, unsigned long manual_resync);
unsigned long QXmta_ulUpdateGrUser(const std::u16string& mailbox, unsigned long location,
                                   const std::u16string& old_mailbox, unsigned long old_location,
                                   const std::u16string& message, unsigned long voice_item,
                                   unsigned long manual_resync);
unsigned long QXmta_ulDelGrUser(const std::u16string& old_mailbox, unsigned long old_location);
unsigned long QXmta_ulRestartGRSendThread();
unsigned long QXmta_ulUpdateGrEmailServer(unsigned long command, const std::u16string& message);
unsigned long QXmta_ulUpdateSysInfo(unsigned long cust_prof_id, const std::u16string& message);
unsigned long QXmta_ulSendSyncReq(unsigned long netw_srv_id, unsigned long command);
unsigned long QXmta_ulUpdateRemoteUser(const std::u16string& mailbox, unsigned long location,
                                       const std::u16string& old_mailbox, unsigned long old_location);
unsigned long QXmta_ulDeleteRemoteUser(const std::u16string& old_mailbox, unsigned long old_location);
unsigned long QXmta_ulNetDbChange(unsigned long code, unsigned long netw_srv_id, unsigned long location_id);
// The message library's announcements: a message put into the transfer agent's
// box (its name, the box path), and the first message of a new mailbox copied
// into "folder" for "address".
unsigned long QXmta_ulNewMessage(const std::u16string& message, const std::u16string& box);
unsigned long QXmta_ulIMMUpdate(const std::u16string& folder, const std::u16string& message,
                                const std::u16string& address);

// Installs "sink" for every QXmta_* call of the process; null restores the
// spool. The sink must outlive its use.
void QXmta_SetSink(qx::spool::CallSink* sink);
