// Shared memory, views, lists and queues for the processes of one runtime root
// (the platform's qxshmdr library): a named segment that holds views, each with
// an ordered list of 236-byte records, one cursor and a robust recursive lock;
// and named queues of 32-byte records that each reach one receiver.
//
// Storage: the segment and every queue are named shared memory of
// platform/win/shared_memory.h (root-derived names under /dev/shm, a checked
// header, the table of attached processes), layout in docs/formats/msgstore_shared.md.
// The segment keeps its own magic and layout word, checked at every attach;
// the list records are linked by offsets, and every link is checked (in the
// pool, on a record boundary, owned by the view) before it is followed: a bad
// one fails the call with QXvf_eCORRUPT and is never dereferenced.
//
// Locks: QXvf_ViewLock takes the view's process-shared robust recursive mutex.
// A holder that died leaves it to the next locker, which first checks the
// list and empties it when the dead holder left it half changed.
//
// Results: 0 on success; QXvf_eNONE where a walk finds no entry; the other
// QXvf_e* codes on failure. Handles are process-local numbers, 0 the nil one.
// Thread-safety: any thread; a view handle's list calls must be made under
// QXvf_ViewLock when several threads or processes share the view.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int QXvf_eNONE = 1;          // no entry there; QXvf_ListPrev at the start
inline constexpr int QXvf_eCORRUPT = 2;       // the segment or a link is damaged
inline constexpr int QXvf_eBAD_HANDLE = 3;    // no such handle in this process
inline constexpr int QXvf_eFULL = 4;          // no free record, view or queue slot
inline constexpr int QXvf_eNOT_ATTACHED = 5;  // no segment attached yet
inline constexpr int QXvf_eSYSTEM = 6;        // the shared memory could not be made or locked
inline constexpr int QXvf_eCLOSED = 7;        // the queue handle was detached while waiting

inline constexpr std::size_t QXvf_kRecordBytes = 236;
inline constexpr std::size_t QXvf_kQueueRecordBytes = 32;
inline constexpr std::size_t QXvf_kViewNameBytes = 8;  // 7 characters and a terminator
inline constexpr std::size_t QXvf_kMaxViews = 64;      // named limit: views of one segment
inline constexpr std::size_t QXvf_kMaxViewUsers = 64;  // named limit: processes attached to one view
inline constexpr std::uint32_t QXvf_kMaxQueueRecords = 65536;

extern "C" {
// Attaches this process to segment "name" of "size" payload bytes (made when no
// live process holds it). Later calls with the same name keep the first attach.
int QXshm_SegmentAttach(const char* name, std::uint32_t size);

// A handle of view "name" (made on first use), or 0.
std::uint32_t QXvf_ViewAttach(const char* name);
void QXvf_ViewDetach(std::uint32_t view);
int QXvf_ViewLock(std::uint32_t view);
int QXvf_ViewUnlock(std::uint32_t view);
// OUT *count: live processes attached to the view.
int QXvf_ViewUsers(std::uint32_t view, std::uint32_t* count);

int QXvf_ListErase(std::uint32_t view);
// Appends a copy of the 236 bytes at "record" (bytes 0..11 are the list's own).
int QXvf_ListAdd(std::uint32_t view, const void* record);
int QXvf_ListSetStart(std::uint32_t view);
int QXvf_ListSetEnd(std::uint32_t view);
int QXvf_ListFirst(std::uint32_t view, void** entry);
int QXvf_ListLast(std::uint32_t view, void** entry);
int QXvf_ListNext(std::uint32_t view, void** entry);
int QXvf_ListPrev(std::uint32_t view, void** entry);
int QXvf_ListIsStart(std::uint32_t view);
int QXvf_ListIsEnd(std::uint32_t view);
int QXvf_ListIsEmpty(std::uint32_t view);
int QXvf_ListGetCurrent(std::uint32_t view, void** entry);
std::uint32_t QXvf_ListSize(std::uint32_t view);

// A handle of queue "name" holding "capacity" records (the first attach decides;
// another capacity later fails), or 0.
std::uint32_t QXvf_QueueAttach(const char* name, std::uint32_t capacity);
// Ends the handle; its receivers that wait return QXvf_eCLOSED.
void QXvf_QueueDetach(std::uint32_t queue);
// Appends 32 bytes; QXvf_eFULL when the queue holds "capacity" records.
int QXvf_QueueSend(std::uint32_t queue, const void* record);
// Waits for the next record and takes it (no other receiver gets it).
int QXvf_QueueRecv(std::uint32_t queue, void* record);
}

namespace qx::shmdr::testing {
// Forgets this process's segment, views and queues (as at its end), so a test
// can start over in a new root. REQUIRES: no call of another thread is running.
void DetachAll();
// The payload of the attached segment, for tests that damage it.
void* SegmentPayload();
// The list words of view handle "view" (head, tail, count, cursor, cursor
// state), for tests that damage them; null for no handle.
std::uint32_t* ListWords(std::uint32_t view);
// Makes the attached segment's contents new (every view and record gone).
// REQUIRES: no other thread or process uses it.
void ResetSegment();
}  // namespace qx::shmdr::testing
