// qxmta_routing_probe: the remote-user calls and the GR recipient check of the
// transfer utilities, run against a directory server through the wire client,
// for end-to-end tests. One command per run; "-" stands for an empty text.
//   add CUSTOMER MBOX LOC LAST FIRST EXT OLD_MBOX OLD_LOC SPOKEN   QXmta_AddUpdateRUEx
//   delete CUSTOMER MBOX LOC                                        QXmta_DeleteRU
//   stamp USERID                                                    QXru_updateRUTimeStamp (32 hex digits)
//   checkgr MBOX LOC                                                CheckGrRecipient
// Prints "rc=N" (and "not_found=N" for checkgr); exit status 0 when the call
// was made, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messaging/transfer/ldap_dir_client.h"
#include "messaging/transfer/routing/qxmta_do1src.h"
#include "messaging/transfer/routing/qxmta_remote_users.h"
#include "platform/text/text.h"

namespace {

std::u16string W(const char* s) {
    return std::strcmp(s, "-") == 0 ? std::u16string() : qx::text::FromUtf8(s);
}
const char* N(const char* s) {
    return std::strcmp(s, "-") == 0 ? "" : s;
}

int Usage() {
    std::fputs("usage: qxmta_routing_probe add|delete|stamp|checkgr ARGS...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    qx::transfer::SetDirClientFactory(qx::transfer::LdapDirClientFactory);
    const std::string cmd = argv[1];
    if (cmd == "add" && argc == 11) {
        const auto customer = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        std::printf("rc=%u\n", QXmta_AddUpdateRUEx(customer, W(argv[3]).c_str(), W(argv[4]).c_str(),
                                                   W(argv[5]).c_str(), W(argv[6]).c_str(), N(argv[7]),
                                                   W(argv[8]).c_str(), W(argv[9]).c_str(), N(argv[10])));
        return 0;
    }
    if (cmd == "delete" && argc == 5) {
        const auto customer = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
        std::printf("rc=%u\n", QXmta_DeleteRU(customer, W(argv[3]).c_str(), W(argv[4]).c_str()));
        return 0;
    }
    if (cmd == "stamp" && argc == 3) {
        QXru_tUserId id{};
        const std::string hex = argv[2];
        if (hex.size() != 32) return Usage();
        for (int i = 0; i < 16; ++i)
            id.bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        std::printf("rc=%u\n", QXru_updateRUTimeStamp(id));
        return 0;
    }
    if (cmd == "checkgr" && argc == 4) {
        std::uint32_t not_found = 9;
        const QXmta_tStatus rc = qx::transfer::CheckGrRecipient(W(argv[2]), W(argv[3]), &not_found);
        std::printf("rc=%u\nnot_found=%u\n", rc, not_found);
        return 0;
    }
    return Usage();
}
