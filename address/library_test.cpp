// The module as the message libraries load it: libqxlocator.so by name, its
// exports bound by name, reading the directory's own database of a fresh root
// (QX_DIRECTORY_READER: no directory server runs here).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "address/gr_config.h"
#include "address/qxadd_handle.h"
#include "platform/win/library.h"
#include "platform/win/named_event.h"
#include "tests/support/temp_root.h"

namespace {

// The exports' own types: a call through any other type is undefined.
using IsGRConfiguredFn = decltype(&QXadd_IsGRConfigured);
using GetGrPartnerInfoFn = decltype(&QXadd_GetGrPartnerInfo);
using OpenHandleFn = decltype(&QXadd_OpenHandle);
using CloseHandleFn = decltype(&QXadd_CloseHandle);
using UpdateFn = decltype(&QXadd_UpdateNetwkTable);

class LoadedModule : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root.path() / "db");
        db = (root.path() / "db" / "tarn.db").string();
        Sql("c.executescript('BEGIN;' + open('" QX_SOURCE_DIR "/data/db/tarn.sql').read() + 'COMMIT;')");
        ::setenv("QX_LIB_DIR", QX_BINARY_DIR "/lib", 1);
        ::setenv("QX_DIRECTORY_READER", "database", 1);
        module = LoadLibraryW(u"qxlocator.dll");
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        if (module != nullptr) FreeLibrary(module);
        ::unsetenv("QX_LIB_DIR");
        ::unsetenv("QX_DIRECTORY_READER");
    }
    bool RunSql(const std::string& script) const {
        const std::string cmd = "/usr/bin/python3 -c \"import sqlite3; c=sqlite3.connect('" + db + "'); " +
                                script + "; c.commit()\"";
        return std::system(cmd.c_str()) == 0;
    }
    void Sql(const std::string& script) { ASSERT_TRUE(RunSql(script)) << script; }
    template <typename Fn>
    Fn Bind(const char* name) {
        return reinterpret_cast<Fn>(GetProcAddress(module, name));
    }
    qx::testing::TempRoot root;
    std::string db;
    HMODULE module = nullptr;
};

TEST_F(LoadedModule, OnlyTheModulesEntryPointsAreExported) {
    for (const char* name :
         {"QXadd_IsGRConfigured", "QXadd_GetGrPartnerInfo", "QXadd_ClearGRConfigInfo",
          "QXadd_GetLocalAndGrPartnerACs", "QXadd_GRGetLocationID", "QXadd_OpenHandle", "QXadd_CloseHandle",
          "QXadd_UpdateNetwkTable", "QXadd_Debug", "QXadd_GetHandleContext", "QXadd_SetHandleContext",
          "QXadd_PrimeLocation", "QXadd_GetComposePfx", "QXadd_LocationToLegacyIDs",
          "QXadd_LegacyIDsToLocation", "QXadd_netGetSystemInfo", "QXadd_GetSMTPInfo", "QXadd_netGetSMTPInfo",
          "QXadd_netPrintCache"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    for (const char* name :
         {"EnterNAD", "LoadNAD", "KWflt_ReportEvent", "SetEvent", "ber_alloc_t", "QXadd_FindGrPartner"})
        EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
    // The SMTP resolution and the GR address check of the conversion library.
    for (const char* name : {"QXadd_ResolveSMTPAdr", "QXadd_ValidateGRAddress"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
}

// In a child process: the module is never unloaded (FreeLibrary leaves it
// mapped), so its GR cache must be a fresh one.
TEST_F(LoadedModule, ThePartnerComesFromTheDatabaseAndFollowsARebuild) {
    const int rc = qx::testing::RunInChild([this] {
        auto is_configured = Bind<IsGRConfiguredFn>("QXadd_IsGRConfigured");
        auto partner_info = Bind<GetGrPartnerInfoFn>("QXadd_GetGrPartnerInfo");
        auto open = Bind<OpenHandleFn>("QXadd_OpenHandle");
        auto close = Bind<CloseHandleFn>("QXadd_CloseHandle");
        auto update = Bind<UpdateFn>("QXadd_UpdateNetwkTable");
        if (!(is_configured && partner_info && open && close && update)) return 1;
        std::uint32_t configured = 7;
        if (is_configured(&configured) != 0 || configured != 0) return 2;
        // The worker's first read builds the addressing data (without a partner).
        QXadd_tHandle* first = nullptr;
        if (open(u"", 1, 0, 0, 0, 0, &first) != 0) return 9;
        close(&first);
        if (!RunSql(
                "c.execute(\\\"INSERT INTO QXMsgServer (ServerID, CustID, Name, FQDN) VALUES (3, 1, "
                "'partner', 'partner.example')\\\"); c.execute(\\\"INSERT INTO QXMsgLocation (Location, "
                "ServerId, DialPlan) VALUES (3, 3, 0)\\\"); c.execute(\\\"INSERT INTO QXCodes (Location, "
                "Type, Code) VALUES (3, 8, '82')\\\"); c.execute('UPDATE QXGeneralDelivery SET GRServerID = "
                "3 WHERE CustID = 1')"))
            return 3;
        QXadd_tHandle* handle = nullptr;
        const std::uint32_t mask = 1;
        if (open(u"", 1, 0, 0, 0, 0, &handle) != 0 || update(handle, &mask) != 0) return 4;
        for (int n = 0; n < 300 && configured != 1; ++n) {
            if (is_configured(&configured) != 0) return 5;
            if (configured != 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (configured != 1) return 6;
        std::uint32_t id = 0;
        char16_t name[256] = {};
        if (partner_info(nullptr, &id, name) != 0 || id != 3 || std::u16string(name) != u"partner.example")
            return 7;
        return close(&handle) == 0 ? 0 : 8;
    });
    EXPECT_EQ(rc, 0);
}

// Fresh processes that ask at once, with a partner in the database: the first
// answer is the partner, never a "no partner" given ahead of the first read.
TEST_F(LoadedModule, AFreshProcessAskingAtOnceGetsThePartner) {
    Sql("c.execute(\\\"INSERT INTO QXMsgServer (ServerID, CustID, Name, FQDN) VALUES (3, 1, 'partner', "
        "'partner.example')\\\"); c.execute(\\\"INSERT INTO QXMsgLocation (Location, ServerId, DialPlan) "
        "VALUES "
        "(3, 3, 0)\\\"); c.execute(\\\"INSERT INTO QXCodes (Location, Type, Code) VALUES (3, 8, '82')\\\"); "
        "c.execute('UPDATE QXGeneralDelivery SET GRServerID = 3 WHERE CustID = 1')");
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        const int rc = qx::testing::RunInChild([this, n] {
            auto is_configured = Bind<IsGRConfiguredFn>("QXadd_IsGRConfigured");
            auto partner_info = Bind<GetGrPartnerInfoFn>("QXadd_GetGrPartnerInfo");
            if (!(is_configured && partner_info)) return 1;
            std::uint32_t configured = 7, id = 7;
            char16_t name[256] = {};
            // Either question may be the one that makes the cache.
            if (n % 2 == 0) {
                if (is_configured(&configured) != 0) return 2;
                if (configured != 1) return 3;
            }
            if (partner_info(nullptr, &id, name) != 0) return 4;
            if (id != 3 || std::u16string(name) != u"partner.example") return 5;
            return 0;
        });
        EXPECT_EQ(rc, 0);
    }
}

// A process that ends while its GR worker updates again and again (the update
// event left set) stops the worker at the module's teardown and exits cleanly.
TEST_F(LoadedModule, AProcessEndsCleanlyWhileItsGRWorkerUpdates) {
    const int rc = qx::testing::RunInChild([this] {
        auto is_configured = Bind<IsGRConfiguredFn>("QXadd_IsGRConfigured");
        if (is_configured == nullptr) return 1;
        std::uint32_t configured = 7;
        if (is_configured(&configured) != 0) return 2;
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"QXadd_ReadEvent");
        if (event == nullptr) return 3;
        SetEvent(event);  // never reset: the worker updates without pause
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::exit(0);  // the teardown runs with an update under way
        return 4;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
