/*
 * Exercises the atomic write on real files in temporary folders, with the system calls routed
 * through a recorder that logs each one and can make a chosen one fail. The recorder's state is
 * shared by the whole process, so a test resets the log and the failing number before it installs
 * the seam. The seam is removed again before the results are checked.
 */
#include "platform/base/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/qx_durable_XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Records the calls of the seam in order and fails call number "fail_at" (1 up).
struct Recorder {
    // Static because the seam takes plain function pointers, which carry no object.
    static inline std::vector<std::string> calls;
    static inline int fail_at = 0;
    static bool Fails(const std::string& what) {
        calls.push_back(what);
        // The call is logged before the comparison, so the first one is number 1 and a "fail_at"
        // of 0 never matches.
        return static_cast<int>(calls.size()) == fail_at;
    }
    static int Open(const char* p, int f, mode_t m) {
        // Both opens come through this one function; the flag tells the folder's from the file's.
        bool dir = (f & O_DIRECTORY) != 0;
        if (Fails(dir ? "open-folder" : "open")) return errno = EIO, -1;
        return ::open(p, f, m);
    }
    static ssize_t Write(int fd, const void* d, size_t n) {
        if (Fails("write")) return errno = ENOSPC, -1;
        return ::write(fd, d, n);
    }
    static int Sync(int fd) {
        if (Fails("fsync")) return errno = EIO, -1;
        return ::fsync(fd);
    }
    static int Rename(const char* a, const char* b) {
        if (Fails("rename")) return errno = EIO, -1;
        return ::rename(a, b);
    }
};

TEST(DurableFile, NewFileIsPrivateAndTheFolderIsSyncedAfterTheRename) {
    TempDir dir;
    qx::DurableFileOps ops{Recorder::Open, Recorder::Write, Recorder::Sync, Recorder::Rename};
    Recorder::calls.clear();
    Recorder::fail_at = 0;
    qx::SetDurableFileOpsForTest(&ops);
    qx::Status st = qx::WriteFileAtomically(dir.Path("out"), "secret");
    // Comes before the assertions, since a failed ASSERT leaves the test at once and "ops" is a
    // local.
    qx::SetDurableFileOpsForTest(nullptr);
    ASSERT_TRUE(st.ok()) << st.ToString();
    EXPECT_EQ(Slurp(dir.Path("out")), "secret");
    struct stat sb;
    ASSERT_EQ(::stat(dir.Path("out").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_EQ(Recorder::calls,
              (std::vector<std::string>{"open", "write", "fsync", "rename", "open-folder", "fsync"}));
    EXPECT_FALSE(fs::exists(dir.Path("out.tmp")));
}

// Every failing step leaves the old file whole and no temporary file behind,
// except a failed folder sync, which comes after the new file is in place.
TEST(DurableFile, EveryFailingStepKeepsTheOldFile) {
    TempDir dir;
    qx::DurableFileOps ops{Recorder::Open, Recorder::Write, Recorder::Sync, Recorder::Rename};
    // A full write makes six calls, so passes 1 to 6 each fail one; pass 7 finds no seventh call,
    // succeeds and ends the loop. The bound of 10 is only a stop.
    for (int n = 1; n <= 10; ++n) {
        SCOPED_TRACE("failing call " + std::to_string(n));
        // Runs with the seam out, so this preparation is neither logged nor made to fail.
        ASSERT_TRUE(qx::WriteFileAtomically(dir.Path("f"), "old").ok());
        Recorder::calls.clear();
        Recorder::fail_at = n;
        qx::SetDurableFileOpsForTest(&ops);
        qx::Status st = qx::WriteFileAtomically(dir.Path("f"), "new content");
        qx::SetDurableFileOpsForTest(nullptr);
        EXPECT_FALSE(fs::exists(dir.Path("f.tmp")));
        if (n > static_cast<int>(Recorder::calls.size())) {
            EXPECT_TRUE(st.ok()) << st.ToString();
            EXPECT_EQ(Slurp(dir.Path("f")), "new content");
            break;
        }
        EXPECT_FALSE(st.ok());
        // The rename is call 4 and a failure ends the log: four entries mean the rename itself
        // failed and "old" stays, five or six that only the folder sync did.
        bool after_rename = Recorder::calls.size() > 4;
        EXPECT_EQ(Slurp(dir.Path("f")), after_rename ? "new content" : "old");
        fs::remove(dir.Path("f"));
    }
}

TEST(DurableFile, PlantedLinkAtTheTemporaryNameIsNeverFollowed) {
    TempDir dir;
    { std::ofstream(dir.Path("victim")) << "keep"; }
    // The link occupies the temporary name, so the exclusive create fails before a byte is
    // written.
    fs::create_symlink(dir.Path("victim"), dir.Path("out.tmp"));
    qx::Status st = qx::WriteFileAtomically(dir.Path("out"), "attacker-chosen");
    EXPECT_FALSE(st.ok());
    EXPECT_NE(st.message().find("out.tmp"), std::string::npos) << st.message();
    EXPECT_EQ(Slurp(dir.Path("victim")), "keep");
    EXPECT_FALSE(fs::exists(dir.Path("out")));
    EXPECT_TRUE(fs::is_symlink(dir.Path("out.tmp"))) << "not ours to remove";
}

TEST(DurableFile, FolderSyncOfAMissingFolderIsAnError) {
    EXPECT_FALSE(qx::SyncFolderOf("/nonexistent-qx-folder/file").ok());
    TempDir dir;
    // The file itself need not exist; only its folder is opened.
    EXPECT_TRUE(qx::SyncFolderOf(dir.Path("anything")).ok());
}

}  // namespace
