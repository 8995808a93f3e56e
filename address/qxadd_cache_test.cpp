#include "address/qxadd_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "address/address_fixture.h"
#include "address/nad/deca_tree.h"
#include "address/nad/nad_segments.h"
#include "address/qxadd_handle.h"
#include "platform/text/text.h"

namespace {

using qx::address::testing::AddressTest;

std::string U8(const char16_t* field, std::size_t chars) {
    return qx::text::ToUtf8(std::u16string(field, qx::text::LengthBounded(field, chars)));
}

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Cache : public AddressTest {
  protected:
    void SetUp() override {
        AddressTest::SetUp();
        dir.Full();
    }
    void TearDown() override {
        if (h != nullptr) QXadd_CloseHandle(&h);
        qx::address::SetCacheDumpPath("");
        AddressTest::TearDown();
    }
    void Open() { ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), 0u); }
    std::string DumpText() {
        EXPECT_EQ(QXadd_netPrintCache(h), 0u);
        return ReadFile(root.path() / "log" / "AdrModCache.txt");
    }
    // The dump without its first line (the time).
    static std::string Body(const std::string& dump) { return dump.substr(dump.find('\n') + 1); }
    QXadd_tHandle* h = nullptr;
};

TEST_F(Cache, TheSystemRecordKeepsEverySetting) {
    Open();
    QXadd_tSystemInfoRec sys{};
    ASSERT_EQ(QXadd_netGetSystemInfo(h, &sys), 0u);
    struct {
        const char* field;
        std::string got, want;
    } cases[] = {
        {"AMISprefix", U8(sys.AMISprefix, 31), "71"},
        {"SMTPprefix", U8(sys.SMTPprefix, 31), "81"},
        {"PostmasterName", U8(sys.PostmasterName, 256), "postmaster"},
        {"SMTPProxyName", U8(sys.SMTPProxyName, 256), "proxy.example"},
        {"BcastMbox", U8(sys.BcastMbox, 31), "9000"},
        {"GRBcastMbox", U8(sys.GRBcastMbox, 31), "9001"},
        {"NetwkBcastPfx", U8(sys.NetwkBcastPfx, 31), "90"},
        {"DTT prefix 1", U8(sys.Dtt[0].prefix, 31), "1"},
        {"DTT code 5", U8(sys.Dtt[4].code, 31), "55"},
        {"NameDialprefix", U8(sys.NameDialprefix, 31), "66"},
        {"International", U8(sys.International, 31), "011"},
        {"LocalAreaCode", U8(sys.LocalAreaCode, 31), "613"},
        {"FQDN", U8(sys.FQDN, 256), "local.example"},
        {"AuthenSMTPassword", U8(sys.AuthenSMTPassword, 32), "s3cret-pw"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.field;
    EXPECT_EQ(sys.EnableSSL, 1u);
    EXPECT_EQ(sys.SendWithSSL, 0u);
    EXPECT_EQ(sys.CaptureUnknownCLID, 1u);
    EXPECT_EQ(sys.DefltDNType, 2u);
    QXadd_tComposePfx pfx{};
    ASSERT_EQ(QXadd_GetComposePfx(h, &pfx), 0u);
    EXPECT_EQ(pfx.customer, 1u);
    EXPECT_EQ(pfx.server, 1u);
    EXPECT_EQ(U8(pfx.prime_location, 31), "12");
    EXPECT_EQ(U8(pfx.amis, 31), "71");
    EXPECT_EQ(U8(pfx.dtt[2].code, 31), "53");
    EXPECT_EQ(U8(pfx.name_dial, 31), "66");
    char16_t prime[kQXadd_LocationChars];
    ASSERT_EQ(QXadd_PrimeLocation(h, prime), 0u);
    EXPECT_EQ(U8(prime, kQXadd_LocationChars), "12");
    struct {
        const char* call;
        QXadd_tStatus got, want;
    } args[] = {
        {"system info, no handle", QXadd_netGetSystemInfo(nullptr, &sys), QXadd_eINVALID_HANDLE},
        {"system info, no out", QXadd_netGetSystemInfo(h, nullptr), QXadd_eBAD_PARAMETER},
        {"compose, no handle", QXadd_GetComposePfx(nullptr, &pfx), QXadd_eINVALID_HANDLE},
        {"compose, no out", QXadd_GetComposePfx(h, nullptr), QXadd_eBAD_PARAMETER},
        {"prime, no handle", QXadd_PrimeLocation(nullptr, prime), QXadd_eINVALID_HANDLE},
        {"prime, no out", QXadd_PrimeLocation(h, nullptr), QXadd_eBAD_PARAMETER},
    };
    for (const auto& a : args) EXPECT_EQ(a.got, a.want) << a.call;
    // The password reaches no fault report.
    EXPECT_EQ(Events().find("s3cret"), std::string::npos);
}

TEST_F(Cache, HandleLocationsAndLegacyIds) {
    struct {
        const char16_t* location;
        QXadd_tStatus status;
        const char* resolved;
    } opens[] = {
        {u"", 0, "12"},
        {u"12", 0, "12"},
        {u"0012", 0, "12"},
        {u"20", 0, "20"},
        {u"12a", QXadd_eUNDEFINED_LOCATION, ""},
        {u"99", QXadd_eUNDEFINED_LOCATION, ""},
    };
    for (const auto& o : opens) {
        SCOPED_TRACE(qx::text::ToUtf8(o.location));
        QXadd_tHandle* x = reinterpret_cast<QXadd_tHandle*>(1);
        EXPECT_EQ(QXadd_OpenHandle(o.location, 5, 1, 2, 3, 4, &x), o.status);
        if (o.status != 0) {
            EXPECT_EQ(x, nullptr);
            continue;
        }
        char16_t loc[kQXadd_LocationChars];
        std::uint32_t customer = 0, w[4] = {};
        ASSERT_EQ(QXadd_GetHandleContext(x, loc, &customer, &w[0], &w[1], &w[2], &w[3]), 0u);
        EXPECT_EQ(U8(loc, kQXadd_LocationChars), o.resolved);
        EXPECT_EQ(customer, 5u);
        EXPECT_EQ(w[3], 4u);
        EXPECT_EQ(QXadd_GetHandleContext(x, loc, nullptr, &w[0], &w[1], &w[2], &w[3]), QXadd_eBAD_PARAMETER);
        QXadd_CloseHandle(&x);
    }
    Open();
    // An unknown location changes nothing, not even the customer; an empty one
    // moves the handle back to the prime location.
    EXPECT_EQ(QXadd_SetHandleContext(h, u"30", 3, 9, 9, 9, 9), 0u);
    EXPECT_EQ(U8(h->location, kQXadd_LocationChars), "30");
    EXPECT_EQ(QXadd_SetHandleContext(h, u"31", 4, 0, 0, 0, 0), QXadd_eUNDEFINED_LOCATION);
    EXPECT_EQ(h->customer, 3u);
    EXPECT_EQ(h->user[0], 9u);
    EXPECT_EQ(QXadd_SetHandleContext(h, u"", 1, 0, 0, 0, 0), 0u);
    EXPECT_EQ(U8(h->location, kQXadd_LocationChars), "12");
    EXPECT_EQ(QXadd_SetHandleContext(nullptr, u"", 1, 0, 0, 0, 0), QXadd_eINVALID_HANDLE);

    struct {
        const char16_t* location;
        QXadd_tStatus status;
        std::uint32_t site, legacy;
    } to_legacy[] = {
        {u"12", 0, 7, 3},
        {u"20", 0, 8, 4},
        {u"", QXadd_eNO_LOCATION, 0, 0},
        {u"31", QXadd_eUNDEFINED_LOCATION, 0, 0},
        {u"1", QXadd_eUNDEFINED_LOCATION, 0, 0},
    };
    for (const auto& c : to_legacy) {
        SCOPED_TRACE(qx::text::ToUtf8(c.location));
        std::uint32_t site = 77, legacy = 77;
        EXPECT_EQ(QXadd_LocationToLegacyIDs(h, c.location, &site, &legacy), c.status);
        EXPECT_EQ(site, c.site);
        EXPECT_EQ(legacy, c.legacy);
    }
    struct {
        std::uint32_t site, legacy;
        QXadd_tStatus status;
        const char* location;
    } from_legacy[] = {
        {7, 3, 0, "12"},
        {8, 4, 0, "20"},
        {9, 0, 0, "30"},
        {7, 4, QXadd_eUNDEFINED_LOCATION, ""},
        {1234, 3, QXadd_eUNDEFINED_LOCATION, ""},
    };
    for (const auto& c : from_legacy) {
        SCOPED_TRACE(c.site * 100 + c.legacy);
        char16_t loc[kQXadd_LocationChars] = u"x";
        EXPECT_EQ(QXadd_LegacyIDsToLocation(h, c.site, c.legacy, loc), c.status);
        EXPECT_EQ(U8(loc, kQXadd_LocationChars), c.location);
    }
    std::uint32_t site = 0, legacy = 0;
    EXPECT_EQ(QXadd_LocationToLegacyIDs(nullptr, u"12", &site, &legacy), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_LocationToLegacyIDs(h, u"12", nullptr, &legacy), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_LegacyIDsToLocation(h, 7, 3, nullptr), QXadd_eBAD_PARAMETER);
    // Without the legacy tree the lookup fails rather than answering "unknown".
    h->context->segments[kQXadd_LegacyTree].mapping.reset();
    char16_t loc[kQXadd_LocationChars] = u"x";
    EXPECT_EQ(QXadd_LegacyIDsToLocation(h, 7, 3, loc), QXadd_eFAILED);
    EXPECT_EQ(U8(loc, kQXadd_LocationChars), "");
    EXPECT_NE(Events().find("QXadd_LegacyIDsToLocation - FindInDecaTree returns error"), std::string::npos);
}

TEST_F(Cache, SmtpLookupsByLocationServerAndHost) {
    Open();
    struct {
        const char* name;
        std::uint32_t location, server;
        const char *prefix, *fqdn;
        std::uint32_t id;
    } cases[] = {
        {"prime location", 12, 0, "91", "local.example", 1},
        {"partner location", 20, 0, "92", "partner.example", 2},
        {"location without SMTP", 30, 0, "0", "0", 0},
        {"unknown location", 31, 0, "0", "0", 0},
        {"by server", 0, 2, "92", "partner.example", 20},
        {"server without SMTP", 0, 3, "0", "0", 0},
        {"neither", 0, 0, "0", "0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t prefix[kQXadd_CodeChars] = u"x", fqdn[kQXadd_NameChars] = u"x";
        std::uint32_t id = 99;
        EXPECT_EQ(QXadd_GetSMTPInfo(h, c.location, c.server, prefix, fqdn, &id), 0u);
        EXPECT_EQ(U8(prefix, kQXadd_CodeChars), c.prefix);
        EXPECT_EQ(U8(fqdn, kQXadd_NameChars), c.fqdn);
        EXPECT_EQ(id, c.id);
    }
    EXPECT_EQ(QXadd_GetSMTPInfo(h, 12, 0, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(QXadd_GetSMTPInfo(nullptr, 12, 0, nullptr, nullptr, nullptr), QXadd_eINVALID_HANDLE);

    struct {
        const char* name;
        const char16_t* fqdn;
        std::uint32_t location, server;
        bool found;
        const char* prefix;
    } records[] = {
        {"by host", u"partner.example", 0, 0, true, "92"},
        {"host names are exact", u"PARTNER.example", 0, 0, false, ""},
        {"an open entry is not reachable", u"relay.example", 0, 0, false, ""},
        {"by location", nullptr, 12, 0, true, "91"},
        {"empty host, by server", u"", 0, 2, true, "92"},
        {"nothing", nullptr, 0, 0, false, ""},
    };
    for (const auto& c : records) {
        SCOPED_TRACE(c.name);
        QXadd_tSMTPRec rec{};
        EXPECT_EQ(QXadd_netGetSMTPInfo(h, c.fqdn, c.location, c.server, &rec), 0u);
        EXPECT_EQ(rec.LocIndex != 0, c.found);
        EXPECT_EQ(U8(rec.SMTP_pfx, kQXadd_CodeChars), c.prefix);
    }
    QXadd_tSMTPRec rec{};
    EXPECT_EQ(rec.SslPort, 0u);
    ASSERT_EQ(QXadd_netGetSMTPInfo(h, nullptr, 12, 0, &rec), 0u);
    EXPECT_EQ(rec.SslPort, 465u);
    EXPECT_EQ(QXadd_netGetSMTPInfo(h, nullptr, 12, 0, nullptr), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_netGetSMTPInfo(nullptr, nullptr, 12, 0, &rec), QXadd_eINVALID_HANDLE);
}

TEST_F(Cache, TheDumpMatchesItsGoldenFileAndShowsNoSecret) {
    Open();
    const std::string first = DumpText();
    const std::string golden =
        ReadFile(std::filesystem::path(QX_SOURCE_DIR) / "address/testdata/cache_full.golden");
    EXPECT_EQ(first.rfind("CACHE DISPLAY AT ", 0), 0u);
    EXPECT_EQ(Body(first), golden);
    for (const char* secret : {"s3cret", "postmaster", "proxy.example", "465"})
        EXPECT_EQ(first.find(secret), std::string::npos) << secret;
    // A second dump is appended behind the first.
    const std::string both = DumpText();
    EXPECT_EQ(both.size(), 2 * first.size());
    EXPECT_EQ(both.find("CACHE DISPLAY AT ", first.size()), first.size());
    EXPECT_EQ(QXadd_netPrintCache(nullptr), QXadd_eINVALID_HANDLE);
}

TEST_F(Cache, WithoutSmtpAndTranslationTheirSegmentsAreNotLoaded) {
    dir.codes = {{u"12", u"333", 2, 1}};
    dir.open_smtp.clear();
    dir.area_codes.clear();
    Open();
    const std::string dump = Body(DumpText());
    for (const char* heading : {"SMTP INFO FOLDER\n\n\tNot Loaded\n\n", "SMTP DECA TREE\n\n\tNot Loaded\n\n",
                                "DIALING TRANSLATION INFO FOLDER\n\n\tNot Loaded\n\n",
                                "DIALING TRANSLATION DECA TREE\n\n\tNot Loaded\n\n",
                                "MAILBOX PREFIX DECA TREE\n\n\tNot Loaded\n\n"})
        EXPECT_NE(dump.find(heading), std::string::npos) << heading;
    EXPECT_EQ(dump.find("LOCATION DECA TREE\n\n\tNot Loaded"), std::string::npos);
    // Lookups in the absent trees find no tree.
    for (std::size_t slot : {kQXadd_SMTPTree, kQXadd_TxTree, kQXadd_MBoxTree}) {
        std::uint32_t record = 0;
        std::uint8_t overlap = 0, consumed = 0;
        QXadd_tStatus status = 0;
        EXPECT_EQ(FindInDecaTree(QXadd_TreeOf(h->context->segments[slot]), u"9", kQXadd_FindWhole, &record,
                                 &overlap, &consumed, &status),
                  0);
        EXPECT_EQ(status, QXadd_eNOT_LOADED) << slot;
    }
    EXPECT_EQ(qx::text::ToUtf8(h->context->SlotName(kQXadd_SMTPTree)), "QXadd_SMTPTree1");
}

TEST_F(Cache, TheDumpFileIsOpenedSafely) {
    Open();
    const auto target = root.path() / "elsewhere.txt";
    const auto link = root.path() / "dump-link.txt";
    std::filesystem::create_symlink(target, link);
    qx::address::SetCacheDumpPath(link.string());
    EXPECT_EQ(QXadd_netPrintCache(h), QXadd_eFAILED);
    EXPECT_FALSE(std::filesystem::exists(target));
    qx::address::SetCacheDumpPath((root.path() / "no-such-dir" / "dump.txt").string());
    EXPECT_EQ(QXadd_netPrintCache(h), QXadd_eFAILED);
    // The lock was not left held: another read goes through.
    QXadd_tSystemInfoRec sys{};
    EXPECT_EQ(QXadd_netGetSystemInfo(h, &sys), 0u);
}

}  // namespace
