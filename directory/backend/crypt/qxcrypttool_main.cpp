// qxcrypttool: password-encryption administration for one runtime root.
//   qxcrypttool init [--level 40|128]   writes the encryption-level record and the
//                                       first master key when they are missing
//   qxcrypttool rotate MODE             master-key rotation, MODE 0..5
//   qxcrypttool rotate-email            the e-mail-account key rotation
//
// SECURITY: reads etc/crypt.conf (the pass phrase) and writes db/tarn.db of
// $QX_ROOT; run it as the service's user. It prints result codes and the
// rotation's failure text, never a key, a pass phrase or a stored value.
// LIMITS: one rotation per run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "directory/backend/crypt/crypt_cipher.h"
#include "directory/backend/crypt/crypt_settings.h"
#include "directory/backend/crypt/qxcrypt.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace {

void Usage(FILE* f) {
    std::fputs(
        "usage: qxcrypttool init [--level 40|128]\n"
        "       qxcrypttool rotate MODE       (0 all steps, 1 create, 2 re-encrypt, 3 remove,\n"
        "                                      4 create and re-encrypt, 5 create and remove)\n"
        "       qxcrypttool rotate-email\n"
        "Works on the root named by QX_ROOT.\n",
        f);
}

int Init(unsigned level) {
    qx::crypt::CryptSettings s;
    std::string why;
    if (!qx::crypt::LoadCryptSettings(&s, &why)) {
        std::fprintf(stderr, "qxcrypttool: %s\n", why.c_str());
        return 1;
    }
    {
        CQXCrypt probe;
        if (!probe.IsConnected()) {
            std::fprintf(stderr, "qxcrypttool: cannot open the database of the root\n");
            return 1;
        }
        if (probe.KeyLengthStatus() == kCryptBadKeyLength && probe.KeyLength() == 0) {
            CQXSQL sql;
            CQXSQLResultObM r;
            CQXSQLStmt::CAttrList cols;
            cols.Pushback(u"KeyName");
            if (sql.Init(u"tarn", u"security", true) != 0) return 1;
            CQXSQLStmt find(&sql, true, 0);
            if (find.Search(u"QXEncType", cols, u"KeyName='enclevel'", r, nullptr) == 0) {
                std::fprintf(stderr, "qxcrypttool: the encryption-level record exists but is not readable\n");
                return 1;
            }
            const std::string& marker = level == 40 ? s.marker40 : s.marker128;
            unsigned char out[kCryptWorkBytes];
            unsigned long len = static_cast<unsigned long>(marker.size());
            long rc = probe.Encrypt(40, reinterpret_cast<const unsigned char*>(marker.data()), &len, out,
                                    sizeof out, reinterpret_cast<const unsigned char*>(s.pass_phrase.data()),
                                    static_cast<unsigned long>(s.pass_phrase.size()), 1);
            if (rc != 0) {
                std::fprintf(stderr, "qxcrypttool: encryption-level record not made, rc = %ld\n", rc);
                return 1;
            }
            CQXSQLStmt ins(&sql, true, 0);
            CQXSQLStmt::CAttrValueList row;
            row.Pushback(u"KeyName", u"enclevel");
            row.Pushback(u"Value", out, len);
            row.Pushback(u"Version", 1L);
            if (ins.Insert(u"QXEncType", row, nullptr) != 0) {
                std::fprintf(stderr, "qxcrypttool: encryption-level record not stored\n");
                return 1;
            }
        } else if (probe.KeyLengthStatus() != 0) {
            std::fprintf(stderr, "qxcrypttool: the encryption-level record is not readable, rc = %ld\n",
                         probe.KeyLengthStatus());
            return 1;
        }
    }
    qx::crypt::Wipe(s.pass_phrase.data(), s.pass_phrase.size());
    CQXCrypt crypt;
    if (crypt.KeyLengthStatus() != 0) {
        std::fprintf(stderr, "qxcrypttool: encryption level not readable, rc = %ld\n",
                     crypt.KeyLengthStatus());
        return 1;
    }
    // A trial encryption tells whether a latest key exists and works.
    long id = 0;
    unsigned char text[1] = {'x'};
    unsigned char out[kCryptWorkBytes];
    unsigned long out_len = sizeof out;
    unsigned long ver = 0;
    long rc = crypt.EncryptPassword(text, 1, out, &out_len, &id, &ver);
    if (rc == 0) return 0;  // a latest key exists already
    if (rc != kCryptNoMasterKey) {
        std::fprintf(stderr, "qxcrypttool: password encryption does not work, rc = %ld\n", rc);
        return 1;
    }
    long new_id = 0;
    rc = crypt.CreateMasterKey(&new_id);
    if (rc != 0) {
        std::fprintf(stderr, "qxcrypttool: first master key not made, rc = %ld\n", rc);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string cmd = argv[1];
    if (cmd == "init") {
        unsigned level = 128;
        if (argc == 4 && !std::strcmp(argv[2], "--level") &&
            (!std::strcmp(argv[3], "40") || !std::strcmp(argv[3], "128")))
            level = static_cast<unsigned>(std::atoi(argv[3]));
        else if (argc != 2) {
            Usage(stderr);
            return 2;
        }
        return Init(level);
    }
    if (cmd == "rotate" && argc == 3) {
        char* end = nullptr;
        long mode = std::strtol(argv[2], &end, 10);
        if (!*argv[2] || *end || mode < 0 || mode > 5) {
            Usage(stderr);
            return 2;
        }
        CQXCrypt crypt;
        char16_t message[256] = {};
        long rc = crypt.RotateMasterKey(static_cast<int>(mode), message, 256);
        if (rc != 0) {
            std::fprintf(stderr, "qxcrypttool: %s (rc = %ld)\n", qx::text::ToUtf8(message).c_str(), rc);
            return 1;
        }
        return 0;
    }
    if (cmd == "rotate-email" && argc == 2) {
        CQXCrypt crypt;
        long count = 0;
        long rc = crypt.RotateEmailAccountKeys(&count);
        std::printf("rc = %ld, count = %ld\n", rc, count);
        return rc == 0 || rc == kCryptEmailRotatedPending || rc == kCryptEmailRotatedNewKey ? 0 : 1;
    }
    Usage(stderr);
    return 2;
}
