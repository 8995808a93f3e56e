// Fixtures of the install commands' tests (here and in the list copy's): a
// temporary root with the drive map's C: drive, a package module whose site
// history log the commands write, the scripted backend, the log's text, and
// the shared counts as the sqlite3 shell reads them from registry.db.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/text/text.h"
#include "platform/ui/scripted_backend.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/setup_codes.h"
#include "tests/support/temp_root.h"

namespace qx::setup::commands::testing {

namespace stdfs = std::filesystem;

inline std::string ReadBytes(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const stdfs::path& p, const std::string& bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file of UTF-16LE as UTF-8.
inline std::string ReadUtf16(const stdfs::path& p) {
    const std::string bytes = ReadBytes(p);
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return text::ToUtf8(text);
}

// Runs "command" in the shell and returns its standard output.
inline std::string ShellOutput(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class CommandsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::SetBackendForTest(&script_);
        RegisterSetupStrings();
        stdfs::create_directories(c_ / "pkg");
        module_.logFile = CreateFileW(u"C:\\pkg\\kw.ntr", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(module_.logFile, INVALID_HANDLE_VALUE);
        host_.module = &module_;
        host_.packageFolder = u"C:\\pkg\\";
        host_.packageVersion = u"05.00.41";
        host_.setupLog = INVALID_HANDLE_VALUE;
    }
    void TearDown() override { ui::SetBackendForTest(nullptr); }

    // The Linux path of a Windows path on C:.
    stdfs::path OnC(const std::u16string& windows) const {
        std::string out;
        EXPECT_EQ(qx::win::fs::MapPath(windows, &out), 0u);
        return out;
    }
    std::string LogText() const { return ReadUtf16(c_ / "pkg/kw.ntr"); }
    // The shared count of "path" as "TYPE:HEX" from registry.db, "" when absent.
    std::string SharedCountRow(const std::string& path) const {
        std::string sql =
            "SELECT v.type || ':' || hex(v.data) FROM reg_values v JOIN reg_keys k ON v.key_id = k.id"
            " WHERE k.name = 'SharedDLLs' AND v.name = '" +
            path + "';";
        std::string out = ShellOutput("sqlite3 '" + (root_.path() / "registry.db").string() + "' \"" + sql +
                                      "\" 2>/dev/null");
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    void SetSharedCount(const char16_t* path, DWORD type, const void* data, DWORD bytes) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, path, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    qx::testing::TempRoot root_;
    stdfs::path c_ = root_.path() / "drive_c";
    ui::ScriptedBackend script_;
    CTarnCodeModule module_{u"kw.dll"};
    TarnHostContext host_{};
};

}  // namespace qx::setup::commands::testing
