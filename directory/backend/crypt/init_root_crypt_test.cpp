// A root from scripts/init-root can store passwords at once: its settings file
// is the owner's alone, its level and first key are in the database, and what
// is stored there is only ciphertext. The administration tool rotates it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "directory/backend/crypt/be_crypt.h"
#include "directory/backend/crypt/crypt_settings.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

TEST(InitRootCrypt, FreshRootEncryptsAndRotatesWithItsOwnSecrets) {
    qx::testing::TempRoot holder;  // a folder of our own; init-root makes the root inside it
    fs::path root = holder.path() / "root";
    std::string bin = "QX_BIN=" QX_BINARY_DIR "/bin ";
    std::string cmd = bin + "QX_CRYPT_PASSPHRASE='Ab3$efgh#jk' " QX_SOURCE_DIR "/scripts/init-root " +
                      root.string() + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(::stat((root / "etc" / "crypt.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::setenv("QX_ROOT", root.c_str(), 1);
    qx::crypt::CryptSettings s;
    ASSERT_TRUE(qx::crypt::LoadCryptSettings(&s, nullptr));
    EXPECT_EQ(s.pass_phrase, "Ab3$efgh#jk");

    ASSERT_EQ(CQXBeCrypt::Create(), 0);
    CQXCrypt* c = CQXBeCrypt::GetCrypt();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->KeyLength(), 128u);
    EXPECT_EQ(c->DefaultVersion(), 2u);
    std::u16string hex, text = u"imap-pass-1", id, version;
    ASSERT_EQ(CQXBeCrypt::EncryptPsswd(hex, text, id, version), 0u);
    EXPECT_EQ(id, u"1");
    CQXBeCrypt::Destroy();

    // The tool rotates; the old value stays readable under its key.
    ASSERT_EQ(
        std::system(("QX_ROOT=" + root.string() + " " QX_BINARY_DIR "/bin/qxcrypttool rotate 1").c_str()), 0);
    EXPECT_NE(
        std::system(
            ("QX_ROOT=" + root.string() + " " QX_BINARY_DIR "/bin/qxcrypttool rotate 7 2>/dev/null").c_str()),
        0);
    std::u16string back;
    std::u16string h = hex, i = id, v = version;
    ASSERT_EQ(CQXBeCrypt::DecryptPsswd(back, h, i, v), 0u);
    EXPECT_EQ(back, text);
    std::u16string hex2, id2, v2;
    ASSERT_EQ(CQXBeCrypt::EncryptPsswd(hex2, text, id2, v2), 0u);
    EXPECT_EQ(id2, u"2");
    CQXBeCrypt::Destroy();

    // A second installation's random pass phrase differs, and the file holds no default.
    fs::path other = holder.path() / "other";
    ASSERT_EQ(
        std::system((bin + QX_SOURCE_DIR "/scripts/init-root " + other.string() + " >/dev/null").c_str()), 0);
    qx::crypt::CryptSettings t;
    ASSERT_TRUE(qx::crypt::LoadCryptSettingsFrom((other / "etc" / "crypt.conf").string(), &t, nullptr));
    EXPECT_NE(t.pass_phrase, s.pass_phrase);
    ::setenv("QX_ROOT", holder.path().c_str(), 1);
}

}  // namespace
