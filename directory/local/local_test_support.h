// Test support of the in-process directory: a fresh root with a configuration
// file and the suffix, the configuration library from the build, and the
// recording back end in place of the SQL one.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "directory/local/local_frontend.h"
#include "directory/protocol/backends/backend_object.h"
#include "directory/protocol/backends/recording_backend.h"
#include "directory/protocol/config/config_library.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/config/qxldapconf.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/registry.h"

class LocalFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it must be writable, and "tmpl" holds
        // the real path afterwards.
        char tmpl[] = "/tmp/qxdirlocal_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::create_directories(root_ / "etc");
        setenv("QX_ROOT", tmpl, 1);
        setenv("QX_LIB_DIR", QX_BINARY_DIR "/lib", 1);
        srv_ResetConfigDllName();
        config_settings_reset();
        ASSERT_TRUE(qx::reg::SetString(kQxldapcKey, kQxldapcSuffixName, u"o=quorvane").ok());
        WriteConfig("sizelimit 500\ntimelimit 3600\ndatabase TarnMaple-ODBC\n");
        SetBackEndFactory(RecordingBackEndFactory);
    }
    // Drops references a test left behind, for example when an assertion stopped it between
    // Initialize and Shutdown. The next test then starts at count 0 and builds a front end from
    // its own root and factory.
    void TearDown() override {
        while (QXDirLocal_RefCount() > 0) QXDirLocal_Release();
        SetBackEndFactory(nullptr);
        srv_ResetConfigDllName();
        config_settings_reset();
        unsetenv("QX_LIB_DIR");
        unsetenv("QX_ROOT");
        std::filesystem::remove_all(root_);
    }
    void WriteConfig(const std::string& text) { Write("etc/slapd.conf", text); }
    // The temporary stream is closed at the end of its statement, so the file is complete when the
    // path is returned. Directories in "name" must exist already; SetUp makes "etc".
    std::string Write(const std::string& name, const std::string& text) {
        std::filesystem::path p = root_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

  public:
    // Public and static because CallsOf, which is no member, uses it too. Gives null while no
    // front end exists, and the pointer must not be used after that front end closes.
    static RecordingBackEnd* Recorder() {
        clLocalFrontEnd* fe = QXDirLocal_FrontEnd();
        return fe ? RecordingBackEnd::Of(fe->Backend()) : nullptr;
    }

  protected:
    std::filesystem::path root_;
};
