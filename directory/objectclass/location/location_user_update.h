// The background update of a location's users: after a change of the
// location's network codes commits, each user row of the location is written
// anew so that the database recomputes the user's network addresses
// (docs/formats/network_addresses.md). One worker thread, owned by the back
// end from its start to its close, with an SQL connection of its own; one
// location at a time, each row committing alone, a pause after every 100 rows.
// A newer change of the location under way restarts its update; a close stops
// the worker between rows and joins it, so nothing reaches the database after.
//
// Thread-safety: Submit and Stop may be called from any thread.
// Ownership: the updater owns its connection and its thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/osa/kwosa.h"
#include "platform/sql/qxsql.h"

inline constexpr int kUserUpdateBatchRows = 100;          // rows between two pauses
inline constexpr int kUserUpdatePauseMs = 2000;           // lets request threads at the table
inline constexpr std::size_t kMaxLocationIdChars = 31;    // the request's location id
inline constexpr std::size_t kMaxQueuedLocations = 1024;  // a flood of changes waits in the requests instead

// One update of one location's users (the work of one queue entry).
class CQXLocationUserUpdate {
  public:
    // Both callbacks are consulted between rows: "stop" ends the run with
    // success, "pause" waits (and answers false when the wait was cut short).
    struct Control {
        std::function<bool()> stop;
        std::function<bool(int ms)> pause;
    };
    CQXLocationUserUpdate(CQXSQL* connection, std::u16string location);
    // Returns 0 when every user row was written (or the run was stopped);
    // else the failing status with "failure" set.
    long Run(const Control& control, std::string& failure);
    const std::u16string& Location() const { return location_; }
    int RowsWritten() const { return rows_; }

  private:
    CQXSQL* connection_;
    std::u16string location_;
    int rows_ = 0;
};

class CQXLocationUserUpdater {
  public:
    // "connection" must be connected. The worker starts with the first Submit.
    explicit CQXLocationUserUpdater(std::unique_ptr<CQXSQL> connection);
    ~CQXLocationUserUpdater();
    CQXLocationUserUpdater(const CQXLocationUserUpdater&) = delete;
    CQXLocationUserUpdater& operator=(const CQXLocationUserUpdater&) = delete;

    // Queues the update of "location" (a queued one is not queued twice; one
    // under way restarts). Returns 0; 22 (EINVAL) for an empty or too long id,
    // 105 (ENOBUFS) when the queue is full, 125 (ECANCELED) after Stop, or the
    // system error of a thread that could not start.
    int Submit(const std::u16string& location);
    // Stops the update under way between two rows, drops the queue and joins the worker.
    void Stop();
    // Tests: true once the queue is empty and no update runs (false at the time limit).
    bool WaitIdle(unsigned long timeout_ms);
    // Tests: replaces the pause (default: a wait that Stop cuts short).
    void SetPauseForTest(std::function<bool(int ms)> pause) { pause_for_test_ = std::move(pause); }
    int UpdatesRun() const;
    // True once Stop was called or the update under way is to restart.
    bool Stopping() const;

  private:
    static unsigned long ThreadMain(void* self);
    void Loop();
    bool Pause(int ms);

    std::unique_ptr<CQXSQL> connection_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::u16string> queue_;  // GUARDED_BY(mu_)
    std::u16string running_;            // GUARDED_BY(mu_)
    bool restart_ = false;              // GUARDED_BY(mu_)
    bool stopping_ = false;             // GUARDED_BY(mu_)
    bool started_ = false;              // GUARDED_BY(mu_)
    int updates_run_ = 0;               // GUARDED_BY(mu_)
    KWosa_tThread thread_{};
    std::function<bool(int ms)> pause_for_test_;
};

// The back end's updater, from its start to its close (none before and after).
// Returns 0, or 60610 when no updater runs, or the Submit failure.
long SubmitLocationUserUpdate(const std::u16string& location);
// The back-end service: start opens the updater's connection on the
// directory's data source; stop stops and joins it.
void LocationUserUpdateService(bool start);
// Tests: installs "updater" as the back end's (none removes it); returns the former.
CQXLocationUserUpdater* SetLocationUserUpdater(CQXLocationUserUpdater* updater);
