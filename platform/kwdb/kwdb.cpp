// libkwdbapi.so: the database API library's KWdb_GetLogin, which hands the
// backup's database item the account of a role. The accounts live in
// etc/dbaccounts of the runtime root, one "role user password" line each, in a
// file that only the service's user may read: there is no built-in account.
//
// Thread-safety: every call may be made from any thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "platform/base/root.h"
#include "platform/flt/kwflt.h"
#include "platform/text/text.h"
#include "platform/win/win_types.h"

#define KWDB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr int kFieldChars = 260;
constexpr std::size_t kMaxFileBytes = 64 * 1024;
// Event of a failed login read (the backup service's event id).
constexpr unsigned long kEventComponent = 1810;

void ReportFailure(DWORD code, const char* why) {
    KWflt_Parm parm;
    KWflt_DfltParm(&parm);
    parm.component = kEventComponent;
    std::snprintf(parm.message, sizeof parm.message, "KWdb_GetLogin: %s", why);
    KWflt_ReportEvent(kEventComponent, nullptr, 1, 1, code, 16, 0, &parm);
}

// Reads the account file, refusing one that others may read or write.
DWORD ReadAccounts(std::string* text) {
    const std::string path = (qx::RootDir() / "etc" / "dbaccounts").string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        ReportFailure(ERROR_FILE_NOT_FOUND, "no database account file etc/dbaccounts: no database login");
        return ERROR_FILE_NOT_FOUND;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0 || st.st_uid != geteuid() ||
        st.st_size > static_cast<off_t>(kMaxFileBytes)) {
        ::close(fd);
        ReportFailure(ERROR_ACCESS_DENIED,
                      "etc/dbaccounts must be a file of the service's user with mode 0600");
        return ERROR_ACCESS_DENIED;
    }
    text->resize(static_cast<std::size_t>(st.st_size));
    const ssize_t n = ::read(fd, text->data(), text->size());
    ::close(fd);
    if (n != st.st_size) return ERROR_CANTREAD;
    return ERROR_SUCCESS;
}
}  // namespace

// "role" in; "user" and "password" (260 characters each) out. Returns 0, 2
// without the account file, 5 for a file others can reach, 1326 when the
// file names no such role, 87 for null buffers.
KWDB_EXPORT DWORD KWdb_GetLogin(const char16_t* role, char16_t* user, char16_t* password) {
    if (!role || !user || !password) return ERROR_INVALID_PARAMETER;
    std::string text;
    if (DWORD rc = ReadAccounts(&text)) return rc;
    const std::string want = qx::text::ToUtf8(role);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string r, u, p;
        if (!(fields >> r >> u >> p) || r[0] == '#' || !qx::text::EqualsNoCase(r, want)) continue;
        const std::u16string wu = qx::text::FromUtf8(u), wp = qx::text::FromUtf8(p);
        if (wu.size() >= kFieldChars || wp.size() >= kFieldChars) return ERROR_INVALID_DATA;
        qx::text::CopyBounded(user, kFieldChars, wu);
        qx::text::CopyBounded(password, kFieldChars, wp);
        return ERROR_SUCCESS;
    }
    ReportFailure(1326, "etc/dbaccounts names no account for the role");
    return 1326;
}
