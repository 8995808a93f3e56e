#include "address/nad/nad_context.h"

#include <mutex>

#include "address/qxadd_fault.h"
#include "platform/text/text.h"

namespace {

constexpr std::uint32_t kNamesLayoutVersion = 1;

const char16_t* const kBaseNames[kQXadd_Segments] = {
    u"QXadd_LocTree", u"QXadd_LegacyTree", u"QXadd_HybridTree", u"QXadd_MBoxTree", u"QXadd_SMTPTree",
    u"QXadd_TxTree",  u"QXadd_LocInfo",    u"QXadd_SMTPInfo",   u"QXadd_TxInfo",   u"QXadd_SystemInfo",
};

// One slot of QXadd_SegmentNames; the size lets another process map the segment.
struct NameSlot {
    char16_t name[kQXadd_SlotChars];
    std::uint32_t bytes;
};

void InitNames(void* payload, std::size_t, void*) {
    auto* slots = static_cast<NameSlot*>(payload);
    for (std::size_t i = 0; i < kQXadd_Segments; ++i) {
        qx::text::CopyBounded(slots[i].name, kQXadd_SlotChars, kBaseNames[i]);
        slots[i].bytes = 0;
    }
}

std::mutex g_context_mu;
std::unique_ptr<QXadd_tNADContext> g_context;  // guarded by g_context_mu while made

const NameSlot* Slots(const QXadd_tNADContext& c) {
    return static_cast<const NameSlot*>(c.names->payload());
}

}  // namespace

const char16_t* QXadd_BaseName(std::size_t slot) {
    return slot < kQXadd_Segments ? kBaseNames[slot] : u"";
}

std::u16string QXadd_tNADContext::SlotName(std::size_t slot) const {
    const NameSlot& s = Slots(*this)[slot];
    std::size_t n = 0;
    while (n < kQXadd_SlotChars && s.name[n] != 0) ++n;
    return std::u16string(s.name, n);
}

std::size_t QXadd_tNADContext::SlotBytes(std::size_t slot) const {
    return Slots(*this)[slot].bytes;
}

void QXadd_tNADContext::SetSlot(std::size_t slot, const std::u16string& name, std::size_t bytes) {
    NameSlot& s = static_cast<NameSlot*>(names->payload())[slot];
    qx::text::CopyBounded(s.name, kQXadd_SlotChars, name);
    s.bytes = static_cast<std::uint32_t>(bytes);
}

QXadd_tStatus QXadd_OpenContext(std::unique_ptr<QXadd_tNADContext>* out) {
    auto context = std::make_unique<QXadd_tNADContext>();
    if (qx::address::NadLock::Open(&context->lock) != 0) return QXadd_eFAILED;
    auto names =
        qx::win::SharedMemory::OpenKind("nad", "QXadd_SegmentNames", kNamesLayoutVersion,
                                        sizeof(NameSlot) * kQXadd_Segments, false, InitNames, nullptr);
    if (!names.ok())
        return QXadd_FaultReport("QXadd_OpenContext", "cannot open the segment names", QXadd_kFaultEvent,
                                 QXadd_eFAILED);
    context->names = std::move(names).value();
    *out = std::move(context);
    return QXadd_eOK;
}

QXadd_tNADContext* QXadd_ProcessContext() {
    std::lock_guard<std::mutex> guard(g_context_mu);
    if (!g_context && QXadd_OpenContext(&g_context) != 0) return nullptr;
    return g_context.get();
}

namespace qx::address::testing {

void ResetProcessContext() {
    std::lock_guard<std::mutex> guard(g_context_mu);
    g_context.reset();
}

}  // namespace qx::address::testing
