// The user replication buffer: GR changes of a mailbox user that reached this
// server before the user itself wait here, under the key (location, mailbox),
// until the user's "Add" replays them (Get, then Delete of the key) or the
// key's timer drops them one hour after its first element was stored.
//
// Each process has one buffer (Instance / FreeInstance, or a
// UserReplicationBufferHolder for a scope). Its operations run under the
// buffer lock, the named recursive mutex BufferMutexName, so they also exclude
// those of every other process that loads the library. Within one key,
// elements keep the order they were stored in; an element with the same name
// (GetName) replaces the stored one only when its time stamp is greater.
//
// Thread-safety: Instance, FreeInstance, Add, Get and Delete may be called from
// any thread; IsCreated and Destroy take no lock, and Destroy may only be
// called when no other thread of the process uses the buffer. A failure to
// take the buffer lock leaves as the lock wrapper's exception
// (Wrappers::GenericError, platform/win/wrappers.h); once the lock is held,
// Add, Get and Delete report and go on.
// Ownership: elements are shared; the buffer and every caller of Get hold
// them by shared pointers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "messaging/transfer/gr/qxmta_gr_compare.h"
#include "messaging/transfer/qxmta_status.h"

// The key of a buffered change: the user's location id and mailbox number,
// ordered by location, then mailbox, each by UTF-16 code units.
struct QXMTA_CLASS_EXPORT KeyBuf {
    std::u16string location;
    std::u16string mailbox;

    friend bool operator==(const KeyBuf& a, const KeyBuf& b) {
        return a.location == b.location && a.mailbox == b.mailbox;
    }
    friend bool operator<(const KeyBuf& a, const KeyBuf& b) {
        return a.location != b.location ? a.location < b.location : a.mailbox < b.mailbox;
    }
};

// One buffered change; the GR replication and the greetings derive from it.
class QXMTA_CLASS_EXPORT UserReplicationBufferElem {
  public:
    // Applies the stored change now.
    virtual QXmta_tStatus AddToDB(std::uint32_t value) = 0;
    virtual KeyBuf GetKey() = 0;
    // Within one key, two elements of one name are the same change.
    virtual std::u16string GetName() = 0;
    // The change's time stamp (compared unsigned).
    virtual std::uint64_t GetTime() = 0;
    virtual ~UserReplicationBufferElem();
};

namespace qx::transfer::gr {
class Timer;
struct BufferTesting;
}  // namespace qx::transfer::gr

class QXMTA_CLASS_EXPORT UserReplicationBuffer {
  public:
    using ElemPtr = std::shared_ptr<UserReplicationBufferElem>;

    // The process's buffer (made with its timer on first use), counted as one
    // more holder; null when the buffer or its timer cannot be made.
    static UserReplicationBuffer* Instance();
    // Drops the holder count Instance took; the last holder of an empty
    // buffer deletes it. A buffer with elements stays until they are gone.
    void FreeInstance();
    static bool IsCreated();
    // Deletes the process's buffer now, elements and all.
    void Destroy();

    void Add(const ElemPtr& element);
    // The key's elements, in their order; the buffer is not changed.
    std::vector<ElemPtr> Get(const KeyBuf& key);
    // Removes the key's elements and stops its timer.
    void Delete(const KeyBuf& key);

    // The one buffer of the process, null while none exists.
    static std::atomic<UserReplicationBuffer*> ptrbuf;
    // Holders of the buffer.
    static std::atomic<std::int32_t> ref;
    // The name of the buffer lock.
    static const std::u16string BufferMutexName;

    UserReplicationBuffer(const UserReplicationBuffer&) = delete;
    UserReplicationBuffer& operator=(const UserReplicationBuffer&) = delete;

  private:
    friend class qx::transfer::gr::Timer;
    friend struct qx::transfer::gr::BufferTesting;
    using Map = std::multimap<KeyBuf, ElemPtr>;

    UserReplicationBuffer();
    ~UserReplicationBuffer();

    Map::iterator FindIdentical(const ElemPtr& element, const KeyBuf& key);
    // Under the lock: when nobody holds the buffer and it is empty, takes it
    // out of ptrbuf and hands it back for deletion once the lock is released
    // (its timer's thread may be waiting for that lock); else null.
    UserReplicationBuffer* Caretaker();
    // The timer thread's road for an expired key: skipped once the timer is
    // being destroyed (checked under the buffer lock).
    void DeleteExpired(const KeyBuf& key);
    void DeleteLocked(const KeyBuf& key);
    // At process end (registered with atexit once the first timer runs): a
    // buffer still holding elements is never deleted, so its timer's thread
    // is ended here, before the statics it waits and traces through are
    // destroyed under it.
    static void EndTimerAtExit();

    Map elements_;
    std::unique_ptr<qx::transfer::gr::Timer> timer_;
};

// Holds the process's buffer for a scope: Instance on construction (get()
// may be null), FreeInstance on destruction.
class QXMTA_CLASS_EXPORT UserReplicationBufferHolder {
  public:
    UserReplicationBufferHolder();
    ~UserReplicationBufferHolder();
    UserReplicationBufferHolder(const UserReplicationBufferHolder&) = delete;
    UserReplicationBufferHolder& operator=(const UserReplicationBufferHolder&) = delete;

    UserReplicationBuffer* get() const { return buffer_; }
    UserReplicationBuffer* operator->() const { return buffer_; }

  private:
    UserReplicationBuffer* buffer_;
};
