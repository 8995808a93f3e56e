/*
 * Checks how library names turn into file names, then loads a built library from the test's binary
 * folder and looks up exports, including the error codes of failed calls.
 */
#include "platform/win/library.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(LibraryTest, NamesMapToSharedObjectsAndPathsAreRefused) {
    struct Case {
        const char* name;
        const char* want;
    } cases[] = {
        {"kwflt.dll", "libkwflt.so"},
        {"KWOSA.DLL", "libKWOSA.so"},
        {"qxplan", "libqxplan.so"},
        {"../evil.dll", ""},
        {"/tmp/x.so", ""},
        {".hidden", ""},
        {"a\\b.dll", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qx::win::LibraryFileName(c.name), c.want);
    }
    // LibraryFileName returns an empty string for this name, so the call fails with 87 before any
    // folder is searched.
    EXPECT_EQ(LoadLibraryA("../x.dll"), nullptr);
    EXPECT_EQ(GetLastError(), 87u);
}

TEST(LibraryTest, LoadsFromTheLibraryFolderAndFindsExports) {
    // LibraryFolder reads the variable on every call; while it is set, LoadLibraryA also skips its
    // second try in the program's folder.
    setenv("QX_LIB_DIR", QX_BINARY_DIR "/lib", 1);
    HMODULE m = LoadLibraryW(u"kwflt.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetProcAddress(m, "KWflt_ReportEvent"), nullptr);
    EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), 127u);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(LoadLibraryW(u"nosuchlibrary.dll"), nullptr);
    EXPECT_EQ(GetLastError(), 126u);
    unsetenv("QX_LIB_DIR");
}

}  // namespace
