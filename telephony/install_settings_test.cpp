// The provider's installation settings: defaults without a key, every usable
// form, and each value that cannot be used (warned about, default kept).
#include "telephony/install_settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/flt/kwflt.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

// This path has to stay kKWtl_InstallKey plus the SerialPorts subkey, otherwise the entries
// written by the tests would not be the ones the reader looks up.
constexpr char16_t kPorts[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Telephony\\KWTL\\SerialPorts";

// The sink is a plain function without a context argument, so the captured lines live at file
// scope and outlast a single test; SetUp therefore empties them.
std::mutex g_log_mu;
std::vector<std::string> g_log;  // guarded by g_log_mu

void LogSink(const char* /*ident*/, int /*priority*/, const char* text) {
    std::lock_guard lk(g_log_mu);
    g_log.emplace_back(text);
}

class InstallSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            std::lock_guard lk(g_log_mu);
            g_log.clear();
        }
        qx::flt::SetSyslogIdentSinkForTesting(LogSink);
    }
    void TearDown() override { qx::flt::SetSyslogIdentSinkForTesting(nullptr); }
    static std::string Log() {
        std::lock_guard lk(g_log_mu);
        std::string all;
        for (const auto& l : g_log) all += l + "\n";
        return all;
    }
    // A line counts once however often it holds the text, and log lines without "Installation
    // setting" are left out, so unrelated events do not disturb the expected numbers.
    static int Warnings() {
        std::lock_guard lk(g_log_mu);
        int n = 0;
        for (const auto& l : g_log) n += l.find("Installation setting") != std::string::npos;
        return n;
    }
    // Googletest builds a new fixture object for each test, so every test gets its own root, made
    // before SetUp runs and destroyed after TearDown.
    qx::testing::TempRoot root;
};

TEST_F(InstallSettings, WithoutTheKeyThePipesAreUnderTheRootForTheProvidersOwnAccount) {
    KWtl_MediaSettings s = KWtl_ReadMediaSettings();
    EXPECT_EQ(s.pipe_dir, (root.path() / "run" / "kwtl").string());
    EXPECT_EQ(s.media_uid, ::getuid());
    EXPECT_EQ(s.media_gid, ::getgid());
    EXPECT_TRUE(KWtl_ReadSerialDevices().empty());
    EXPECT_EQ(Warnings(), 0) << Log();
}

TEST_F(InstallSettings, TheMediaAccountAndThePipeFolderComeFromTheKey) {
    passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    // The lookup may return static storage that the next getpwnam or getpwuid call overwrites, so
    // the name and group are copied before the second lookup.
    const std::string self_name = self->pw_name;
    const uid_t self_gid = self->pw_gid;
    // The account must have a uid other than the running one, or a setting that was applied would
    // look the same as the default.
    passwd* other = ::getpwnam(::getuid() == 0 ? "nobody" : "root");
    ASSERT_NE(other, nullptr);
    const std::string other_name = other->pw_name;
    const uid_t other_uid = other->pw_uid, other_gid = other->pw_gid;

    // The two settings are judged apart: with "no such account" the account falls back with one
    // warning while its folder is still used. "this account" expects the primary group from the
    // account database, whereas the fallback rows expect the group of the process, which can
    // differ.
    struct Case {
        const char* name;
        std::u16string account, folder;
        bool folder_as_dword;
        uid_t want_uid;
        gid_t want_gid;
        std::string want_dir;  // relative to the root
        int want_warnings;
    } cases[] = {
        {"another account", qx::text::FromUtf8(other_name), u"pipes/media", false, other_uid, other_gid,
         "pipes/media", 0},
        {"this account", qx::text::FromUtf8(self_name), u"", false, ::getuid(), self_gid, "run/kwtl", 0},
        {"no such account", u"qx-no-such-account", u"./run/lines", false, ::getuid(), ::getgid(), "run/lines",
         1},
        {"absolute folder", u"", u"/tmp/qx-pipes", false, ::getuid(), ::getgid(), "run/kwtl", 1},
        {"folder above the root", u"", u"run/../../pipes", false, ::getuid(), ::getgid(), "run/kwtl", 1},
        {"folder not text", u"", u"", true, ::getuid(), ::getgid(), "run/kwtl", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qx::reg::DeleteKeyTree(kKWtl_InstallKey).ok());
        ASSERT_TRUE(qx::reg::SetString(kKWtl_InstallKey, u"MediaAccount", c.account).ok());
        if (c.folder_as_dword) {
            ASSERT_TRUE(qx::reg::SetDword(kKWtl_InstallKey, u"PipeFolder", 7).ok());
        } else {
            ASSERT_TRUE(qx::reg::SetString(kKWtl_InstallKey, u"PipeFolder", c.folder).ok());
        }
        {
            // Clearing after the registry writes and just before the read makes the warning count
            // belong to this row alone.
            std::lock_guard lk(g_log_mu);
            g_log.clear();
        }
        KWtl_MediaSettings s = KWtl_ReadMediaSettings();
        EXPECT_EQ(s.media_uid, c.want_uid);
        EXPECT_EQ(s.media_gid, c.want_gid);
        // The comparison is between strings, so "./run/lines" must come back without its leading
        // dot. "run/../../pipes" steps into run, back to the root and then above it, which is why
        // that row expects the default folder.
        EXPECT_EQ(s.pipe_dir, (root.path() / c.want_dir).string());
        EXPECT_EQ(Warnings(), c.want_warnings) << Log();
    }
}

TEST_F(InstallSettings, TheSerialMapKeepsOnlyUsableEntries) {
    ASSERT_TRUE(qx::reg::SetString(kPorts, u"COM3", u"/dev/ttyUSB0").ok());
    // A lower-case name is accepted and comes back as "COM12", so lookups in the map can rely on
    // upper case.
    ASSERT_TRUE(qx::reg::SetString(kPorts, u"com12", u"/dev/serial/by-id/switch").ok());
    ASSERT_TRUE(qx::reg::SetString(kPorts, u"COM0", u"/dev/ttyS9").ok());
    ASSERT_TRUE(qx::reg::SetString(kPorts, u"LPT1", u"/dev/lp0").ok());
    ASSERT_TRUE(qx::reg::SetString(kPorts, u"COM5", u"ttyS4").ok());
    ASSERT_TRUE(qx::reg::SetString(kPorts, u"COM6", u"").ok());
    ASSERT_TRUE(qx::reg::SetDword(kPorts, u"COM7", 1).ok());
    ASSERT_TRUE(qx::reg::SetString(kPorts, u"COM8", std::u16string(kKWtl_MaxSettingChars + 1, u'x')).ok());
    std::map<std::string, std::string> want = {{"COM12", "/dev/serial/by-id/switch"},
                                               {"COM3", "/dev/ttyUSB0"}};
    EXPECT_EQ(KWtl_ReadSerialDevices(), want);
    // One warning per refused entry: COM0 is below the range, LPT1 is no COM name, COM5 is a
    // relative path, COM6 is empty, COM7 is not text and COM8 is 1025 characters long.
    EXPECT_EQ(Warnings(), 6) << Log();
}

TEST_F(InstallSettings, AnUnreadableRegistryGivesTheDefaultsAndAWarning) {
    { std::ofstream(root.path() / "registry.db") << std::string(8192, 'x'); }
    KWtl_MediaSettings s = KWtl_ReadMediaSettings();
    EXPECT_EQ(s.pipe_dir, (root.path() / "run" / "kwtl").string());
    EXPECT_EQ(s.media_uid, ::getuid());
    EXPECT_TRUE(KWtl_ReadSerialDevices().empty());
    // Both readers ran on the unreadable file, and the test fixes only a minimum of two warnings,
    // not an exact count.
    EXPECT_GE(Warnings(), 2) << Log();
}

}  // namespace
