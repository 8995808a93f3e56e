// The transfer agent's side of the recipient routing, for tests: the agent is
// outside the system, so this plays it. It makes the three working lists and
// the job list (a QXmta_tList of QXmta_tJobDest keyed at offset 0), holds the
// flags the agent passes in and reads back, builds a source list on the
// address stand-ins (a network of local locations 1 and 2 and remote servers
// 5 (protocol 2), 6 (SMTP, six.example), 7 (protocol 1) and 9), calls the
// routing, and reads the working lists and job entries at their offsets.
// Header-only, test-only.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "address/qxadd_handle.h"
#include "messaging/transfer/routing/qxmta_do1src.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "messaging/transfer/routing/routing_fakes.h"

namespace qx::transfer::testing {

using Keys = std::vector<std::u16string>;
using Jobs = std::vector<std::pair<std::uint32_t, std::u16string>>;

// The agent's address-module handle: QXadd_OpenHandle on the prime location of
// customer 1, as the agent opens it before it routes anything (the first one in
// a process loads the addressing data of QX_ROOT). A test that makes one links
// the address module; Attach hands it to the routing.
class AgentAddressHandle {
  public:
    AgentAddressHandle() { status = QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &handle); }
    ~AgentAddressHandle() {
        if (handle != nullptr) QXadd_CloseHandle(&handle);
    }
    AgentAddressHandle(const AgentAddressHandle&) = delete;
    AgentAddressHandle& operator=(const AgentAddressHandle&) = delete;

    QXadd_tStatus status = 0;
    QXadd_tHandle* handle = nullptr;
};

// The transfer agent's side of one call: its lists and flags.
class AgentHarness {
  public:
    AgentHarness() {
        qx::transfer::SetAddressServices(&net);
        net.locations[u"1"] = {true, 1, 0, u""};
        net.locations[u"2"] = {true, 1, 0, u""};
        net.locations[u"5"] = {false, 5, 2, u""};
        net.locations[u"6"] = {false, 6, 4, u"six.example"};
        net.locations[u"7"] = {false, 7, 1, u""};
        net.locations[u"9"] = {false, 9, 2, u""};
        qx::transfer::CreateWorkingList(&local);
        qx::transfer::CreateWorkingList(&remote);
        qx::transfer::CreateWorkingList(&invalid);
        QXmta_ulListCreate(&jobs, sizeof(QXmta_tJobDest), 0, 0);
        net.CreateList(&source);
        args.source = &source;
        args.local = local;
        args.remote = remote;
        args.invalid = invalid;
        args.job_list = jobs;
        args.broadcast_out = &broadcast;
        args.location_broadcast_out = &location_broadcast;
        args.no_remote = &no_remote;
        args.network_broadcast_out = &network_broadcast;
        args.location_broadcast_sent = &location_broadcast_sent;
        args.gr_broadcast_out = &gr_broadcast;
        args.rewritten = &rewritten;
        args.en_flag = &en;
        args.notify = &notify;
        args.had_address = &had_address;
        args.digits_only_email = &digits_only;
        args.partner_count = &partner_count;
        args.shared_list_read = &shared_list_read;
        args.sender = u"m1@5";
    }
    ~AgentHarness() {
        QXmta_vListDestroy(&local);
        QXmta_vListDestroy(&remote);
        QXmta_vListDestroy(&invalid);
        QXmta_vListDestroy(&jobs);
        net.FreeList(&source);
        qx::transfer::SetAddressServices(nullptr);
    }
    void Attach(const AgentAddressHandle& h) { args.handle = h.handle; }
    std::uint32_t Run(const Keys& addresses) {
        source->addresses = addresses;
        return qx::transfer::QXmta_ulDo1SrcRecips(args);
    }
    static Keys KeysOf(QXmta_tList* list) {
        Keys out;
        for (void* p = QXmta_pvListGetFirst(list); p != nullptr; p = QXmta_pvListGetNext(p))
            out.emplace_back(static_cast<QXmta_tExpRecip*>(p)->key);
        return out;
    }
    // Job entries read at their offsets: method, destination.
    Jobs JobEntries() {
        Jobs out;
        for (void* p = QXmta_pvListGetFirst(jobs); p != nullptr; p = QXmta_pvListGetNext(p)) {
            const auto* b = static_cast<const unsigned char*>(p);
            std::uint32_t method = 0;
            std::memcpy(&method, b + 1028, 4);
            out.emplace_back(method, reinterpret_cast<const char16_t*>(b + 514));
        }
        return out;
    }

    FakeAddresses net;
    QXmta_tList *local = nullptr, *remote = nullptr, *invalid = nullptr, *jobs = nullptr;
    QXadd_tAddressList* source = nullptr;
    std::uint32_t broadcast = 0, location_broadcast = 0, no_remote = 1, network_broadcast = 0,
                  location_broadcast_sent = 0, gr_broadcast = 0, rewritten = 0, en = 0, notify = 1,
                  had_address = 7, digits_only = 0, partner_count = 0, shared_list_read = 0;
    qx::transfer::Do1SrcArgs args;
};

}  // namespace qx::transfer::testing
