#include "directory/protocol/server/srv_limits.h"

#include <optional>
#include <string>

#include "directory/protocol/ber/ber.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/registry.h"

namespace {
constexpr char16_t kServerKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV";
constexpr char16_t kMaxPduValue[] = u"MaxPduBytes";
}  // namespace

std::uint32_t srv_ApplyPduLimit() {
    auto text = qx::reg::ReadString(kServerKey, kMaxPduValue);
    if (!text.ok() && !text.status().IsNotFound()) {
        tracer(65535, 0, "MaxPduBytes cannot be read (default used): %s\n", text.status().message().c_str());
    }
    if (text.ok()) {
        std::optional<unsigned long long> bytes = qx::text::ParseUInt(*text);
        if (bytes && *bytes >= kSrvMinPduBytes && *bytes <= kSrvMaxPduBytes) {
            qx::ber::SetMaxIncoming(static_cast<ber_len_t>(*bytes));
        } else {
            tracer(65535, 0, "MaxPduBytes \"%s\" is not a number from %u to %u (ignored)\n",
                   qx::text::ToUtf8(*text).c_str(), kSrvMinPduBytes, kSrvMaxPduBytes);
        }
    }
    tracer(2, 0, "largest incoming PDU: %u bytes\n", static_cast<unsigned>(qx::ber::MaxIncoming()));
    return qx::ber::MaxIncoming();
}
