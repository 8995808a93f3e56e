// The setup log binding: masking, the library bound per message, the callback
// reporter.
#include "platform/win/sys/system.h"
#include "setup/pkghelper/pkghelper_test_support.h"

using namespace pkgtest;

namespace {

std::string ReadAll(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PackageTest, MasksEveryPasswordOccurrenceInBothPartsAndKeepsTheLength) {
    struct Case {
        const char* name;
        std::u16string message;
        std::u16string want;
    };
    const Case cases[] = {
        {"twice in one part", u"login S3cret failed; retry S3cret", u"login ****** failed; retry ******"},
        {"in the detail part", TwoPart(u"Setup failed", u"osql -P S3cret -U qxdba"),
         TwoPart(u"Setup failed", u"osql -P ****** -U qxdba")},
        {"two passwords", u"pw99S3cretpw99",
         u"**********"
         u"****"},
        {"case differs: not a password", u"s3cret PW99", u"s3cret PW99"},
        {"no password", u"Copying files", u"Copying files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove(RecordingLog());
        WriteSetupLog(u"C:\\Quorvane\\patch\\pkg\\", c.message.data(),
                      static_cast<std::uint32_t>(c.message.size()), 5, 2, u"05.00.41", u"C:\\Quorvane\\");
        auto lines = Logged();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].units, c.want);
        EXPECT_EQ(lines[0].length, c.message.size());
        EXPECT_EQ(lines[0].code, 2u);
        EXPECT_EQ(lines[0].level, 5u);
        EXPECT_EQ(lines[0].version, "05.00.41");
        EXPECT_EQ(lines[0].location, "C:\\Quorvane\\");
    }
}

TEST_F(PackageTest, LinesReachTheRealLogLibraryMasked) {
    stdfs::remove(PackageDir() / "liblog.so");
    stdfs::copy_file(QX_LOG_LIBRARY, PackageDir() / "liblog.so");
    const std::u16string m =
        TwoPart(u"Setup is not able to run \"osql -P S3cret\"", u"S3cret and pw99 due to 5");
    WriteSetupLog(u"C:\\Quorvane\\patch\\pkg\\", m.data(), static_cast<std::uint32_t>(m.size()), 0, 4,
                  u"05.00.41", u"C:\\Quorvane\\");
    const std::string log = ReadAll(Drive() / "Quorvane" / "setup.log");
    EXPECT_EQ(log.find("S3cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("pw99"), std::string::npos) << log;
    EXPECT_NE(
        log.find("\t4\t0\t05.00.41\tSetup is not able to run \"osql -P ******\" | Details:  ****** and **** "
                 "due to 5\n"),
        std::string::npos)
        << log;
}

TEST_F(PackageTest, NothingHappensWithoutALibraryAnEntryOrAReference) {
    const std::u16string m = u"a line";
    struct Case {
        const char* name;
        const char16_t* folder;
        const char* ref;
    };
    const Case cases[] = {
        {"no log library in the folder", u"C:\\Quorvane\\", nullptr},
        {"no folder (no host context)", nullptr, nullptr},
        {"a folder that does not exist", u"C:\\Nowhere\\", nullptr},
        {"the reference lookup fails", u"C:\\Quorvane\\patch\\pkg\\", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ref) ::setenv("QX_RECORDING_LOG_REF", c.ref, 1);
        WriteSetupLog(c.folder, m.data(), static_cast<std::uint32_t>(m.size()), 0, 0, u"", u"C:\\Quorvane\\");
        ::unsetenv("QX_RECORDING_LOG_REF");
        EXPECT_TRUE(Logged().empty());
        EXPECT_TRUE(rec_.calls.empty());
    }
}

TEST_F(PackageTest, TheMaskingListIsReadOncePerLoadedLibrary) {
    const std::u16string m = u"S3cret newpass";
    WriteSetupLog(u"C:\\Quorvane\\patch\\pkg\\", m.data(), 14, 0, 0, u"", u"C:\\Quorvane\\");
    // A changed table is not read again by this library.
    std::ofstream(root_.path() / "etc/setup/accounts") << "setup\tqxdba\tnewpass\n";
    WriteSetupLog(u"C:\\Quorvane\\patch\\pkg\\", m.data(), 14, 0, 0, u"", u"C:\\Quorvane\\");
    auto lines = Logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].units, u"****** newpass");
    EXPECT_EQ(lines[1].units, u"****** newpass");
}

TEST_F(PackageTest, ReportCallbackErrorShowsTheTwoLinesAndLogsFourteenUnits) {
    for (const std::uint16_t code : {18, 2}) {
        SCOPED_TRACE(code);
        rec_.calls.clear();
        stdfs::remove(RecordingLog());
        ReportCallbackError(u"A", u"B", 0, code, heap_, 64, &table_);
        auto boxes = rec_.Of("MessageBox");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].texts[0], u"A\r\nDetails:  B");
        EXPECT_EQ(boxes[0].texts[1], u"(null)");
        EXPECT_EQ(boxes[0].numbers[0], 64);
        auto lines = Logged();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].length, 14u);
        EXPECT_EQ(lines[0].units, TwoPart(u"A", u"B"));
        EXPECT_EQ(lines[0].code, code);
        EXPECT_EQ(lines[0].level, 0u);
        EXPECT_EQ(lines[0].version, "05.00.41");
        EXPECT_EQ(lines[0].location, "C:\\Quorvane\\log\\");
    }
}

TEST_F(PackageTest, ACallbackBoxIsMaskedWhenSilentOnly) {
    ReportCallbackError(u"run S3cret", u"pw99", 0, 2, heap_, 64, &table_);
    table_.parentWindow = reinterpret_cast<HWND>(0x10);
    ReportCallbackError(u"run S3cret", u"pw99", 0, 2, heap_, 64, &table_);
    auto boxes = rec_.Of("MessageBox");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].texts[0], u"run ******\r\nDetails:  ****");
    EXPECT_EQ(boxes[1].texts[0], u"run S3cret\r\nDetails:  pw99");
    for (const LogLine& l : Logged()) EXPECT_EQ(l.units, TwoPart(u"run ******", u"****"));
}

TEST_F(PackageTest, ACallbackReportWithoutMemoryShowsAndLogsTheTextAlone) {
    qx::win::sys::FailHeapAllocAt(1);
    ReportCallbackError(u"Setup failed", u"detail", 0, 2, heap_, 64, &table_);
    qx::win::sys::FailHeapAllocAt(0);
    auto boxes = rec_.Of("MessageBox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].texts[0], u"Setup failed");
    auto lines = Logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].units, u"Setup failed");
    EXPECT_EQ(lines[0].length, 12u);
}

}  // namespace
