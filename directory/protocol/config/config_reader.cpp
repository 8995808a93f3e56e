/*
 * Reads a configuration file line by line and puts each directive into the front end's settings or
 * the current back-end record. config_read starts ReadConfigFile at depth 0, which takes logical
 * lines from conf_get_line, splits them with conf_split_line and passes the tokens to
 * HandleDirective. An include leads from there back into ReadConfigFile one level deeper. The
 * caller's "*be" is shared by all levels, so a database line in an included file stays current
 * afterwards. The line buffer is shared too, so tokens are good only until the next line is read.
 */
#include "directory/protocol/config/config_reader.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/base/strlist.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/records/dn.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr unsigned long kFailure = 65535;
constexpr unsigned long kConfigDetail = 128;
// Must match the set conf_split_line uses, so that ShownLine judges the same keyword that is later
// looked up.
constexpr const char* kSeparators = " \t";

// The C library's atoi without its undefined overflow: leading blanks, a sign
// and the leading digits count, saturating at the int range; anything else 0.
int ConfAtoi(const char* s) {
    errno = 0;
    // "12abc" gives 12 and "many" gives 0. Where long has 64 bits, 99999999999999 still fits it
    // and the comparison below cuts it to 2147483647.
    long v = std::strtol(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Case is ignored. A word other than these three, such as "none", "off" or "maybe", gives 0
// without a message.
int CacheMode(const char* word) {
    if (strcasecmp(word, "local") == 0) return 1;
    if (strcasecmp(word, "server") == 0) return 2;
    if (strcasecmp(word, "all") == 0) return 3;
    return 0;
}

// Only "on" counts, in any case; "yes" or "1" reads as off.
bool IsOn(const char* word) {
    return strcasecmp(word, "on") == 0;
}

char* CopyText(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(fe_malloc(n));
    std::memcpy(copy, s, n);
    return copy;
}

// The line as the detail trace shows it: a line whose keyword names a password
// (the back end's "DefaultUserPwd") shows the keyword only.
std::string ShownLine(const char* line) {
    std::string s = line;
    // Leading blanks are passed over first, because an indented line at the start of a file keeps
    // them.
    std::size_t start = s.find_first_not_of(kSeparators);
    if (start == std::string::npos) return s;
    std::size_t end = s.find_first_of(kSeparators, start);
    std::string keyword = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The searches below are case-sensitive, so "DefaultUserPwd" has to become "defaultuserpwd"
    // before "pwd" is found in it.
    for (auto& c : keyword) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (keyword.find("pwd") != std::string::npos || keyword.find("passw") != std::string::npos ||
        keyword.find("secret") != std::string::npos)
        return s.substr(0, end == std::string::npos ? s.size() : end) + " ****";
    return s;
}

// Follows symbolic links, and a path that cannot be examined counts as no file. It only chooses
// between two names; OpenRegularFile checks the opened file itself.
bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Declared ahead because the include path is recursive: ReadConfigFile, HandleDirective,
// IncludeFile and back.
int ReadConfigFile(const char* fname, SdBackend** be, FILE* fp, int depth);

// "include <filename>": the configuration folder joined directly with the
// name when that names a file, else the name as given.
int IncludeFile(const char* fname, int lineno, const char* name, SdBackend** be, int depth) {
    std::string file = name;  // the token lives in the line buffer that the include overwrites
    // The first file has depth 0, so with a limit of 16 a file at depth 15 may still include one,
    // and a file at depth 16 may not.
    if (depth + 1 > kConfMaxIncludeDepth) {
        tracer(kFailure, 0, "%s: line %d: include of \"%s\" nested too deeply (max %d)\n", fname, lineno,
               file.c_str(), kConfMaxIncludeDepth);
        return 1;
    }
    // No separator is put in between, so the folder must end with its own slash. An absolute name
    // normally names nothing below the folder and is then used as given.
    std::string path = std::string(srv_config()->config_folder) + file;
    if (path.size() > static_cast<std::size_t>(kSrvPathBytes - 1) || !IsRegularFile(path)) path = file;
    return ReadConfigFile(path.c_str(), be, nullptr, depth + 1);
}

// Handles one split line. Returns 0 to go on, else the result of the reading.
int HandleDirective(const char* fname, int lineno, int argc, char** argv, SdBackend** be, int depth) {
    SdConfigSettings* cfg = srv_config();
    const char* key = argv[0];
// A directive without its value ends the reading (the text stays a literal,
// so the compiler checks it against the arguments).
#define QX_CONF_MISSING(text)                     \
    do {                                          \
        tracer(kFailure, 0, text, fname, lineno); \
        return 1;                                 \
    } while (0)

    // Names are compared without case, and this chain comes before the back end's slot, so a back
    // end never receives a line with one of these names.
    if (strcasecmp(key, "ldapdebug") == 0) {
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing value in \"ldapdebug <value>\" line\n");
    } else if (strcasecmp(key, "eventlog") == 0) {
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing value in \"eventlog <value>\" line\n");
        cfg->eventlog = ConfAtoi(argv[1]) != 0;
    } else if (strcasecmp(key, "database") == 0) {
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing type in \"database <type>\" line\n");
        *be = backend_new(argv[1]);
    } else if (strcasecmp(key, "sizelimit") == 0) {
        // Inside a section the limit goes to the current record, before the first database line to
        // the default.
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing limit in \"sizelimit <limit>\" line\n");
        (*be ? (*be)->be_sizelimit : cfg->default_size_limit) = ConfAtoi(argv[1]);
    } else if (strcasecmp(key, "timelimit") == 0) {
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing limit in \"timelimit <limit>\" line\n");
        (*be ? (*be)->be_timelimit : cfg->default_time_limit) = ConfAtoi(argv[1]);
    } else if (strcasecmp(key, "usecltcache") == 0) {
        if (argc < 2)
            QX_CONF_MISSING("%s: line %d: missing on|off in \"usecltcache <none|local|server|all>\" line\n");
        cfg->use_clt_cache = CacheMode(argv[1]);
    } else if (strcasecmp(key, "dynloadschema") == 0) {
        if (argc < 2)
            QX_CONF_MISSING(
                "%s: line %d: missing on|off in \"dynloadschema <none|local|server|all>\" line\n");
        cfg->dyn_load_schema = CacheMode(argv[1]);
    } else if (strcasecmp(key, "suffix") == 0) {
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing dn in \"suffix <dn>\" line\n");
        // A DN with blanks needs quotes: without them "suffix o=a b" yields three tokens and only
        // "o=a" is kept.
        if (argc > 2)
            tracer(kFailure, 0, "%s: line %d: extra cruft after <dn> in \"suffix %s\" line (ignored)\n",
                   fname, lineno, argv[1]);
        if (!*be) {
            tracer(kFailure, 0,
                   "%s: line %d: suffix line must appear inside a database definition (ignored)\n", fname,
                   lineno);
        } else {
            // The token lies in the line buffer, which the next line overwrites, and normalising
            // changes the text in place, so it works on a copy.
            char* dn = CopyText(argv[1]);
            dn_normalize(dn);
            strlist_add(&(*be)->be_suffix, dn);
        }
    } else if (strcasecmp(key, "readonly") == 0) {
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing on|off in \"readonly <on|off>\" line\n");
        if (!*be)
            tracer(kFailure, 0,
                   "%s: line %d: readonly line must appear inside a database definition (ignored)\n", fname,
                   lineno);
        else
            (*be)->be_readonly = IsOn(argv[1]) ? 1 : 0;
    } else if (strcasecmp(key, "referral") == 0) {
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing URL in \"referral <URL>\" line\n");
        std::string text = std::string("Referral:\n") + argv[1];
        // A repeated directive replaces the earlier text, which is released here.
        std::free(cfg->default_referral);
        cfg->default_referral = CopyText(text.c_str());
    } else if (strcasecmp(key, "schemacheck") == 0) {
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing on|off in \"schemacheck <on|off>\" line\n");
        cfg->schema_check = IsOn(argv[1]) ? 1 : 0;
    } else if (strcasecmp(key, "loglevel") == 0) {
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing level in \"loglevel <level>\" line\n");
        cfg->log_level = ConfAtoi(argv[1]);
    } else if (strcasecmp(key, "lastmod") == 0) {
        // Off is stored as -1 here, not as 0 as for readonly.
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing on|off in \"lastmod <on|off>\" line\n");
        (*be ? (*be)->be_lastmod : cfg->global_lastmod) = IsOn(argv[1]) ? 1 : -1;
    } else if (strcasecmp(key, "include") == 0) {
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing filename in \"include <filename>\" line\n");
        // Nothing may use argv after this call, since the included file has reused the line
        // buffer. Its result is passed up, so an error there ends the including files too.
        return IncludeFile(fname, lineno, argv[1], be, depth);
    } else if (strcasecmp(key, "srvtab") == 0) {
        if (argc < 2) QX_CONF_MISSING("%s: line %d: missing filename in \"srvtab <filename>\" line\n");
        std::free(cfg->srvtab);
        cfg->srvtab = CopyText(argv[1]);
    } else if (strcasecmp(key, "sockets") == 0) {
        if (argc < 2) {
            tracer(kFailure, 0, "missing maximum number of sockets allowed\n");
            return 1;
        }
        int n = ConfAtoi(argv[1]);
        // 0 is accepted, also when it comes from a word without digits. A refused value leaves the
        // setting as it was.
        if (n < 0) {
            tracer(kFailure, 0, "invalid number of sockets\n");
            return 1;
        }
        cfg->sockets = n;
    } else if (strcasecmp(key, "iocpthreadno") == 0) {
        if (argc < 2) {
            tracer(kFailure, 0, "missing maximum number of iocp threads number allowed\n");
            return 1;
        }
        int n = ConfAtoi(argv[1]);
        // No worker would serve a request with a negative count.
        if (n < 0) {
            tracer(kFailure, 0, "invalid number of iocp threads\n");
            return 1;
        }
        cfg->iocp_threads = n == 0 ? kDefaultIocpThreads : n;
    } else if (!*be) {
        tracer(kFailure, 0, "%s: line %d: unknown directive \"%s\" outside database definition (ignored)\n",
               fname, lineno, key);
    } else if (!(*be)->be_config) {
        tracer(kFailure, 0, "%s: line %d: unknown directive \"%s\" inside database definition (ignored)\n",
               fname, lineno, key);
    } else if ((*be)->be_config(*be, fname, lineno, argc, argv) != 0) {
        // Any non-zero answer of the back end becomes 1, which keeps 10 for a line of too many
        // tokens.
        return 1;
    }
    return 0;
#undef QX_CONF_MISSING
}

// Opens "fname" for reading when it is a regular file. A folder, a device or a
// pipe is refused (EISDIR, ENODEV): reading one would never end or block the
// start. The open itself never blocks (O_NONBLOCK until the check passed).
// On error: none, *err the reason.
FILE* OpenRegularFile(const char* fname, int* err) {
    int fd = ::open(fname, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *err = errno;
        return nullptr;
    }
    struct stat st;
    // The open descriptor is examined, not the name, so the file checked is the file read.
    int stat_rc = ::fstat(fd, &st);
    if (stat_rc != 0 || !S_ISREG(st.st_mode)) {
        *err = stat_rc != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the stream owns the descriptor and fclose closes both; only a failed fdopen leaves
    // it to be closed by hand.
    FILE* fp = ::fdopen(fd, "r");
    if (!fp) {
        *err = errno;
        ::close(fd);
    }
    return fp;
}

int ReadConfigFile(const char* fname, SdBackend** be, FILE* fp, int depth) {
    if (!fp) {
        int err = 0;
        fp = OpenRegularFile(fname, &err);
        if (!fp) {
            tracer(kFailure, 0, "could not open config file \"%s\" - absolute path?\n", fname);
            // The trace call may have changed errno, which perror turns into its text.
            errno = err;
            std::perror(fname);
            return 1;
        }
    }
    tracer(kConfigDetail, 0, "reading config file %s\n", fname);
    int lineno;
    conf_reader_reset(&lineno);
    int result = 0;
    while (char* line = conf_get_line(fp, &lineno)) {
        // Continuations are already joined here, so an indented line after a comment is dropped
        // with it.
        if (line[0] == '#' || line[0] == '\0') continue;
        // Has to come before the split, which writes terminators into the line.
        tracer(kConfigDetail, 0, "line %d (%s)\n", lineno, ShownLine(line).c_str());
        int argc = 0;
        char* argv[kConfMaxTokens + 1];
        if (conf_split_line(line, &argc, argv) != 0) {
            result = 10;
            break;
        }
        // Reached by a line of blanks only, which is not empty but has no token.
        if (argc < 1) {
            tracer(kFailure, 0, "%s: line %d: bad config line (ignored)\n", fname, lineno);
            continue;
        }
        result = HandleDirective(fname, lineno, argc, argv, be, depth);
        if (result != 0) break;
    }
    // conf_get_line returns none both at the end and on a read error; only the stream's error flag
    // tells them apart.
    if (result == 0 && std::ferror(fp)) {
        tracer(kFailure, 0, "could not read config file \"%s\"\n", fname);
        result = 1;
    }
    std::fclose(fp);
    return result;
}

}  // namespace

int config_read(const char* fname, SdBackend** be, FILE* fp) {
    return ReadConfigFile(fname, be, fp, 0);
}
