// libqxmsgstore.so as a process loads it: by dlopen, its load step installing
// both callbacks with the file cabinet service, and only its entry points visible.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "messaging/msgstore/msg_callbacks.h"
#include "messaging/msgstore/qxmsg_records.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

#define QX_V(x) (static_cast<std::remove_cvref_t<decltype(x)>>(x))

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

TEST(LibraryLoad, TheLoadedLibraryKeepsAFoldersCountersThroughItsCallback) {
    qx::testing::TempRoot root;
    ASSERT_TRUE(qx::mmfs::CreateVolume(1).ok());
    ASSERT_TRUE(
        qx::reg::SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore", u"MailboxSetupWaitMs", 0)
            .ok());
    std::string path = std::string(QX_BINARY_DIR) + "/lib/libqxmsgstore.so";
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    using CreateFolderFn = std::int32_t (*)(const char16_t*, std::uint16_t, char16_t*, QXmsg_tFolderHandle**);
    using CreateMessageFn = std::int32_t (*)(QXmsg_tFolderHandle*, char16_t*, std::uint16_t, std::uint16_t,
                                             QXmsg_tMessageHandle**);
    using CloseMessageFn = std::int32_t (*)(QXmsg_tMessageHandle**, std::uint8_t);
    using CloseFolderFn = std::int32_t (*)(QXmsg_tFolderHandle**);
    using QueryFolderFn = std::int32_t (*)(const char16_t*, QXmsg_tFolderData*);
    auto create_folder = reinterpret_cast<CreateFolderFn>(::dlsym(lib, "QXmsg_CreateFolder"));
    auto create_message = reinterpret_cast<CreateMessageFn>(::dlsym(lib, "QXmsg_CreateMessage"));
    auto close_message = reinterpret_cast<CloseMessageFn>(::dlsym(lib, "QXmsg_CloseMessage"));
    auto close_folder = reinterpret_cast<CloseFolderFn>(::dlsym(lib, "QXmsg_CloseFolder"));
    auto query_folder = reinterpret_cast<QueryFolderFn>(::dlsym(lib, "QXmsg_QueryFolder"));
    ASSERT_TRUE(create_folder && create_message && close_message && close_folder && query_folder);
    char16_t name[QXmsg_kFolderPathChars] = {};
    QXmsg_tFolderHandle* folder = nullptr;
    ASSERT_EQ(create_folder(u"1", 1, name, &folder), 0);
    for (std::uint32_t system : {0u, QXmsg_FaxSysTag}) {
        char16_t msg[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        ASSERT_EQ(create_message(folder, msg, 1, 0, &m), 0);
        m->data.systemTags = system;
        m->data.clientTags = 0;  // unread
        ASSERT_EQ(close_message(&m, 0), 0);
    }
    ASSERT_EQ(close_folder(&folder), 0);
    QXmsg_tFolderData data{};
    ASSERT_EQ(query_folder(name, &data), 0);
    EXPECT_EQ(QX_V(data.entries), 2u);
    EXPECT_EQ(QX_V(data.messages), 2);
    EXPECT_EQ(QX_V(data.counters[QXmsg_cUnread]), 2);
    EXPECT_EQ(QX_V(data.counters[QXmsg_cFaxText]), 1);
    EXPECT_EQ(QX_V(data.counters[QXmsg_cPlain]), 1);
    EXPECT_EQ(QX_V(data.lastMessageNumber), 1000u);
    EXPECT_EQ(QX_V(data.idSequence), 3u) << "the set-up message of the mailbox and the two messages";
    EXPECT_NE(QX_V(data.idEpoch), 0u);
    ::dlclose(lib);
    qx::mmfs::CloseAllVolumes();
    KWosa_FileInstallSummaryFunction(KWosa_kCallbackMessages, 0, nullptr);
    KWosa_FileInstallFilterFunction(KWosa_kCallbackMessages, 0, nullptr);
}

}  // namespace
