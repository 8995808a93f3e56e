// The reporting twins through the host's own uninstall service table: a
// silent hook's report reaches setupcore.log (the host's box) and setup.log
// masked, with code 2.
#include "platform/win/fs/files.h"
#include "setup/pkghelper/pkghelper_test_support.h"
#include "setup/shell/uninstall_hook.h"

using namespace pkgtest;

namespace {

HANDLE g_heap = nullptr;

TarnStatus Hook(UninstallServiceTable* table) {
    // Not a full path: the host refuses it with 41981, which is reported.
    RemoveDirectoryReported(u"S3cret\\old", g_heap, table);
    // Gone already: nothing to report.
    RemoveDirectoryReported(u"C:\\NoSuchFolder", g_heap, table);
    RemoveRegistryTreeReported(HKEY_LOCAL_MACHINE, u"Software\\NoSuchKey", g_heap, table);
    return 0;
}

TEST_F(PackageTest, ASilentHooksReportReachesBothLogsMasked) {
    g_heap = heap_;
    HANDLE log = CreateFileW(u"C:\\Quorvane\\setupcore.log", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    EXPECT_EQ(RunUninstallHook(nullptr, nullptr, u"C:\\Quorvane\\patch\\pkg\\", u"C:\\Quorvane\\",
                               u"05.00.41", log, u"C:\\WINNT", u"C:\\WINNT\\system32", u"C:\\TEMP", &Hook),
              0u);
    CloseHandle(log);

    auto lines = Logged();
    ASSERT_EQ(lines.size(), 1u) << "one report";
    EXPECT_EQ(lines[0].code, 2u);
    EXPECT_EQ(lines[0].location, "C:\\Quorvane\\");
    EXPECT_EQ(lines[0].units, TwoPart(u"Setup is not able to delete directory \"******\\old\"",
                                      u"Setup is not able to delete \"******\\old\" due to 41981"));

    std::ifstream in(Drive() / "Quorvane" / "setupcore.log", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    EXPECT_NE(text.find(u"Setup is not able to delete directory \"******\\old\"\r\nDetails:  "),
              std::u16string::npos)
        << U8(text);
    EXPECT_EQ(text.find(u"S3cret"), std::u16string::npos) << U8(text);
}

}  // namespace
