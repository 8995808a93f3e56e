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

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The GR partner's deletion confirmation of a message: "text" is
// "msgcount=<n>\n<message>\n..." for the user "mailbox" at "location".
unsigned long QXmta_ulSendDeletionConfirm(const std::u16string& mailbox, unsigned long location,
                                          const std::u16string& text);

// Installs "sink" for every QXmta_* call of the process; null restores the
// spool. The sink must outlive its use.
void QXmta_SetSink(qx::spool::CallSink* sink);

// One call asks instead of telling: QXmta_ulGRGetManualSyncValues, the
// agent's manual-resynchronisation value for "selector" (selector 1: the state
// of the resynchronisation with the GR partner; 2 means one runs). It is
// asked on the agent's query socket run/mta.query of the root
// (docs/formats/mta_query.md); tests install a QXmta_RecordingManualSync with
// QXmta_SetManualSyncSource.
//
// Returns 0 with OUT: *value; QXmta_eNO_AGENT when no agent listens and
// QXmta_eBAD_ANSWER for a late, missing or malformed answer. On error *value
// is 0, never 2: a caller that acts on 2 only acts on an answer it got.
// REQUIRES: "value" is not null (else QXmta_eBAD_ANSWER).
unsigned long QXmta_ulGRGetManualSyncValues(unsigned long selector, unsigned long* value);

// Named limits and codes of the query (DO NOT CHANGE the codes).
inline constexpr int QXmta_kQueryTimeoutMs = 2000;        // connect, send and answer together
inline constexpr std::size_t QXmta_kMaxAnswerBytes = 32;  // "<value>\n"
inline constexpr unsigned long QXmta_eNO_AGENT = 55020;
inline constexpr unsigned long QXmta_eBAD_ANSWER = 55021;

// What answers QXmta_ulGRGetManualSyncValues.
class QXmta_ManualSyncSource {
  public:
    virtual ~QXmta_ManualSyncSource() = default;
    // Returns 0 with OUT: *value, else a failure code.
    virtual unsigned long GetManualSyncValues(unsigned long selector, unsigned long* value) = 0;
};

// The recording form: answers the value set per selector (0 by default), or
// fails with the code set by Fail, and records every selector asked.
// Thread-safe.
class QXmta_RecordingManualSync : public QXmta_ManualSyncSource {
  public:
    unsigned long GetManualSyncValues(unsigned long selector, unsigned long* value) override;
    void SetValue(unsigned long selector, unsigned long value);
    // Every later question fails with "code" (0: answers again).
    void Fail(unsigned long code);
    std::vector<unsigned long> Queries() const;

  private:
    mutable std::mutex mu_;
    std::vector<std::pair<unsigned long, unsigned long>> values_;  // GUARDED_BY(mu_)
    std::vector<unsigned long> queries_;                           // GUARDED_BY(mu_)
    unsigned long fail_code_ = 0;                                  // GUARDED_BY(mu_)
};

// Installs "source" for the process; null restores the query socket. The
// source must outlive its use.
void QXmta_SetManualSyncSource(QXmta_ManualSyncSource* source);

// The request line and the reading of an answer, shared with the agents (and
// test stand-ins) that answer it.
std::string QXmta_EncodeManualSyncQuery(unsigned long selector);
// Returns false for anything but "QXmta_ulGRGetManualSyncValues <decimal>\n".
bool QXmta_ParseManualSyncQuery(std::string_view line, unsigned long* selector);
// Returns false for anything but 1 to 10 decimal digits that fit 32 bits and a line feed.
bool QXmta_ParseManualSyncAnswer(std::string_view answer, unsigned long* value);
