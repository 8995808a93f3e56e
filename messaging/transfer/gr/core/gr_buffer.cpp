// The user replication buffer, its holder and the element base.
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>

#include "messaging/transfer/gr/core/gr_timer.h"
#include "messaging/transfer/gr/core/qxmta_gr_buffer.h"
#include "messaging/transfer/gr/core/qxmta_gr_fault.h"
#include "messaging/transfer/mta_text.h"
#include "platform/win/wrappers.h"

using qx::transfer::gr::Timer;

namespace {

std::string Utf8(const std::u16string& text) {
    return qx::transfer::Narrow(text.c_str());
}

// The buffer lock, for one operation: the named mutex excludes the other
// processes; the threads of this process also take one process-local lock
// first (each take of the named mutex maps it anew, which the thread checkers
// cannot tie to the earlier mappings).
std::recursive_mutex& LocalBufferMutex() {
    static std::recursive_mutex mu;
    return mu;
}

class BufferLock {
  public:
    BufferLock()
        : local_(LocalBufferMutex()), hold_(UserReplicationBuffer::BufferMutexName.c_str(), INFINITE) {}

  private:
    std::lock_guard<std::recursive_mutex> local_;
    Wrappers::CreateAndWaitMutex hold_;
};

void TraceSize(const char* op, std::size_t size, const KeyBuf& key) {
    QXmta_vTrace(QXmta_kModGeneral, "UserReplicationBuffer::%s, size = %d, location = %s, mbox = %s", op,
                 static_cast<int>(size), Utf8(key.location).c_str(), Utf8(key.mailbox).c_str());
}

}  // namespace

UserReplicationBufferElem::~UserReplicationBufferElem() = default;

std::atomic<UserReplicationBuffer*> UserReplicationBuffer::ptrbuf{nullptr};
std::atomic<std::int32_t> UserReplicationBuffer::ref{0};
const std::u16string UserReplicationBuffer::BufferMutexName = u"5796ced9-0fd4-4377-96a9-858a8d28e99c";

UserReplicationBuffer::UserReplicationBuffer() = default;

UserReplicationBuffer::~UserReplicationBuffer() {
    // The timer first: its thread ends (and stops reaching this buffer)
    // before the timer and the elements go.
    if (timer_) timer_->Stop();
    timer_.reset();
    elements_.clear();
}

UserReplicationBuffer* UserReplicationBuffer::Instance() {
    ref.fetch_add(1);
    std::optional<BufferLock> lock;
    try {
        lock.emplace();
    } catch (...) {
        // Nothing taken: the count goes back before the lock's exception leaves.
        ref.fetch_sub(1);
        throw;
    }
    UserReplicationBuffer* buffer = ptrbuf.load();
    if (buffer != nullptr) return buffer;
    UserReplicationBuffer* made = new (std::nothrow) UserReplicationBuffer();
    if (made == nullptr) {
        QXmta_vTrace(QXmta_kModGeneral,
                     "UserReplicationBuffer::Create: con not create UserReplicationBuffer");
    } else {
        ptrbuf.store(made);
        try {
            made->timer_ = std::make_unique<Timer>(made);
            // After the timer's first lock and thread exist, so that the
            // handler runs before their statics go.
            static std::once_flag at_exit;
            std::call_once(at_exit, [] { std::atexit(&UserReplicationBuffer::EndTimerAtExit); });
            return made;
        } catch (const std::bad_alloc&) {
            QXmta_vTrace(QXmta_kModGeneral, "UserReplicationBuffer::Create: con not create buffer timer");
        } catch (...) {
            // The timer's own start failed (traced by the timer).
            QXmta_vTrace(QXmta_kModGeneral, "UserReplicationBuffer::Create: con not create buffer timer");
        }
    }
    // Whoever else holds a count waits for this lock and then makes a new
    // buffer: a buffer without its timer is never handed out.
    if (made != nullptr) {
        ptrbuf.store(nullptr);
        delete made;
    }
    ref.fetch_sub(1);
    QXmta_vFaultSendGR(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev33, 0,
                       u"UserReplicationBuffer::Instance()", u"", "Can not instance the buffer");
    return nullptr;
}

void UserReplicationBuffer::FreeInstance() {
    ref.fetch_sub(1);
    UserReplicationBuffer* doomed = nullptr;
    {
        BufferLock lock;
        doomed = Caretaker();
    }
    // Outside the lock: the timer's thread may be waiting for it to delete an
    // expired key; the quit flag makes it skip that, and the join ends.
    delete doomed;
}

UserReplicationBuffer* UserReplicationBuffer::Caretaker() {
    if (ref.load() != 0 || !elements_.empty()) return nullptr;
    if (ptrbuf.load() != this) return nullptr;
    ptrbuf.store(nullptr);
    if (timer_) timer_->SetQuit();
    return this;
}

void UserReplicationBuffer::EndTimerAtExit() {
    UserReplicationBuffer* buffer = ptrbuf.load();
    // Not under the buffer lock: the thread may be waiting for it to delete
    // an expired key, which the quit flag (set first by Stop) makes it skip.
    if (buffer != nullptr && buffer->timer_) buffer->timer_->Stop();
}

bool UserReplicationBuffer::IsCreated() {
    return ptrbuf.load() != nullptr;
}

void UserReplicationBuffer::Destroy() {
    UserReplicationBuffer* buffer = ptrbuf.exchange(nullptr);
    if (buffer == nullptr) return;
    if (buffer->timer_) buffer->timer_->SetQuit();
    delete buffer;
}

UserReplicationBuffer::Map::iterator UserReplicationBuffer::FindIdentical(const ElemPtr& element,
                                                                          const KeyBuf& key) {
    std::u16string name = element->GetName();
    auto [first, last] = elements_.equal_range(key);
    for (auto it = first; it != last; ++it)
        if (it->second->GetName() == name) return it;
    return elements_.end();
}

void UserReplicationBuffer::Add(const ElemPtr& element) {
    BufferLock lock;
    KeyBuf key;
    try {
        key = element->GetKey();
        TraceSize("Add", elements_.size(), key);
        auto found = FindIdentical(element, key);
        if (found == elements_.end()) {
            timer_->Add(key);
            elements_.insert({key, element});
        } else if (found->second->GetTime() < element->GetTime()) {
            elements_.erase(found);
            elements_.insert({key, element});
        }
    } catch (...) {
        std::string name;
        try {
            name = Utf8(element->GetName());
        } catch (...) {
        }
        QXmta_vFaultSendGR(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, 0,
                           u"UserReplicationBuffer::Add()", u"Add to buffer failed",
                           "LocationID: %s, Mailbox: %s, AttributeClass: %s", Utf8(key.location).c_str(),
                           Utf8(key.mailbox).c_str(), name.c_str());
    }
}

std::vector<UserReplicationBuffer::ElemPtr> UserReplicationBuffer::Get(const KeyBuf& key) {
    BufferLock lock;
    std::vector<ElemPtr> out;
    try {
        TraceSize("Get", elements_.size(), key);
        auto [first, last] = elements_.equal_range(key);
        for (auto it = first; it != last; ++it) out.push_back(it->second);
    } catch (...) {
        QXmta_vFaultSendGR(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, 0,
                           u"UserReplicationBuffer::Get()", u"Get from buffer failed",
                           "LocationID: %s, Mailbox: %s", Utf8(key.location).c_str(),
                           Utf8(key.mailbox).c_str());
    }
    return out;
}

void UserReplicationBuffer::Delete(const KeyBuf& key) {
    BufferLock lock;
    DeleteLocked(key);
}

void UserReplicationBuffer::DeleteExpired(const KeyBuf& key) {
    BufferLock lock;
    // The caretaker sets the flag under this lock before it lets the buffer go.
    if (timer_ == nullptr || timer_->Quitting()) return;
    DeleteLocked(key);
}

void UserReplicationBuffer::DeleteLocked(const KeyBuf& key) {
    try {
        elements_.erase(key);
        TraceSize("Del", elements_.size(), key);
        timer_->Delete(key);
    } catch (...) {
        QXmta_vFaultSendGR(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, 0,
                           u"UserReplicationBuffer::Delete()", u"Delete from buffer failed",
                           "LocationID: %s, Mailbox: %s", Utf8(key.location).c_str(),
                           Utf8(key.mailbox).c_str());
    }
}

UserReplicationBufferHolder::UserReplicationBufferHolder() : buffer_(UserReplicationBuffer::Instance()) {}

UserReplicationBufferHolder::~UserReplicationBufferHolder() {
    if (buffer_ != nullptr) buffer_->FreeInstance();
}

namespace qx::transfer::gr {

std::size_t BufferTesting::Size(UserReplicationBuffer* buffer) {
    BufferLock lock;
    return buffer->elements_.size();
}

}  // namespace qx::transfer::gr
