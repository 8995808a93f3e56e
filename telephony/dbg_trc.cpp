/*
 * Joins a process-wide trace handle with a small table of thread ids: the handle decides whether a
 * line is written, and the table gives the number that tags it. Opening and closing swap the
 * handle atomically, so a repeated open keeps the first handle.
 */
#include "telephony/dbg_trc.h"

#include <cstdarg>

#include "platform/win/alertable/alertable.h"

namespace {

std::atomic<KWtrc_tHandle> g_trace{nullptr};  // acquire/release: the handle's object is published with it

}  // namespace

std::atomic<std::uint32_t> KWtl_CDbgTrc::slots_[KWtl_CDbgTrc::kSlots];

void KWtl_CDbgTrc::SetSlot(unsigned slot) {
    if (slot < kSlots) slots_[slot].store(GetCurrentThreadId(), std::memory_order_relaxed);
}

unsigned KWtl_CDbgTrc::GetSlot(unsigned hint) {
    std::uint32_t me = GetCurrentThreadId();
    if (hint < kSlots && slots_[hint].load(std::memory_order_relaxed) == me) return hint;
    for (unsigned i = 0; i < kSlots; ++i) {
        if (slots_[i].load(std::memory_order_relaxed) == me) return i;
    }
    return 0;
}

void KWtl_CDbgTrc::ResetForTesting() {
    for (auto& s : slots_) s.store(0, std::memory_order_relaxed);
}

void KWtl_TraceOpen() {
    if (g_trace.load(std::memory_order_acquire)) return;
    KWtrc_tHandle h = nullptr;
    KWtrc_InitTrace("kwtl", 1, 0, nullptr, &h);
    KWtrc_tHandle expected = nullptr;
    // Two threads can both pass the check above and make a handle. The one that loses the exchange
    // ends its own and leaves the published one alone.
    if (!g_trace.compare_exchange_strong(expected, h, std::memory_order_acq_rel) && h)
        KWtrc_EndTrace("kwtl", &h);
}

void KWtl_TraceClose() {
    // The exchange gives the handle to one caller only, so two closes cannot end it twice.
    KWtrc_tHandle h = g_trace.exchange(nullptr, std::memory_order_acq_rel);
    if (h) KWtrc_EndTrace("kwtl", &h);
}

void KWtl_Trace(unsigned hint, unsigned long mask, int level, const char* format, ...) {
    KWtrc_tHandle h = g_trace.load(std::memory_order_acquire);
    if (!KWtrc_ifTraceEnabled(h)) return;
    va_list args;
    va_start(args, format);
    KWtrc_vTraceText(h, KWtl_CDbgTrc::GetSlot(hint), mask, level, 2, format, args);
    va_end(args);
}
