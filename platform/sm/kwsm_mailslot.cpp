// The status mailslot (a datagram socket in run/) and broadcasts of control
// codes to every service of the root.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/root.h"
#include "platform/sm/control_protocol.h"
#include "platform/sm/kwsm.h"
#include "platform/text/text.h"

int KWsm_WriteToMailslot(const char16_t* mailslot, const void* message, std::size_t size, const char16_t*,
                         int absent_result) {
    if (mailslot == nullptr || (message == nullptr && size != 0)) return KWsm_kErrorInvalidParameter;
    std::u16string_view name(mailslot);
    // Keeps what follows the last backslash: \\.\mailslot\KWsm_SMmailslot becomes KWsm_SMmailslot,
    // the name of the socket. A name without a backslash is used whole.
    if (const auto slash = name.rfind(u'\\'); slash != std::u16string_view::npos)
        name.remove_prefix(slash + 1);
    const std::string file = qx::text::ToUtf8(name);
    if (!qx::sm::IsValidServiceName(file)) return KWsm_kErrorInvalidName;
    auto path = qx::sm::RunSocketPath(file);
    if (!path.ok()) return KWsm_kErrorInvalidName;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    // A full reader queue must not stall the caller: with MSG_DONTWAIT the send fails at once and
    // its errno is returned below.
    const ssize_t sent = ::sendto(fd, message, size, MSG_NOSIGNAL | MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (sent == static_cast<ssize_t>(size)) return 0;
    // Nobody is listening in these cases, so the caller decides what that means, while other
    // failures keep their errno.
    if (err == ENOENT || err == ECONNREFUSED || err == ENOTSOCK) return absent_result;
    return err;
}

int KWsm_Broadcast(const char16_t* text, const char16_t* sender, unsigned long code, unsigned long flag) {
    qx::sm::ControlRequest request;
    request.kind = qx::sm::ControlRequest::Kind::kBroadcast;
    request.code = code;
    request.flag = flag;
    request.sender = sender ? qx::text::ToUtf8(sender) : std::string();
    request.text = text ? qx::text::ToUtf8(text) : std::string();
    std::error_code ec;
    int delivered = 0;
    for (const auto& entry : std::filesystem::directory_iterator(qx::RootPath("run"), ec)) {
        const std::string file = entry.path().filename().string();
        // The length test comes first so that size() - 4 cannot wrap around, and it also skips a
        // file named just ".ctl".
        if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".ctl") != 0) continue;
        auto path = qx::sm::RunSocketPath(file);
        // A service that cannot be reached is passed over; one delivery is enough for 0. If the
        // folder cannot be opened, the loop does not run and the result is KWsm_kNotFound.
        if (path.ok() && qx::sm::PostControl(*path, request).ok()) ++delivered;
    }
    return delivered > 0 ? 0 : KWsm_kNotFound;
}
