#include "directory/protocol/server/srv_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/server/srv_settings.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Holds an argument vector as the scanner wants it (mutable, null-terminated).
struct Argv {
    explicit Argv(std::vector<std::string> args) : storage(std::move(args)) {
        storage.insert(storage.begin(), "qxdirsrv");
        for (auto& s : storage) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage.size()); }
    char** argv() { return ptrs.data(); }
    std::vector<std::string> storage;
    std::vector<char*> ptrs;
};

// Runs the scanner to its end: "d=2" for an option with a value, "l" without,
// "?" for an error.
std::string Scan(Argv& a, int* optind_at_end = nullptr) {
    srv_getopt_reset();
    std::string out;
    for (int c, n = 0; n < 20 && (c = srv_getopt(a.argc(), a.argv(), kSrvOptionLetters)) != -1; ++n) {
        if (!out.empty()) out += " ";
        out += static_cast<char>(c);
        if (srv_optarg) out += std::string("=") + srv_optarg;
    }
    if (optind_at_end) *optind_at_end = srv_optind;
    return out;
}

TEST(SrvGetopt, ScansLettersValuesAndEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string want;
        int want_optind;
    } const cases[] = {
        {"no arguments", {}, "", 1},
        {"value apart", {"-d", "2"}, "d=2", 3},
        {"value joined", {"-d2"}, "d=2", 2},
        {"value missing", {"-d"}, "?", 2},
        {"letters grouped", {"-lD"}, "l D", 2},
        {"group ends with a value", {"-ld", "3"}, "l d=3", 3},
        {"unknown letter", {"-x", "-l"}, "? l", 3},
        {"colon is no letter", {"-:"}, "?", 2},
        {"i is a letter", {"-i"}, "i", 2},
        {"next option taken as value", {"-d", "-l"}, "d=-l", 3},
        {"a lone dash ends", {"-", "-l"}, "", 1},
        {"double dash ends and is consumed", {"--", "-l"}, "", 2},
        {"a word ends", {"file", "-l"}, "", 1},
        {"u takes a value", {"-u", "x", "-l"}, "u=x l", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Argv a(c.args);
        int optind = 0;
        EXPECT_EQ(Scan(a, &optind), c.want);
        EXPECT_EQ(optind, c.want_optind);
    }
}

TEST(SrvParseOptions, OptionsSetTheirSettingsAndBadOnesOnlyWriteTheUsage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int want_level;  // the trace level starts at 1
        int want_port;
        bool want_usage;
    } const cases[] = {
        {"level 2", {"-d", "2"}, 2, 389, false},
        {"level 0", {"-d0"}, 0, 389, false},
        {"level 5 ignored", {"-d", "5"}, 1, 389, false},
        {"level 12 ignored", {"-d", "12"}, 1, 389, false},
        {"level x ignored", {"-d", "x"}, 1, 389, false},
        {"level without value", {"-d"}, 1, 389, true},
        {"i writes the usage", {"-i"}, 1, 389, true},
        {"unknown letter, then goes on", {"-z", "-d", "3"}, 3, 389, true},
        {"port", {"-p", "1389"}, 1, 1389, false},
        {"port not a number", {"-p", "abc"}, 1, 0, false},
        {"port leading digits", {"-p", "12ab"}, 1, 12, false},
        {"port overflow saturates", {"-p", "99999999999"}, 1, 0x7FFFFFFF, false},
        {"D accepted", {"-D"}, 1, 389, false},
        {"u with its value", {"-u", "me"}, 1, 389, false},
        {"a word ends the options", {"run", "-d", "2"}, 1, 389, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        srv_startup_reset();
        QXldpTrace_SetDebugLevel(1);
        QXldpTrace_SetConsole(1);
        Argv a(c.args);
        testing::internal::CaptureStderr();
        srv_parse_options(a.argc(), a.argv());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(QXldpTrace_GetDebugLevel(), c.want_level);
        EXPECT_EQ(srv_startup()->port, c.want_port);
        EXPECT_EQ(err.find("usage: qxdirsrv [-d debuglevel]") != std::string::npos, c.want_usage) << err;
        EXPECT_EQ(srv_startup()->argc, a.argc());
        EXPECT_STREQ(srv_startup()->version, "Quorvane LDAP Server 05.01.01.07");
    }
}

TEST(SrvParseOptions, SettingsWithoutFurtherEffect) {
    srv_startup_reset();
    Argv a({"-s", "7", "-u", "x", "-f", "/elsewhere/slapd.conf"});
    srv_parse_options(a.argc(), a.argv());
    EXPECT_EQ(srv_config()->log_level, 7);
    EXPECT_EQ(srv_startup()->user_flag, 1);
    EXPECT_STREQ(srv_config()->config_file, "/elsewhere/slapd.conf");
    // A file name longer than the path buffer is cut, never overruns it.
    Argv long_name({"-f", std::string(1000, 'x')});
    srv_parse_options(long_name.argc(), long_name.argv());
    EXPECT_EQ(std::string(srv_config()->config_file).size(), static_cast<std::size_t>(kSrvPathBytes - 1));
}

}  // namespace
