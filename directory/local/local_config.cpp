/*
 * Fills a back-end record and the server settings from the slapd.conf that the configuration
 * library points to. QXDirLocal_ReadConfig gets the folder first, then runs a Reader over the
 * file, and last adds the suffix. In the Reader, File joins physical lines into logical ones and
 * hands them to Line, which calls File again for an include, so the two recurse over one shared
 * line counter. Their codes 0, 1 and 2 steer the reading, and only a 1 from the outermost file
 * reaches the caller as a failure. Values stored before a stop stay in place.
 */
#include "directory/local/local_config.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "directory/local/local_frontend.h"
#include "directory/protocol/base/strlist.h"
#include "directory/protocol/config/config_library.h"
#include "directory/protocol/config/config_reader.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr unsigned long kConfTrace = 65535;
constexpr int kMaxArgs = 100;
constexpr std::size_t kMaxTypeChars = 260;
constexpr int kMaxIncludeDepth = 16;  // a file that includes itself ends here
constexpr const char* kSeparators = " \t";

// Any other word, "none" and "on" included, gives 0 without a trace.
int CacheMode(const char* v) {
    if (strcasecmp(v, "local") == 0) return 1;
    if (strcasecmp(v, "server") == 0) return 2;
    if (strcasecmp(v, "all") == 0) return 3;
    return 0;
}

// The reading of one file; "*lineno" goes on across its includes.
class Reader {
  public:
    Reader(std::string* type, SdBackend* backend) : type_(type), backend_(backend) {}

    // 0: go on; 1: the reading fails; 2: the reading ends and counts as done.
    int File(const char* path, int* lineno, int depth) {
        // The outermost file has depth 0, so 17 nested files may be open before the next is turned
        // away. The 2 then passes up through every including file: the settings above a
        // self-include are kept, those below it are never reached.
        if (depth > kMaxIncludeDepth) return 2;
        FILE* fp = std::fopen(path, "r");
        if (!fp) return 1;
        std::string pending;  // the logical line being joined
        bool have = false;
        int pending_line = 0;
        int result = 0;
        // Room for 511 characters, the newline and the terminating NUL, so a line of exactly the
        // maximum length still arrives with its newline and is not taken for an overlong one.
        char buf[kLocalConfLineChars + 2];
        auto flush = [&]() -> int {
            if (!have) return 0;
            have = false;
            return Line(path, pending, pending_line, lineno, depth);
        };
        while (result == 0 && std::fgets(buf, sizeof buf, fp)) {
            std::size_t n = std::strlen(buf);
            if (n > 0 && buf[n - 1] == '\n') {
                buf[--n] = '\0';
                if (n > 0 && buf[n - 1] == '\r') buf[--n] = '\0';
            } else if (n == sizeof buf - 1) {
                // Longer than a line may be: the rest of it is dropped.
                int c;
                // Without this the tail would come back from the next fgets as a line of its own
                // and be counted and parsed as one.
                while ((c = std::fgetc(fp)) != EOF && c != '\n') {
                }
                buf[kLocalConfLineChars] = '\0';
                n = kLocalConfLineChars;
            }
            ++*lineno;
            bool continues = n > 0 && (buf[0] == ' ' || buf[0] == '\t');
            // A line that starts with a blank or tab is appended with that character, which keeps
            // the words apart. Lines joined to a "#" line are dropped with it. After a line that
            // begins with "include" an indented line starts a logical line of its own.
            if (continues && have && strncasecmp(pending.c_str(), "include", 7) != 0) {
                pending += buf;
                continue;
            }
            result = flush();
            pending.assign(buf, n);
            pending_line = *lineno;
            have = true;
        }
        // The last logical line has no successor to push it out; after a stop it is discarded.
        if (result == 0) result = flush();
        std::fclose(fp);
        return result;
    }

  private:
    int Line(const char* path, std::string& text, int line, int* lineno, int depth) {
        if (text.empty() || text[0] == '#') return 0;
        // The tokenizer gets a writable copy, and argv points into it. All tokens are collected
        // before any directive runs, since an include starts the tokenizer again on other text.
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        char* argv[kMaxArgs + 1];
        int argc = 0;
        for (char* t = conf_next_token(buf.data(), kSeparators); t;
             t = conf_next_token(nullptr, kSeparators)) {
            // 100 words fit, the directive's name included; a 101st ends the reading before the
            // directive takes effect.
            if (argc == kMaxArgs) return 2;
            argv[argc++] = t;
        }
        if (argc == 0) return 0;
        auto missing = [&](const char* message) {
            tracer(kConfTrace, 0, message, path, line);
            return 2;
        };
        const char* d = argv[0];
        if (strcasecmp(d, "database") == 0) {
            if (argc < 2) return missing("%s: line %d: missing type in \"database <type>\" line\n");
            *type_ = std::string(argv[1]).substr(0, kMaxTypeChars);
        } else if (strcasecmp(d, "sizelimit") == 0) {
            if (argc < 2) return missing("%s: line %d: missing limit in \"sizelimit <limit>\" line\n");
            // atoi turns text that is no number into 0.
            backend_->be_sizelimit = std::atoi(argv[1]);
        } else if (strcasecmp(d, "timelimit") == 0) {
            if (argc < 2) return missing("%s: line %d: missing limit in \"timelimit <limit>\" line\n");
            backend_->be_timelimit = std::atoi(argv[1]);
        } else if (strcasecmp(d, "usecltcache") == 0) {
            if (argc < 2) {
                missing("%s: line %d: missing on|off in \"usecltcache <none|local|server|all>\" line\n");
                // Unlike the other directives, this one and dynloadschema fail the reading when
                // the value is missing, though inside an include the 1 becomes a 2 below.
                return 1;
            }
            srv_config()->use_clt_cache = CacheMode(argv[1]);
        } else if (strcasecmp(d, "dynloadschema") == 0) {
            if (argc < 2) {
                missing("%s: line %d: missing on|off in \"dynloadschema <none|local|server|all>\" line\n");
                return 1;
            }
            srv_config()->dyn_load_schema = CacheMode(argv[1]);
        } else if (strcasecmp(d, "readonly") == 0) {
            if (argc < 2) return missing("%s: line %d: missing on|off in \"readonly <on|off>\" line\n");
            backend_->be_readonly = strcasecmp(argv[1], "on") == 0 ? 1 : 0;
        } else if (strcasecmp(d, "include") == 0) {
            if (argc < 2) return missing("%s: line %d: missing filename in \"include <filename>\" line\n");
            std::string file = argv[1];
            int rc = File(file.c_str(), lineno, depth + 1);
            // An include that cannot be read ends the including file.
            if (rc != 0) return rc == 1 ? 2 : rc;
        }
        return 0;
    }

    std::string* type_;
    SdBackend* backend_;
};

}  // namespace

int QXDirLocal_ReadConfigFile(const char* path, std::string* database_type, SdBackend* backend) {
    int lineno = 0;
    Reader reader(database_type, backend);
    FILE* probe = std::fopen(path, "r");
    if (!probe) return 1;
    std::fclose(probe);
    // A 2 becomes 0 here, so a file cut short by a missing argument still counts as read.
    return reader.File(path, &lineno, 0) == 1 ? 1 : 0;
}

int QXDirLocal_GetConfigLocation(std::string* path, clLocalFrontEnd* front_end) {
    char folder[kSrvPathBytes] = {};
    // The loader refuses a "ConfigDll" that is not a plain file name.
    int rc = srv_LoadConfigDll(folder, &front_end->State(), nullptr);
    // Nothing is put between the two parts, so the folder must end with its separator. On failure
    // *path is left as it was.
    if (rc == 0) *path = std::string(folder) + "slapd.conf";
    return rc;
}

int QXDirLocal_ReadConfig(clLocalFrontEnd* front_end, SdBackend* backend) {
    std::string path;
    int rc = QXDirLocal_GetConfigLocation(&path, front_end);
    if (rc != 0) {
        tracer(kConfTrace, 0, "Failed to read conf data, rc=%d", rc);
        return rc;
    }
    // Set before the file is read, so the path is known even when the reading fails; the database
    // type is stored only on success.
    front_end->ConfigPath() = path;
    std::string type;
    rc = QXDirLocal_ReadConfigFile(path.c_str(), &type, backend);
    if (rc != 0) {
        tracer(kConfTrace, 0, "Failed to read config data, rc=%d", rc);
        return rc;
    }
    char* suffix = nullptr;
    // Line has no branch for a "suffix" directive, so this is where be_suffix gets its entry. A
    // null suffix leaves the list alone.
    GetLdapSuffix(&suffix);
    if (suffix) strlist_add(&backend->be_suffix, suffix);
    front_end->DatabaseType() = type;
    return 0;
}
