#include "platform/shmdr/qxshmdr.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/win/process_start.h"
#include "platform/win/shared_memory.h"

namespace {

using qx::win::SharedMemory;

constexpr std::uint32_t kSegmentMagic = 0x53465651;  // "QVFS"
constexpr std::uint32_t kQueueMagic = 0x51465651;    // "QVFQ"
constexpr std::uint32_t kLayout = 1;
constexpr std::uint32_t kSlotBytes = 256;
constexpr std::uint32_t kCursorStart = 0, kCursorAt = 1, kCursorEnd = 2;

struct User {
    std::int32_t pid;
    std::uint32_t pad;
    std::uint64_t start;
};

struct ViewRec {
    char name[QXvf_kViewNameBytes];
    std::uint32_t inUse;
    std::uint32_t head, tail, count;
    std::uint32_t cursor, cursorState;
    pthread_mutex_t lock;
    User users[QXvf_kMaxViewUsers];
};

struct SegHeader {
    std::uint32_t magic;
    std::uint32_t layout;
    std::uint32_t payloadBytes;
    std::uint32_t slotsOffset;
    std::uint32_t slotCount;
    std::uint32_t freeHead;  // offset of the first free slot, 0 none
    std::uint32_t usedSlots;
    std::uint32_t pad;
    ViewRec views[QXvf_kMaxViews];
};

// A record slot: the list's record, then the pool's own words.
struct Slot {
    std::uint8_t record[QXvf_kRecordBytes];
    std::uint32_t owner;     // view index + 1; 0 free
    std::uint32_t nextFree;  // offset of the next free slot
    std::uint8_t pad[kSlotBytes - QXvf_kRecordBytes - 8];
};
static_assert(sizeof(Slot) == kSlotBytes);

struct QueueHeader {
    std::uint32_t magic;
    std::uint32_t layout;
    std::uint32_t capacity;
    std::uint32_t head;
    std::uint32_t count;
    std::uint32_t pad;
    pthread_mutex_t mu;
    // Bumped by every send and detach; receivers sleep on it (a futex word: a
    // receiver killed while it sleeps leaves nothing behind, unlike a
    // process-shared condition variable).
    std::atomic<std::uint32_t> wake;
    std::uint32_t pad2;
    // then capacity records of 32 bytes
};

void InitRobustMutex(pthread_mutex_t* mu, bool recursive) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    if (recursive) pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mu, &a);
    pthread_mutexattr_destroy(&a);
}

std::size_t SlotsOffset() {
    return (sizeof(SegHeader) + 63) & ~std::size_t{63};
}

void InitSegment(void* payload, std::size_t size, void*) {
    auto* h = static_cast<SegHeader*>(payload);
    std::memset(h, 0, sizeof *h);
    h->magic = kSegmentMagic;
    h->layout = kLayout;
    h->payloadBytes = static_cast<std::uint32_t>(size);
    h->slotsOffset = static_cast<std::uint32_t>(SlotsOffset());
    h->slotCount = static_cast<std::uint32_t>((size - SlotsOffset()) / kSlotBytes);
    for (auto& v : h->views) InitRobustMutex(&v.lock, true);
    // The free list in address order.
    auto* base = static_cast<std::uint8_t*>(payload);
    std::uint32_t next = 0;
    for (std::uint32_t i = h->slotCount; i-- > 0;) {
        std::uint32_t off = h->slotsOffset + i * kSlotBytes;
        auto* s = reinterpret_cast<Slot*>(base + off);
        s->owner = 0;
        s->nextFree = next;
        next = off;
    }
    h->freeHead = next;
}

struct LocalView {
    std::uint32_t index = 0;
    bool open = false;
};

struct LocalQueue {
    std::unique_ptr<SharedMemory> shm;
    bool open = false;
    int waiting = 0;
};

struct State {
    std::mutex mu;
    std::string segmentName;
    std::unique_ptr<SharedMemory> segment;
    std::vector<LocalView> views;          // handle = index + 1
    std::vector<std::uint32_t> viewUsers;  // attaches of this process per view index
    std::vector<std::shared_ptr<LocalQueue>> queues;
};

State& S() {
    static State* s = new State();  // kept to the end: threads may still wait
    return *s;
}

SegHeader* Header() {
    State& s = S();
    return s.segment ? static_cast<SegHeader*>(s.segment->payload()) : nullptr;
}

std::uint8_t* Base() {
    return reinterpret_cast<std::uint8_t*>(Header());
}

bool HeaderSound(const SegHeader* h) {
    return h && h->magic == kSegmentMagic && h->layout == kLayout && h->slotsOffset == SlotsOffset() &&
           h->slotCount == (h->payloadBytes - h->slotsOffset) / kSlotBytes &&
           h->payloadBytes == S().segment->payload_size();
}

// The view of a handle, or null.
ViewRec* ViewOf(std::uint32_t handle, std::uint32_t* index = nullptr) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    SegHeader* h = Header();
    if (!h || handle == 0 || handle > s.views.size() || !s.views[handle - 1].open) return nullptr;
    std::uint32_t i = s.views[handle - 1].index;
    if (index) *index = i;
    return &h->views[i];
}

// Whether "off" is a record of view "index" that may be followed.
bool LinkSound(const SegHeader* h, std::uint32_t off, std::uint32_t index) {
    if (off < h->slotsOffset || off >= h->payloadBytes) return false;
    if ((off - h->slotsOffset) % kSlotBytes != 0) return false;
    if (off + kSlotBytes > h->payloadBytes) return false;
    const auto* slot = reinterpret_cast<const Slot*>(reinterpret_cast<const std::uint8_t*>(h) + off);
    return slot->owner == index + 1;
}

std::uint32_t NextOf(const std::uint8_t* rec) {
    std::uint32_t v;
    std::memcpy(&v, rec, 4);
    return v;
}
std::uint32_t PrevOf(const std::uint8_t* rec) {
    std::uint32_t v;
    std::memcpy(&v, rec + 4, 4);
    return v;
}

std::uint32_t PositionOf(const std::uint8_t* rec) {
    std::uint32_t v;
    std::memcpy(&v, rec + 8, 4);
    return v;
}

Slot* SlotAt(std::uint32_t off) {
    return reinterpret_cast<Slot*>(Base() + off);
}

// Frees the records of the view. REQUIRES: the view's lock.
void EraseLocked(ViewRec* v, std::uint32_t index) {
    SegHeader* h = Header();
    S().segment->Lock();
    std::uint32_t off = v->head;
    std::uint32_t guard = 0;
    while (off != 0 && LinkSound(h, off, index) && guard++ < h->slotCount) {
        Slot* slot = SlotAt(off);
        std::uint32_t next = NextOf(slot->record);
        slot->owner = 0;
        slot->nextFree = h->freeHead;
        h->freeHead = off;
        --h->usedSlots;
        off = next;
    }
    // Records a damaged chain no longer reaches stay owned by the view: find them all.
    if (off != 0) {
        for (std::uint32_t i = 0; i < h->slotCount; ++i) {
            std::uint32_t o = h->slotsOffset + i * kSlotBytes;
            Slot* slot = SlotAt(o);
            if (slot->owner != index + 1) continue;
            slot->owner = 0;
            slot->nextFree = h->freeHead;
            h->freeHead = o;
            --h->usedSlots;
        }
    }
    S().segment->Unlock();
    v->head = v->tail = v->count = 0;
    v->cursor = 0;
    v->cursorState = kCursorStart;
}

// Whether the list of a view is whole: every link sound, both ways, as long as its count.
bool ListSound(const ViewRec* v, std::uint32_t index) {
    const SegHeader* h = Header();
    std::uint32_t off = v->head, prev = 0, n = 0;
    while (off != 0) {
        if (!LinkSound(h, off, index) || n >= h->slotCount) return false;
        const std::uint8_t* rec = reinterpret_cast<const std::uint8_t*>(h) + off;
        if (PrevOf(rec) != prev || PositionOf(rec) != n + 1) return false;
        prev = off;
        off = NextOf(rec);
        ++n;
    }
    return prev == v->tail && n == v->count;
}

bool Alive(const User& u) {
    return u.pid != 0 && qx::win::ProcessStartTime(u.pid) == u.start;
}

// REQUIRES: the segment's lock.
void DropDeadUsers(ViewRec* v) {
    for (User& u : v->users)
        if (u.pid != 0 && !Alive(u)) u = User{};
}

// Moves the cursor to the record at "off", which must hold position "want"
// (positions run 1..count along the list, so no walk can circle).
int MoveTo(ViewRec* v, std::uint32_t index, std::uint32_t off, void** entry, std::uint32_t want) {
    if (off == 0) return QXvf_eNONE;
    if (!LinkSound(Header(), off, index)) return QXvf_eCORRUPT;
    if (want == 0 || want > v->count || PositionOf(SlotAt(off)->record) != want) return QXvf_eCORRUPT;
    v->cursor = off;
    v->cursorState = kCursorAt;
    if (entry) *entry = SlotAt(off)->record;
    return 0;
}

// The cursor's record offset, checked; 0 when it is not on one.
int CursorOff(const ViewRec* v, std::uint32_t index, std::uint32_t* off) {
    *off = 0;
    if (v->cursorState != kCursorAt) return 0;
    if (!LinkSound(Header(), v->cursor, index)) return QXvf_eCORRUPT;
    *off = v->cursor;
    return 0;
}

QueueHeader* QueueOf(std::uint32_t handle, std::shared_ptr<LocalQueue>* keep) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    if (handle == 0 || handle > s.queues.size() || !s.queues[handle - 1] || !s.queues[handle - 1]->open)
        return nullptr;
    *keep = s.queues[handle - 1];
    auto* q = static_cast<QueueHeader*>((*keep)->shm->payload());
    return q->magic == kQueueMagic ? q : nullptr;
}

int LockQueue(QueueHeader* q) {
    int rc = pthread_mutex_lock(&q->mu);
    if (rc == EOWNERDEAD) {
        // A sender or receiver died inside: the counters are whole words, the
        // records at most half written; keep what is there.
        if (q->count > q->capacity) q->count = 0;
        if (q->head >= q->capacity) q->head = 0;
        pthread_mutex_consistent(&q->mu);
        rc = 0;
    }
    return rc;
}

std::size_t QueueBytes(std::uint32_t capacity) {
    return sizeof(QueueHeader) + std::size_t{capacity} * QXvf_kQueueRecordBytes;
}

void InitQueue(void* payload, std::size_t size, void*) {
    auto* q = static_cast<QueueHeader*>(payload);
    std::memset(q, 0, sizeof *q);
    q->magic = kQueueMagic;
    q->layout = kLayout;
    q->capacity = static_cast<std::uint32_t>((size - sizeof(QueueHeader)) / QXvf_kQueueRecordBytes);
    InitRobustMutex(&q->mu, false);
    new (&q->wake) std::atomic<std::uint32_t>(0);
}

static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && std::atomic<std::uint32_t>::is_always_lock_free);

void Wake(QueueHeader* q, int count) {
    q->wake.fetch_add(1);
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&q->wake), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

// Sleeps while the wake word is "seen"; at most a second, after which the caller looks again.
void Sleep(QueueHeader* q, std::uint32_t seen) {
    struct timespec limit = {1, 0};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&q->wake), FUTEX_WAIT, seen, &limit, nullptr, 0);
}

}  // namespace

extern "C" int QXshm_SegmentAttach(const char* name, std::uint32_t size) {
    if (!name || !name[0] || size < SlotsOffset() + kSlotBytes) return QXvf_eSYSTEM;
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    if (s.segment) return s.segmentName == name ? (HeaderSound(Header()) ? 0 : QXvf_eCORRUPT) : QXvf_eSYSTEM;
    auto shm = SharedMemory::OpenKind("vf", name, kLayout, size, false, InitSegment, nullptr);
    if (!shm.ok()) return QXvf_eSYSTEM;
    s.segment = std::move(shm).value();
    s.segmentName = name;
    s.viewUsers.assign(QXvf_kMaxViews, 0);
    if (!HeaderSound(Header())) {
        s.segment.reset();
        s.segmentName.clear();
        return QXvf_eCORRUPT;
    }
    return 0;
}

extern "C" std::uint32_t QXvf_ViewAttach(const char* name) {
    if (!name || !name[0] || std::strlen(name) >= QXvf_kViewNameBytes) return 0;
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    SegHeader* h = Header();
    if (!h || !HeaderSound(h)) return 0;
    s.segment->Lock();
    int found = -1, free_slot = -1;
    for (std::size_t i = 0; i < QXvf_kMaxViews; ++i) {
        ViewRec& v = h->views[i];
        if (v.inUse && std::strncmp(v.name, name, QXvf_kViewNameBytes) == 0) {
            found = static_cast<int>(i);
            break;
        }
        if (!v.inUse && free_slot < 0) free_slot = static_cast<int>(i);
    }
    if (found < 0 && free_slot >= 0) {
        ViewRec& v = h->views[free_slot];
        std::memset(v.name, 0, sizeof v.name);
        std::strncpy(v.name, name, QXvf_kViewNameBytes - 1);
        v.head = v.tail = v.count = 0;
        v.cursor = 0;
        v.cursorState = kCursorStart;
        std::memset(v.users, 0, sizeof v.users);
        v.inUse = 1;
        found = free_slot;
    }
    bool ok = found >= 0;
    if (ok && s.viewUsers[found] == 0) {
        ViewRec& v = h->views[found];
        DropDeadUsers(&v);
        User me{::getpid(), 0, qx::win::ProcessStartTime(::getpid())};
        ok = false;
        for (User& u : v.users) {
            if (u.pid == 0) {
                u = me;
                ok = true;
                break;
            }
        }
    }
    s.segment->Unlock();
    if (!ok) return 0;
    ++s.viewUsers[found];
    s.views.push_back(LocalView{static_cast<std::uint32_t>(found), true});
    return static_cast<std::uint32_t>(s.views.size());
}

extern "C" void QXvf_ViewDetach(std::uint32_t view) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    SegHeader* h = Header();
    if (!h || view == 0 || view > s.views.size() || !s.views[view - 1].open) return;
    LocalView& lv = s.views[view - 1];
    lv.open = false;
    if (--s.viewUsers[lv.index] > 0) return;
    s.segment->Lock();
    std::int32_t me = ::getpid();
    for (User& u : h->views[lv.index].users)
        if (u.pid == me) u = User{};
    s.segment->Unlock();
}

extern "C" int QXvf_ViewLock(std::uint32_t view) {
    std::uint32_t index = 0;
    ViewRec* v = ViewOf(view, &index);
    if (!v) return QXvf_eBAD_HANDLE;
    int rc = pthread_mutex_lock(&v->lock);
    if (rc == EOWNERDEAD) {
        // The holder died: a list it left half changed is emptied (the next fill makes it again).
        if (!ListSound(v, index)) EraseLocked(v, index);
        pthread_mutex_consistent(&v->lock);
        rc = 0;
    }
    return rc == 0 ? 0 : QXvf_eSYSTEM;
}

extern "C" int QXvf_ViewUnlock(std::uint32_t view) {
    ViewRec* v = ViewOf(view);
    if (!v) return QXvf_eBAD_HANDLE;
    return pthread_mutex_unlock(&v->lock) == 0 ? 0 : QXvf_eSYSTEM;
}

extern "C" int QXvf_ViewUsers(std::uint32_t view, std::uint32_t* count) {
    ViewRec* v = ViewOf(view);
    if (!v || !count) return QXvf_eBAD_HANDLE;
    S().segment->Lock();
    DropDeadUsers(v);
    std::uint32_t n = 0;
    for (const User& u : v->users)
        if (u.pid != 0) ++n;
    S().segment->Unlock();
    *count = n;
    return 0;
}

extern "C" int QXvf_ListErase(std::uint32_t view) {
    std::uint32_t index = 0;
    ViewRec* v = ViewOf(view, &index);
    if (!v) return QXvf_eBAD_HANDLE;
    if (QXvf_ViewLock(view) != 0) return QXvf_eSYSTEM;
    EraseLocked(v, index);
    QXvf_ViewUnlock(view);
    return 0;
}

extern "C" int QXvf_ListAdd(std::uint32_t view, const void* record) {
    std::uint32_t index = 0;
    ViewRec* v = ViewOf(view, &index);
    if (!v || !record) return QXvf_eBAD_HANDLE;
    SegHeader* h = Header();
    if (QXvf_ViewLock(view) != 0) return QXvf_eSYSTEM;
    int result = 0;
    if (v->tail != 0 && !LinkSound(h, v->tail, index)) {
        result = QXvf_eCORRUPT;
    } else {
        S().segment->Lock();
        std::uint32_t off = h->freeHead;
        bool free_ok = off != 0 && off >= h->slotsOffset && off < h->payloadBytes &&
                       (off - h->slotsOffset) % kSlotBytes == 0 && SlotAt(off)->owner == 0;
        if (off != 0 && !free_ok) result = QXvf_eCORRUPT;
        if (off == 0) result = QXvf_eFULL;
        if (result == 0) {
            Slot* slot = SlotAt(off);
            h->freeHead = slot->nextFree;
            ++h->usedSlots;
            std::memcpy(slot->record, record, QXvf_kRecordBytes);
            std::uint32_t zero = 0, prev = v->tail, pos = v->count + 1;
            std::memcpy(slot->record, &zero, 4);
            std::memcpy(slot->record + 4, &prev, 4);
            std::memcpy(slot->record + 8, &pos, 4);
            slot->owner = index + 1;
        }
        S().segment->Unlock();
        if (result == 0) {
            if (v->tail != 0) std::memcpy(SlotAt(v->tail)->record, &off, 4);
            if (v->head == 0) v->head = off;
            v->tail = off;
            ++v->count;
        }
    }
    QXvf_ViewUnlock(view);
    return result;
}

extern "C" int QXvf_ListSetStart(std::uint32_t view) {
    ViewRec* v = ViewOf(view);
    if (!v) return QXvf_eBAD_HANDLE;
    v->cursorState = kCursorStart;
    v->cursor = 0;
    return 0;
}

extern "C" int QXvf_ListSetEnd(std::uint32_t view) {
    ViewRec* v = ViewOf(view);
    if (!v) return QXvf_eBAD_HANDLE;
    v->cursorState = kCursorEnd;
    v->cursor = 0;
    return 0;
}

extern "C" int QXvf_ListFirst(std::uint32_t view, void** entry) {
    std::uint32_t index = 0;
    ViewRec* v = ViewOf(view, &index);
    if (!v) return QXvf_eBAD_HANDLE;
    return MoveTo(v, index, v->head, entry, 1);
}

extern "C" int QXvf_ListLast(std::uint32_t view, void** entry) {
    std::uint32_t index = 0;
    ViewRec* v = ViewOf(view, &index);
    if (!v) return QXvf_eBAD_HANDLE;
    return MoveTo(v, index, v->tail, entry, v->count);
}

extern "C" int QXvf_ListNext(std::uint32_t view, void** entry) {
    std::uint32_t index = 0;
    ViewRec* v = ViewOf(view, &index);
    if (!v) return QXvf_eBAD_HANDLE;
    if (v->cursorState == kCursorStart) return MoveTo(v, index, v->head, entry, 1);
    if (v->cursorState == kCursorEnd) return QXvf_eNONE;
    std::uint32_t off = 0;
    if (int rc = CursorOff(v, index, &off); rc != 0) return rc;
    std::uint32_t next = NextOf(SlotAt(off)->record);
    if (next == 0) {
        v->cursorState = kCursorEnd;
        return QXvf_eNONE;
    }
    return MoveTo(v, index, next, entry, PositionOf(SlotAt(off)->record) + 1);
}

extern "C" int QXvf_ListPrev(std::uint32_t view, void** entry) {
    std::uint32_t index = 0;
    ViewRec* v = ViewOf(view, &index);
    if (!v) return QXvf_eBAD_HANDLE;
    if (v->cursorState == kCursorEnd) return MoveTo(v, index, v->tail, entry, v->count);
    if (v->cursorState == kCursorStart) return QXvf_eNONE;
    std::uint32_t off = 0;
    if (int rc = CursorOff(v, index, &off); rc != 0) return rc;
    std::uint32_t prev = PrevOf(SlotAt(off)->record);
    if (prev == 0) {
        v->cursorState = kCursorStart;
        return QXvf_eNONE;
    }
    return MoveTo(v, index, prev, entry, PositionOf(SlotAt(off)->record) - 1);
}

extern "C" int QXvf_ListIsStart(std::uint32_t view) {
    ViewRec* v = ViewOf(view);
    return v && v->cursorState == kCursorStart ? 1 : 0;
}

extern "C" int QXvf_ListIsEnd(std::uint32_t view) {
    ViewRec* v = ViewOf(view);
    return v && v->cursorState == kCursorEnd ? 1 : 0;
}

extern "C" int QXvf_ListIsEmpty(std::uint32_t view) {
    ViewRec* v = ViewOf(view);
    return v && v->count == 0 ? 1 : 0;
}

extern "C" int QXvf_ListGetCurrent(std::uint32_t view, void** entry) {
    std::uint32_t index = 0;
    ViewRec* v = ViewOf(view, &index);
    if (entry) *entry = nullptr;
    if (!v) return QXvf_eBAD_HANDLE;
    std::uint32_t off = 0;
    if (int rc = CursorOff(v, index, &off); rc != 0) return rc;
    if (off == 0) return QXvf_eNONE;
    if (entry) *entry = SlotAt(off)->record;
    return 0;
}

extern "C" std::uint32_t QXvf_ListSize(std::uint32_t view) {
    ViewRec* v = ViewOf(view);
    return v ? v->count : 0;
}

extern "C" std::uint32_t QXvf_QueueAttach(const char* name, std::uint32_t capacity) {
    if (!name || !name[0] || capacity == 0 || capacity > QXvf_kMaxQueueRecords) return 0;
    auto shm = SharedMemory::OpenKind("vq", name, kLayout, QueueBytes(capacity), false, InitQueue, nullptr);
    if (!shm.ok()) return 0;
    auto* q = static_cast<QueueHeader*>(shm.value()->payload());
    if (q->magic != kQueueMagic || q->layout != kLayout || q->capacity != capacity) return 0;
    auto local = std::make_shared<LocalQueue>();
    local->shm = std::move(shm).value();
    local->open = true;
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    s.queues.push_back(std::move(local));
    return static_cast<std::uint32_t>(s.queues.size());
}

extern "C" void QXvf_QueueDetach(std::uint32_t queue) {
    std::shared_ptr<LocalQueue> local;
    {
        State& s = S();
        std::lock_guard<std::mutex> g(s.mu);
        if (queue == 0 || queue > s.queues.size() || !s.queues[queue - 1]) return;
        local = s.queues[queue - 1];
        s.queues[queue - 1].reset();
    }
    auto* q = static_cast<QueueHeader*>(local->shm->payload());
    if (LockQueue(q) != 0) return;
    local->open = false;
    pthread_mutex_unlock(&q->mu);
    Wake(q, INT_MAX);  // this handle's receivers see it closed; the others sleep again
    // The mapping goes with the last holder of "local" (a receiver still waking).
}

extern "C" int QXvf_QueueSend(std::uint32_t queue, const void* record) {
    std::shared_ptr<LocalQueue> local;
    QueueHeader* q = QueueOf(queue, &local);
    if (!q || !record) return QXvf_eBAD_HANDLE;
    if (LockQueue(q) != 0) return QXvf_eSYSTEM;
    int result = 0;
    if (q->count >= q->capacity) {
        result = QXvf_eFULL;
    } else {
        std::uint32_t at = (q->head + q->count) % q->capacity;
        auto* recs = reinterpret_cast<std::uint8_t*>(q + 1);
        std::memcpy(recs + std::size_t{at} * QXvf_kQueueRecordBytes, record, QXvf_kQueueRecordBytes);
        ++q->count;
    }
    pthread_mutex_unlock(&q->mu);
    if (result == 0) Wake(q, 1);
    return result;
}

extern "C" int QXvf_QueueRecv(std::uint32_t queue, void* record) {
    std::shared_ptr<LocalQueue> local;
    QueueHeader* q = QueueOf(queue, &local);
    if (!q || !record) return QXvf_eBAD_HANDLE;
    if (LockQueue(q) != 0) return QXvf_eSYSTEM;
    while (q->count == 0 && local->open) {
        std::uint32_t seen = q->wake.load();
        pthread_mutex_unlock(&q->mu);
        Sleep(q, seen);
        if (LockQueue(q) != 0) return QXvf_eSYSTEM;
    }
    if (!local->open) {
        bool more = q->count > 0;
        pthread_mutex_unlock(&q->mu);
        if (more) Wake(q, 1);  // the wake this receiver took belongs to another
        return QXvf_eCLOSED;
    }
    auto* recs = reinterpret_cast<std::uint8_t*>(q + 1);
    std::memcpy(record, recs + std::size_t{q->head} * QXvf_kQueueRecordBytes, QXvf_kQueueRecordBytes);
    q->head = (q->head + 1) % q->capacity;
    --q->count;
    pthread_mutex_unlock(&q->mu);
    return 0;
}

namespace qx::shmdr::testing {

void DetachAll() {
    State& s = S();
    std::vector<std::shared_ptr<LocalQueue>> queues;
    {
        std::lock_guard<std::mutex> g(s.mu);
        s.segment.reset();
        s.segmentName.clear();
        s.views.clear();
        s.viewUsers.clear();
        for (std::size_t i = 0; i < s.queues.size(); ++i)
            if (s.queues[i]) queues.push_back(s.queues[i]);
    }
    for (std::size_t i = 1; i <= S().queues.size(); ++i) QXvf_QueueDetach(static_cast<std::uint32_t>(i));
    std::lock_guard<std::mutex> g(s.mu);
    s.queues.clear();
}

void* SegmentPayload() {
    return Header();
}

std::uint32_t* ListWords(std::uint32_t view) {
    ViewRec* v = ViewOf(view);
    return v ? &v->head : nullptr;
}

void ResetSegment() {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.segment) return;
    SegHeader* h = Header();
    // The view table survives (names and users); the lists and the pool start again.
    std::vector<ViewRec> keep(h->views, h->views + QXvf_kMaxViews);
    InitSegment(h, s.segment->payload_size(), nullptr);
    for (std::size_t i = 0; i < QXvf_kMaxViews; ++i) {
        std::memcpy(h->views[i].name, keep[i].name, sizeof keep[i].name);
        h->views[i].inUse = keep[i].inUse;
        std::memcpy(h->views[i].users, keep[i].users, sizeof keep[i].users);
    }
}

}  // namespace qx::shmdr::testing
