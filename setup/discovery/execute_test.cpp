#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "setup/discovery/execute.h"
#include "setup/framework/module_loader.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

std::string Read(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Utf16(const stdfs::path& p) {
    std::string bytes = Read(p);
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return ToUtf8(text);
}

class ExecuteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(c_ / "bin");
        stdfs::create_directories(c_ / "pkg");
        stdfs::create_directories(c_ / "work");
        // Stand-in programs: each notes its run and its folder, then exits with its code.
        for (int code : {0, 3}) {
            stdfs::path p = c_ / "bin" / ("exit" + std::to_string(code));
            std::ofstream(p) << "#!/bin/sh\necho run >> '" << (c_ / "runs").string() << "'\npwd > '"
                             << (c_ / "pwd").string() << "'\nexit " << code << "\n";
            ::chmod(p.c_str(), 0755);
        }
        std::ofstream(c_ / "bin/quiet") << "#!/bin/sh\nexit 3\n";  // touches nothing
        ::chmod((c_ / "bin/quiet").c_str(), 0755);
        module_.logFile = CreateFileW(u"C:\\pkg\\kw.ntr", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(module_.logFile, INVALID_HANDLE_VALUE);
        host_.module = &module_;
        host_.packageFolder = u"C:\\pkg\\";
        host_.setupLog = INVALID_HANDLE_VALUE;
    }
    std::string LogText() const { return Utf16(c_ / "pkg/kw.ntr"); }
    size_t Runs() const {
        std::string r = Read(c_ / "runs");
        return static_cast<size_t>(std::count(r.begin(), r.end(), '\n'));
    }

    qx::testing::TempRoot root_;
    stdfs::path c_ = root_.path() / "drive_c";
    CTarnCodeModule module_{u"kw.dll"};
    TarnHostContext host_{};
};

TEST_F(ExecuteTest, ExitCodesArgumentsAndTheRecord) {
    const int zero = 0;
    struct Case {
        const char* name;
        const char16_t* line;
        const char16_t* folder;
        unsigned wait;
        bool askCode;
        const int* expected;
        TarnStatus status;
        int code;            // when asked
        const char* record;  // "" for none
    } cases[] = {
        {"exit 0 as expected", u"C:\\bin\\exit0", nullptr, 1, false, &zero, 0, 0,
         "Execute(C:\\bin\\exit0,,1,0,0)\r\n"},
        {"exit 3 against 0", u"C:\\bin\\exit3", nullptr, 1, false, &zero, 41950, 0, ""},
        {"exit 3 read without windows", u"C:\\bin\\exit3", u"C:\\work\\", 1, true, nullptr, 0, 3,
         "Execute(C:\\bin\\exit3,C:\\work\\,1,0,3)\r\n"},
        {"wait 0 starts and goes on", u"C:\\bin\\quiet", nullptr, 0, false, nullptr, 0, 0,
         "Execute(C:\\bin\\quiet,,0,0,0)\r\n"},
        {"wait 0 with a code asked", u"C:\\bin\\exit0", nullptr, 0, true, nullptr, 41981, 0, ""},
        {"line break", u"C:\\bin\\exit0\r\nx", nullptr, 1, false, nullptr, 41981, 0, ""},
        {"missing program", u"C:\\bin\\nothing", nullptr, 1, false, nullptr, 41986, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFilePointer(module_.logFile, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(module_.logFile);
        int code = -1;
        EXPECT_EQ(Execute(c.line, c.folder, c.wait, 0, c.askCode ? &code : nullptr, c.expected, &host_),
                  c.status);
        if (c.askCode && c.status == 0) {
            EXPECT_EQ(code, c.code);
        }
        std::string log = LogText();
        if (*c.record) {
            EXPECT_EQ(log.rfind(c.record, 0), 0u) << log;
            EXPECT_NE(log.find("Looking for DB update log...\r\nThere is no DB update log...\r\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(log, "");
        }
    }
    EXPECT_EQ(Read(c_ / "pwd"), (c_ / "work").string() + "\n");
    // A drive root keeps its backslash (and so is still a folder).
    EXPECT_EQ(ExecuteProcess(u"C:\\bin\\exit0", u"C:\\", 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              0u);
    EXPECT_EQ(stdfs::canonical(Read(c_ / "pwd").substr(0, Read(c_ / "pwd").size() - 1)),
              stdfs::canonical(c_));
}

TEST_F(ExecuteTest, ReplayAnswersFromTheRecordOrRunsAgain) {
    const int zero = 0;
    module_.pending = std::make_unique<LogLineList>(LogLineList{u"Execute(C:\\bin\\exit0,,1,0,0)"});
    EXPECT_EQ(Execute(u"C:\\bin\\exit0", nullptr, 1, 0, nullptr, &zero, &host_), 0u);
    EXPECT_EQ(Runs(), 0u);
    EXPECT_EQ(LogText(), "Execute(C:\\bin\\exit0,,1,0,0)\r\n");  // carried into the new record
    // Recorded 3 while 0 is expected: the program runs again.
    module_.pending = std::make_unique<LogLineList>(LogLineList{u"Execute(C:\\bin\\exit0,,1,0,3)"});
    EXPECT_EQ(Execute(u"C:\\bin\\exit0", nullptr, 1, 0, nullptr, &zero, &host_), 0u);
    EXPECT_EQ(Runs(), 1u);
    // With a code asked the recorded one is given back.
    module_.pending = std::make_unique<LogLineList>(LogLineList{u"Execute(C:\\bin\\exit3,,1,0,3)"});
    int code = -1;
    EXPECT_EQ(Execute(u"C:\\bin\\exit3", nullptr, 1, 0, &code, nullptr, &host_), 0u);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(Runs(), 1u);
}

TEST_F(ExecuteTest, PasswordsAreMaskedAndAMaskedCallIsNotRunTwice) {
    stdfs::create_directories(root_.path() / "etc/setup");
    std::ofstream(root_.path() / "etc/setup/accounts") << "# login\tdb user\tpassword\nsa\tdbo\tsecret\n";
    EXPECT_EQ(Execute(u"C:\\bin\\exit0 -p secret", nullptr, 1, 0, nullptr, nullptr, &host_), 0u);
    std::string log = LogText();
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_NE(log.find("Execute(C:\\bin\\exit0 -p ******,,1,0,0)"), std::string::npos);
    EXPECT_EQ(Runs(), 1u);
    module_.pending = std::make_unique<LogLineList>(LogLineList{u"Execute(C:\\bin\\exit0 -p ******,,1,0,0)"});
    EXPECT_EQ(Execute(u"C:\\bin\\exit0 -p secret", nullptr, 1, 0, nullptr, nullptr, &host_), 0u);
    EXPECT_EQ(Runs(), 1u);
}

TEST_F(ExecuteTest, TheDatabaseUpdateLogIsCopiedAndDeleted) {
    // Longer than one block, with a character cut by the block end.
    std::string text = std::string(4095, 'a') + "\xC3\xA9 done";
    std::ofstream(c_ / "pkg/UpdateDB.log", std::ios::binary) << text;
    EXPECT_EQ(Execute(u"C:\\bin\\exit0", nullptr, 1, 0, nullptr, nullptr, &host_), 0u);
    std::string log = LogText();
    EXPECT_NE(log.find("Looking for DB update log...\r\n" + text + "\r\n\r\nEnd of DB update log\r\n"),
              std::string::npos);
    EXPECT_FALSE(stdfs::exists(c_ / "pkg/UpdateDB.log"));
    // A block that is not text ends the copy as failed and keeps the file.
    std::ofstream(c_ / "pkg/UpdateDB.log", std::ios::binary) << "bad \xFF\xFE bytes";
    EXPECT_EQ(Execute(u"C:\\bin\\exit0", nullptr, 1, 0, nullptr, nullptr, &host_), 0u);
    EXPECT_NE(LogText().find("There is no DB update log...\r\n"), std::string::npos);
    EXPECT_TRUE(stdfs::exists(c_ / "pkg/UpdateDB.log"));
}

}  // namespace
