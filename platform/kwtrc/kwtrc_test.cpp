/*
 * Checks the trace facility by reading back the files it writes under a temporary root. Two tests
 * call the linked functions, for the line layout, a disabled trace, bad arguments and file naming;
 * the third loads the shared library and finds the same functions with dlsym. Traces are ended
 * before their files are read.
 */
#include "platform/kwtrc/kwtrc.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;

// A file that cannot be opened gives an empty list, because getline fails at once on such a
// stream. An empty result therefore does not tell a missing file from an empty one.
std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Kwtrc, LinesCarryThreadMaskAndLevelAndOnlyAnEnabledTraceWrites) {
    TempRoot root;
    KWtrc_tHandle h = nullptr;
    ASSERT_EQ(KWtrc_InitTrace("kwtl", 1, 0, nullptr, &h), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(KWtrc_ifTraceEnabled(h), 1);
    EXPECT_EQ(KWtrc_TraceText(h, 4, 0x2, 2, 2, "CEventSS EventMain: Event=0x%x LineId=%d\n", 0x3001, -1), 0);
    // The inner line break is expected back as '?', while the one that ends the previous text is
    // dropped, so two calls give exactly two lines.
    EXPECT_EQ(KWtrc_TraceText(h, 0, 0x1, 1, 2, "two\nlines"), 0);

    KWtrc_tHandle off = nullptr;
    ASSERT_EQ(KWtrc_InitTrace("quiet", 0, 0, "", &off), 0);
    EXPECT_EQ(KWtrc_ifTraceEnabled(off), 0);
    EXPECT_EQ(KWtrc_TraceText(off, 0, 1, 1, 2, "never"), 0);
    EXPECT_EQ(KWtrc_EndTrace("quiet", &off), 0);
    EXPECT_EQ(off, nullptr);

    EXPECT_EQ(KWtrc_EndTrace("kwtl", &h), 0);
    EXPECT_EQ(h, nullptr);
    auto lines = Lines(root.path() / "log" / "kwtl.trace");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(
        lines[0].find(" kwtl [thread 4] mask 0x00000002 level 2: CEventSS EventMain: Event=0x3001 LineId=-1"),
        std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(": two?lines"), std::string::npos) << "a line break cannot forge a line";
    EXPECT_TRUE(Lines(root.path() / "log" / "quiet.trace").empty());
}

TEST(Kwtrc, BadArgumentsAndNamesAreHandled) {
    TempRoot root;
    KWtrc_tHandle h = nullptr;
    EXPECT_EQ(KWtrc_InitTrace(nullptr, 1, 0, nullptr, &h), EINVAL);
    EXPECT_EQ(KWtrc_InitTrace("", 1, 0, nullptr, &h), EINVAL);
    EXPECT_EQ(KWtrc_InitTrace("x", 1, 0, nullptr, nullptr), EINVAL);
    EXPECT_EQ(KWtrc_ifTraceEnabled(nullptr), 0);
    EXPECT_EQ(KWtrc_TraceText(nullptr, 0, 1, 1, 2, "x"), EINVAL);
    EXPECT_EQ(KWtrc_EndTrace("x", nullptr), EINVAL);
    // h is still null after the refused opens above, so this covers a valid pointer to a null
    // handle; the line before covers a null pointer.
    EXPECT_EQ(KWtrc_EndTrace("x", &h), EINVAL);

    // A name never leaves the log folder: it becomes a plain file name.
    ASSERT_EQ(KWtrc_InitTrace("../OVU Unified Trace", 1, 0, nullptr, &h), 0);
    KWtrc_TraceText(h, 77, 0, 4, 2, "%s", "OVU Client - BEGIN (DllMain)");
    KWtrc_EndTrace("../OVU Unified Trace", &h);
    // The first dot, the slash and the spaces come back as '_', while the second dot stays:
    // "../OVU" becomes "_._OVU".
    EXPECT_EQ(Lines(root.path() / "log" / "_._OVU_Unified_Trace.trace").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(root.path() / "OVU Unified Trace.trace"));
}

// The backup service binds the facility at run time, by name.
TEST(Kwtrc, TheSharedLibraryExportsTheEntryPointsByName) {
    TempRoot root;
    void* lib = ::dlopen(KWTRC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    using InitFn = int (*)(const char*, int, int, const char*, KWtrc_tHandle*);
    using EndFn = int (*)(const char*, KWtrc_tHandle*);
    using EnabledFn = int (*)(KWtrc_tHandle);
    using TextFn = int (*)(KWtrc_tHandle, unsigned long, unsigned long, int, int, const char*, ...);
    auto init = reinterpret_cast<InitFn>(::dlsym(lib, "KWtrc_InitTrace"));
    auto end = reinterpret_cast<EndFn>(::dlsym(lib, "KWtrc_EndTrace"));
    auto enabled = reinterpret_cast<EnabledFn>(::dlsym(lib, "KWtrc_ifTraceEnabled"));
    auto text = reinterpret_cast<TextFn>(::dlsym(lib, "KWtrc_TraceText"));
    // dlsym finds these plain names because of their C linkage; a null pointer here would crash
    // the calls below.
    ASSERT_TRUE(init && end && enabled && text);
    KWtrc_tHandle h = nullptr;
    ASSERT_EQ(init("QXRPXBackupRestore", 1, 1, "", &h), 0);
    // Where unsigned long has 64 bits, -1 is sixteen f digits; the expected 0xffffffff shows that
    // just the low 32 bits are written.
    if (enabled(h)) text(h, 0, static_cast<unsigned long>(-1), 2, 2, "Backup started");
    EXPECT_EQ(end("QXRPXBackupRestore", &h), 0);
    ::dlclose(lib);
    auto lines = Lines(root.path() / "log" / "QXRPXBackupRestore.trace");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[thread 0] mask 0xffffffff level 2: Backup started"), std::string::npos)
        << lines[0];
}

}  // namespace
