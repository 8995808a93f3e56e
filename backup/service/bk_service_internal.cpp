/*
 * Supplies the steps that several methods of the service object need: claiming the job slot,
 * screening client names, walking a folder and allocating result records.
 */
#include "backup/service/bk_service_internal.h"

#include <cstring>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "platform/com/com.h"

namespace qx::backup::service {

int ReserveJobSlot(BKBackApp* engine) {
    if (engine->ReserveJob() == 1) return 1;
    if (engine->Action() == kBkActTapeListAsync) {
        engine->BkpThreadReleaseRunning();
        return 1;
    }
    if (engine->Action() == kBkActBackupListAsync) engine->EndJob();
    return 0;
}

bool IsClientFileName(const char16_t* name) {
    // Null passes like the empty name, and must not reach the view below.
    if (!name) return true;
    const std::u16string_view n(name);
    if (n == u"." || n == u"..") return false;
    return n.find_first_of(u"\\/:") == std::u16string_view::npos;
}

std::uint32_t ForEachEntry(const BKString& folder, const char16_t* pattern,
                           const std::function<bool(const WIN32_FIND_DATAW&)>& fn) {
    const BKString search = qx::backup::engine::JoinPath(folder, BKString(pattern));
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(search.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return 0;
    std::uint32_t seen = 0;
    do {
        ++seen;
        // The entry that stops the walk is counted too: when "fn" returns false on the third
        // entry, the result is 3.
        if (!fn(data)) break;
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return seen;
}

void* AllocRecords(std::size_t count, std::size_t size) {
    // The division keeps count * size from wrapping: for 8-byte records, any count above SIZE_MAX
    // / 8 gives null.
    if (count == 0 || size == 0 || count > SIZE_MAX / size) return nullptr;
    void* p = CoTaskMemAlloc(count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

}  // namespace qx::backup::service
