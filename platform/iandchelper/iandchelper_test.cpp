/*
 * Loads the helper library by its Windows name and calls it through looked-up function pointers,
 * so the exported names are tested along with the code. Each test gets a new fixture with its own
 * temporary root, and settings are written through qx::reg before the calls that should see them.
 * One test follows lines into the log file, the other runs a table of registry reads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/iandchelper/iandchelper.h"
#include "platform/win/library.h"
#include "tests/support/temp_root.h"

namespace {

using WriteFn = int (*)(const char16_t*, const char16_t*);
using GetFn = int (*)(HKEY, const char16_t*, const char16_t*, DWORD*, BYTE*, DWORD*);

class InstallerHelper : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("QX_LIB_DIR", QX_LIB_DIR, 1);
        module_ = LoadLibraryW(u"iandchelper.dll");
        // A fatal failure in SetUp keeps the test body from running, so no test calls through a
        // null pointer.
        ASSERT_NE(module_, nullptr);
        // The lookup returns no usable type, so WriteFn and GetFn must be kept in step with the
        // header by hand; the compiler cannot notice a difference.
        write_ = reinterpret_cast<WriteFn>(GetProcAddress(module_, "QXSI_WriteToInstallLogFile"));
        get_ = reinterpret_cast<GetFn>(GetProcAddress(module_, "QXSI_GetRegValue"));
        ASSERT_NE(write_, nullptr);
        ASSERT_NE(get_, nullptr);
    }
    std::string Read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    qx::testing::TempRoot root_;
    HMODULE module_ = nullptr;
    WriteFn write_ = nullptr;
    GetFn get_ = nullptr;
};

TEST_F(InstallerHelper, LinesGoToTheInstallerLogOwnerOnly) {
    EXPECT_EQ(write_(u"SETUPCORE DLL", u"first line\r\n"), 0);
    EXPECT_EQ(write_(u"SETUPCORE DLL", u"two\r\nparts"), 0);
    const auto log = root_.path() / "log/installer.log";
    // The blanks left by the first text's final line break are trimmed, while the break inside the
    // second becomes two blanks.
    EXPECT_EQ(Read(log), "[SETUPCORE DLL] first line\n[SETUPCORE DLL] two  parts\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(write_(nullptr, u"x"), 1);

    // The setting names another file; one that leaves the root is refused.
    ASSERT_TRUE(qx::reg::SetString(kInstallerKey, kInstallerLogValue, u"log/other.log").ok());
    EXPECT_EQ(write_(u"T", u"x"), 0);
    EXPECT_EQ(Read(root_.path() / "log/other.log"), "[T] x\n");
    // The first name is refused for its "..", the second for its leading slash.
    for (const char16_t* bad : {u"../outside.log", u"/tmp/outside.log"}) {
        ASSERT_TRUE(qx::reg::SetString(kInstallerKey, kInstallerLogValue, bad).ok());
        EXPECT_EQ(write_(u"T", u"x"), 1);
    }
    ASSERT_TRUE(qx::reg::SetString(kInstallerKey, kInstallerLogValue, u"missing/dir.log").ok());
    // The name passes the path check, but opening creates only the file, not the folder "missing",
    // so the result is 2 and not 1.
    EXPECT_EQ(write_(u"T", u"x"), 2);
}

TEST_F(InstallerHelper, RegistryValuesAreReadIntoTheCallersBuffer) {
    // Has no HKEY_LOCAL_MACHINE prefix, since the helper takes the root key as a separate
    // argument; the qx::reg calls below need the full path.
    const char16_t* key = u"SOFTWARE\\Dravik\\Setup\\QVServer\\PEPProductCode\\PEP1";
    const std::u16string code = u"{12345678-1234-1234-1234-123456789ABC}";
    ASSERT_TRUE(
        qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\QVServer\\PEPProductCode\\PEP1",
                           u"PEP1", code)
            .ok());
    ASSERT_TRUE(
        qx::reg::SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\QVServer\\PEPProductCode\\PEP1",
                          u"Count", 3)
            .ok());
    // The sizes test the boundary: the 38-character code needs 78 bytes with its terminator, so 78
    // fits and 77 does not.
    struct Case {
        const char* name;
        const char16_t *key, *value;
        DWORD type, size;
        int want;
    } cases[] = {
        {"fits", key, u"PEP1", REG_SZ, 260, 0},
        {"exactly fits", key, u"PEP1", REG_SZ, static_cast<DWORD>((code.size() + 1) * 2), 0},
        {"one byte short", key, u"PEP1", REG_SZ, static_cast<DWORD>((code.size() + 1) * 2 - 1),
         ERROR_MORE_DATA},
        {"missing value", key, u"PEP2", REG_SZ, 260, ERROR_FILE_NOT_FOUND},
        {"missing key", u"SOFTWARE\\Nothing", u"PEP1", REG_SZ, 260, ERROR_FILE_NOT_FOUND},
        {"another type stored", key, u"Count", REG_SZ, 260, ERROR_INVALID_PARAMETER},
        {"another type asked", key, u"PEP1", REG_DWORD, 260, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BYTE buffer[260];
        // The pattern makes a write visible: on failure the first byte must still be 0xAB.
        std::memset(buffer, 0xAB, sizeof buffer);
        // Fresh copies for each case, because the call writes to both on success.
        DWORD type = c.type, size = c.size;
        EXPECT_EQ(get_(HKEY_LOCAL_MACHINE, c.key, c.value, &type, buffer, &size), c.want);
        if (c.want == 0) {
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), code);
            // The size comes back as the bytes used, 78, even where 260 were offered.
            EXPECT_EQ(size, (code.size() + 1) * 2);
        } else {
            EXPECT_EQ(buffer[0], 0xAB);  // nothing stored
        }
    }
}

}  // namespace
