#include "directory/protocol/ssl/ssl_settings.h"

#include <optional>
#include <string>

#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/registry.h"

namespace {
constexpr char16_t kServerKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV";
constexpr char16_t kSslPortValue[] = u"SSLPort";
constexpr unsigned long long kMaxPort = 65535;
}  // namespace

int ssl_ReadPort() {
    auto text = qx::reg::ReadString(kServerKey, kSslPortValue);
    if (!text.ok()) {
        if (!text.status().IsNotFound())
            tracer(65535, 0, "SSLPort cannot be read (636 is used): %s\n", text.status().message().c_str());
        return kSslDefaultPort;
    }
    std::optional<unsigned long long> port = qx::text::ParseUInt(*text);
    if (port && *port >= 1 && *port <= kMaxPort) return static_cast<int>(*port);
    tracer(65535, 0, "SSLPort \"%s\" is not a port from 1 to 65535 (636 is used)\n",
           qx::text::ToUtf8(*text).c_str());
    return kSslDefaultPort;
}
