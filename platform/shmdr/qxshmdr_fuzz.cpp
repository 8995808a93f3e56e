// A damaged shared segment: the fuzzer's bytes become the list words of a view,
// the pool's free head and the first records (links, positions, owner words);
// then every list call runs over it. None may follow a link outside the
// segment, loop forever or crash; the next lock may empty the list.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/shmdr/qxshmdr.h"

namespace {

constexpr std::uint32_t kSize = 256 * 1024;  // the view table alone takes some 70 KiB
std::uint32_t g_view = 0;

bool Setup() {
    static bool done = [] {
        char dir[] = "/tmp/qxshmdr_fuzz.XXXXXX";
        if (!::mkdtemp(dir)) return false;
        ::setenv("QX_ROOT", dir, 1);
        if (QXshm_SegmentAttach("/VFViewStorage", kSize) != 0) return false;
        g_view = QXvf_ViewAttach("fuzz");
        return g_view != 0;
    }();
    return done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!Setup()) return 0;
    qx::shmdr::testing::ResetSegment();
    // Three honest records first, so that links have something to point at.
    std::uint8_t rec[QXvf_kRecordBytes] = {};
    for (int i = 0; i < 3; ++i) QXvf_ListAdd(g_view, rec);
    std::uint32_t* words = qx::shmdr::testing::ListWords(g_view);
    auto* base = static_cast<std::uint8_t*>(qx::shmdr::testing::SegmentPayload());
    std::size_t n = size < 20 ? size : 20;
    std::memcpy(words, data, n);
    data += n;
    size -= n;
    // The rest lands on the pool's header word (free head) and the first records.
    if (size >= 4) {
        std::memcpy(base + 20, data, 4);
        data += 4;
        size -= 4;
    }
    std::uint32_t slots_offset = 0;
    std::memcpy(&slots_offset, base + 12, 4);
    if (slots_offset < kSize) {
        std::size_t room = kSize - slots_offset;
        std::memcpy(base + slots_offset, data, size < room ? size : room);
    }
    void* e = nullptr;
    for (int i = 0; i < 64 && QXvf_ListNext(g_view, &e) == 0; ++i) {
    }
    for (int i = 0; i < 64 && QXvf_ListPrev(g_view, &e) == 0; ++i) {
    }
    QXvf_ListFirst(g_view, &e);
    QXvf_ListLast(g_view, &e);
    QXvf_ListGetCurrent(g_view, &e);
    QXvf_ListIsStart(g_view);
    QXvf_ListIsEnd(g_view);
    QXvf_ListSize(g_view);
    QXvf_ListAdd(g_view, rec);
    if (QXvf_ViewLock(g_view) == 0) QXvf_ViewUnlock(g_view);
    QXvf_ListErase(g_view);
    for (int i = 0; i < 4; ++i) QXvf_ListAdd(g_view, rec);
    for (int i = 0; i < 64 && QXvf_ListNext(g_view, &e) == 0; ++i) {
    }
    return 0;
}
