// Calls one GR export through the library's default directory client and
// prints "rc=STATUS" (and a count where there is one). For the end-to-end test.
//   gr_core_probe delete MAILBOX LOCATION CLASS
//   gr_core_probe ndn MAILBOX LOCATION
//   gr_core_probe count FRAGMENT
//   gr_core_probe mark FRAGMENT STATUS [LIMIT]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "messaging/transfer/gr/core/qxmta_gr_delete.h"
#include "messaging/transfer/gr/core/qxmta_gr_resync.h"
#include "platform/text/text.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string op = argv[1];
    auto w = [&](int i) { return qx::text::FromUtf8(argv[i]); };
    if (op == "delete" && argc == 5) {
        std::printf("rc=%u\n", QXmta_DeleteGR(1, w(2).c_str(), w(3).c_str(), w(4).c_str()));
    } else if (op == "ndn" && argc == 4) {
        std::printf("rc=%u\n", QXmta_ProcessGRNDN(1, w(2).c_str(), w(3).c_str()));
    } else if (op == "count") {
        std::uint32_t count = 0;
        QXmta_tStatus rc = QXmta_CountUsers(w(2).c_str(), &count);
        std::printf("rc=%u count=%u\n", rc, count);
    } else if (op == "mark" && argc >= 4) {
        std::uint16_t limit = argc > 4 ? static_cast<std::uint16_t>(std::atoi(argv[4])) : 0;
        QXmta_tStatus rc = QXmta_SetUserManualResyncStatus(w(2).c_str(), nullptr, std::atoi(argv[3]),
                                                           argc > 4 ? &limit : nullptr);
        std::printf("rc=%u limit=%u\n", rc, limit);
    } else {
        return 2;
    }
    return 0;
}
