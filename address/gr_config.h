// Which server backs this one up (geographic redundancy, GR): the location
// served by the partner carries IsLocal 2 in the addressing data, and the
// partner's id and name are that location's ServerID and the FQDN of its SMTP
// record. Each process keeps the answer in one QXadd_GRConfig, made at the
// first question; its worker thread reads it again whenever a rebuild in any
// process sets the machine-wide event QXadd_ReadEvent. A process without a
// partner answers id 0 and name "0".
//
// Thread-safety: the exports may be called from any thread. An update writes
// the partner members while it holds the object's update mutex; the accessors
// wait at most kQXadd_GRAccessWaitMs for an update under way.
// Ownership: the object belongs to the process and is destroyed when the module
// is unloaded (or the process ends); QXadd_ClearGRConfigInfo only stops its thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "address/qxadd_handle.h"
#include "address/qxadd_status.h"
#include "platform/osa/kwosa.h"
#include "platform/win/win_types.h"

// Named limits.
inline constexpr std::uint32_t kQXadd_GRUpdateWaitMs = 60000;  // an update waits this long for the mutex
inline constexpr std::uint32_t kQXadd_GRAccessWaitMs = 5000;   // a reader waits this long for an update
inline constexpr std::uint32_t kQXadd_GRStopWaitMs = 5000;     // the worker must answer a stop in this time
inline constexpr std::size_t kQXadd_GRNameChars = 256;         // the partner name out place, in units
// A question waits this long for the process's first read of the partner. The
// first read may build the addressing data from qxdirsrv, whose binds ask the
// question in turn; past the wait those answer 55501 rather than "no partner",
// and the read goes on.
inline constexpr std::uint32_t kQXadd_GRFirstReadWaitMs = 5000;

class QXadd_GRConfig {
  public:
    // Starts the worker, which reads the configuration first; the exports wait
    // for that read (kQXadd_GRFirstReadWaitMs at most) before they answer.
    // Failures are reported and leave the object answering "no partner".
    QXadd_GRConfig();
    ~QXadd_GRConfig();
    QXadd_GRConfig(const QXadd_GRConfig&) = delete;
    QXadd_GRConfig& operator=(const QXadd_GRConfig&) = delete;

    // Reads the partner from the addressing data. A failure keeps the previous values.
    QXadd_tStatus UpdateGRConfigInfo();
    void StartGRConfigThread();
    void StopGRConfigThread();
    std::uint32_t GetPartnerServerId();
    std::u16string GetPartnerName();
    bool ThreadRunning() const { return thread_.handle != nullptr; }
    // True once the first read has ended (with or without success); waits at
    // most "ms" for it (0: never waits).
    bool WaitForFirstRead(std::uint32_t ms);

  private:
    static unsigned long GRConfigThread(void* arg);
    QXadd_tStatus MainThreadProc();
    // Waits at most kQXadd_GRAccessWaitMs for an update under way.
    void WaitForUpdate();
    void MarkFirstRead();

    std::atomic<std::uint32_t> partner_id_{0};
    std::mutex name_mu_;  // guards partner_name_ during a copy
    std::u16string partner_name_ = u"0";
    QXadd_tHandle* handle_ = nullptr;  // open only during an update
    HANDLE update_event_ = nullptr;    // QXadd_ReadEvent, manual reset
    HANDLE shutdown_event_ = nullptr;  // manual reset
    HANDLE exit_event_ = nullptr;      // automatic reset, set by the worker as it ends
    KWosa_tThread thread_{};
    std::timed_mutex mutex_;  // held while an update writes the partner members
    bool ready_ = false;      // the events exist
    std::mutex first_mu_;     // guards first_read_ for the waiters on first_cv_
    std::condition_variable first_cv_;
    bool first_read_ = false;
};

// The partner as the mapped location folder names it: the ServerID and the SMTP
// record's FQDN of the first location with IsLocal 2; 0 and "0" when there is
// none or it has no SMTP record. For callers that hold the read lock already and
// find no cache object: it takes no lock and makes no object.
// REQUIRES: the read lock (or the write lock) of the addressing data.
void QXadd_FindGrPartner(const QXadd_tNADContext* context, std::uint32_t* id, std::u16string* name);

// The process's object, made when "make" and it does not exist yet (else null).
QXadd_GRConfig* QXadd_ProcessGRConfig(bool make);

// OUT *server_id and, when "name" is given, the partner name (kQXadd_GRNameChars
// units). The handle is not used. 55501 after a report on an exception, or when
// the process's first read of the partner has not ended within
// kQXadd_GRFirstReadWaitMs (the outs are then left alone).
QXADD_EXPORT QXadd_tStatus QXadd_GetGrPartnerInfo(QXadd_tHandle* handle, std::uint32_t* server_id,
                                                  char16_t* name);
// OUT *configured 1 when a partner is configured, else 0. 55503 without an out
// place; 55501 as QXadd_GetGrPartnerInfo gives it.
QXADD_EXPORT QXadd_tStatus QXadd_IsGRConfigured(std::uint32_t* configured);
// Stops the worker thread (the cached values stay and no longer follow rebuilds).
QXADD_EXPORT QXadd_tStatus QXadd_ClearGRConfigInfo();
// OUT the ESN access codes (kQXadd_EsnAcChars units each) of the local server's
// and the partner's locations.
QXADD_EXPORT QXadd_tStatus QXadd_GetLocalAndGrPartnerACs(QXadd_tHandle* handle, char16_t* local_ac,
                                                         char16_t* partner_ac);
// OUT "location_id" (at least kQXadd_LocationChars units): the decimal id of the
// location whose code begins "number", else the partner's location ("0" for none).
QXADD_EXPORT QXadd_tStatus QXadd_GRGetLocationID(const char16_t* number, char16_t* location_id);

namespace qx::address::testing {
// Runs "hook" inside every update, with the read lock and the update mutex held
// (null: none).
void SetGRUpdateHookForTest(std::function<void()> hook);
// Destroys the process's object, as an unload would.
void ResetGRConfig();
// The exports' wait for the first read, in ms (0: kQXadd_GRFirstReadWaitMs).
void SetGRFirstReadWaitForTest(std::uint32_t ms);
}  // namespace qx::address::testing
