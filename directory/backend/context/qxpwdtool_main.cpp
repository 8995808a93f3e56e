// qxpwdtool: sets a mailbox user's password in the root of $QX_ROOT, as a
// salted hash under the latest master key. The password is read from the
// first line of standard input, so it never shows in a process list.
//
// Usage: qxpwdtool set-password MAILBOX LOCATION < password
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "directory/backend/context/pwd_login.h"
#include "directory/backend/crypt/qxcrypt.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace {

// Longest password line read; longer input is refused, never cut.
constexpr std::size_t kMaxPasswordLine = 1024;

int Usage(std::FILE* out) {
    std::fprintf(out, "usage: qxpwdtool set-password MAILBOX LOCATION < password\n");
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return Usage(stdout);
    if (argc != 4 || std::strcmp(argv[1], "set-password") != 0) return Usage(stderr);
    std::string line;
    char c;
    while (std::cin.get(c) && c != '\n') {
        if (line.size() >= kMaxPasswordLine) {
            std::fprintf(stderr, "qxpwdtool: password line too long\n");
            return 1;
        }
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::u16string password = qx::text::FromUtf8(line);
    CQXCrypt crypt;
    if (!crypt.IsConnected()) {
        std::fprintf(stderr, "qxpwdtool: cannot open the database or the crypt settings of $QX_ROOT\n");
        return 1;
    }
    CQXSQL sql;
    if (sql.Init(u"tarn", u"LDAPLogical", true) != 0) {
        std::fprintf(stderr, "qxpwdtool: cannot open the database of $QX_ROOT\n");
        return 1;
    }
    long rc = SetMailboxPassword(&sql, &crypt, qx::text::FromUtf8(argv[2]), qx::text::FromUtf8(argv[3]),
                                 password, std::time(nullptr));
    if (rc != 0) {
        std::fprintf(stderr, "qxpwdtool: password not set (%ld)\n", rc);
        return 1;
    }
    return 0;
}
