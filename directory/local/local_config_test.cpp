// The in-process directory's configuration reader: the reduced directives,
// continuations, includes, missing arguments, and the configuration library.
#include "directory/local/local_config.h"

#include <gtest/gtest.h>

#include "directory/local/local_test_support.h"
#include "directory/protocol/base/strlist.h"

namespace {

// Builds the line with too many words: "x" and 101 times " a" make 102 words, past the reader's
// 100.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

class LocalConfig : public LocalFixture {
  protected:
    // What one reading left behind, gathered from the back-end record, the server settings and the
    // trace, so that a case can compare them all at once.
    struct Read {
        int rc;
        int size_limit, time_limit, readonly, cltcache, dynload;
        std::string type;
        std::string trace;
    };
    // Runs the reader over "text" as a file of its own. The back-end record starts zeroed and the
    // server settings are reset, because usecltcache and dynloadschema write to srv_config() and
    // would otherwise carry over from one case to the next. A 0 in the result therefore means that
    // the directive was not applied, or that it stored 0.
    Read ReadText(const std::string& text) {
        std::string path = Write("etc/test.conf", text);
        SdBackend be{};
        config_settings_reset();
        std::string type;
        // The trace is read from stderr, so the capture must enclose the call and end before the
        // results are compared.
        testing::internal::CaptureStderr();
        int rc = QXDirLocal_ReadConfigFile(path.c_str(), &type, &be);
        std::string trace = testing::internal::GetCapturedStderr();
        return {rc,
                be.be_sizelimit,
                be.be_timelimit,
                be.be_readonly,
                srv_config()->use_clt_cache,
                srv_config()->dyn_load_schema,
                type,
                trace};
    }
};

// Each case gives a whole file and the complete state expected after it, so directives that must
// not take effect are checked too. Where the reading stops early, the values above the stop remain
// and those below stay 0.
TEST_F(LocalConfig, Directives) {
    // The expected messages are traced only with the level raised; it goes back to 0 after the
    // loop.
    QXldpTrace_SetDebugLevel(65535);
    Write("etc/inc.conf", "timelimit 9\n");
    const std::string inc = (root_ / "etc/inc.conf").string();
    struct Case {
        const char* name;
        std::string text;
        // In the order of the values in each row: the return code, sizelimit, timelimit, readonly,
        // usecltcache and dynloadschema. The code is 1 only for the two cache directives without a
        // value; the other stops give 0.
        int rc, size, time, readonly, cltcache, dynload;
        const char* type;
        const char* trace;  // a part of the trace, or none
    } const cases[] = {
        {"all directives",
         "database TarnMaple-ODBC\nsizelimit 50\ntimelimit 60\nreadonly ON\nusecltcache all\n"
         "dynloadschema local\n",
         0, 50, 60, 1, 3, 1, "TarnMaple-ODBC", nullptr},
        {"ignored directives", "suffix \"o=x\"\nschemacheck on\nloglevel 5\nsockets 3\n", 0, 0, 0, 0, 0, 0,
         "", nullptr},
        {"names in any case and comments", "# sizelimit 1\n\nSizeLimit 7\nREADONLY off\nusecltcache server\n",
         0, 7, 0, 0, 2, 0, "", nullptr},
        {"a tab continues the line", "sizelimit\n\t77\ntimelimit 5\n", 0, 77, 5, 0, 0, 0, "", nullptr},
        {"sizelimit without a number", "timelimit 5\nsizelimit\nreadonly on\n", 0, 0, 5, 0, 0, 0, "",
         "line 2: missing limit in \"sizelimit <limit>\" line"},
        {"database without a type", "database\nsizelimit 3\n", 0, 0, 0, 0, 0, 0, "",
         "line 1: missing type in \"database <type>\" line"},
        {"usecltcache without a value", "sizelimit 3\nusecltcache\n", 1, 3, 0, 0, 0, 0, "",
         "line 2: missing on|off in \"usecltcache <none|local|server|all>\" line"},
        {"dynloadschema without a value", "dynloadschema\n", 1, 0, 0, 0, 0, 0, "",
         "missing on|off in \"dynloadschema <none|local|server|all>\" line"},
        {"include", "sizelimit 4\ninclude " + inc + "\nreadonly on\n", 0, 4, 9, 1, 0, 0, "", nullptr},
        {"include of a missing file ends the file", "include /nonexistent/x.conf\nsizelimit 4\n", 0, 0, 0, 0,
         0, 0, "", nullptr},
        {"line numbers go on after an include", "include " + inc + "\nsizelimit 1\nreadonly\n", 0, 1, 9, 0, 0,
         0, "", "line 4: missing on|off in \"readonly <on|off>\" line"},
        {"too many arguments end the reading", "sizelimit 2\nx" + Repeat(" a", 101) + "\ntimelimit 4\n", 0, 2,
         0, 0, 0, 0, "", nullptr},
        {"quotes group", "database \"Tarn Maple\"\n", 0, 0, 0, 0, 0, 0, "Tarn Maple", nullptr},
        {"a long line is cut at 511", "sizelimit 3" + std::string(600, ' ') + "9 timelimit 1\ntimelimit 6\n",
         0, 3, 6, 0, 0, 0, "", nullptr},
    };
    // The long line shows the cut: "sizelimit 3" takes 11 characters and 500 of the 600 blanks
    // follow, so the "9 timelimit 1" behind them is dropped and the next line still sets the time
    // limit to 6.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = ReadText(c.text);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.size_limit, c.size);
        EXPECT_EQ(r.time_limit, c.time);
        EXPECT_EQ(r.readonly, c.readonly);
        EXPECT_EQ(r.cltcache, c.cltcache);
        EXPECT_EQ(r.dynload, c.dynload);
        EXPECT_EQ(r.type, c.type);
        // A case without an expected message does not check that the trace is empty.
        if (c.trace) {
            EXPECT_NE(r.trace.find(c.trace), std::string::npos) << r.trace;
        }
    }
    QXldpTrace_SetDebugLevel(0);
    SdBackend be{};
    std::string type;
    // A missing outermost file is a failure, whereas a missing include in the table above ends the
    // reading with 0.
    EXPECT_EQ(QXDirLocal_ReadConfigFile((root_ / "etc/none.conf").c_str(), &type, &be), 1);
}

TEST_F(LocalConfig, ConfigurationLibrary) {
    // No "ConfigDll": QXLDAPCONF names the root's etc/ and the suffix.
    clLocalFrontEnd fe;
    SdBackend* be = fe.Backend();
    // Runs the whole path, from the library through the file to the suffix. The expected values
    // are not written in this test, so they have to agree with what the fixture sets up.
    ASSERT_EQ(QXDirLocal_ReadConfig(&fe, be), 0);
    EXPECT_EQ(fe.ConfigPath(), (root_ / "etc/slapd.conf").string());
    EXPECT_EQ(fe.DatabaseType(), "TarnMaple-ODBC");
    EXPECT_EQ(be->be_sizelimit, 500);
    ASSERT_NE(be->be_suffix, nullptr);
    EXPECT_STREQ(be->be_suffix[0], "o=quorvane");
    // The list ends with a null pointer, so this shows that the suffix was added exactly once.
    EXPECT_EQ(be->be_suffix[1], nullptr);
    struct Case {
        const char* name;
        const char16_t* dll;
        bool ok;
    } const cases[] = {
        {"a named library", u"QXLDAPCONF", true},
        {"a library with .dll", u"QXLDAPCONF.dll", true},
        {"a library that is not there", u"NOSUCHCONF", false},
        {"a path", u"/tmp/QXLDAPCONF", false},
        {"a relative path", u"..\\QXLDAPCONF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is reset before each case stores its own "ConfigDll", so that no case is
        // answered with the library of the one before.
        srv_ResetConfigDllName();
        ASSERT_TRUE(
            qx::reg::SetString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\DRAVIK\\KTRZ\\QXDIRSRV", u"ConfigDll", c.dll)
                .ok());
        std::string path;
        clLocalFrontEnd other;
        // Only zero or non-zero is compared, since the function promises no particular code for a
        // refused or absent library.
        EXPECT_EQ(QXDirLocal_GetConfigLocation(&path, &other) == 0, c.ok);
    }
}

}  // namespace
