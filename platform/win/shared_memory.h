// Named shared memory for the processes of one runtime root: a POSIX shared
// memory object whose name is made of the root and a fixed name, starting with a
// versioned header {magic, version, size} that every opener checks before it
// touches the payload, a process-shared robust mutex that guards the payload, and
// the table of attached processes, each named by its pid and its start time (a
// pid that the system gives again to another process does not keep the object
// alive). When the last live process detaches (or every attached process has
// died) the contents are gone, as with a Windows mapping: the next opener finds
// a fresh, zeroed payload, and the name is removed.
//
// Thread-safety: the object is immutable after Open; Lock() guards the payload
// across threads and processes. Ownership: the SharedMemory owns its mapping and
// its attachment; a child process after fork() must open its own.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace qx::win {

// Named limit: processes attached at once to one object; more fail with Busy.
inline constexpr std::size_t kMaxSharedMemoryAttach = 256;
// Named limit: payload bytes of one object (the layers keep small records there).
inline constexpr std::size_t kMaxSharedMemoryBytes = 64u << 20;

// Returns the POSIX shared-memory name for object "fixed_name" of "kind" in the
// current root: "/qx.<hash of the root's path>.<kind>.<sanitised name>.<hash of the name>".
std::string SharedObjectName(std::string_view kind, std::string_view fixed_name);

// Removes the objects whose attached processes have all died (their contents
// are as good as gone) and that are at least "min_age_sec" old: of the current
// root only, or of every root of this user. Returns how many it removed. The
// first Open of a process runs it for every root with a one-minute age, so
// crashed runs and test roots do not fill /dev/shm.
std::size_t SweepAbandonedSharedMemory(int min_age_sec, bool only_this_root);

// Detaches every named object this process holds, as their destructors would,
// and leaves the mappings in place for threads that still run. For an orderly
// end by _exit: the last process to leave removes the object. qx::FatalExit
// calls it too (registered by the first Open).
void DetachSharedMemoryAtExit();

class SharedMemory {
  public:
    // Called under the lock when the contents are made (new or left by dead processes).
    using InitFn = void (*)(void* payload, std::size_t size, void* arg);

    // Opens the object "fixed_name" of the current root, creating it with a
    // zeroed payload of "payload_size" bytes when no live process holds it.
    // On error: Corruption when an existing object has another magic, version or
    // size; Busy when kMaxSharedMemoryAttach processes are attached; IoError
    // for system failures; InvalidArgument for a size beyond kMaxSharedMemoryBytes.
    static Result<std::unique_ptr<SharedMemory>> Open(std::string_view fixed_name, std::uint32_t version,
                                                      std::size_t payload_size);

    // The general form behind Open, for the layers of platform/win: objects of
    // "kind" (a short tag such as "ev"). With "open_only" an object that no live
    // process holds is NotFound instead of being made; with "open_only" a
    // "payload_size" of 0 takes the object at the size it was made with. "init" (may be null) fills
    // new contents, with "arg".
    static Result<std::unique_ptr<SharedMemory>> OpenKind(std::string_view kind, std::string_view fixed_name,
                                                          std::uint32_t version, std::size_t payload_size,
                                                          bool open_only, InitFn init, void* arg);

    // A process-local object of the same layout (shared with children forked later).
    static Result<std::unique_ptr<SharedMemory>> Anonymous(std::size_t payload_size, InitFn init, void* arg);

    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    void* payload() const { return payload_; }
    std::size_t payload_size() const { return payload_size_; }
    // True when this Open made the contents (no live process held them).
    bool created() const { return created_; }

    // Holds the object's cross-process mutex. A holder that died leaves the
    // payload as it was; the next Lock() recovers the mutex.
    void Lock();
    void Unlock();
    // The mutex itself. Lock() rules apply.
    pthread_mutex_t* native_mutex() const;

    // For tests: records an attachment of process "pid" with start time "start"
    // as if it had opened the object (a stale record of a pid now reused).
    void RecordAttachForTest(int pid, std::uint64_t start);

  private:
    friend void DetachSharedMemoryAtExit();
    SharedMemory() = default;
    // Leaves the table of attached processes once. REQUIRES: the live-object lock.
    void DetachLocked();
    std::string name_;  // empty for an anonymous object
    void* base_ = nullptr;
    std::size_t mapped_size_ = 0;
    void* payload_ = nullptr;
    std::size_t payload_size_ = 0;
    bool created_ = false;
    int owner_pid_ = 0;
    std::uint64_t owner_start_ = 0;
    bool detached_ = false;
};

}  // namespace qx::win
