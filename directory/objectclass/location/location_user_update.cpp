// The location user update and its worker.
#include "directory/objectclass/location/location_user_update.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using qx::text::ToUtf8;

// Rewrites the user rows of a location on one background thread. SubmitLocationUserUpdate passes a
// location id to the installed updater, whose Submit queues it under mu_ and starts the thread on
// first use; Loop takes one id at a time and lets CQXLocationUserUpdate::Run do the SQL. Submit
// and Stop talk to a running pass only through restart_ and stopping_, which Run polls between
// rows through its two callbacks. LocationUserUpdateService creates and destroys the installed
// updater, and g_updater_mu guards that pointer.
constexpr unsigned long kEventMask = 0x10000;
constexpr unsigned long kFrontEnd = 19101;
constexpr unsigned long kEventUpdateFailed = 36210;
constexpr long kBeDBInternal = 60610;

// The user's location column of the mailbox table.
constexpr const char16_t* kUserLocationColumn = u"LocationID";

std::mutex g_updater_mu;
CQXLocationUserUpdater* g_updater = nullptr;  // GUARDED_BY(g_updater_mu)
bool g_updater_owned = false;                 // GUARDED_BY(g_updater_mu): made by the service

}  // namespace

CQXLocationUserUpdate::CQXLocationUserUpdate(CQXSQL* connection, std::u16string location)
    : connection_(connection), location_(std::move(location)) {}

long CQXLocationUserUpdate::Run(const Control& control, std::string& failure) {
    // Two statements, each change committing alone.
    CQXSQLStmt search(connection_, true, 0);
    CQXSQLStmt modify(connection_, true, 0);
    std::u16string cond = std::u16string(kUserLocationColumn) + u" = ";
    // A location that cannot be formatted as an integer is compared with NULL, which is true for
    // no row, so the run ends without writing.
    if (CQXSQLStmt::FormatValue(kSqlTypeInteger, location_, true, false, cond) != 0) cond += u"NULL";
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"MailboxID");
    CQXSQLResultStr r;
    CQXSQLErr err;
    long rc = search.Search(u"QXMBoxUser", cols, cond.c_str(), r, &err);
    if (rc == QXldap_SQL_eNoData) return 0;
    // The ids are read first, so no cursor stays open across the pauses.
    std::vector<std::u16string> mailboxes;
    while (rc == 0) {
        std::u16string id;
        if (r.GetDataStr(0, id) == 0 && !id.empty()) mailboxes.push_back(id);
        rc = r.NextRow();
    }
    // Only the no-data status is a normal end of the rows. After any other status the list may be
    // partial, so the run fails here before writing anything.
    if (rc != QXldap_SQL_eNoData) {
        char text[512];
        std::snprintf(text, sizeof text, "%s Search %s in %s failed, returned %ld\n", "CQXUSERUPDATE",
                      ToUtf8(cond).c_str(), "QXMBoxUser", rc);
        failure = text;
        return rc;
    }
    int in_batch = 0;
    for (const std::u16string& mailbox : mailboxes) {
        // A stopped run returns 0 like a finished one; Loop tells them apart by looking at
        // restart_ and stopping_ itself.
        if (control.stop && control.stop()) return 0;
        CQXSQLStmt::CAttrValueList keys, values;
        keys.Pushback(u"MailBoxID", static_cast<long>(qx::text::AtoI(mailbox)));
        values.Pushback(kUserLocationColumn, static_cast<long>(qx::text::AtoI(location_)));
        long rows = 0;
        rc = modify.Modify(u"QXMBoxUser", keys, values, rows, &err);
        // A user deleted meanwhile has nothing left to update.
        if (rc != 0 && rc != QXldap_SQL_eNotFound) {
            failure = "CQXUSERUPDATE Modify of QXMBoxUser failed, returned " + std::to_string(rc);
            return rc;
        }
        ++rows_;
        // With 250 mailboxes the pauses fall after rows 100 and 200, and the last 50 end without
        // one. With exactly 100, one pause still follows the last row.
        if (++in_batch == kUserUpdateBatchRows) {
            in_batch = 0;
            if (control.pause && !control.pause(kUserUpdatePauseMs)) return 0;
        }
    }
    return 0;
}

CQXLocationUserUpdater::CQXLocationUserUpdater(std::unique_ptr<CQXSQL> connection)
    : connection_(std::move(connection)) {}

// The worker uses connection_, mu_ and cv_, so it must be joined before the members are destroyed.
CQXLocationUserUpdater::~CQXLocationUserUpdater() {
    Stop();
}

int CQXLocationUserUpdater::Submit(const std::u16string& location) {
    // An empty id must be refused because an empty running_ means that no update is under way.
    if (location.empty() || location.size() > kMaxLocationIdChars) return EINVAL;
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return ECANCELED;
    // This and the duplicate check come before the size limit, so a location already running or
    // queued is accepted even when the queue is full.
    if (location == running_) {
        restart_ = true;
        cv_.notify_all();
        return 0;
    }
    for (const auto& q : queue_)
        if (q == location) return 0;
    if (queue_.size() >= kMaxQueuedLocations) return ENOBUFS;
    if (!started_) {
        // The new thread blocks on mu_ in Loop until this call has queued the location. If the
        // start fails, started_ stays false and nothing is queued, so a later Submit tries again.
        int rc = KWosa_ThreadCreate(nullptr, 0, &ThreadMain, this, 0, &thread_);
        if (rc != 0) return rc;
        started_ = true;
    }
    queue_.push_back(location);
    cv_.notify_all();
    return 0;
}

void CQXLocationUserUpdater::Stop() {
    bool join = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
        queue_.clear();
        join = started_;
        cv_.notify_all();
    }
    // The join happens after mu_ is released, because the worker needs that mutex to notice the
    // stop and finish. Clearing the handle lets the destructor call Stop again after an explicit
    // one.
    if (join && thread_.handle) {
        KWosa_WaitForObject(thread_.handle, KWosa_kInfinite);
        KWosa_ThreadClose(thread_.handle);
        thread_.handle = nullptr;
    }
}

bool CQXLocationUserUpdater::WaitIdle(unsigned long timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return queue_.empty() && running_.empty(); });
}

int CQXLocationUserUpdater::UpdatesRun() const {
    std::lock_guard<std::mutex> lock(mu_);
    return updates_run_;
}

unsigned long CQXLocationUserUpdater::ThreadMain(void* self) {
    static_cast<CQXLocationUserUpdater*>(self)->Loop();
    return 0;
}

bool CQXLocationUserUpdater::Pause(int ms) {
    tracer(2, 0, "CQXUSERUPDATE: pause of %d ms after %d users\n", ms, kUserUpdateBatchRows);
    // The replacement runs without mu_ held, so it may itself call Submit or Stopping.
    if (pause_for_test_) return pause_for_test_(ms) && !Stopping();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_ || restart_; });
    return !stopping_ && !restart_;
}

bool CQXLocationUserUpdater::Stopping() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stopping_ || restart_;
}

void CQXLocationUserUpdater::Loop() {
    for (;;) {
        std::u16string location;
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                running_.clear();
                cv_.notify_all();
                return;
            }
            // Leaving the queue and becoming running_ happen under one lock, so Submit and
            // WaitIdle never see the location in neither place.
            location = queue_.front();
            queue_.pop_front();
            running_ = location;
            restart_ = false;
        }
        for (;;) {
            tracer(2, 0,
                   "==> CQXBeOcNetwLocation::ExtraOpsAfterAddOrModify: Updating all network codes for that "
                   "location. This will take some time ==>");
            // Each pass searches again, so a restart also picks up users added since the previous
            // pass.
            CQXLocationUserUpdate update(connection_.get(), location);
            CQXLocationUserUpdate::Control control{[this] { return Stopping(); },
                                                   [this](int ms) { return Pause(ms); }};
            std::string failure;
            long rc = update.Run(control, failure);
            if (rc != 0) tracerEventCode(kEventMask, kFrontEnd, kEventUpdateFailed, 0, "%s", failure.c_str());
            // The restart check and the clearing of running_ share one lock. A Submit of this
            // location either sets restart_ in time for another pass or finds running_ empty and
            // queues it.
            std::lock_guard<std::mutex> lock(mu_);
            if (restart_ && !stopping_) {
                restart_ = false;  // a newer change of the same location: from the first row again
                continue;
            }
            // Counts locations, not passes: a restarted one adds 1 in total, and a failed or
            // stopped one counts too.
            ++updates_run_;
            running_.clear();
            cv_.notify_all();
            break;
        }
    }
}

// Clears the ownership flag, so the service will not delete an updater installed here; the caller
// keeps it alive while it is installed.
CQXLocationUserUpdater* SetLocationUserUpdater(CQXLocationUserUpdater* updater) {
    std::lock_guard<std::mutex> lock(g_updater_mu);
    CQXLocationUserUpdater* former = g_updater;
    g_updater = updater;
    g_updater_owned = false;
    return former;
}

long SubmitLocationUserUpdate(const std::u16string& location) {
    // Held across Submit so the service cannot take the updater away and delete it during the
    // call. The order is g_updater_mu, then the updater's mu_.
    std::lock_guard<std::mutex> lock(g_updater_mu);
    if (g_updater == nullptr) {
        tracer(2, 0, "CQXBeOcNetwLocation::failed to update user network info");
        return kBeDBInternal;
    }
    int rc = g_updater->Submit(location);
    if (rc != 0) {
        tracer(2, 0, "CQXBeOcNetwLocation::failed to update user network info");
        tracerEventCode(kEventMask, kFrontEnd, kEventUpdateFailed, 0, "Could not start thread. RC:%lu",
                        static_cast<unsigned long>(rc));
    }
    return rc;
}

void LocationUserUpdateService(bool start) {
    std::unique_ptr<CQXLocationUserUpdater> old;
    {
        std::lock_guard<std::mutex> lock(g_updater_mu);
        if (g_updater_owned) old.reset(g_updater);
        g_updater = nullptr;
        g_updater_owned = false;
    }
    old.reset();  // stops and joins outside the lock: submits meanwhile find none
    if (!start) return;
    auto connection = std::make_unique<CQXSQL>(QXldpTrace_GetGlobLog());
    long rc = connection->Init(u"tarn", u"LDAPLogical", true);
    if (rc != 0) {
        tracer(1, 0, "CQXUSERUPDATE: no SQL connection for the user update (%ld)\n", rc);
        // With no updater installed, later submits return kBeDBInternal.
        return;
    }
    std::lock_guard<std::mutex> lock(g_updater_mu);
    g_updater = new CQXLocationUserUpdater(std::move(connection));
    g_updater_owned = true;
}
