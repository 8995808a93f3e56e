// The transfer utilities' address services on the address module itself: a
// root with the standard network configuration (12 the local prime on server
// 1, 20 the GR partner's on server 2, 30 another server's), a handle opened on
// it, and every seam call answered through the module.
#include "messaging/transfer/module_addresses.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "address/gr_config.h"
#include "address/making/located_fixture.h"
#include "address/making/qxadd_dial.h"
#include "address/nad/nad_records.h"
#include "address/qxadd_address.h"
#include "address/qxadd_list.h"
#include "messaging/transfer/address_seam.h"
#include "platform/text/text.h"
#include "platform/uuid/uuid.h"

namespace {

using qx::text::ToUtf8;
using qx::transfer::AddressServices;
using qx::transfer::DeliveryInfo;

class ModuleAddresses : public qx::address::testing::LocatedTest {
  protected:
    void SetUp() override {
        // What is installed before any test changes it: the module's services,
        // put there when the library was loaded.
        installed_ = qx::transfer::GetAddressServices();
        LocatedTest::SetUp();
        dir.codes = {{u"12", u"55", kQXadd_CodeSmtp, 0},
                     {u"20", u"66", kQXadd_CodeSmtp, 0},
                     {u"30", u"67", kQXadd_CodeSmtp, 1}};
        Open();
    }
    std::string U(const std::u16string& s) { return ToUtf8(s); }

    AddressServices* installed_ = nullptr;
    AddressServices& s = *qx::transfer::ModuleAddresses();
};

TEST_F(ModuleAddresses, TheLibraryInstallsThemAtLoad) {
    EXPECT_EQ(installed_, qx::transfer::ModuleAddresses());
}

TEST_F(ModuleAddresses, DeliveryInformationComesFromTheAddressingData) {
    Loc(u"30")->Protocol = 2;
    const struct Case {
        const char16_t* address;
        std::uint32_t rc, type, method;
        const char* id;
        const char* text;
    } cases[] = {
        {u"m100@12|sSmith", 0, 64, 1, "1", "100"},
        {u"c7@20", 0, 16, 1, "2", "7"},
        {u"m100@30", 0, 64, 4, "3", "100"},
        {u"ejoe@example.com", 0, 2, 7, "example.com", "joe"},
        {u"eQV-GR-Partner@partner.example", 0, 2, 8, "partner.example", "QV-GR-Partner"},
        {u"x5551234", 0, 256, 9, "5551234", ""},
        {u"m100@99", 55515, 64, 0, "", ""},
        {u"m100", 55506, 64, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.address));
        DeliveryInfo info;
        info.destination = u"junk";
        EXPECT_EQ(s.GetDeliveryInfo(handle, c.address, &info), c.rc);
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.method, c.method);
        if (c.rc != 0) continue;
        EXPECT_EQ(U(info.destination_id), c.id);
        EXPECT_EQ(U(info.destination), c.text);

        // The three out arguments of the seam's own delivery call are the module's.
        char16_t id[kQXadd_AddressUnits] = {}, text[kQXadd_AddressUnits] = {};
        std::uint32_t method = 99;
        qx::transfer::SetAddressServices(&s);
        EXPECT_EQ(qx::transfer::AddressToProtocol(handle, c.address, id, text, &method), 0u);
        qx::transfer::SetAddressServices(installed_);
        EXPECT_EQ(ToUtf8(id), c.id);
        EXPECT_EQ(ToUtf8(text), c.text);
        EXPECT_EQ(method, c.method);
    }
    EXPECT_EQ(s.IsAddressLocal(handle, u"m100@12"), 1u);
    EXPECT_EQ(s.IsAddressLocal(handle, u"m100@20"), 1u);  // the GR partner's
    EXPECT_EQ(s.IsAddressLocal(handle, u"m100@30"), 0u);
}

TEST_F(ModuleAddresses, ListsAreTheModulesOwn) {
    QXadd_tAddressList* list = nullptr;
    ASSERT_EQ(s.CreateList(&list), 0u);
    ASSERT_NE(list, nullptr);
    const char16_t* added[] = {u"m100@12|sSmith", u"ejoe@example.com", u"c7@20"};
    for (const char16_t* a : added) EXPECT_EQ(s.AddAddressToList(list, a, QXadd_kAddAsGiven), 0u);
    // A duplicate of the base (without regard to case) is refused under flag 1.
    EXPECT_EQ(s.AddAddressToList(list, u"eJOE@EXAMPLE.COM", QXadd_kAddNoDuplicate), 55521u);
    EXPECT_EQ(s.AddAddressToList(list, u"", 0), 55506u);
    ASSERT_EQ(s.ListSize(list), 3u);
    std::u16string a;
    for (std::uint32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(s.GetAddressAt(list, i, &a), 0u);
        EXPECT_EQ(a, added[i - 1]);
    }
    // Positions are read in any order; none beyond the list.
    EXPECT_EQ(s.GetAddressAt(list, 2, &a), 0u);
    EXPECT_EQ(U(a), "ejoe@example.com");
    EXPECT_EQ(s.GetAddressAt(list, 0, &a), 55512u);
    EXPECT_EQ(s.GetAddressAt(list, 4, &a), 55512u);
    EXPECT_EQ(s.FindFirstOfTypes(list, QXadd_ctSharedList | QXadd_ctSMTP, &a), 0u);
    EXPECT_EQ(U(a), "ejoe@example.com");
    EXPECT_EQ(s.FindFirstOfTypes(list, QXadd_ctBroadcast, &a), 55510u);
    EXPECT_EQ(s.ResetList(list), 0u);
    EXPECT_EQ(s.ListSize(list), 0u);
    EXPECT_EQ(s.FindFirstOfTypes(list, QXadd_ctAllTypes, &a), 55508u);
    EXPECT_EQ(s.DestroyList(list), 0u);

    ASSERT_EQ(s.CreateList(&list), 0u);
    s.FreeList(&list);
    EXPECT_EQ(list, nullptr);
    s.FreeList(&list);  // a freed list is no fault
    EXPECT_EQ(s.ResetList(nullptr), 55502u);
    EXPECT_EQ(s.ListSize(nullptr), 0u);
}

// A list holds 65535 addresses and every one of them is read: position 65535
// was refused, so the routing of a full source list failed at its last address.
TEST_F(ModuleAddresses, AFullListIsReadToItsLastPosition) {
    QXadd_tAddressList* list = nullptr;
    ASSERT_EQ(s.CreateList(&list), 0u);
    for (std::uint32_t i = 1; i <= 0xFFFF; ++i) {
        const std::u16string a = u"m" + qx::text::FormatUInt(i) + u"@12";
        ASSERT_EQ(s.AddAddressToList(list, a.c_str(), QXadd_kAddAsGiven), 0u) << i;
    }
    EXPECT_EQ(s.AddAddressToList(list, u"m0@12", QXadd_kAddAsGiven), QXadd_eBUFFER_SIZE);
    ASSERT_EQ(s.ListSize(list), 0xFFFFu);
    std::u16string a;
    for (std::uint32_t p : {1u, 2u, 0xFFFEu, 0xFFFFu, 1u}) {
        SCOPED_TRACE(p);
        ASSERT_EQ(s.GetAddressAt(list, p, &a), 0u);
        EXPECT_EQ(a, u"m" + qx::text::FormatUInt(p) + u"@12");
    }
    EXPECT_EQ(s.GetAddressAt(list, 0x10000, &a), 55512u);
    EXPECT_EQ(s.GetAddressAt(list, 0, &a), 55512u);
    EXPECT_EQ(s.DestroyList(list), 0u);

    // In a shorter list 65535 is past the end, not its last address.
    ASSERT_EQ(s.CreateList(&list), 0u);
    for (const char16_t* x : {u"m1@12", u"m2@12", u"m3@12"}) ASSERT_EQ(s.AddAddressToList(list, x, 0), 0u);
    for (std::uint32_t p : {4u, 0xFFFEu, 0xFFFFu}) EXPECT_EQ(s.GetAddressAt(list, p, &a), 55512u) << p;
    EXPECT_EQ(s.GetAddressAt(list, 3, &a), 0u);
    EXPECT_EQ(U(a), "m3@12");
    EXPECT_EQ(s.DestroyList(list), 0u);
}

TEST_F(ModuleAddresses, ComponentsAndTypesAreWrittenIntoACopy) {
    const char16_t* original = u"m100@12|sSmith";
    std::u16string out = u"unchanged";
    EXPECT_EQ(s.GetComponent(original, QXadd_ccSurname, &out), 0u);
    EXPECT_EQ(U(out), "Smith");
    EXPECT_EQ(s.GetComponent(original, QXadd_ccDelivStatus, &out), 0u);  // absent: empty
    EXPECT_EQ(out, u"");
    EXPECT_EQ(s.GetComponent(original, QXadd_ccHost, &out), 0u);
    EXPECT_EQ(U(out), "12");

    const struct Case {
        std::uint32_t component;
        const char16_t* value;
        std::uint32_t rc;
        const char* want;
    } cases[] = {
        {QXadd_ccDelivStatus, u"43", 0, "m100@12|sSmith|x43"},
        {QXadd_ccHost, u"30", 0, "m100@30|sSmith"},
        {QXadd_ccSurname, u"", 0, "m100@12"},
        {QXadd_ccMailbox, u"1@2", 55511, "unchanged"},
        {7, u"x", 55511, "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        out = u"unchanged";
        EXPECT_EQ(s.SetComponent(original, c.component, c.value, &out), c.rc);
        EXPECT_EQ(U(out), c.want);
    }
    EXPECT_EQ(s.RemoveComponent(u"m100@12|x43|sSmith", QXadd_ccDelivStatus, &out), 0u);
    EXPECT_EQ(U(out), "m100@12|sSmith");
    EXPECT_EQ(s.SetType(original, QXadd_ctBroadcast, &out), 0u);
    EXPECT_EQ(U(out), "b100@12|sSmith");
    out = u"unchanged";
    EXPECT_EQ(s.SetType(u"?100", QXadd_ctBroadcast, &out), 55506u);
    EXPECT_EQ(U(out), "unchanged");
    EXPECT_EQ(ToUtf8(original), "m100@12|sSmith");
    // A text longer than an address is refused, never cut and then changed.
    const std::u16string too_long = u"m100@12|s" + std::u16string(600, u'a');
    out = u"unchanged";
    EXPECT_EQ(s.SetComponent(too_long.c_str(), QXadd_ccDelivStatus, u"43", &out), 55525u);
    EXPECT_EQ(s.SetType(too_long.c_str(), QXadd_ctBroadcast, &out), 55525u);
    EXPECT_EQ(s.ValidateAddress(handle, 1, too_long.c_str()), 55525u);
    EXPECT_EQ(U(out), "unchanged");

    std::uint32_t type = 0;
    EXPECT_EQ(s.GetType(handle, u"z0@12", &type), 0u);
    EXPECT_EQ(type, std::uint32_t{QXadd_ctGRBroadcast});

    UUID id{};
    ASSERT_EQ(UuidFromStringW(u"0123abcd-4567-89ef-0123-456789abcdef", &id), 0);
    std::uint8_t bytes[16] = {};
    EXPECT_EQ(s.GetUuidFromAdr(u"m100@12|u0123abcd-4567-89ef-0123-456789abcdef", bytes), 0u);
    EXPECT_EQ(std::memcmp(bytes, &id, 16), 0);
    EXPECT_EQ(s.GetUuidFromAdr(u"", bytes), 55506u);
}

TEST_F(ModuleAddresses, ValidationLeavesTheCallersTextAlone) {
    // The seam hands a constant text: a rewrite stays in the copy.
    const std::u16string address = u"m100@12";
    EXPECT_EQ(s.ValidateAddress(handle, 1, address.c_str()), s.ValidateAddress(handle, 1, u"m100@12"));
    EXPECT_EQ(U(address), "m100@12");
    EXPECT_EQ(s.ValidateAddress(handle, 1, u"?"), 55506u);
    EXPECT_EQ(s.ValidateAddress(handle, 1, nullptr), 55503u);
    EXPECT_EQ(s.ValidateAddress(handle, 9, u"m100@12"), 55503u);
}

TEST_F(ModuleAddresses, SystemPartnerAndSmtpAnswers) {
    qx::transfer::SystemInfo system;
    ASSERT_EQ(s.GetSystemInfo(handle, &system), 0u);
    EXPECT_EQ(system.server_id, 1u);
    EXPECT_EQ(system.prime_location, 12u);
    EXPECT_NE(s.GetSystemInfo(nullptr, &system), 0u);

    std::u16string made;
    EXPECT_EQ(s.MakeAddress(handle, u"", QXadd_ctSystem, &made), 0u);
    EXPECT_EQ(U(made).rfind("s@12", 0), 0u) << U(made);

    // The module reads the GR answer in the background.
    ASSERT_TRUE(QXadd_ProcessGRConfig(true)->WaitForFirstRead(60000));
    std::uint32_t id = 99;
    std::u16string name;
    ASSERT_EQ(s.GetGrPartnerInfo(handle, &id, &name), 0u);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(U(name), "partner.example");
    std::uint32_t configured = 0;
    EXPECT_EQ(s.IsGRConfigured(&configured), 0u);
    EXPECT_EQ(configured, 1u);

    // The partner server's first location with an SMTP prefix.
    std::u16string fqdn;
    std::uint32_t location = 0;
    ASSERT_EQ(s.GetSMTPInfo(handle, 2, &fqdn, &location), 0u);
    EXPECT_EQ(U(fqdn), "partner.example");
    EXPECT_EQ(location, 20u);
    EXPECT_EQ(s.GetSMTPInfo(handle, 77, &fqdn, &location), 0u);  // none: "0" and 0
    EXPECT_EQ(U(fqdn), "0");
    EXPECT_EQ(location, 0u);

    // A directory member made into its address (entry type 1024: a mailbox).
    qx::transfer::DirMember member;
    member.mailbox_id = u"5";
    member.entry_type = 1024;
    member.surname = u"Smith";
    member.given_name = u"Ann";
    member.location = u"12";
    member.mailbox = u"100";
    std::uint32_t type = 0;
    std::u16string address;
    ASSERT_EQ(s.MakeAddressFromDR(handle, member, &address, &type), 0u);
    EXPECT_EQ(type, std::uint32_t{QXadd_ctMailbox});
    EXPECT_EQ(U(address).rfind("m100@12", 0), 0u) << U(address);
    EXPECT_NE(U(address).find("|sSmith"), std::string::npos) << U(address);
    member.location.clear();
    EXPECT_EQ(s.MakeAddressFromDR(handle, member, &address, &type), 55514u);
}

TEST_F(ModuleAddresses, SmtpAddressesResolveToNativeOnes) {
    const struct Case {
        const char16_t* smtp;
        std::uint32_t mask;
        std::uint32_t rc;
        const char* address;
        std::uint32_t type;
    } cases[] = {
        {u"joe@example.com", 0xFFFF, 0, "ejoe@example.com", QXadd_ctSMTP},
        {u"joe@example.com", QXadd_ctMailbox, 55504, "ejoe@example.com", QXadd_ctSMTP},
        {u"", 0xFFFF, 55506, "e", QXadd_ctSMTP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.smtp));
        std::u16string address;
        std::uint32_t type = 0, local = 9;
        EXPECT_EQ(s.ResolveSMTPAdr(handle, c.smtp, c.mask, 0, &address, &type, &local, 0), c.rc);
        EXPECT_EQ(U(address), c.address);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(local, 0u);
    }
}

// The two calls of GR replication: the partner's number as this server's
// network DN (from the addressing data alone), and a mailbox's SMTP local part
// at its location (which needs the directory: none answers here); a failing
// step is named.
TEST_F(ModuleAddresses, GRNumbersAndMailboxes) {
    const char16_t* step = nullptr;
    std::u16string out;
    EXPECT_EQ(s.GRConvertNumber(u"", &out, &step), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(U(step), "QXadd_GRGetLocationID");
    char16_t dn[kQXadd_AddressUnits] = {};
    ASSERT_EQ(QXadd_MakeNetworkDN(handle, u"4321", dn), 0u);
    EXPECT_EQ(s.GRConvertNumber(u"4321", &out, &step), 0u) << U(step);
    EXPECT_EQ(U(out), ToUtf8(dn));
    out.clear();
    EXPECT_EQ(s.GRMailboxSMTP(u"12", u"100", &out, &step), QXadd_eFAILED);
    EXPECT_EQ(U(step), "QXadd_MakeAddress");
    EXPECT_NE(s.GRMailboxSMTP(u"999", u"100", &out, &step), 0u);
    EXPECT_EQ(U(step), "QXadd_OpenHandle");
    EXPECT_TRUE(out.empty());
}

}  // namespace
