// libqxmsgstore.so as a process loads it: by dlopen, its load step installing
// both callbacks with the file cabinet service, and only its entry points visible.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "messaging/msgstore/msg_callbacks.h"
#include "platform/mmfs/mmfs_admin.h"
#include "tests/support/temp_root.h"

namespace {

TEST(LibraryLoad, DlopenInstallsBothCallbacksUnderTheMessageFolderId) {
    qx::testing::TempRoot root;
    KWosa_FileInstallSummaryFunction(KWosa_kCallbackMessages, 0, nullptr);
    KWosa_FileInstallFilterFunction(KWosa_kCallbackMessages, 0, nullptr);
    std::string path = std::string(QX_BINARY_DIR) + "/lib/libqxmsgstore.so";
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    KWosa_tSummaryFn s = nullptr;
    KWosa_tFilterFn f = nullptr;
    qx::mmfs::testing::InstalledCallbacks(KWosa_kCallbackMessages, &s, &f);
    EXPECT_NE(s, nullptr);
    EXPECT_NE(f, nullptr);
    EXPECT_NE(s, &qx::msgstore::MsgSummaryFn) << "the library's own copy installed them";
    for (std::uint32_t other : {1u, 1020u}) {
        KWosa_tSummaryFn s2 = nullptr;
        qx::mmfs::testing::InstalledCallbacks(other, &s2, nullptr);
        EXPECT_EQ(s2, nullptr);
    }
    auto debug = reinterpret_cast<std::uint32_t (*)(std::uint32_t)>(::dlsym(lib, "QXmsg_Debug"));
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug(0), 0u);
    EXPECT_EQ(::dlsym(lib, "KWflt_ReportEvent"), nullptr) << "only the library's entry points are exported";
    EXPECT_EQ(::dlsym(lib, "_ZN2qx8msgstore11RunLoadStepEv"), nullptr);
    ::dlclose(lib);
    KWosa_FileInstallSummaryFunction(KWosa_kCallbackMessages, 0, nullptr);
    KWosa_FileInstallFilterFunction(KWosa_kCallbackMessages, 0, nullptr);
}

TEST(LibraryLoad, TheGRQuestionIsExportedUnderItsDecoratedName) {
    qx::testing::TempRoot root;
    std::string path = std::string(QX_BINARY_DIR) + "/lib/libqxmsgstore.so";
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    EXPECT_NE(::dlsym(lib, "_Z14IsGRConfiguredPi"), nullptr) << "IsGRConfigured(int*)";
    ::dlclose(lib);
    KWosa_FileInstallSummaryFunction(KWosa_kCallbackMessages, 0, nullptr);
    KWosa_FileInstallFilterFunction(KWosa_kCallbackMessages, 0, nullptr);
}

}  // namespace
