// The buffer's timer thread: a request queue and a min-heap of deadlines in
// place of a thread message loop with thread timers.
#include "messaging/transfer/gr/core/gr_timer.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "messaging/transfer/gr/core/qxmta_gr_fault.h"
#include "messaging/transfer/mta_text.h"
#include "platform/win/named_mutex.h"
#include "platform/win/wrappers.h"

namespace qx::transfer::gr {
namespace {

// 0 stands for the normal period. The value is read once in the constructor, so a change affects
// timers made later, not those that exist.
std::atomic<std::uint32_t> g_period_for_testing{0};
// Makes the constructor take its thread failure path without trying to start a thread.
std::atomic<bool> g_thread_failure_for_testing{false};

std::string Utf8(const std::u16string& text) {
    return qx::transfer::Narrow(text.c_str());
}

void TraceSizes(const char* format, const KeyBuf& key, std::size_t timers, std::size_t adds,
                std::size_t dels) {
    QXmta_vTrace(QXmta_kModGeneral, format, Utf8(key.mailbox).c_str(), static_cast<int>(timers),
                 static_cast<int>(adds), static_cast<int>(dels));
}

void Say(const char* text) {
    QXmta_vTrace(QXmta_kModGeneral, "Timer: %s", text);
}

}  // namespace

// The thread opens the mutex by this name instead of using lock_, so both places must use the same
// text. Timer objects that exist together share the one mutex.
const std::u16string Timer::TimerMutexName = u"183B74FE-4038-4a7f-B5B1-CC1B48902E17";

void SetBufferPeriodForTesting(std::uint32_t ms) {
    g_period_for_testing.store(ms);
}

void SetTimerThreadFailureForTesting(bool fail) {
    g_thread_failure_for_testing.store(fail);
}

// The mutex has to exist before the thread starts, as the thread opens it by name. A constructor
// that throws gets no destructor call, so each failing step closes what the steps before it
// opened.
Timer::Timer(UserReplicationBuffer* owner) : owner_(owner) {
    std::uint32_t testing = g_period_for_testing.load();
    period_ = testing != 0 ? testing : kQXmtaGRBufferPeriodMs;
    lock_ = CreateMutexW(nullptr, FALSE, TimerMutexName.c_str());
    if (lock_ == nullptr) {
        QXmta_vTrace(QXmta_kModGeneral, "Timer::Timer: error during TimerThread creation");
        throw QXmta_eFAILED;
    }
    if (KWosa_EventCreate(1, 0, &started_event_) != 0) {
        CloseHandle(lock_);
        QXmta_vTrace(QXmta_kModGeneral, "Timer::Timer: error during TimerThread creation");
        throw QXmta_eFAILED;
    }
    int rc = g_thread_failure_for_testing.load()
                 ? 11
                 : KWosa_ThreadCreate(nullptr, 0, &ThreadMain, this, 0, &thread_);
    if (rc != 0) {
        KWosa_EventClose(started_event_);
        CloseHandle(lock_);
        QXmta_vTrace(QXmta_kModGeneral, "Timer::Timer: error during TimerThread creation");
        throw QXmta_eFAILED;
    }
    // The thread sets the event after it has tried to open the mutex, so the constructor does not
    // return before the thread is ready to take messages.
    KWosa_WaitForObject(started_event_, KWosa_kInfinite);
    Say("Timer have been created");
}

// Ends the thread and waits for it; a second call does nothing more. It must not run on the timer
// thread, which would wait for itself, nor while the caller holds the timer mutex, which the
// thread may need for messages queued ahead of the quit message.
void Timer::Stop() {
    // Before anything else: from now on the thread drops expired keys.
    quit_.store(true);
    if (joined_) return;
    joined_ = true;
    {
        std::lock_guard<std::mutex> q(queue_mu_);
        queue_.push_back({kWmQuit, 0});
    }
    queue_cv_.notify_all();
    KWosa_WaitForObject(thread_.handle, KWosa_kInfinite);
    KWosa_ThreadClose(thread_.handle);
}

Timer::~Timer() {
    // Once the thread has ended, no one else works on the lists and the heap, so the lines below
    // take no lock. The handles are closed last because the thread uses the event and the mutex.
    Stop();
    for (const Entry& e : TimerList) KillTimer(e.id);
    CloseHandle(lock_);
    KWosa_EventClose(started_event_);
    Say("Timer have been destroyed");
}

// Takes no lock itself: Add and Delete call it while they hold the timer mutex.
bool Timer::IsTimed(const KeyBuf& key) const {
    return std::any_of(TimerList.begin(), TimerList.end(), [&](const Entry& e) { return e.key == key; });
}

// The three sizes are read under one hold of the mutex, so they belong to the same moment.
Timer::Sizes Timer::ListSizes() {
    Wrappers::WaitMutex hold(lock_);
    return {TimerList.size(), AddList.size(), DelList.size()};
}

// The queue has its own mutex, held just for the insertion. Callers may hold the timer mutex here,
// because the thread lets go of the queue mutex before it waits for the timer mutex. False means
// that the message could not be stored.
bool Timer::Post(unsigned message, std::uintptr_t wparam) {
    try {
        {
            std::lock_guard<std::mutex> q(queue_mu_);
            queue_.push_back({message, wparam});
        }
        queue_cv_.notify_one();
        return true;
    } catch (...) {
        return false;
    }
}

// Does not start the timer itself. The key waits in AddList, and the message carries no key: the
// thread takes the front key for each message. As the mutex is held until the end, the thread
// cannot look at the list before this call is done.
void Timer::Add(const KeyBuf& key) {
    Wrappers::WaitMutex hold(lock_);
    TraceSizes("Timer::Add, mbox = %s, TimerList = %d, AddList = %d, DelList = %d", key, TimerList.size(),
               AddList.size(), DelList.size());
    if (IsTimed(key)) return;
    AddList.push_back(key);
    if (!Post(kWmAddNewTimer, 0)) {
        QXmta_vTrace(QXmta_kModGeneral, "Timer::Add: PostThreadMessage(WM_AddNewTimer) failed, rc=%d",
                     ENOMEM);
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, ENOMEM, u"Timer::Add",
                     u"PostThreadMessage", nullptr);
    }
}

// Works like Add, through DelList. A key without a running timer is ignored.
void Timer::Delete(const KeyBuf& key) {
    Wrappers::WaitMutex hold(lock_);
    TraceSizes("Timer::Del, mbox = %s, TimerList = %d, AddList = %d, DelList = %d", key, TimerList.size(),
               AddList.size(), DelList.size());
    if (!IsTimed(key)) return;
    DelList.push_back(key);
    if (!Post(kWmDelOldTimer, 0)) {
        QXmta_vTrace(QXmta_kModGeneral, "Timer::Delete: PostThreadMessage(WM_DelOldTimer) failed, rc=%d",
                     ENOMEM);
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, ENOMEM, u"Timer::Delete",
                     u"PostThreadMessage", nullptr);
    }
}

// The period starts when the thread handles the request, not when Add was called. Ids count
// upwards and are not reused. The heap and live_ need no lock, as the timer thread uses them and,
// after Stop, the destructor.
std::uintptr_t Timer::SetTimer() {
    std::uintptr_t id = next_id_++;
    live_.insert(id);
    heap_.push({std::chrono::steady_clock::now() + std::chrono::milliseconds(period_), id});
    return id;
}

void Timer::KillTimer(std::uintptr_t id) {
    // Taking the id out of live_ is what stops the timer; its heap entry may stay behind and is
    // then skipped.
    live_.erase(id);
    // Killed timers leave the heap when they come due; rebuild it when they
    // outnumber the running ones, so it stays the size of what runs.
    if (heap_.size() > 2 * live_.size() + 64) {
        // With 10 running timers the rebuild starts at 85 entries and leaves 10. The heap can be
        // read at its top only, so it is emptied and the running entries are pushed again.
        std::vector<Deadline> keep;
        keep.reserve(live_.size());
        while (!heap_.empty()) {
            if (live_.count(heap_.top().id) != 0) keep.push_back(heap_.top());
            heap_.pop();
        }
        for (const Deadline& d : keep) heap_.push(d);
    }
}

// Posted messages come before due timers, so a request already in the queue is handled before the
// next expiry. Each wake-up goes round the loop and checks both again, which also covers wake-ups
// without a cause.
Timer::Message Timer::NextMessage() {
    std::unique_lock<std::mutex> q(queue_mu_);
    for (;;) {
        if (!queue_.empty()) {
            Message m = queue_.front();
            queue_.pop_front();
            return m;
        }
        while (!heap_.empty() && live_.count(heap_.top().id) == 0) heap_.pop();
        // With no timer running there is no deadline to wait for, so just a posted message can end
        // this wait.
        if (heap_.empty()) {
            queue_cv_.wait(q);
            continue;
        }
        Deadline top = heap_.top();
        if (top.at <= std::chrono::steady_clock::now()) {
            heap_.pop();
            // The timer is set again from its old deadline, not from now: with a period of 5000
            // ms, one due at 5000 and served at 5200 is next due at 10000. Handle normally kills
            // it, but if Handle could not get the lock, the expiry comes round again.
            heap_.push({top.at + std::chrono::milliseconds(period_), top.id});
            return {kWmTimer, top.id};
        }
        queue_cv_.wait_until(q, top.at);
    }
}

// Runs on the timer thread and does the work of one message under the timer mutex. An expired key
// is only handed out through "expired", so that the owner can be called after the mutex is
// released.
void Timer::Handle(const Message& m, HANDLE lock, bool* has_expired, KeyBuf* expired) {
    // A wait that finds the lock abandoned by a dead process gives it up and
    // raises; the lists are this process's own, so take it once more.
    for (int attempt = 0;; ++attempt) {
        try {
            Wrappers::WaitMutex hold(lock);
            // This inner block keeps errors of the work apart from errors of the wait. Work that
            // has failed is not repeated; only a wait that raised WaitAbandonedError is tried
            // again.
            try {
                switch (m.message) {
                    case kWmTimer: {
                        Say("TimerThread, WM_TIMER command has been received");
                        auto it = std::find_if(TimerList.begin(), TimerList.end(),
                                               [&](const Entry& e) { return e.id == m.wparam; });
                        if (it != TimerList.end()) {
                            *expired = it->key;
                            *has_expired = true;
                            // The timer is killed at its first expiry, so it fires once. This must
                            // come before the erase, after which "it" is no longer valid.
                            KillTimer(it->id);
                            TimerList.erase(it);
                            expired_.fetch_add(1);
                        }
                        break;
                    }
                    case kWmAddNewTimer:
                        Say("TimerThread, WM_AddNewTimer command has been received");
                        if (!AddList.empty()) {
                            // One message starts one timer. A message that finds AddList empty
                            // does nothing.
                            std::uintptr_t id = SetTimer();
                            TimerList.push_back({id, AddList.front()});
                            AddList.pop_front();
                            started_.fetch_add(1);
                        }
                        break;
                    case kWmDelOldTimer:
                        Say("TimerThread, WM_DelOldTimer command has been received");
                        if (!DelList.empty()) {
                            // A copy is needed, as the element itself goes with pop_front.
                            KeyBuf key = DelList.front();
                            DelList.pop_front();
                            auto it = std::find_if(TimerList.begin(), TimerList.end(),
                                                   [&](const Entry& e) { return e.key == key; });
                            // The key may have no timer any more: the thread may have been waiting
                            // for the mutex with an expiry of this key while Delete held it, or an
                            // earlier request may have stopped the timer.
                            if (it != TimerList.end()) {
                                KillTimer(it->id);
                                TimerList.erase(it);
                                stopped_.fetch_add(1);
                            }
                        }
                        break;
                    default:
                        Say("TimerThread, unknown command");
                        break;
                }
            } catch (...) {
                Say("Unexpected exeption");
            }
            QXmta_vTrace(QXmta_kModGeneral, "Timer: TimerThread, TimerList = %d, AddList = %d, DelList = %d",
                         static_cast<int>(TimerList.size()), static_cast<int>(AddList.size()),
                         static_cast<int>(DelList.size()));
            return;
        } catch (const Wrappers::WaitMutex::WaitAbandonedError&) {
            if (attempt == 0) continue;
            Say("Unexpected exeption");
            return;
        } catch (...) {
            Say("Unexpected exeption");
            return;
        }
    }
}

unsigned long Timer::ThreadMain(void* self) {
    return static_cast<Timer*>(self)->TimerThread();
}

unsigned long Timer::TimerThread() {
    // The thread has a handle of its own, which it closes itself at the end; lock_ belongs to the
    // constructor and destructor.
    HANDLE lock = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, TimerMutexName.c_str());
    Say("TimerThread has been started");
    Say("TimerThread message queue have been created");
    KWosa_EventSet(started_event_, 0);
    for (;;) {
        Message m = NextMessage();
        // Quitting needs no lock. Messages queued before it have been handled by now, while
        // requests behind it are left.
        if (m.message == kWmQuit) break;
        bool has_expired = false;
        KeyBuf key;
        Handle(m, lock, &has_expired, &key);
        // The timer lock is released: delete the key's elements, unless the
        // buffer is being destroyed.
        if (has_expired && !quit_.load()) {
            // An error in the owner must not end the thread, or the keys still timed would never
            // expire.
            try {
                owner_->DeleteExpired(key);
            } catch (...) {
                Say("Unexpected exeption");
            }
        }
    }
    if (lock != nullptr) CloseHandle(lock);
    Say("TimerThread has been destroyed");
    return 0;
}

}  // namespace qx::transfer::gr
