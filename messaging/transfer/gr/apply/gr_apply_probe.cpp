// Runs one GR replication call against the directory server that the root's
// client settings name and prints its outcome, for the end-to-end test:
//   maintenance             "rc=S first=F second=P"
//   users                   "rc=S gr=G local=L"
//   record FILE             the GR message in FILE through the object-class
//                           table: "rc=S"
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "messaging/transfer/gr/apply/gr_message_harness.h"
#include "messaging/transfer/gr/apply/qxmta_gr_dispatch.h"
#include "messaging/transfer/gr/apply/qxmta_gr_state.h"
#include "platform/text/text.h"

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "maintenance") {
        std::int32_t first = -1, second = -1;
        QXmta_tStatus rc = QXmta_GRPartnerGetMaintenance(&first, &second);
        std::printf("rc=%u first=%d second=%d\n", rc, first, second);
        return 0;
    }
    if (what == "users") {
        std::uint32_t gr = 0, local = 0;
        QXmta_tStatus rc = QXmta_GetNumberOfUsers(&gr, &local);
        std::printf("rc=%u gr=%u local=%u\n", rc, gr, local);
        return 0;
    }
    if (what == "record" && argc > 2) {
        std::ifstream in(argv[2], std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        _QXmta_GRObjectRecord record;
        std::string error;
        if (!qx::transfer::gr::testing::ParseGRMessage(qx::text::FromUtf8(text), u"2", &record, &error)) {
            std::printf("parse error: %s\n", error.c_str());
            return 2;
        }
        std::unique_ptr<qx::transfer::DirClient> client = qx::transfer::MakeDirClient();
        if (client == nullptr || client->Connect() != 0) {
            std::printf("rc=connect\n");
            return 1;
        }
        std::printf("rc=%u\n", qx::transfer::gr::GRHandleObjectClass(*client, {}, {}, record, 0));
        return 0;
    }
    std::fprintf(stderr, "usage: gr_apply_probe maintenance | users | record FILE\n");
    return 2;
}
