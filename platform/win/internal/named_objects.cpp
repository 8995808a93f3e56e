/*
 * Turns a caller's object name into a shared memory key, then opens the memory under that key and
 * translates a failure into the thread's last error.
 */
#include "platform/win/internal/named_objects.h"

#include "platform/text/text.h"

namespace qx::win::internal {

namespace {

DWORD ErrorOf(const qx::Status& st) {
    switch (st.code()) {
        case qx::Status::Code::kNotFound:
            return ERROR_FILE_NOT_FOUND;
        case qx::Status::Code::kInvalidArgument:
            return ERROR_INVALID_PARAMETER;
        case qx::Status::Code::kCorruption:
            return ERROR_INVALID_HANDLE;
        case qx::Status::Code::kBusy:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

}  // namespace

bool NamedObjectKey(const char16_t* name, std::string* key) {
    std::u16string_view n(name, qx::text::Length(name));
    // The length is counted in UTF-16 units before a prefix is removed, so "Global\" uses up seven
    // of the allowed characters.
    if (n.size() > kMaxObjectNameChars) return false;
    for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
        if (n.substr(0, prefix.size()) == prefix) n.remove_prefix(prefix.size());
    }
    bool bad = false;
    *key = qx::text::ToUtf8(n, &bad);
    // The emptiness test comes after the prefix is gone, so a name that is nothing but "Local\" is
    // refused too.
    return !bad && !key->empty();
}

std::unique_ptr<SharedMemory> OpenNamedObject(std::string_view kind, const std::string& key,
                                              std::uint32_t version, std::size_t size, bool open_only,
                                              SharedMemory::InitFn init, void* arg, bool* existed) {
    auto shm = SharedMemory::OpenKind(kind, key, version, size, open_only, init, arg);
    // *existed is left unwritten on failure, so it means something only beside a non-null result.
    if (!shm.ok()) {
        SetLastError(ErrorOf(shm.status()));
        return nullptr;
    }
    *existed = !shm.value()->created();
    return std::move(shm.value());
}

}  // namespace qx::win::internal
