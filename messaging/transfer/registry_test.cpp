// Registry values, storage thresholds, the time-to-deliver queue and the
// address-to-server lookup.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "directory/shareddata/qxldpshareddata.h"
#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/qxmta_registry.h"
#include "messaging/transfer/transfer_fixture.h"

namespace {

using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitoredRoot;

constexpr const char* kKey = "SOFTWARE\\Dravik\\KTRZ\\QXIMA";

// Sets a value as an operator would, with the qxreg tool.
void Qxreg(const std::string& args) {
    std::string command = std::string(QX_BINARY_DIR) + "/bin/qxreg " + args + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(RegistryValues, StringsAndWordsAsATable) {
    MonitoredRoot root;
    Qxreg("set 'HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXIMA' IgnoreEmptyText sz yes");
    Qxreg("set 'HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXIMA' Wide sz '\xc3\xa9t\xc3\xa9'");
    Qxreg("set 'HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXIMA' Expand expand_sz '%ROOT%\\x'");
    Qxreg("set 'HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXIMA' Number dword 4711");
    Qxreg("set 'HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXIMA' Euro sz '\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac'");
    Qxreg("set 'HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXIMA' Empty sz ''");
    Qxreg("set 'HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXIMA' Long sz " + std::string(300, 'L'));
    Qxreg("set 'HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXIMA' Bytes binary 01,02,03,04");
    struct Case {
        const char* key;
        const char* name;
        std::uint32_t size;
        std::uint32_t status;
        const char* text;  // destination after the call
    } cases[] = {
        {kKey, "IgnoreEmptyText", 260, 0, "yes"},
        {kKey, "ignoreemptytext", 260, 0, "yes"},
        {kKey, "Wide", 260, 0, "\xc3\xa9t\xc3\xa9"},
        {kKey, "Empty", 260, 0, ""},
        {kKey, "Expand", 260, 54166, "unchanged"},
        {kKey, "Number", 260, 54166, "unchanged"},
        {kKey, "Missing", 260, 2, "unchanged"},
        {kKey, "Long", 260, 234, "unchanged"},
        {kKey, "IgnoreEmptyText", 3, 234, "unchanged"},
        {kKey, "IgnoreEmptyText", 4, 234, "unchanged"},
        {kKey, "IgnoreEmptyText", 8, 0, "yes"},
        {kKey, "Euro", 8, 54166, "unchanged"},
        {kKey, "Euro", 10, 0, "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"},
        {"SOFTWARE\\Dravik\\KTRZ\\NOSUCHKEY", "IgnoreEmptyText", 260, 54166, "unchanged"},
        {nullptr, "IgnoreEmptyText", 260, 54166, "unchanged"},
        {kKey, nullptr, 260, 54166, "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + "/" + std::to_string(c.size));
        char destination[300];
        std::strcpy(destination, "unchanged");
        EXPECT_EQ(QXmta_GetRegistryString(c.key, c.name, destination, c.size), c.status);
        EXPECT_STREQ(destination, c.text);
    }
    struct WordCase {
        const char* key;
        const char* name;
        std::uint32_t status;
        std::uint32_t value;
    } words[] = {
        {kKey, "Number", 0, 4711},
        {kKey, "IgnoreEmptyText", 54166, 7},
        {kKey, "Bytes", 54166, 7},
        {kKey, "Missing", 54166, 7},
        {"SOFTWARE\\Dravik\\KTRZ\\NOSUCHKEY", "Number", 54166, 7},
    };
    for (const WordCase& c : words) {
        SCOPED_TRACE(c.name);
        std::uint32_t value = 7;
        EXPECT_EQ(QXmta_GetRegistryDWord(c.key, c.name, &value), c.status);
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(QXmta_GetRegistryDWord(kKey, "Number", nullptr), 54166u);
}

std::uint64_t FreeMegabytes(const std::filesystem::path& path) {
    struct statvfs fs {};
    EXPECT_EQ(::statvfs(path.c_str(), &fs), 0);
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize >> 20;
}

void SetThreshold(const char* name, std::uint64_t mb) {
    Qxreg(std::string("set 'HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXMTA' ") + name + " dword " + std::to_string(mb));
}

TEST(Thresholds, MeasuredAgainstTheRegistryThresholds) {
    MonitoredRoot root;
    std::filesystem::create_directories(root.path() / "db");
    std::filesystem::create_directories(root.path() / "mmfs");
    std::uint64_t free_mb = FreeMegabytes(root.path());
    // 0 turns the measurement off; above what the file system has is exceeded.
    for (const char* name :
         {"DBFreeSpaceThresholdMB", "MMFSFreeSpaceThresholdMB", "DriveFreeSpaceThresholdMB"})
        SetThreshold(name, 0);
    std::uint32_t low = 9, full = 9;
    EXPECT_EQ(QXmta_IsDBSizeThresholdExceeded(""), 0u);
    EXPECT_EQ(QXmta_IsMMFSSizeThresholdExceeded("", &low, &full), 0u);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(full, 0u);
    EXPECT_EQ(QXmta_IsDriveSizeThresholdExceeded(root.path().c_str()), 0u);

    SetThreshold("DBFreeSpaceThresholdMB", free_mb + 1024 * 1024);
    EXPECT_EQ(QXmta_IsDBSizeThresholdExceeded(""), 54165u);
    EXPECT_EQ(QXmta_IsMMFSSizeThresholdExceeded("", &low, &full), 0u) << "each check has its own threshold";
    SetThreshold("MMFSFreeSpaceThresholdMB", free_mb + 1024 * 1024);
    EXPECT_EQ(QXmta_IsMMFSSizeThresholdExceeded("", &low, &full), 54165u);
    EXPECT_EQ(low, 1u);
    EXPECT_EQ(full, 0u);
    SetThreshold("DriveFreeSpaceThresholdMB", free_mb + 1024 * 1024);
    EXPECT_EQ(QXmta_IsDriveSizeThresholdExceeded("db"), 54165u);

    for (const char* name :
         {"DBFreeSpaceThresholdMB", "MMFSFreeSpaceThresholdMB", "DriveFreeSpaceThresholdMB"})
        SetThreshold(name, 0);
    EXPECT_EQ(QXmta_IsDBSizeThresholdExceeded(""), 0u);
    EXPECT_EQ(QXmta_IsMMFSSizeThresholdExceeded("", &low, &full), 0u);
    EXPECT_EQ(QXmta_IsDriveSizeThresholdExceeded("db"), 0u);
}

TEST(Thresholds, ChecksThatCannotBeMadeGive54166) {
    MonitoredRoot root;
    std::uint32_t low = 9, full = 9;
    // No db/ or mmfs/ in this root, and paths that do not exist.
    EXPECT_EQ(QXmta_IsDBSizeThresholdExceeded(""), 54166u);
    EXPECT_EQ(QXmta_IsMMFSSizeThresholdExceeded("", &low, &full), 54166u);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(full, 0u);
    EXPECT_EQ(QXmta_IsDriveSizeThresholdExceeded("/no/such/folder"), 54166u);
    EXPECT_EQ(QXmta_IsDriveSizeThresholdExceeded(nullptr), 54166u);
    EXPECT_EQ(QXmta_IsDBSizeThresholdExceeded("\xff\xfe"), 54166u);
}

TEST(Thresholds, FullDiskStateOfTheDirectoryIsExceeded) {
    MonitoredRoot root;
    std::filesystem::create_directories(root.path() / "db");
    std::filesystem::create_directories(root.path() / "mmfs");
    for (const char* name :
         {"DBFreeSpaceThresholdMB", "MMFSFreeSpaceThresholdMB", "DriveFreeSpaceThresholdMB"})
        SetThreshold(name, 0);
    struct Case {
        unsigned long code;
        std::uint32_t db, mmfs, drive;
    } cases[] = {{60656, 54165, 0, 0}, {60658, 0, 54165, 0}, {60657, 0, 0, 54165}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SetPreventLdapAction(true, kLdapActionAdd, c.code);
        SetPreventLdapAction(true, kLdapActionModify, c.code);
        std::uint32_t low = 9, full = 9;
        EXPECT_EQ(QXmta_IsDBSizeThresholdExceeded(""), c.db);
        EXPECT_EQ(QXmta_IsMMFSSizeThresholdExceeded("", &low, &full), c.mmfs);
        EXPECT_EQ(full, c.mmfs != 0 ? 1u : 0u);
        EXPECT_EQ(low, 0u);
        EXPECT_EQ(QXmta_IsDriveSizeThresholdExceeded(""), c.drive);
        SetPreventLdapAction(false, kLdapActionAdd, 0);
        SetPreventLdapAction(false, kLdapActionModify, 0);
        EXPECT_EQ(QXmta_IsDBSizeThresholdExceeded(""), 0u);
    }
}

QXmta_tTimeToDeliverItem Item(unsigned char tag) {
    QXmta_tTimeToDeliverItem item;
    std::memset(item.bytes, tag, sizeof item.bytes);
    return item;
}

TEST(TimeToDeliverQueue, OrderedByTimeAndEqualTimesInArrivalOrder) {
    struct Case {
        std::vector<std::pair<int, unsigned char>> added;  // time, tag
        std::vector<unsigned char> order;
    } cases[] = {
        {{{30, 'a'}, {10, 'b'}, {20, 'c'}, {10, 'd'}}, {'b', 'd', 'c', 'a'}},
        {{{5, 'a'}, {5, 'b'}, {5, 'c'}}, {'a', 'b', 'c'}},
        {{{-1, 'a'}, {-100, 'b'}, {0, 'c'}, {2147483647, 'd'}, {-2147483647 - 1, 'e'}},
         {'e', 'b', 'a', 'c', 'd'}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        QXmta_tTimeToDeliverQueue* queue = nullptr;
        ASSERT_EQ(InitTimeToDeliverQueue(&queue), 0u);
        EXPECT_EQ(queue->count, 0u);
        EXPECT_EQ(queue->head, nullptr);
        for (auto [time, tag] : c.added) {
            QXmta_tTimeToDeliverItem item = Item(tag);
            ASSERT_EQ(AddTimeToDeliver(queue, &item, time), 0u);
            std::memset(item.bytes, 0, sizeof item.bytes);  // the queue holds its own copy
        }
        std::vector<unsigned char> order;
        int last_time = -2147483647 - 1;
        while (queue->head != nullptr) {
            std::uint32_t before = queue->count;
            QXmta_tTimeToDeliverNode* second = queue->head->next;
            QXmta_tTimeToDeliverItem* item = queue->head->item;
            EXPECT_GE(queue->head->time, last_time);
            last_time = queue->head->time;
            EXPECT_EQ(item->bytes[0], item->bytes[kQXmtaTimeToDeliverItemBytes - 1]);
            order.push_back(item->bytes[0]);
            PopTimeToDeliver(queue);
            EXPECT_EQ(queue->count, before - 1);
            EXPECT_EQ(queue->head, second);
            std::free(item);  // the caller takes the item
        }
        EXPECT_EQ(order, c.order);
        PopTimeToDeliver(queue);  // empty: nothing happens
        EXPECT_EQ(queue->count, 0u);
        std::free(queue);
    }
    EXPECT_EQ(InitTimeToDeliverQueue(nullptr), 54151u);
    PopTimeToDeliver(nullptr);
}

class FakeAddresses : public qx::transfer::AddressServices {
  public:
    std::u16string host = u"12";
    std::uint32_t component_status = 0;
    std::uint32_t type_status = 0;
    std::vector<std::string> calls;

    std::uint32_t GetComponent(const char16_t*, std::uint32_t component, std::u16string* out) override {
        calls.push_back("GetComponent " + std::to_string(component));
        *out = host;
        return component_status;
    }
    std::uint32_t GetType(void*, const char16_t*, std::uint32_t* type) override {
        calls.push_back("GetType");
        *type = 6;
        return type_status;
    }
    std::uint32_t GetAdrDeliveryInfo(void*, const char16_t*, std::uint32_t type, void*, void*,
                                     void*) override {
        calls.push_back("GetAdrDeliveryInfo " + std::to_string(type));
        return 0;
    }
};

TEST(AddressToServerInfo, ReadsTheLocationThenItsServer) {
    MonitoredRoot root;
    FakeDirectory dir;
    dir.Add({{u"objectclass", {u"NETWLOCATION"}}, {u"locationid", {u"12"}}, {u"netwsrvid", {u"3"}}});
    dir.Add({{u"objectclass", {u"NETWLOCATION"}}, {u"locationid", {u"0"}}, {u"netwsrvid", {u"4"}}});
    dir.Add({{u"objectclass", {u"NETWSRV"}},
             {u"netwsrvid", {u"3"}},
             {u"netwsrvfqdn", {u"three.example"}},
             {u"legacysiteid", {u"33"}}});
    dir.Add({{u"objectclass", {u"NETWSRV"}}, {u"netwsrvid", {u"4"}}, {u"netwsrvfqdn", {u"four.example"}}});
    FakeDirectoryScope scope(&dir);
    FakeAddresses addresses;
    qx::transfer::SetAddressServices(&addresses);
    const char16_t* attributes[] = {u"netwsrvfqdn", nullptr};
    struct Case {
        std::u16string host;
        std::u16string fqdn;
        std::u16string location_filter;
    } cases[] = {
        {u"12", u"three.example", u"(&(objectclass=NETWLOCATION)(locationid=12))"},
        {u"abc", u"four.example", u"(&(objectclass=NETWLOCATION)(locationid=0))"},
    };
    for (const Case& c : cases) {
        addresses.host = c.host;
        dir.filters.clear();
        QXmta_net_tServer server{};
        ASSERT_EQ(AddressToServerInfo(attributes, u"addr", &server), 0u);
        EXPECT_EQ(std::u16string(server.netwsrvfqdn), c.fqdn);
        EXPECT_EQ(server.legacysiteid, 0u) << "only the listed attributes are filled";
        ASSERT_EQ(dir.filters.size(), 2u);
        EXPECT_EQ(dir.filters[0], c.location_filter);
    }
    EXPECT_EQ(addresses.calls.front(), "GetComponent 32");
    addresses.component_status = 55507;
    QXmta_net_tServer server{};
    EXPECT_EQ(AddressToServerInfo(attributes, u"addr", &server), 55507u);
    addresses.component_status = 0;
    addresses.host = u"99";
    EXPECT_EQ(AddressToServerInfo(attributes, u"addr", &server), 5912u) << "no such location";

    addresses.calls.clear();
    EXPECT_EQ(qx::transfer::AddressToProtocol(nullptr, u"addr", nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(addresses.calls, (std::vector<std::string>{"GetType", "GetAdrDeliveryInfo 6"}));
    addresses.type_status = 55504;
    EXPECT_EQ(qx::transfer::AddressToProtocol(nullptr, u"addr", nullptr, nullptr, nullptr), 55504u);
    qx::transfer::SetAddressServices(nullptr);
    EXPECT_EQ(AddressToServerInfo(attributes, u"addr", &server), qx::transfer::kAddressUnavailable);
}

}  // namespace
