// Fixtures of the shell services' tests: a temporary root with the drive map's
// C: drive, a package module whose site history log the commands write, the
// scripted backend, and the log's text.
#pragma once

#include <gtest/gtest.h>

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
#include "platform/win/sys/system.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/setup_codes.h"
#include "tests/support/temp_root.h"

namespace qx::setup::shell::testing {

namespace stdfs = std::filesystem;

inline constexpr char16_t kShellFolders[] =
    u"HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr char16_t kPrograms[] = u"C:\\Documents and Settings\\All Users\\Start Menu\\Programs";

inline std::string ReadBytes(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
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

class ShellFixture : public ::testing::Test {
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
        host_.setupLog = INVALID_HANDLE_VALUE;
    }
    void TearDown() override { ui::SetBackendForTest(nullptr); }

    // The shell folders as the defaults seed them, with their folders made.
    void SeedShellFolders() {
        const char16_t* names[][2] = {
            {u"Common Desktop", u"C:\\Documents and Settings\\All Users\\Desktop"},
            {u"Common Programs", kPrograms},
            {u"Common Start Menu", u"C:\\Documents and Settings\\All Users\\Start Menu"},
            {u"Common Startup", u"C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup"},
        };
        for (auto& n : names) {
            ASSERT_TRUE(reg::SetString(kShellFolders, n[0], n[1]).ok());
            std::string linux_path;
            ASSERT_EQ(qx::win::fs::MapPath(n[1], &linux_path), 0u);
            stdfs::create_directories(linux_path);
        }
    }

    stdfs::path ProgramsFolder() const { return c_ / "Documents and Settings/All Users/Start Menu/Programs"; }
    std::string LogText() const { return ReadUtf16(c_ / "pkg/kw.ntr"); }
    void ClearLog() {
        SetFilePointer(module_.logFile, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(module_.logFile);
    }

    qx::testing::TempRoot root_;
    stdfs::path c_ = root_.path() / "drive_c";
    ui::ScriptedBackend script_;
    CTarnCodeModule module_{u"kw.dll"};
    TarnHostContext host_{};
};

// Runs desktop-file-validate on a copy of "file" named ".desktop" (it takes
// no other name). Returns its exit status and *output.
inline int ValidateDesktopFile(const stdfs::path& file, std::string* output) {
    const stdfs::path copy = file.parent_path() / ("validate-copy-" + file.stem().string() + ".desktop");
    stdfs::copy_file(file, copy, stdfs::copy_options::overwrite_existing);
    const std::string out = copy.string() + ".out";
    const std::string cmd = "desktop-file-validate '" + copy.string() + "' > '" + out + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    *output = ReadBytes(out);
    stdfs::remove(copy);
    stdfs::remove(out);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace qx::setup::shell::testing
