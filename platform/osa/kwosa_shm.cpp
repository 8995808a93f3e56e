/*
 * Wraps named qx::win::SharedMemory segments in opaque heap handles and turns their status codes
 * into the numeric results callers expect. Allocating and getting both open the segment through
 * OpenKind with the same kind and layout version, then pass it to Mapped, which builds the handle
 * and fills the outputs. The handle owns the mapping from then on, and freeing it is what drops
 * this process's hold on the segment.
 */
#include "platform/osa/kwosa_shm.h"

#include <memory>

#include "platform/text/text.h"
#include "platform/win/shared_memory.h"

struct KWosa_SharedMem {
    std::unique_ptr<qx::win::SharedMemory> shm;
};

namespace {

constexpr char kKind[] = "osa";
constexpr std::uint32_t kLayoutVersion = 1;

int Mapped(std::unique_ptr<qx::win::SharedMemory> shm, void** address, KWosa_tShmHandle* handle) {
    auto* h = new KWosa_SharedMem{std::move(shm)};
    *address = h->shm->payload();
    *handle = h;
    return 0;
}

}  // namespace

int KWosa_MemAllocSharedMem(const char16_t* name, unsigned long, std::size_t size, void** address,
                            KWosa_tShmHandle* handle) {
    // All three pointers are checked before the outputs are cleared, so every later failure leaves
    // a null address and handle behind.
    if (name == nullptr || address == nullptr || handle == nullptr) return KWosa_eMEM_FAILED;
    *address = nullptr;
    *handle = nullptr;
    if (size == 0 || size > qx::win::kMaxSharedMemoryBytes) return KWosa_eMEM_NO_MEMORY;
    auto shm = qx::win::SharedMemory::OpenKind(kKind, qx::text::ToUtf8(name), kLayoutVersion, size, false,
                                               nullptr, nullptr);
    if (!shm.ok()) {
        // A segment of that name made with another size exists as well.
        if (shm.status().code() == qx::Status::Code::kCorruption) return KWosa_eSHM_EXISTS;
        return KWosa_eMEM_FAILED;
    }
    // Opening can succeed on a segment that is already there, and created() tells the two cases
    // apart. Returning here destroys the local mapping, so the caller is left with nothing to
    // release.
    if (!shm.value()->created()) return KWosa_eSHM_EXISTS;  // a live process holds it
    return Mapped(std::move(shm).value(), address, handle);
}

int KWosa_MemGetSharedMem(const char16_t* name, unsigned long, void** address, KWosa_tShmHandle* handle) {
    if (name == nullptr || address == nullptr || handle == nullptr) return KWosa_eMEM_FAILED;
    *address = nullptr;
    *handle = nullptr;
    // No size is known here: 0 stands in for it, and the caller reads the real one through
    // KWosa_MemSharedSize.
    auto shm = qx::win::SharedMemory::OpenKind(kKind, qx::text::ToUtf8(name), kLayoutVersion, 0, true,
                                               nullptr, nullptr);
    if (!shm.ok())
        return shm.status().code() == qx::Status::Code::kNotFound ? KWosa_eSHM_NOT_FOUND : KWosa_eMEM_FAILED;
    return Mapped(std::move(shm).value(), address, handle);
}

int KWosa_MemSharedFree(void* address, KWosa_tShmHandle handle) {
    // The null test must come first, as the address test reads through the handle. A wrong address
    // leaves the mapping in place, so the caller can still free it with the right one.
    if (handle == nullptr || address != handle->shm->payload()) return KWosa_eSHM_NOT_MAPPED;
    delete handle;
    return 0;
}

std::size_t KWosa_MemSharedSize(KWosa_tShmHandle handle) {
    return handle == nullptr ? 0 : handle->shm->payload_size();
}

void* KWosa_MemSharedAddress(KWosa_tShmHandle handle) {
    return handle == nullptr ? nullptr : handle->shm->payload();
}
