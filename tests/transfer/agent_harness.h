// The transfer agent's side of the recipient routing, for tests: the agent is
// outside the system, so this plays it. It makes the three working lists and
// the job list (a QXmta_tList of QXmta_tJobDest keyed at offset 0), holds the
// flags the agent passes in and reads back, builds a source list on the
// address stand-ins (a network of local locations 1 and 2 and remote servers
// 5 (protocol 2), 6 (SMTP, six.example), 7 (protocol 1) and 9), calls the
// routing, and reads the working lists and job entries at their offsets.
// Header-only, test-only.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "address/qxadd_handle.h"
#include "messaging/transfer/notify/qxmta_expand.h"
#include "messaging/transfer/notify/qxmta_msgkeys.h"
#include "messaging/transfer/notify/qxmta_notify.h"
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
    // Routes "addresses" as the source list. The routing reads the local
    // server's record first: a recording directory the test installed gets
    // it; without any directory installed, the harness's own serves the call.
    std::uint32_t Run(const Keys& addresses) {
        source->addresses = addresses;
        if (FakeDirectory* installed = CurrentFakeDirectory())
            AddLocalServer(*installed, net.system.server_id);
        if (qx::transfer::GetDirClientFactory() != nullptr) return qx::transfer::QXmta_ulDo1SrcRecips(args);
        AddLocalServer(dir, net.system.server_id);
        FakeDirectoryScope scope(&dir);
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
    FakeDirectory dir;  // the harness's own directory, for calls without one installed
    QXmta_tList *local = nullptr, *remote = nullptr, *invalid = nullptr, *jobs = nullptr;
    QXadd_tAddressList* source = nullptr;
    std::uint32_t broadcast = 0, location_broadcast = 0, no_remote = 1, network_broadcast = 0,
                  location_broadcast_sent = 0, gr_broadcast = 0, rewritten = 0, en = 0, notify = 1,
                  had_address = 7, digits_only = 0, partner_count = 0, shared_list_read = 0;
    qx::transfer::Do1SrcArgs args;
};

// The transfer agent around whole messages: it makes messages in a folder of
// the recording store (header part, address lists of every kind, tags,
// AppData), expands one, records delivery outcomes in its registry keys as
// the agent does, asks for notifications and reads back what was deposited
// into its box (lists, parts, tags). Installs the store and the address
// stand-ins for its lifetime.
class MessageAgent {
  public:
    using Message = FakeMsgLibrary::Message;
    static constexpr const char16_t* kFolder = u"agent\\out";

    MessageAgent() {
        net.locations[u"1"] = {true, 1, 0, u""};
        net.locations[u"5"] = {false, 5, 2, u""};
        net.locations[u"6"] = {false, 6, 4, u"six.example"};
        qx::transfer::SetAddressServices(&net);
        qx::transfer::SetMsgLibrary(&store);
    }
    ~MessageAgent() {
        qx::transfer::SetAddressServices(nullptr);
        qx::transfer::SetMsgLibrary(nullptr);
    }
    MessageAgent(const MessageAgent&) = delete;
    MessageAgent& operator=(const MessageAgent&) = delete;

    // A message from "sender" with "lists" (kind -> addresses), client tags and AppData.
    Message& Create(const std::u16string& name, const std::u16string& sender,
                    std::map<std::uint32_t, std::vector<std::u16string>> lists, std::uint32_t tags = 0,
                    const std::string& app_data = "") {
        Message& m = store.Add(kFolder, name);
        m.lists = std::move(lists);
        m.lists[8] = {sender};
        m.client_tags = tags;
        m.parts = {u"header", u"audio"};
        std::memcpy(m.header.appData, app_data.data(), std::min<std::size_t>(app_data.size(), 254));
        m.header.appDataLength = static_cast<std::uint8_t>(std::min<std::size_t>(app_data.size(), 254));
        senders[name] = sender;
        return m;
    }
    // Expands "name" as the agent does; the job list's entries land in "jobs".
    std::uint32_t Expand(const std::u16string& name, std::uint32_t tags = 0) {
        QXmsg_tFolderEnv env{};
        QXmsg_tFolderHandle* folder = nullptr;
        QXmsg_tMessageHandle* message = nullptr;
        if (store.OpenFolder(kFolder, &env, &folder) != 0) return 1;
        if (store.OpenMessage(folder, name.c_str(), 0, &message) != 0) {
            store.CloseFolder(&folder);
            return 1;
        }
        QXmta_tMsgJob job{};
        std::memcpy(job.name, name.c_str(), (std::min<std::size_t>(name.size(), 55) + 1) * 2);
        const std::u16string& sender = senders[name];
        std::memcpy(job.sender, sender.c_str(), (std::min<std::size_t>(sender.size(), 511) + 1) * 2);
        job.tags = tags;
        QXmta_tList* list = nullptr;
        QXmta_ulListCreate(&list, sizeof(QXmta_tJobDest), 0, 0);
        std::uint32_t o[7] = {};
        std::uint32_t rc = QXmta_ulExpandRecipients(nullptr, 0, &message, 1, &job, list, 0, 0, 0, &o[0],
                                                    &o[1], &o[2], &o[3], &o[4], &o[5], &o[6]);
        jobs.clear();
        for (void* p = QXmta_pvListGetFirst(list); p != nullptr; p = QXmta_pvListGetNext(p)) {
            const auto* j = static_cast<const QXmta_tJobDest*>(p);
            jobs.emplace_back(j->method, j->destination);
        }
        QXmta_vListDestroy(&list);
        store.CloseMessage(&message, 1);
        store.CloseFolder(&folder);
        return rc;
    }
    // Records the outcome of an attempt: for a recipient (value name) or the whole attempt (null).
    std::uint32_t Mark(const std::u16string& name, std::uint32_t method, const char16_t* destination,
                       const char16_t* value_name, std::uint32_t value) {
        if (method != 2 && method != 14)
            return QXmta_ulMarkRecipient(kFolder, name.c_str(), destination, method, value_name, value);
        HKEY key = nullptr;
        const std::uint32_t scheduler = method == 2 ? 2 : 3;
        if (MMmta_OpenRegKey(scheduler, kFolder, name.c_str(), destination, &key, kQXmtaKeyReadSetCreate) !=
            0)
            return 1;
        std::uint32_t rc = QXmta_ulMarkRecipient(kFolder, name.c_str(), key, method, value_name, value);
        RegCloseKey(key);
        return rc;
    }
    std::uint32_t NotifyFailures(const std::u16string& name, std::uint32_t method,
                                 const char16_t* destination) {
        return QXmta_ulGenerateNDN(nullptr, kFolder, name.c_str(), destination, method);
    }
    std::uint32_t NotifySuccesses(const std::u16string& name, std::uint32_t method,
                                  const char16_t* destination) {
        return QXmta_ulGeneratePDN(nullptr, kFolder, name.c_str(), destination, method);
    }
    // The stored message "name" as the store holds it now.
    Message& Stored(const std::u16string& name) { return store.folders[kFolder][name]; }
    // The deposited notices, in deposit order.
    const std::vector<Message>& Box() const { return store.deposited; }

    FakeAddresses net;
    FakeMsgLibrary store;
    Jobs jobs;
    std::map<std::u16string, std::u16string> senders;
};

}  // namespace qx::transfer::testing
