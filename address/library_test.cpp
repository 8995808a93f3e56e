// The module as the message libraries load it: libqxlocator.so by name, its
// exports bound by name, on a fresh root.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "address/gr_config.h"
#include "address/qxadd_handle.h"
#include "platform/text/text.h"
#include "platform/win/library.h"
#include "platform/win/registry.h"
#include "tests/support/loopback_port.h"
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
        module = LoadLibraryW(u"qxlocator.dll");
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        if (module != nullptr) FreeLibrary(module);
        ::unsetenv("QX_LIB_DIR");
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
    for (const char* name : {"QXadd_IsGRConfigured", "QXadd_GetGrPartnerInfo", "QXadd_ClearGRConfigInfo",
                             "QXadd_GetLocalAndGrPartnerACs", "QXadd_GRGetLocationID", "QXadd_OpenHandle",
                             "QXadd_CloseHandle", "QXadd_UpdateNetwkTable", "QXadd_Debug"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    for (const char* name : {"EnterNAD", "LoadNAD", "KWflt_ReportEvent", "SetEvent", "ber_alloc_t"})
        EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
}

// In a child process: the module is never unloaded (FreeLibrary leaves it
// mapped), so its GR cache must be a fresh one. The module reads the
// directory through the directory client: with no server on the client's port
// the first question answers "no partner" (reported), and so do the later ones.
// The partner read from a running qxdirsrv is net_readers_e2e's.
TEST_F(LoadedModule, WithoutADirectoryServerThereIsNoPartner) {
    const int port = qx::testing::FreeLoopbackPort();
    ASSERT_TRUE(qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient", u"Port",
                                   qx::text::FromUtf8(std::to_string(port)))
                    .ok());
    const int rc = qx::testing::RunInChild([this] {
        auto is_configured = Bind<IsGRConfiguredFn>("QXadd_IsGRConfigured");
        auto partner_info = Bind<GetGrPartnerInfoFn>("QXadd_GetGrPartnerInfo");
        if (!(is_configured && partner_info)) return 1;
        for (int n = 0; n < 2; ++n) {
            std::uint32_t configured = 7;
            if (is_configured(&configured) != 0 || configured != 0) return 2;
            std::uint32_t id = 9;
            char16_t name[256] = {};
            if (partner_info(nullptr, &id, name) != 0 || id != 0 || std::u16string(name) != u"0") return 3;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
    std::ifstream events(root.path() / "log" / "events.log");
    std::string text((std::istreambuf_iterator<char>(events)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("LDAP Connect failed."), std::string::npos) << text;
}

}  // namespace
