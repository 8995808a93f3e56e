#include "directory/protocol/server/srv_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/server/srv_settings.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {
// The C library's atoi without its undefined overflow: leading digits count,
// anything else gives 0, out-of-range values saturate.
int AtoiSaturating(const char* text) {
    const long long v = qx::text::AtoI(qx::text::FromUtf8(text));
    if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
    if (v < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
    return static_cast<int>(v);
}
}  // namespace

int srv_optind = 1;
int srv_optpos = 1;
const char* srv_optarg = nullptr;
int srv_optopt = 0;

void srv_getopt_reset() {
    srv_optind = 1;
    srv_optpos = 1;
    srv_optarg = nullptr;
    srv_optopt = 0;
}

int srv_getopt(int argc, char* const* argv, const char* letters) {
    srv_optarg = nullptr;
    if (srv_optpos == 1) {
        if (srv_optind >= argc || argv[srv_optind] == nullptr) return -1;
        const char* arg = argv[srv_optind];
        if (arg[0] != '-' || arg[1] == '\0') return -1;
        if (std::strcmp(arg, "--") == 0) {
            ++srv_optind;
            return -1;
        }
    }
    const char* arg = argv[srv_optind];
    const int c = static_cast<unsigned char>(arg[srv_optpos]);
    srv_optopt = c;
    const char* spec = c == ':' ? nullptr : std::strchr(letters, c);
    auto next_letter = [&] {
        if (arg[++srv_optpos] == '\0') {
            ++srv_optind;
            srv_optpos = 1;
        }
    };
    if (spec == nullptr) {
        next_letter();
        return '?';
    }
    if (spec[1] != ':') {
        next_letter();
        return c;
    }
    // The value: the rest of this argument, else the whole next one.
    if (arg[srv_optpos + 1] != '\0') {
        srv_optarg = &arg[srv_optpos + 1];
        ++srv_optind;
        srv_optpos = 1;
        return c;
    }
    ++srv_optind;
    srv_optpos = 1;
    if (srv_optind >= argc || argv[srv_optind] == nullptr) return '?';
    srv_optarg = argv[srv_optind++];
    return c;
}

void srv_usage(const char* program) {
    tracer(65535, 0, "usage: %s [-d debuglevel] [-f configfile] [-p portnumber] [-s sysloglevel]\n",
           program ? program : "qxdirsrv");
}

void srv_parse_options(int argc, char** argv) {
    srv_set_arguments(argc, argv);
    SdStartupSettings* settings = srv_startup();
    std::snprintf(settings->version, sizeof settings->version, "%s", srv_VersionString());
    const char* program = argc > 0 && argv[0] ? argv[0] : "qxdirsrv";
    srv_getopt_reset();
    for (int c; (c = srv_getopt(argc, argv, kSrvOptionLetters)) != -1;) {
        switch (c) {
            case 'd':
                // Only one digit 0 to 3 is a level; anything else is ignored.
                if (srv_optarg[0] >= '0' && srv_optarg[0] <= '3' && srv_optarg[1] == '\0')
                    QXldpTrace_SetDebugLevel(srv_optarg[0] - '0');
                break;
            case 'f':
                // Kept, but the server main sequence always replaces it.
                qx::text::CopyBounded(srv_config()->config_file, kSrvPathBytes, srv_optarg);
                break;
            case 'p':
                settings->port = AtoiSaturating(srv_optarg);
                break;
            case 's':
                srv_config()->log_level = AtoiSaturating(srv_optarg);
                break;
            case 'u':
                settings->user_flag = 1;
                break;
            case 'l':
                QXldpTrace_EnableFileLog();
                break;
            case 'D':
                break;
            default:
                srv_usage(program);
                break;  // '?', and "-i" which is accepted but not handled
        }
    }
}
