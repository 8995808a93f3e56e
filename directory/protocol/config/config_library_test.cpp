/*
 * Runs the configuration loader against real shared libraries, with the registry and shared data
 * under a temporary root. Each test writes registry values, loads through the fixture and then
 * checks the result, the state record, the error text and the shared suffix. The library name is
 * kept for the whole process and the root and library folder come from environment variables, so
 * the fixture resets all of these around each test. One test skips the loader and calls the
 * library's entry points directly.
 */
#include "directory/protocol/config/config_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "directory/protocol/config/qxldapconf.h"
#include "directory/protocol/config/server_state.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/win/registry.h"

namespace {

// The key under which the loader looks up "ConfigDll"; the flags and the suffix are stored under
// kQxldapcKey instead.
constexpr char16_t kServerKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV";

// A fresh root (registry and shared data) per test; the libraries come from
// the build's lib/ folder.
class ConfigLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qxconflib_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("QX_ROOT", tmpl, 1);
        setenv("QX_LIB_DIR", QX_BINARY_DIR "/lib", 1);
        // A name kept by an earlier test would otherwise decide which library this one loads.
        srv_ResetConfigDllName();
        srv_state_init(&state_);
    }
    void TearDown() override {
        std::free(error_);
        srv_ResetConfigDllName();
        unsetenv("QX_LIB_DIR");
        unsetenv("QX_ROOT");
        std::filesystem::remove_all(root_);
    }
    int Load(bool with_folder) {
        // The loader sets the error pointer on failure only and does not free the old text.
        // Freeing and clearing it first avoids a leak and lets a null pointer mean that this load
        // reported nothing.
        std::free(error_);
        error_ = nullptr;
        return srv_LoadConfigDll(with_folder ? folder_ : nullptr, &state_, &error_);
    }
    void UseLibrary(const char16_t* name) {
        ASSERT_TRUE(qx::reg::SetString(kServerKey, u"ConfigDll", name).ok());
    }
    void SetFlag(int i, unsigned v) {
        ASSERT_TRUE(qx::reg::SetDword(kQxldapcKey, kQxldapcFlagNames[i], v).ok());
    }
    void SetSuffix(const char16_t* s) {
        ASSERT_TRUE(qx::reg::SetString(kQxldapcKey, kQxldapcSuffixName, s).ok());
    }
    std::string SharedSuffix() {
        char* s = nullptr;
        // EXPECT_EQ takes its arguments by reference, so "s" is compared after the call has filled
        // it. With no suffix set both sides are null and the result is "(none)".
        EXPECT_EQ(srv_GetLdapSuffix(&s), s);
        std::string out = s ? s : "(none)";
        std::free(s);
        return out;
    }

    std::filesystem::path root_;
    SdServerState state_;
    char folder_[260] = {};
    char* error_ = nullptr;
};

TEST_F(ConfigLibrary, RealLibraryGivesTheFolderFlagsAndSuffix) {
    SetFlag(1, 1);  // SSL on
    SetFlag(5, 1);  // server disabled
    SetSuffix(u"o=quorvane");
    ASSERT_EQ(Load(true), 0) << (error_ ? error_ : "");
    EXPECT_EQ(error_, nullptr);
    EXPECT_EQ(std::string(folder_), (root_ / "etc").string() + "/");
    int want_flags[6] = {1, 1, 1, 1, 1, 1};
    // A changed mark is raised only where the loaded flag differs from the state's word. Flags 1
    // and 5 were set to a value they did not start with, while the other four already stood at 1.
    int want_changed[6] = {0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(*srv_state_flag(&state_, i), want_flags[i]);
        EXPECT_EQ(state_.changed[i], want_changed[i]);
    }
    EXPECT_TRUE(IsLdapSuffixInitialized());
    EXPECT_EQ(SharedSuffix(), "o=quorvane");
}

TEST_F(ConfigLibrary, AnEmptyRegistryGivesTheInitialStateAndNoSuffix) {
    ASSERT_EQ(Load(true), 0);
    SdServerState initial;
    srv_state_init(&initial);
    // Comparing the whole record covers the changed marks as well as the flag words.
    EXPECT_EQ(std::memcmp(&state_, &initial, sizeof initial), 0);
    EXPECT_FALSE(IsLdapSuffixInitialized());
}

TEST_F(ConfigLibrary, AReloadChangesFlagsButNeverTheSuffix) {
    SetSuffix(u"o=first");
    ASSERT_EQ(Load(true), 0);
    SetFlag(0, 0);  // plain LDAP off
    SetSuffix(u"o=second");
    // Without a folder buffer the loader goes straight to the flags and the suffix.
    ASSERT_EQ(Load(false), 0);
    EXPECT_EQ(state_.plain_ldap_enabled, 0);
    EXPECT_EQ(state_.changed[0], 1);
    EXPECT_EQ(state_.changed[1], 0);
    // The loader hands a suffix on only while none is set, so "o=second" is read but not applied.
    EXPECT_EQ(SharedSuffix(), "o=first");
    // Setting a flag back is a change too.
    state_.changed[0] = 0;
    // The loader raises changed marks and never lowers them. Without the reset above, the last
    // check would pass on the mark left by the previous load.
    SetFlag(0, 1);
    ASSERT_EQ(Load(false), 0);
    EXPECT_EQ(state_.plain_ldap_enabled, 1);
    EXPECT_EQ(state_.changed[0], 1);
}

// The first four cases end before any entry point is looked up, because the file is absent or the
// name is refused, and so give the loader's own text. The fifth loads but gets no text for result
// 1, hence "unknown error". In the last, the ".dll" ending is dropped and both the result and the
// text come from the library.
TEST_F(ConfigLibrary, FailuresGiveAResultAndAnErrorText) {
    struct Case {
        const char* name;
        const char16_t* library;  // "ConfigDll", or none for the default
        const char* lib_dir;      // QX_LIB_DIR, or none for the build's
        int want;
        const char* want_error;
    } cases[] = {
        {"no library in the folder", nullptr, "/nonexistent", 1, "cannot load the LDAP Config library"},
        {"named library absent", u"QXLDAPCONF_NOSUCH", nullptr, 1, "cannot load the LDAP Config library"},
        {"a path is no library name", u"../lib/libQXLDAPCONF", nullptr, 1,
         "cannot load the LDAP Config library"},
        {"an absolute path neither", u"/tmp/libQXLDAPCONF", nullptr, 1,
         "cannot load the LDAP Config library"},
        {"entry point missing", u"QXLDAPCONF_TEST_NOREAD", nullptr, 1, "unknown error"},
        {"library error", u"QXLDAPCONF_TEST_FAILS.dll", nullptr, 7, "test library error seven"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in each round: once the registry has answered, even with no value, the loader
        // does not read it again.
        srv_ResetConfigDllName();
        if (c.library)
            UseLibrary(c.library);
        else
            ASSERT_TRUE(qx::reg::DeleteValue(kServerKey, u"ConfigDll").ok());
        // Set again in each round because the first case points the variable at a folder that does
        // not exist.
        setenv("QX_LIB_DIR", c.lib_dir ? c.lib_dir : QX_BINARY_DIR "/lib", 1);
        srv_state_init(&state_);
        EXPECT_EQ(Load(true), c.want);
        ASSERT_NE(error_, nullptr);
        EXPECT_STREQ(error_, c.want_error);
        EXPECT_EQ(state_.changed[0] + state_.changed[1], 0);  // a failed load changes nothing
    }
}

TEST_F(ConfigLibrary, TheRealLibraryReportsWhatDoesNotFit) {
    // A suffix of exactly kSdInternetSuffixChars characters leaves no room for a terminator, so it
    // is the shortest one that fails.
    SetSuffix(std::u16string(kSdInternetSuffixChars, u'o').c_str());
    EXPECT_EQ(Load(false), kQxldapcErrSuffixTooLong);
    EXPECT_STREQ(error_, "the directory suffix in the registry is too long");
    EXPECT_FALSE(IsLdapSuffixInitialized());
    // A root whose etc/ does not fit the 260-character folder buffer.
    setenv("QX_ROOT", ("/tmp/" + std::string(260, 'r')).c_str(), 1);
    EXPECT_EQ(Load(true), kQxldapcErrFolderTooLong);
    EXPECT_STREQ(error_, "the configuration folder path is too long");
    // The folder call failed, so the loader neither wrote the narrow text nor went on to read the
    // flags.
    EXPECT_STREQ(folder_, "");
    setenv("QX_ROOT", root_.c_str(), 1);
}

TEST_F(ConfigLibrary, TheRealLibraryRefusesBadArguments) {
    // Opened directly, so that the entry points can be given arguments the loader does not pass,
    // such as null or a second argument of 1.
    void* handle = dlopen(srv_ConfigDllPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto folder =
        reinterpret_cast<QXLDAPC_GetConfigFilesLocationFn>(dlsym(handle, "QXLDAPC_iGetConfigFilesLocation"));
    auto read = reinterpret_cast<QXLDAPC_ReadInternetDataFn>(dlsym(handle, "QXLDAPC_iReadInternetData"));
    auto text = reinterpret_cast<QXLDAPC_ErrorStringFn>(dlsym(handle, "QXLDAPC_cszErrorString"));
    ASSERT_TRUE(folder && read && text);
    SdInternetData data;
    EXPECT_EQ(folder(nullptr), kQxldapcErrBadArgument);
    EXPECT_EQ(read(nullptr, 0), kQxldapcErrBadArgument);
    EXPECT_EQ(read(&data, 1), kQxldapcErrBadArgument);
    EXPECT_EQ(read(&data, 0), 0);
    EXPECT_EQ(text(0), nullptr);
    // A null text for an unknown code is what makes the loader fall back to "unknown error".
    EXPECT_EQ(text(99), nullptr);
    EXPECT_NE(text(kQxldapcErrBadArgument), nullptr);
    // Nothing but the three entry points is visible.
    EXPECT_EQ(dlsym(handle, "_ZN2qx3reg9GetStringB5cxx11ESt17basic_string_viewIDsSt11char_traitsIDsEES4_"),
              nullptr);
    dlclose(handle);
}

TEST_F(ConfigLibrary, TheNameFromTheRegistryIsKeptAfterTheValueGoes) {
    UseLibrary(u"QXLDAPCONF_TEST_FAILS");
    EXPECT_EQ(Load(false), 7);
    ASSERT_TRUE(qx::reg::DeleteValue(kServerKey, u"ConfigDll").ok());
    // The value is gone, yet result 7 shows that the same library was loaded again from the kept
    // name.
    EXPECT_EQ(Load(false), 7);
    EXPECT_NE(srv_ConfigDllPath().find("libQXLDAPCONF_TEST_FAILS.so"), std::string::npos);
}

TEST_F(ConfigLibrary, AnUnterminatedFolderIsReadNoFurtherThanItsBuffer) {
    UseLibrary(u"QXLDAPCONF_TEST_LONGFOLDER");
    ASSERT_EQ(Load(true), 0);
    // The loader puts a terminator in the last of the 260 places, which leaves 259 characters;
    // with their own terminator they just fill folder_.
    EXPECT_EQ(std::string(folder_), std::string(259, 'x'));
}

// Both a null address and a pointer that already holds a text return null before the shared data
// is asked, so the caller's text is not replaced.
TEST_F(ConfigLibrary, GetLdapSuffixOnlyFillsAnEmptyPointer) {
    EXPECT_EQ(srv_GetLdapSuffix(nullptr), nullptr);
    char given[] = "o=given";
    char* p = given;
    EXPECT_EQ(srv_GetLdapSuffix(&p), nullptr);
    EXPECT_EQ(p, given);
}

}  // namespace
