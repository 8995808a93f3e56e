/*
 * Tests the reader in three layers: the token splitter on plain strings, the logical lines with
 * their numbers on small files, and whole readings through config_read with their effect on
 * settings, back-end records and trace text. ConfigFixture supplies the files, the folder and the
 * captured trace in trace_. Several tests place a loglevel line after the one under test: whether
 * its value arrives shows if the reading went on or stopped.
 */
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "directory/protocol/config/config_test_support.h"

namespace {

// Takes the text by value because the splitter writes terminators into it, and copies the tokens
// out before that buffer goes away. Standard error is captured to keep the trace out of the test
// output. A failed split gives an empty list, so a caller that must tell the two apart passes rc.
std::vector<std::string> Split(std::string text, int* rc = nullptr) {
    int argc = 0;
    char* argv[kConfMaxTokens + 1];
    testing::internal::CaptureStderr();
    int r = conf_split_line(text.data(), &argc, argv);
    testing::internal::GetCapturedStderr();
    if (rc) *rc = r;
    std::vector<std::string> out;
    if (r == 0) {
        EXPECT_EQ(argv[argc], nullptr);
        for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    }
    return out;
}

using Tokens = std::vector<std::string>;

TEST(ConfTokens, QuotesBackslashesAndSeparators) {
    struct Case {
        const char* name;
        const char* line;
        Tokens want;
    } cases[] = {
        {"blanks and tabs separate", "  suffix\t\t o=a  ", {"suffix", "o=a"}},
        {"a quoted blank stays in the token", "suffix \"o=a b, c=d\"", {"suffix", "o=a b, c=d"}},
        {"quotes inside a token are removed", "x\"a b\"y z", {"xa by", "z"}},
        {"an empty quoted token", "a \"\" b", {"a", "", "b"}},
        {"a backslash outside quotes is dropped", "a\\bc", {"abc"}},
        {"a dropped backslash does not keep a blank", "a\\ b", {"a", "b"}},
        {"a backslash inside quotes stays", "\"a\\b\"", {"a\\b"}},
        {"an unclosed quote runs to the end", "a \"b c", {"a", "b c"}},
        {"nothing but blanks", " \t ", {}},
    };
    for (const auto& c : cases) {
        // Names the table row in a failure message, since all rows share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Split(c.line), c.want);
    }
}

TEST(ConfTokens, AHundredTokensFitAHundredAndOneDoNot) {
    std::string line;
    // Each token is followed by a blank, the last one too, so this also shows that trailing
    // separators do not count as a token.
    for (int i = 0; i < kConfMaxTokens; ++i) line += "t" + std::to_string(i) + " ";
    int rc = -1;
    EXPECT_EQ(Split(line, &rc).size(), static_cast<std::size_t>(kConfMaxTokens));
    EXPECT_EQ(rc, 0);
    line += "one-too-many";
    // Calls the splitter directly this time, because Split discards the trace that is compared
    // here.
    int argc = 0;
    char* argv[kConfMaxTokens + 1];
    testing::internal::CaptureStderr();
    EXPECT_EQ(conf_split_line(line.data(), &argc, argv), 10);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too many tokens (max 100)\n");
}

TEST(ConfTokens, NextTokenGoesOnWhereItStopped) {
    // An array, not a pointer to a literal: the tokenizer overwrites the blank after "one".
    char text[] = "one two";
    EXPECT_STREQ(conf_next_token(text, " "), "one");
    EXPECT_STREQ(conf_next_token(nullptr, " "), "two");
    EXPECT_EQ(conf_next_token(nullptr, " "), nullptr);
    // The cursor stays on the terminator once the text is used up, so further calls keep returning
    // none.
    EXPECT_EQ(conf_next_token(nullptr, " "), nullptr);
}

// Runs the line layer alone, with no directive handling, so that joining and counting can be
// compared directly.
class ConfLines : public ConfigFixture {
  protected:
    // Every logical line with its line number.
    std::vector<std::pair<int, std::string>> Lines(const std::string& content) {
        std::string path = Write("lines.conf", content);
        FILE* fp = std::fopen(path.c_str(), "r");
        EXPECT_NE(fp, nullptr);
        int lineno;
        // Sets lineno to -1 and clears a look-ahead left by an earlier file; without it, text from
        // there would lead the first line.
        conf_reader_reset(&lineno);
        std::vector<std::pair<int, std::string>> out;
        // Empty lines are left out of the result but still counted, which is why "a", two blank
        // lines and "b" give numbers 1 and 4. The text is copied because the next call reuses the
        // buffer.
        while (char* line = conf_get_line(fp, &lineno))
            if (*line) out.emplace_back(lineno, line);
        std::fclose(fp);
        return out;
    }
};

TEST_F(ConfLines, IndentedLinesContinueAndIncludeNeverJoins) {
    using L = std::vector<std::pair<int, std::string>>;
    struct Case {
        const char* name;
        std::string content;
        L want;
    } cases[] = {
        // A joined line carries the number of its last physical line.
        {"continuation keeps its blank", "suffix\n \"o=a\"\nreadonly on\n",
         L{{2, "suffix \"o=a\""}, {3, "readonly on"}}},
        {"include stands alone", "include x.conf\n indented\nnext\n",
         L{{1, "include x.conf"}, {2, " indented"}, {3, "next"}}},
        {"numbers go on after an include", "include x.conf\na\n\nb\n c\n",
         L{{1, "include x.conf"}, {2, "a"}, {5, "b c"}}},
        {"CRLF line ends", "a b\r\nc\r\n", L{{1, "a b"}, {2, "c"}}},
        {"no final line end", "a\nb", L{{1, "a"}, {2, "b"}}},
        {"blank lines count", "a\n\n\nb\n", L{{1, "a"}, {4, "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Lines(c.content), c.want);
    }
}

TEST_F(ConfLines, LongLinesArriveInPieces) {
    std::string longline(1200, 'x');
    auto lines = Lines(longline + "\nend\n");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].second.size(), 511u);
    EXPECT_EQ(lines[1].second.size(), 511u);
    EXPECT_EQ(lines[2].second.size(), 178u);
    EXPECT_EQ(lines[3], (std::pair<int, std::string>{4, "end"}));
    // A long logical line made of many continuations grows the joined line.
    std::string joined = "k";
    // Every continuation adds its blank and 100 letters: 1 + 40 * 101 makes 4041 bytes, far more
    // than one growth step of 512. The letter changes from line to line.
    for (int i = 0; i < 40; ++i) joined += "\n " + std::string(100, 'a' + i % 26);
    auto one = Lines(joined + "\n");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].second.size(), 1u + 40 * 101);
}

using ConfRead = ConfigFixture;

// Reads one sample file that uses the directives of the front end and the back end together, then
// checks where each value ended up.
TEST_F(ConfRead, EveryDirectiveTakesEffect) {
    SdBackend* be = nullptr;
    ASSERT_EQ(Read(QX_SOURCE_DIR "/directory/protocol/config/testdata/slapd.conf", &be), 0) << trace_;
    const SdConfigSettings* cfg = srv_config();
    EXPECT_EQ(cfg->eventlog, 1);
    EXPECT_EQ(cfg->log_level, 256);
    EXPECT_EQ(cfg->default_size_limit, 250);
    EXPECT_EQ(cfg->default_time_limit, 60);
    EXPECT_EQ(cfg->use_clt_cache, 2);
    EXPECT_EQ(cfg->dyn_load_schema, 3);
    // Differs from the default of 1, so the line must have been read.
    EXPECT_EQ(cfg->schema_check, 0);
    EXPECT_STREQ(cfg->default_referral, "Referral:\nldap://other.example:389");
    EXPECT_EQ(cfg->global_lastmod, 1);
    EXPECT_STREQ(cfg->srvtab, "/etc/srvtab");
    EXPECT_EQ(cfg->sockets, 64);
    EXPECT_EQ(cfg->iocp_threads, 10);  // 0 gives the default
    ASSERT_NE(be, nullptr);
    ASSERT_EQ(backend_count(), 1);
    // The caller gets the record held in the back-end table itself, not a copy.
    EXPECT_EQ(be, backend_at(0));
    EXPECT_STREQ(be->be_type, "tarnmaple-odbc");
    ASSERT_NE(be->be_suffix, nullptr);
    EXPECT_STREQ(be->be_suffix[0], "o=Quorvane,c=US");  // normalised
    // The suffix list ends with a null entry, so this shows that exactly one suffix was added.
    EXPECT_EQ(be->be_suffix[1], nullptr);
    EXPECT_EQ(be->be_readonly, 1);
    EXPECT_EQ(be->be_sizelimit, 1000);
    EXPECT_EQ(be->be_timelimit, 60);  // the default at the time of the database line
    // The section's own value for off; the global lastmod checked above stays at 1.
    EXPECT_EQ(be->be_lastmod, -1);
    // The back end's own lines reach it with their tokens and line numbers.
    const std::vector<RecordedCall> lines = ConfigLines(be);
    // Only lines unknown to the front end are passed on, so just two of the file's lines arrive
    // here.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].config_args, (std::vector<std::string>{"DataSource", "qxdir"}));
    EXPECT_EQ(lines[0].config_line, 21);
    EXPECT_TRUE(lines[0].slots_ok);
    // The back end gets the real value; the masking concerns the trace alone.
    EXPECT_EQ(lines[1].config_args, (std::vector<std::string>{"DefaultUserPwd", "s3cret"}));
}

// The masked line and an ordinary one are looked for as well, because a search for the password
// alone would also succeed on an empty trace.
TEST_F(ConfRead, DetailTraceNeverShowsAPassword) {
    QXldpTrace_SetDebugLevel(2);
    SdBackend* be = nullptr;
    ASSERT_EQ(Read(QX_SOURCE_DIR "/directory/protocol/config/testdata/slapd.conf", &be), 0);
    EXPECT_NE(trace_.find("reading config file"), std::string::npos) << trace_;
    EXPECT_NE(trace_.find("(DataSource qxdir)"), std::string::npos) << trace_;
    EXPECT_NE(trace_.find("(DefaultUserPwd ****)"), std::string::npos) << trace_;
    EXPECT_EQ(trace_.find("s3cret"), std::string::npos) << trace_;
}

// A directive needs its value even where the line would be ignored: suffix and readonly stand
// outside a section here and still end the reading, as the number of tokens is checked first.
// "LastMod" shows that case does not matter.
TEST_F(ConfRead, MissingValuesEndTheReading) {
    struct Case {
        const char* line;
        const char* message;  // after "<file>: line 2: " unless it starts with "!"
    } cases[] = {
        {"ldapdebug", "missing value in \"ldapdebug <value>\" line\n"},
        {"eventlog", "missing value in \"eventlog <value>\" line\n"},
        {"database", "missing type in \"database <type>\" line\n"},
        {"sizelimit", "missing limit in \"sizelimit <limit>\" line\n"},
        {"timelimit", "missing limit in \"timelimit <limit>\" line\n"},
        {"usecltcache", "missing on|off in \"usecltcache <none|local|server|all>\" line\n"},
        {"dynloadschema", "missing on|off in \"dynloadschema <none|local|server|all>\" line\n"},
        {"suffix", "missing dn in \"suffix <dn>\" line\n"},
        {"readonly", "missing on|off in \"readonly <on|off>\" line\n"},
        {"referral", "missing URL in \"referral <URL>\" line\n"},
        {"schemacheck", "missing on|off in \"schemacheck <on|off>\" line\n"},
        {"loglevel", "missing level in \"loglevel <level>\" line\n"},
        {"LastMod", "missing on|off in \"lastmod <on|off>\" line\n"},
        {"include", "missing filename in \"include <filename>\" line\n"},
        {"srvtab", "missing filename in \"srvtab <filename>\" line\n"},
        {"sockets", "!missing maximum number of sockets allowed\n"},
        {"iocpthreadno", "!missing maximum number of iocp threads number allowed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SdBackend* be = nullptr;
        std::string path = Write("slapd.conf", std::string("# first\n") + c.line + "\nloglevel 9\n");
        EXPECT_EQ(Read(path, &be), 1);
        // The two messages marked with "!" carry neither file name nor line number, so they are
        // compared without the prefix.
        std::string want = c.message[0] == '!' ? std::string(c.message + 1) : path + ": line 2: " + c.message;
        EXPECT_EQ(trace_, want);
        EXPECT_NE(srv_config()->log_level, 9);  // the reading stopped there
    }
}

// Each of these lines is passed over and the reading still returns 0, up to the loglevel at the
// end. The early suffix and readonly lines must not be kept for the section that follows.
TEST_F(ConfRead, SuspiciousLinesAreTracedAndSkipped) {
    SdBackend* be = nullptr;
    std::string path = Write("slapd.conf",
                             "frobnicate 1\n"
                             "suffix o=early\n"
                             "readonly on\n"
                             "database TarnMaple-ODBC\n"
                             "suffix o=x extra\n"
                             "\"\" x\n"
                             "loglevel 5\n");
    ASSERT_EQ(Read(path, &be), 0);
    EXPECT_EQ(trace_,
              path + ": line 1: unknown directive \"frobnicate\" outside database definition (ignored)\n" +
                  path + ": line 2: suffix line must appear inside a database definition (ignored)\n" + path +
                  ": line 3: readonly line must appear inside a database definition (ignored)\n" + path +
                  ": line 5: extra cruft after <dn> in \"suffix o=x\" line (ignored)\n");
    EXPECT_EQ(srv_config()->log_level, 5);
    ASSERT_NE(be, nullptr);
    EXPECT_STREQ(be->be_suffix[0], "o=x");
    // The "readonly on" before the database line had no record to act on.
    EXPECT_EQ(be->be_readonly, 0);
    // An empty quoted token is a token: it went to the back end.
    const std::vector<RecordedCall> lines = ConfigLines(be);
    // The line with the empty quoted token starts with a quote character, so it is neither a blank
    // line nor a comment. Its empty key matches no directive and falls through to the configure
    // slot.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].config_args, (std::vector<std::string>{"", "x"}));
}

// The first reading only serves to get a real record, whose slot is then cleared. The second
// starts with that record as the current one, so the unknown line counts as being inside a section
// and is traced instead of handed over.
TEST_F(ConfRead, ABackEndWithoutConfigureSlotIgnoresUnknownLines) {
    SdBackend* be = nullptr;
    ASSERT_EQ(ReadText("database TarnMaple-ODBC\n", &be), 0);
    be->be_config = nullptr;
    SdBackend* current = be;
    std::string path = Write("more.conf", "custom 1\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(config_read(path.c_str(), &current, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              path + ": line 1: unknown directive \"custom\" inside database definition (ignored)\n");
}

// A configure slot that refuses whatever line it is given.
int RefuseLine(SdBackend*, const char*, int, int, char**) {
    return 1;
}

// A non-zero answer from the slot ends the reading with 1, so the loglevel line behind it has no
// effect.
TEST_F(ConfRead, ABackEndRefusingALineEndsTheReading) {
    SdBackend* be = nullptr;
    ASSERT_EQ(ReadText("database TarnMaple-ODBC\n", &be), 0);
    be->be_config = RefuseLine;
    SdBackend* current = be;
    std::string path = Write("more.conf", "custom 1\nloglevel 77\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(config_read(path.c_str(), &current, nullptr), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_NE(srv_config()->log_level, 77);
}

// With no section open, "sizelimit 10" changes the default, and both records start from it. The 20
// and 30 belong to the first record only: the second has 10 and the built-in time limit again.
TEST_F(ConfRead, LimitsBeforeASectionAreDefaultsInsideOnlyThatSection) {
    SdBackend* be = nullptr;
    ASSERT_EQ(ReadText("sizelimit 10\n"
                       "database TarnMaple-ODBC\n"
                       "sizelimit 20\n"
                       "timelimit 30\n"
                       "database TarnMaple-ODBC\n",
                       &be),
              0);
    ASSERT_EQ(backend_count(), 2);
    EXPECT_EQ(backend_at(0)->be_sizelimit, 20);
    EXPECT_EQ(backend_at(0)->be_timelimit, 30);
    EXPECT_EQ(backend_at(1)->be_sizelimit, 10);
    EXPECT_EQ(backend_at(1)->be_timelimit, kDefaultTimeLimit);
    EXPECT_EQ(srv_config()->default_size_limit, 10);
    EXPECT_EQ(be, backend_at(1));
}

// Each row lists all four settings, and those its line does not touch are expected at their
// defaults, so a value stored in the wrong place is noticed. The rows with a negative number also
// show that a refused value leaves the setting unchanged.
TEST_F(ConfRead, NumbersAndWords) {
    struct Case {
        const char* name;
        const char* text;
        int rc;
        const char* trace;
        int sockets, threads, cache, schema;
    } cases[] = {
        {"cache none", "usecltcache none\n", 0, "", kDefaultSockets, kDefaultIocpThreads, 0, 1},
        {"cache off", "usecltcache off\n", 0, "", kDefaultSockets, kDefaultIocpThreads, 0, 1},
        {"cache any word", "usecltcache maybe\n", 0, "", kDefaultSockets, kDefaultIocpThreads, 0, 1},
        {"cache LOCAL", "usecltcache LOCAL\n", 0, "", kDefaultSockets, kDefaultIocpThreads, 1, 1},
        {"schemacheck ON", "schemacheck ON\n", 0, "", kDefaultSockets, kDefaultIocpThreads, 0, 1},
        {"schemacheck yes", "schemacheck yes\n", 0, "", kDefaultSockets, kDefaultIocpThreads, 0, 0},
        {"sockets 0", "sockets 0\n", 0, "", 0, kDefaultIocpThreads, 0, 1},
        {"sockets leading digits", "sockets 12abc\n", 0, "", 12, kDefaultIocpThreads, 0, 1},
        {"sockets not a number", "sockets many\n", 0, "", 0, kDefaultIocpThreads, 0, 1},
        {"sockets overflow saturates", "sockets 99999999999999\n", 0, "", 2147483647, kDefaultIocpThreads, 0,
         1},
        {"sockets negative", "sockets -3\n", 1, "invalid number of sockets\n", kDefaultSockets,
         kDefaultIocpThreads, 0, 1},
        {"threads 4", "iocpthreadno 4\n", 0, "", kDefaultSockets, 4, 0, 1},
        {"threads 0", "iocpthreadno 0\n", 0, "", kDefaultSockets, kDefaultIocpThreads, 0, 1},
        {"threads negative", "iocpthreadno -2\n", 1, "invalid number of iocp threads\n", kDefaultSockets,
         kDefaultIocpThreads, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the value of one row would still be set in the next, for example the 12
        // sockets.
        config_settings_reset();
        SdBackend* be = nullptr;
        EXPECT_EQ(ReadText(c.text, &be), c.rc);
        EXPECT_EQ(trace_, c.trace);
        EXPECT_EQ(srv_config()->sockets, c.sockets);
        EXPECT_EQ(srv_config()->iocp_threads, c.threads);
        EXPECT_EQ(srv_config()->use_clt_cache, c.cache);
        EXPECT_EQ(srv_config()->schema_check, c.schema);
    }
}

// A failed opening leaves two messages: the traced one with the file name, and the system's reason
// printed by perror. Both are looked for.
TEST_F(ConfRead, FilesThatCannotBeRead) {
    SdBackend* be = nullptr;
    std::string missing = (dir_ / "nowhere.conf").string();
    EXPECT_EQ(Read(missing, &be), 1);
    EXPECT_NE(trace_.find("could not open config file \"" + missing + "\" - absolute path?\n"),
              std::string::npos);
    EXPECT_NE(trace_.find(missing + ": No such file or directory"), std::string::npos) << trace_;
    // Opening a folder for reading succeeds on Linux, so it is the check of the file type that
    // refuses it.
    EXPECT_EQ(Read(dir_.string(), &be), 1);  // a folder is no file
    EXPECT_NE(trace_.find("Is a directory"), std::string::npos) << trace_;
}

TEST_F(ConfRead, TooManyTokensEndsWithTen) {
    std::string line = "x";
    // With the leading "x" this makes 101 tokens, one more than allowed.
    for (int i = 0; i < kConfMaxTokens; ++i) line += " t";
    SdBackend* be = nullptr;
    // The splitter's 10 comes through unchanged and is not turned into the 1 of other errors.
    EXPECT_EQ(ReadText(line + "\nloglevel 3\n", &be), 10);
    EXPECT_EQ(trace_, "Too many tokens (max 100)\n");
    EXPECT_NE(srv_config()->log_level, 3);
}

class ConfInclude : public ConfigFixture {
  protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        // Comes after the base class's SetUp so that this folder is the one in force. The slash at
        // the end is needed, as the include name is appended directly.
        SetFolder(QX_SOURCE_DIR "/directory/protocol/config/testdata/");
    }
};

// The main text has no database line of its own, so its readonly and "other line" can only work
// through the record opened in section.conf.
TEST_F(ConfInclude, ASectionGoesOnInTheIncludedFile) {
    SdBackend* be = nullptr;
    ASSERT_EQ(ReadText("include section.conf\n"
                       "readonly on\n"
                       "other line\n",
                       &be),
              0)
        << trace_;
    ASSERT_NE(be, nullptr);  // the database line of the included file changed the current record
    EXPECT_STREQ(be->be_suffix[0], "o=Included");
    EXPECT_EQ(be->be_readonly, 1);
    const std::vector<RecordedCall> lines = ConfigLines(be);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].config_args, (std::vector<std::string>{"nosuchdirective", "here"}));
    // The back end is told the joined path and the line number within the included file, not those
    // of the including one.
    EXPECT_EQ(lines[0].config_file, QX_SOURCE_DIR "/directory/protocol/config/testdata/section.conf");
    EXPECT_EQ(lines[0].config_line, 3);
    EXPECT_EQ(lines[1].config_args, (std::vector<std::string>{"other", "line"}));
}

TEST_F(ConfInclude, MessagesAfterAnIncludeNameTheirOwnLine) {
    std::string local = Write("empty.conf", "# nothing\n");
    SdBackend* be = nullptr;
    std::string path = Write("main.conf", "include " + local + "\nfrobnicate\n");
    ASSERT_EQ(Read(path, &be), 0);
    EXPECT_EQ(trace_,
              path + ": line 2: unknown directive \"frobnicate\" outside database definition (ignored)\n");
}

// The folder joined with this full path names no file, so the name is tried as it stands.
TEST_F(ConfInclude, ANameOutsideTheFolderIsReadAsGiven) {
    std::string local = Write("local.conf", "loglevel 44\n");
    SdBackend* be = nullptr;
    ASSERT_EQ(ReadText("include " + local + "\n", &be), 0) << trace_;
    EXPECT_EQ(srv_config()->log_level, 44);
}

TEST_F(ConfInclude, AnErrorInAnIncludedFileEndsEveryIncludingFile) {
    SdBackend* be = nullptr;
    EXPECT_EQ(ReadText("include includes_bad.conf\nloglevel 8\n", &be), 1);
    // Only the innermost error is traced; the including file passes the code on without a message
    // of its own.
    EXPECT_EQ(trace_, "invalid number of sockets\n");
    EXPECT_NE(srv_config()->log_level, 8);
}

// The depth grows by one with every include, whichever file it names, so a loop of one file and a
// loop of two both end at the same limit. The error then goes back through all levels, each
// closing its file.
TEST_F(ConfInclude, IncludeLoopsEndWithAnError) {
    struct Case {
        const char* name;
        const char* first;
    } cases[] = {{"a file that includes itself", "self.conf"},
                 {"two files that include each other", "loop_a.conf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SdBackend* be = nullptr;
        EXPECT_EQ(ReadText(std::string("include ") + c.first + "\n", &be), 1);
        EXPECT_NE(trace_.find("nested too deeply (max 16)"), std::string::npos) << trace_;
    }
}

TEST_F(ConfInclude, AnIncludeOfAMissingFileFails) {
    SdBackend* be = nullptr;
    EXPECT_EQ(ReadText("include absent.conf\n", &be), 1);
    // The message shows the bare name, because the reader falls back to it when the folder has no
    // such file.
    EXPECT_NE(trace_.find("could not open config file \"absent.conf\""), std::string::npos) << trace_;
}

}  // namespace

namespace {

// An ordinary read-only open of a pipe waits for a writer, so a mistake here would show as a
// hanging test. The device would open at once but never reach an end.
TEST_F(ConfRead, DevicesAndPipesAreRefusedWithoutBlocking) {
    std::string fifo = (dir_ / "pipe.conf").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {{"a pipe with no writer", fifo}, {"an endless device", "/dev/zero"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SdBackend* be = nullptr;
        EXPECT_EQ(Read(c.path, &be), 1);
        EXPECT_NE(trace_.find("could not open config file"), std::string::npos) << trace_;
        // The reason is ENODEV, set by the type check, since the open itself succeeds for both.
        EXPECT_NE(trace_.find(c.path + ": No such device"), std::string::npos) << trace_;
    }
    SetFolder(dir_.string() + "/");
    SdBackend* be = nullptr;
    // An include must refuse the device as well; below the folder the name matches nothing, so it
    // is tried as given.
    EXPECT_EQ(ReadText("include /dev/zero\n", &be), 1);
}

}  // namespace
