// Named shared memory for the processes of one runtime root: a POSIX shared
// memory object whose name is made of the root and a fixed name, starting with a
// versioned header {magic, version, size} that every opener checks before it
// touches the payload, a process-shared robust mutex that guards the payload and
// the table of attached processes. When the last live process detaches (or every
// attached process has died) the contents are gone, as with a Windows mapping.
//
// Thread-safety: the object is immutable after Open; Lock() guards the payload
// across threads and processes. Ownership: the SharedMemory owns its mapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace qx::win {

// Named limit: processes attached at once to one object; more fail with Busy.
inline constexpr std::size_t kMaxSharedMemoryAttach = 256;

// Returns the POSIX shared-memory name for "fixed_name" in the current root:
// "/qx.<hash of the root's real path>.<sanitised fixed name>.<hash of the name>".
std::string SharedObjectName(std::string_view kind, std::string_view fixed_name);

class SharedMemory {
  public:
    // Opens the object "fixed_name" of the current root, creating it with a
    // zeroed payload of "payload_size" bytes when no live process holds it.
    // On error: Corruption when an existing object has another magic, version or
    // size; Busy when kMaxSharedMemoryAttach processes are attached; IoError
    // for system failures.
    static Result<std::unique_ptr<SharedMemory>> Open(std::string_view fixed_name, std::uint32_t version,
                                                      std::size_t payload_size);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    void* payload() const { return payload_; }
    std::size_t payload_size() const { return payload_size_; }
    // True when this Open created the contents (no live process held them).
    bool created() const { return created_; }

    // Holds the object's cross-process mutex. A holder that died leaves the
    // payload as it was; the next Lock() recovers the mutex.
    void Lock();
    void Unlock();

  private:
    SharedMemory() = default;
    std::string name_;
    void* base_ = nullptr;
    std::size_t mapped_size_ = 0;
    void* payload_ = nullptr;
    std::size_t payload_size_ = 0;
    bool created_ = false;
};

}  // namespace qx::win
