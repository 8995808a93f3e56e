/*
 * Runs the template file streams against real files in a temporary folder and compares what is on
 * disk afterwards. The reading tests cover which paths are accepted and what a stream holds after
 * a refusal. The writing tests rest on replacement by rename: new bytes go to a temporary file, so
 * the old content must survive a save that fails or is abandoned. The last test works in a forked
 * child, so that giving up root and limiting file sizes do not affect the test process.
 */
#include "prompts/binary_stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "prompts/testing/temp_dir.h"

namespace qx::plan {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

TEST(BinaryIfstreamTest, ReadsWholeRegularFilesOnly) {
    TempDir dir;
    WriteBytes(dir.File("f"), {1, 2, 3});
    // With no writer on the FIFO, a plain read-only open would wait for one and hang the test.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.File("sub"));
    {
        std::FILE* big = std::fopen(dir.File("big").c_str(), "w");
        ASSERT_NE(big, nullptr);
        // Sets the length without writing data: 64 MiB plus one byte, 67108865, just over what
        // open() accepts.
        ASSERT_EQ(::ftruncate(fileno(big), static_cast<off_t>(kMaxTemplateFileBytes) + 1), 0);
        std::fclose(big);
    }
    struct Case {
        const char* name;
        std::string path;
        bool ok;
    } const kCases[] = {
        {"regular", dir.File("f"), true},
        {"missing", dir.File("nope"), false},
        {"fifo does not block", dir.File("fifo"), false},
        {"directory", dir.File("sub"), false},
        {"larger than the limit", dir.File("big"), false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        for (bool read_only : {true, false}) {
            binary_ifstream in;
            EXPECT_EQ(in.open(c.path, read_only), c.ok);
            EXPECT_EQ(in.is_open(), c.ok);
            if (c.ok) {
                EXPECT_EQ(std::vector<uint8_t>(in.bytes().begin(), in.bytes().end()),
                          (std::vector<uint8_t>{1, 2, 3}));
            } else {
                EXPECT_TRUE(in.bytes().empty());
            }
            // Also runs after a refused open, where close() has nothing to free.
            in.close();
            EXPECT_TRUE(in.bytes().empty());
        }
    }
}

TEST(BinaryIfstreamTest, ReadWriteOpenFailsOnAReadOnlyFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    TempDir dir;
    WriteBytes(dir.File("ro"), {9});
    ::chmod(dir.File("ro").c_str(), 0400);
    binary_ifstream in;
    EXPECT_TRUE(in.open(dir.File("ro"), true));
    EXPECT_FALSE(in.open(dir.File("ro"), false));
}

TEST(BinaryOfstreamTest, ReplacesTheFileWholeAndKeepsItsMode) {
    TempDir dir;
    std::string path = dir.File("out");
    WriteBytes(path, {7, 7, 7, 7, 7});
    ::chmod(path.c_str(), 0640);
    // The new content is shorter than the old; overwriting in place without truncating would leave
    // 1, 2, 7, 7, 7.
    ASSERT_TRUE(WriteWholeFile(path, std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{1, 2}));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
}

TEST(BinaryOfstreamTest, WritesThroughASymbolicLinkToItsTarget) {
    TempDir dir;
    WriteBytes(dir.File("real"), {0});
    // Renaming over the link's own path would turn it into a regular file and leave real
    // unchanged, so the writer has to resolve it first.
    std::filesystem::create_symlink(dir.File("real"), dir.File("link"));
    ASSERT_TRUE(WriteWholeFile(dir.File("link"), std::vector<uint8_t>{4, 5}));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link")));
    EXPECT_EQ(ReadBytes(dir.File("real")), (std::vector<uint8_t>{4, 5}));
}

TEST(BinaryOfstreamTest, FailedOpenOrAbandonedWriteLeavesTheOldFile) {
    TempDir dir;
    EXPECT_FALSE(WriteWholeFile(dir.File("missing/dir/out"), std::vector<uint8_t>{1}));
    std::filesystem::create_directory(dir.File("adir"));
    EXPECT_FALSE(WriteWholeFile(dir.File("adir"), std::vector<uint8_t>{1}));
    WriteBytes(dir.File("keep"), {3});
    {
        binary_ofstream out;
        ASSERT_TRUE(out.open(dir.File("keep")));
        // These bytes reach only the temporary file, which the destructor removes.
        out.write(std::vector<uint8_t>{8, 8});
        // Destroyed without close(): the save did not finish.
    }
    EXPECT_EQ(ReadBytes(dir.File("keep")), (std::vector<uint8_t>{3}));
}

// A writable file in a folder that takes no new file: writing it in place
// would truncate the only copy before the new bytes are down, so a full disk
// (here a file-size limit) would lose it. The save is refused instead. Run in
// a child as an ordinary user: root may add files to any folder.
TEST(BinaryOfstreamRegression, AClosedFolderRefusesTheSaveAndKeepsTheOnlyCopy) {
    TempDir dir;
    const std::string folder = dir.File("shared");
    const std::string path = dir.File("shared/file");
    std::filesystem::create_directory(folder);
    WriteBytes(path, {1, 1, 1});
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    if (root) {
        // Search permission for others lets the unprivileged child pass through the temporary
        // folder to shared.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    // Without write permission on the folder no new name can be made in it, while the file's own
    // mode is left alone.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    const pid_t kid = ::fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        ::alarm(20);
        // The group goes first, since setgid is refused once the user is no longer root.
        if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
        ::signal(SIGXFSZ, SIG_IGN);
        // Caps files at 2 bytes: with SIGXFSZ ignored, an in-place write of the 8 bytes below
        // would stop after 2 and then fail, with the old 3 already lost.
        rlimit small{2, 2};
        ::setrlimit(RLIMIT_FSIZE, &small);
        const bool saved = WriteWholeFile(path, std::vector<uint8_t>{2, 2, 2, 2, 2, 2, 2, 2});
        // One byte fits the size limit, so only the folder can refuse this one.
        const bool added = WriteWholeFile(dir.File("shared/new"), std::vector<uint8_t>{2});
        ::_exit(saved ? 3 : added ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ::chmod(folder.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: no ordinary user; 3: the save went through; 4: a new file was made";
    EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{1, 1, 1})) << "the only copy is kept";
}

}  // namespace
}  // namespace qx::plan
