// The expansion pass of routing_bench: one message whose To list holds N
// local users, expanded by QXmta_ulExpandRecipients on the address module's
// own lists (every list add, search and size is the module's), a header part
// kept in memory and the recording directory. Only the delivery answers, which
// need the module's network data, are made up: every "m" address at location 1
// is a local mailbox. Kept apart from routing_bench.cpp, whose other pass uses
// the routing tests' in-memory lists.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "address/qxadd_address.h"
#include "address/qxadd_list.h"
#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/module_addresses.h"
#include "messaging/transfer/notify/qxmta_expand.h"
#include "messaging/transfer/qxmta_list.h"
#include "messaging/transfer/routing/msg_store.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "platform/text/text.h"

namespace {

// The module's lists and component calls; local answers for the rest.
class BenchAddresses : public qx::transfer::CQXmtaModuleAddresses {
  public:
    // Fails with 55502 when the address has no mailbox component. Otherwise the mailbox itself
    // becomes the destination at location 1, so no network data is looked up.
    std::uint32_t GetDeliveryInfo(void*, const char16_t* address, qx::transfer::DeliveryInfo* out) override {
        *out = qx::transfer::DeliveryInfo{};
        std::u16string mailbox;
        if (GetComponent(address, qx::transfer::kAddressComponentMailbox, &mailbox) != 0) return 55502;
        out->type = QXadd_ctMailbox;
        out->method = 1;
        out->destination_id = u"1";
        out->destination = mailbox;
        return 0;
    }
    // Every address counts as local, which is why ExpansionSeconds can expect all recipients in
    // the local list.
    std::uint32_t IsAddressLocal(void*, const char16_t*) override { return 1; }
    std::uint32_t GetGrPartnerInfo(void*, std::uint32_t* id, std::u16string* name) override {
        *id = 0;
        name->clear();
        return 0;
    }
    std::uint32_t GetSystemInfo(void*, qx::transfer::SystemInfo* out) override {
        *out = qx::transfer::SystemInfo{1, 1, u"bc", u"gbc"};
        return 0;
    }
    std::uint32_t IsGRConfigured(std::uint32_t* configured) override {
        *configured = 0;
        return 0;
    }
};

// One message with one header part; its lists by kind, as texts.
class BenchStore : public CQXmtaMsgLibrary {
  public:
    // ExpansionSeconds fills the To entry before the clock starts, and GetAddressList only reads
    // it.
    std::map<std::uint32_t, std::vector<std::u16string>> lists;
    int part_ = 0;

    // Folders and messages cannot be opened here: the handle is cleared and the library reported
    // absent. The expansion is given a message handle that counts as open already.
    std::int32_t OpenFolder(const char16_t*, const QXmsg_tFolderEnv*, QXmsg_tFolderHandle** f) override {
        *f = nullptr;
        return QXmsg_kLibraryAbsent;
    }
    std::int32_t CloseFolder(QXmsg_tFolderHandle**) override { return 0; }
    std::int32_t OpenMessage(QXmsg_tFolderHandle*, const char16_t*, std::uint8_t,
                             QXmsg_tMessageHandle** m) override {
        *m = nullptr;
        return QXmsg_kLibraryAbsent;
    }
    std::int32_t CloseMessage(QXmsg_tMessageHandle**, std::uint8_t) override { return 0; }
    void ReadyPartFilter(QXmta_tPartFilter* filter, std::uint32_t type) override { *filter = {type, 1}; }
    // The search ends at once, so the message has no parts beyond those opened by number.
    std::int32_t GetNextPart(QXmsg_tMessageHandle*, QXmta_tPartFilter*, std::uint16_t*) override {
        return QXmsg_kNoMoreParts;
    }
    void EndPartSearch(QXmta_tPartFilter*) override {}
    // Only the address of part_ matters, as a handle that is not null. Every part number yields
    // the same one, and no method here reads through it.
    std::int32_t OpenPart(QXmsg_tMessageHandle*, std::uint16_t, QXmsg_tPartHandle** part) override {
        *part = reinterpret_cast<QXmsg_tPartHandle*>(&part_);
        return 0;
    }
    std::int32_t ClosePart(QXmsg_tPartHandle** part) override {
        *part = nullptr;
        return 0;
    }
    // The caller's list is reset first, so nothing from an earlier kind remains even when the
    // answer is QXmsg_kListEmpty. A kind that was never stored and one stored without addresses
    // give that same answer. The first add that fails ends the copy and its code is returned.
    std::int32_t GetAddressList(QXmsg_tPartHandle*, std::uint32_t kind, QXadd_tAddressList* list) override {
        QXadd_ResetList(list);
        auto it = lists.find(kind);
        if (it == lists.end() || it->second.empty()) return QXmsg_kListEmpty;
        std::uint16_t at = 0;
        for (const std::u16string& a : it->second)
            if (std::int32_t rc = static_cast<std::int32_t>(QXadd_AddAddressToList(a.c_str(), 0, list, &at)))
                return rc;
        return 0;
    }
    // Keeps only the size of the list, not its addresses; a later write of the same kind replaces
    // the count. The size is a 16-bit number, so 65,535 is the largest it can report.
    std::int32_t SetAddressListNoWrite(QXmsg_tPartHandle*, std::uint32_t kind,
                                       QXadd_tAddressList* list) override {
        std::uint16_t n = 0;
        QXadd_ListSize(list, &n);
        counts[kind] = n;
        return 0;
    }
    // The caller gets a header of zero bytes, not whatever its buffer held before.
    std::int32_t GetHeader(QXmsg_tPartHandle*, QXmsg_tHeader* header) override {
        std::memset(header, 0, sizeof *header);
        return 0;
    }
    std::int32_t SetHeaderNoWrite(QXmsg_tPartHandle*, const QXmsg_tHeader*) override { return 0; }
    std::int32_t ChangeMode(QXmsg_tMessageHandle*, std::uint8_t) override { return 0; }
    std::int32_t SetHandleTag(QXmsg_tMessageHandle*, std::uint8_t, std::uint32_t) override { return 0; }
    std::int32_t FindPrefix(const std::uint8_t*, const char16_t*, std::uint32_t* found) override {
        *found = 0;
        return 0;
    }
    std::map<std::uint32_t, std::uint32_t> counts;  // addresses written per kind
};

}  // namespace

// Seconds one expansion of a message to "recipients" local users takes.
double ExpansionSeconds(unsigned recipients) {
    // Each call builds its own directory, addresses and store, so repeated rounds start from the
    // same state. The scope is declared after the directory and is therefore destroyed before it.
    qx::transfer::testing::FakeDirectory dir;
    qx::transfer::testing::FakeDirectoryScope scope(&dir);
    dir.Add({{u"objectclass", {u"SYSCUSTPROF"}},
             {u"custprofid", {u"1"}},
             {u"largeaddrasbdcstenabled", {u"0"}},
             {u"largeaddrlimit", {u"0"}}});
    dir.Add({{u"objectclass", {u"NETWSRV"}},
             {u"netwsrvid", {u"1"}},
             {u"customerid", {u"1"}},
             {u"netwsrvname", {u"srv1"}},
             {u"netwsrvfqdn", {u"one.example"}},
             {u"netwbdcstsend", {u"1"}},
             {u"netwbdcstreceive", {u"1"}}});
    BenchAddresses addresses;
    BenchStore store;
    std::vector<std::u16string>& to = store.lists[QXmsg_alTo];
    // Counting from 100001 keeps the texts distinct and equally long: the first is "m100001@1" and
    // number 65,535 is "m165535@1".
    for (unsigned i = 1; i <= recipients; ++i) to.push_back(u"m" + qx::text::FormatUInt(100000 + i) + u"@1");
    // The services and the message library are process-wide pointers, and here they point at
    // objects on this stack frame. The former values are kept so that they can be put back before
    // those objects go away.
    qx::transfer::AddressServices* saved_addresses = qx::transfer::GetAddressServices();
    qx::transfer::SetAddressServices(&addresses);
    CQXmtaMsgLibrary* saved_store = qx::transfer::SetMsgLibrary(&store);

    QXmta_tMsgJob job{};
    // The sizes are in bytes and include the terminator: five characters and a zero of two bytes
    // each make 12, and "m1@1" makes 10.
    std::memcpy(job.name, u"bench", 12);
    std::memcpy(job.sender, u"m1@1", 10);
    QXmta_tList* jobs = nullptr;
    QXmta_ulListCreate(&jobs, sizeof(QXmta_tJobDest), 0, 0);
    int message_token = 0;  // the store stand-in's one message
    // The store ignores the message handle it is passed, so the address of any local object
    // serves.
    auto* message = reinterpret_cast<QXmsg_tMessageHandle*>(&message_token);
    std::uint32_t outs[8] = {};
    // Only the expansion call lies between the two clock readings; building the To list and
    // destroying the job list stay outside.
    const auto t0 = std::chrono::steady_clock::now();
    const QXmta_tStatus rc =
        QXmta_ulExpandRecipients(nullptr, 0, &message, 1, &job, jobs, 0, 0, 0, &outs[0], &outs[1], &outs[2],
                                 &outs[3], &outs[4], &outs[5], &outs[6]);
    const auto t1 = std::chrono::steady_clock::now();
    QXmta_vListDestroy(&jobs);
    qx::transfer::SetMsgLibrary(saved_store);
    qx::transfer::SetAddressServices(saved_addresses);
    // A return code of 0 is not enough. A run that dropped or misrouted recipients could look
    // fast, and the caller keeps the smallest time, so a wrong count ends the program.
    if (rc != 0 || store.counts[QXmta_kListLocal] != recipients) {
        std::fprintf(stderr, "expansion failed: %u, %u of %u local recipients\n", rc,
                     store.counts[QXmta_kListLocal], recipients);
        std::exit(1);
    }
    return std::chrono::duration<double>(t1 - t0).count();
}
