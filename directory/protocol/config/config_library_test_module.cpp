// Stand-ins for a broken configuration library, built as separate modules:
// QXLDAPCONF_TEST_NOREAD lacks QXLDAPC_iReadInternetData, QXLDAPCONF_TEST_FAILS
// reports error 7 from it, QXLDAPCONF_TEST_LONGFOLDER fills the whole folder
// buffer without a terminator.
#include <cstring>

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

TEST_EXPORT int QXLDAPC_iGetConfigFilesLocation(char16_t* folder) {
#ifdef QXLDAPCONF_TEST_LONGFOLDER
    for (int i = 0; i < 260; ++i) folder[i] = u'x';
#else
    const char16_t kFolder[] = u"/nonexistent/etc/";
    std::memcpy(folder, kFolder, sizeof kFolder);
#endif
    return 0;
}

#ifndef QXLDAPCONF_TEST_NOREAD
TEST_EXPORT int QXLDAPC_iReadInternetData(void* data, int) {
#ifdef QXLDAPCONF_TEST_FAILS
    (void)data;
    return 7;
#else
    std::memset(data, 0, 1068);
    return 0;
#endif
}
#endif

TEST_EXPORT const char* QXLDAPC_cszErrorString(int error) {
    return error == 7 ? "test library error seven" : nullptr;
}
