// The compiler program: Linux habits (help, exit statuses, errors on stderr)
// and an output that replaces the old file whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

int RunCompiler(const std::string& args) {
    std::string cmd = QX_BINARY_DIR "/bin/qxschemac " + args + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    // A compiler ended by a signal gives -1, which no expected exit status equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Qxschemac, ExitStatusesAndOutput) {
    fs::path dir = fs::temp_directory_path() / ("qxschemac_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "good.map") << "class 0 A kind=2\n";
    // Differs from good.map only in the class number, 1 instead of 0, and has to be refused.
    std::ofstream(dir / "bad.map") << "class 1 A kind=2\n";
    std::string out = (dir / "out").string();
    EXPECT_EQ(RunCompiler("--help"), 0);
    EXPECT_EQ(RunCompiler(""), 2);
    EXPECT_EQ(RunCompiler("-x"), 2);
    EXPECT_EQ(RunCompiler("-o " + out + " " + (dir / "missing.map").string()), 1);
    EXPECT_EQ(RunCompiler("-o " + out + " " + (dir / "bad.map").string()), 1);
    // Neither the missing nor the bad source may leave an output file behind.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(RunCompiler("-o " + out + " " + (dir / "good.map").string()), 0);
    EXPECT_GT(fs::file_size(out), 64u);
    // The temporary file must have been renamed, not copied.
    EXPECT_FALSE(fs::exists(out + ".tmp"));
    fs::remove_all(dir);
}

}  // namespace
