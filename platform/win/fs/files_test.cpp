/*
 * Exercises the Windows file calls against a real temporary folder that stands in for drive C:,
 * and checks both what the calls answer and what is on the disk afterwards. The fixture puts files
 * in place and reads them back through the standard library, so a mistake in the layer cannot hide
 * itself on both sides. Some tests wrap the current file system in one that races or fails, and
 * hand it to the layer through a process-wide seam. That seam must be set back to null before the
 * wrapper, a local, goes out of scope. Others fork a child and use pipes to fix the order of
 * events between two processes.
 */
#include "platform/win/fs/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/text/text.h"
#include "platform/win/fs/file_system.h"
#include "platform/win/named_event.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
using qx::text::ToUtf8;

// Each test gets its own fixture object, and with it its own root, so names such as "a.txt" can be
// used again from test to test.
class Files : public ::testing::Test {
  protected:
    // Only the drive's folder itself is made here. Folders below it come from Put or from the
    // calls under test.
    void SetUp() override { stdfs::create_directories(c_); }
    // Writes past the layer, so "rel" is a Linux path whose case must be exact. Missing parent
    // folders are made and an old file is replaced. The stream is a temporary that closes at the
    // end of its statement, so the data is in the file when Put returns.
    void Put(const std::string& rel, const std::string& data) {
        stdfs::create_directories((c_ / rel).parent_path());
        std::ofstream(c_ / rel, std::ios::binary) << data;
    }
    // A missing file reads as an empty string, so a comparison with "" alone does not prove that
    // the file exists.
    std::string Get(const std::string& rel) {
        std::ifstream f(c_ / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    qx::testing::TempRoot root_;
    // Built from root_, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    stdfs::path c_ = root_.path() / "drive_c";
};

// Shorthand for opens that need no security descriptor, template or special flags. On failure the
// caller reads GetLastError() before any other file call.
HANDLE Open(const char16_t* name, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileW(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The cases share one file and run in order: those that expect "keep" must come before
// TRUNCATE_EXISTING, which leaves the file empty for the rest.
TEST_F(Files, DispositionsAndTheirErrors) {
    Put("old.txt", "keep");
    struct Case {
        const char16_t* name;
        DWORD disposition;
        // Disposition 9 is none of the five defined values and must be refused as a bad parameter,
        // although the file exists.
        DWORD want_error;  // ERROR_SUCCESS: opened
        const char* left;  // content afterwards (null: no check)
    } kCases[] = {
        {u"C:\\old.txt", CREATE_NEW, ERROR_FILE_EXISTS, "keep"},
        {u"C:\\old.txt", OPEN_ALWAYS, ERROR_SUCCESS, "keep"},  // never truncates
        {u"C:\\OLD.TXT", OPEN_EXISTING, ERROR_SUCCESS, "keep"},
        {u"C:\\old.txt", TRUNCATE_EXISTING, ERROR_SUCCESS, ""},
        {u"C:\\nope.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND, nullptr},
        {u"C:\\nodir\\x.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND, nullptr},
        {u"C:\\nodir\\x.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, nullptr},
        {u"C:\\old.txt", 9, ERROR_INVALID_PARAMETER, nullptr},
        {u"C:\\", OPEN_EXISTING, ERROR_ACCESS_DENIED, nullptr},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(ToUtf8(k.name) + " disposition " + std::to_string(k.disposition));
        // Share mode 0 denies everything to others, so a handle left open by one case would turn
        // the next open of old.txt into a sharing violation.
        HANDLE h = Open(k.name, GENERIC_READ | GENERIC_WRITE, 0, k.disposition);
        if (k.want_error == ERROR_SUCCESS) {
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
            EXPECT_TRUE(CloseHandle(h));
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), k.want_error);
        }
        if (k.left) {
            EXPECT_EQ(Get("old.txt"), k.left);
        }
    }
}

// An existing file is opened by its name as spelt without a look first; what
// was opened decides (a folder is refused), and a name that is missing as spelt
// is found case-blind.
TEST_F(Files, OpeningAnExistingNameAsSpeltOrCaseBlind) {
    Put("d/f.txt", "data");
    // The link is there but its target is not, so opening it has to answer 2, as for a file that
    // is missing.
    stdfs::create_symlink(c_ / "d/none", c_ / "d/dangling");
    // In "d\.\x\..\f.txt" the folder x does not exist. The name opens only because "x\.." is
    // dropped from the text of the path; Linux would look x up and fail. "f.txt\x" uses a file as
    // a folder, which counts as a missing path (3) and not as a missing file (2).
    struct Case {
        const char16_t* name;
        DWORD access;
        DWORD want_error;  // ERROR_SUCCESS: opened
    } kCases[] = {
        {u"C:\\d\\f.txt", GENERIC_READ, ERROR_SUCCESS},
        {u"C:\\D\\F.TXT", GENERIC_READ, ERROR_SUCCESS},
        {u"C:\\d\\.\\x\\..\\f.txt", GENERIC_READ | GENERIC_WRITE, ERROR_SUCCESS},
        {u"C:\\d", GENERIC_READ, ERROR_ACCESS_DENIED},
        {u"C:\\D", GENERIC_READ | GENERIC_WRITE, ERROR_ACCESS_DENIED},
        {u"C:\\d\\dangling", GENERIC_READ, ERROR_FILE_NOT_FOUND},
        {u"C:\\d\\f.txt\\x", GENERIC_READ, ERROR_PATH_NOT_FOUND},
        {u"C:\\d\\nope.txt", GENERIC_READ, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(ToUtf8(k.name));
        HANDLE h = Open(k.name, k.access, FILE_SHARE_READ, OPEN_EXISTING);
        if (k.want_error != ERROR_SUCCESS) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), k.want_error);
            continue;
        }
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        char buf[8] = {};
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
        EXPECT_EQ(std::string(buf, got), "data");
        EXPECT_TRUE(CloseHandle(h));
    }
    // A read-only file is not opened for writing, whoever the caller is.
    stdfs::permissions(c_ / "d/f.txt", stdfs::perms::owner_read);
    // The mode bits do not stop a Linux superuser from writing, so this holds for such a caller
    // only if the layer looks at the write bit itself.
    EXPECT_EQ(Open(u"C:\\d\\f.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE h = Open(u"C:\\d\\f.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// A name made by another program between the look and the create is opened
// as the existing file it is: CREATE_ALWAYS empties it and says so.
TEST_F(Files, ANameMadeElsewhereAfterTheLookOpensAsTheExistingFile) {
    // Plays the other program. An open with O_EXCL is the create step, so the file is made just
    // before that call goes on, and the real open then finds the name taken. Opens without O_EXCL
    // pass through unchanged.
    class RacingCreator : public qx::win::fs::FileSystemWrapper {
      public:
        using FileSystemWrapper::FileSystemWrapper;
        int Open(const std::string& p, int f, mode_t m) override {
            if ((f & O_EXCL) && p.find("raced") != std::string::npos) std::ofstream(p) << "made elsewhere";
            return base_->Open(p, f, m);
        }
    };
    // Wraps the file system in use at this moment, so it has to be built before the seam is
    // switched to it.
    RacingCreator racing(&qx::win::fs::CurrentFileSystem());
    qx::win::fs::SetFileSystemForTest(&racing);
    HANDLE h = Open(u"C:\\raced.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    // Taken at once, because CloseHandle and the second open may change the thread's last error.
    const DWORD said = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    HANDLE n = Open(u"C:\\raced2.txt", GENERIC_WRITE, 0, CREATE_NEW);
    const DWORD said_new = GetLastError();
    // Comes before the ASSERT below: a failed ASSERT leaves the test at once, and the seam would
    // go on pointing at a destroyed local.
    qx::win::fs::SetFileSystemForTest(nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The open succeeds and the last error is still set: this is how a caller of CREATE_ALWAYS
    // learns that the file was there before.
    EXPECT_EQ(said, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Get("raced.txt"), "");
    EXPECT_EQ(n, INVALID_HANDLE_VALUE);
    // With CREATE_NEW the same race is a failure, and the other program's data must stay
    // untouched.
    EXPECT_EQ(said_new, static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(Get("raced2.txt"), "made elsewhere");
}

// The times set through a handle are the open file's, wherever its name went.
TEST_F(Files, TimesSetThroughAHandleReachTheOpenFileAfterARename) {
    HANDLE h = Open(u"C:\\a.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Renames past the layer, which therefore gets no word of the new name.
    stdfs::rename(c_ / "a.txt", c_ / "b.txt");
    // A different file now has the old name. Times set by the remembered path would land on this
    // one, which the check on "other" would show.
    Put("a.txt", "another file");
    const int64_t k2005 = 1104537600LL * 1000000000;
    const FILETIME t = qx::win::fs::FileTimeFromUnixNs(k2005);
    ASSERT_TRUE(SetFileTime(h, &t, &t, &t));
    EXPECT_TRUE(CloseHandle(h));
    struct stat moved {
    }, other{};
    ASSERT_EQ(::stat((c_ / "b.txt").c_str(), &moved), 0);
    ASSERT_EQ(::stat((c_ / "a.txt").c_str(), &other), 0);
    EXPECT_EQ(moved.st_mtim.tv_sec, 1104537600);
    EXPECT_NE(other.st_mtim.tv_sec, 1104537600);
    WIN32_FIND_DATAW fd;
    HANDLE s = FindFirstFileW(u"C:\\b.txt", &fd);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    FindClose(s);
    std::string v;
    // The recorded creation time exists only where the file system takes user extended attributes.
    // Elsewhere there is nothing to compare, so the check is left out.
    if (qx::win::fs::CurrentFileSystem().GetXattr((c_ / "b.txt").string(), "user.qx.created", &v) == 0) {
        EXPECT_EQ(qx::win::fs::UnixNsFromFileTime(fd.ftCreationTime), k2005);
    }
}

// Follows one handle through its life. The position is shared by reads, writes and SetEndOfFile,
// so the order of the steps matters.
TEST_F(Files, ReadWriteSeekSizeAndOneCloseHandle) {
    HANDLE h = Open(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &done, nullptr));
    EXPECT_EQ(done, 11u);
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(h, &high), 11u);
    // Offset 6 is just past "hello ", so the read that follows yields the five bytes "world" and
    // leaves the position at the end, 11.
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
    EXPECT_EQ(std::string(buf, done), "world");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done, nullptr));
    EXPECT_EQ(done, 0u);  // end of file
    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    // Cuts the file at the current position and not at a length passed in: the seek to 5 before it
    // is what leaves "hello".
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    EXPECT_TRUE(CloseHandle(h));
    // The first close took the handle off the table, so a second close and a later read must both
    // fail and not reach some other object.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReadFile(h, buf, 1, &done, nullptr));
    EXPECT_EQ(Get("data.bin"), "hello");
}

// Both opens come from one process, which must conflict with itself just as two programs would.
// The second open spells the name in capitals, so the marks have to belong to the file and not to
// the spelling.
TEST_F(Files, ShareModesConflictWithin) {
    Put("s.txt", "x");
    struct Case {
        DWORD access1, share1, access2, share2;
        bool second_opens;
    } kCases[] = {
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // 2nd denies 1st's write
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE,
         FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(std::to_string(k.access1) + "/" + std::to_string(k.share1) + " then " +
                     std::to_string(k.access2) + "/" + std::to_string(k.share2));
        HANDLE a = Open(u"C:\\s.txt", k.access1, k.share1, OPEN_EXISTING);
        // This must succeed in each round, which also shows that the handles of the round before
        // gave up their marks.
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        HANDLE b = Open(u"C:\\S.TXT", k.access2, k.share2, OPEN_EXISTING);
        if (k.second_opens) {
            EXPECT_NE(b, INVALID_HANDLE_VALUE);
            CloseHandle(b);
        } else {
            EXPECT_EQ(b, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
        CloseHandle(a);
    }
    // Closed handles hold nothing.
    HANDLE c = Open(u"C:\\s.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    EXPECT_NE(c, INVALID_HANDLE_VALUE);
    CloseHandle(c);
}

// Every pair of opens, against the rule: the second open fails when either
// one's access is something the other does not share. Share marks are taken
// and tested a run of adjacent bytes at a time; this holds every run shape.
TEST_F(Files, ShareModesFollowTheRuleForEveryPairOfOpens) {
    Put("p.txt", "x");
    const DWORD kAccess[] = {GENERIC_READ, GENERIC_WRITE, DELETE};
    const DWORD kShare[] = {FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE};
    // Bit 0 stands for read, bit 1 for write and bit 2 for delete, in the same order as in
    // share_of. The rule below compares the two sets bit by bit, so both tables must keep this
    // order.
    auto access_of = [&](int bits) {
        DWORD a = 0;
        for (int i = 0; i < 3; ++i)
            if (bits & (1 << i)) a |= kAccess[i];
        return a;
    };
    auto share_of = [&](int bits) {
        DWORD s = 0;
        for (int i = 0; i < 3; ++i)
            if (bits & (1 << i)) s |= kShare[i];
        return s;
    };
    int mismatches = 0;
    for (int a1 = 0; a1 < 8; ++a1)
        for (int s1 = 0; s1 < 8; ++s1)
            for (int a2 = 0; a2 < 8; ++a2)
                for (int s2 = 0; s2 < 8; ++s2) {
                    HANDLE first = Open(u"C:\\p.txt", access_of(a1), share_of(s1), OPEN_EXISTING);
                    ASSERT_NE(first, INVALID_HANDLE_VALUE);
                    HANDLE second = Open(u"C:\\p.txt", access_of(a2), share_of(s2), OPEN_EXISTING);
                    // Neither side may use what the other withholds. With a1=1, s1=1 (reads,
                    // shares reading) and a2=2, s2=1 (writes), a2 & ~s1 is 2, so the second open
                    // fails. An open without access still withholds: a1=0, s1=0 refuses a2=1.
                    const bool opens = (a2 & ~s1) == 0 && (a1 & ~s2) == 0;
                    // The last error is read here, before the CloseHandle calls below can change
                    // it.
                    if (opens != (second != INVALID_HANDLE_VALUE) ||
                        (!opens && GetLastError() != static_cast<DWORD>(ERROR_SHARING_VIOLATION))) {
                        ADD_FAILURE() << "access/share " << a1 << "/" << s1 << " then " << a2 << "/" << s2;
                        ++mismatches;
                    }
                    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
                    CloseHandle(first);
                    // Ends the test at the tenth mismatch, since one broken rule could otherwise
                    // report thousands of pairs.
                    ASSERT_LT(mismatches, 10);
                }
}

TEST_F(Files, AnExclusiveHolderInAnotherProcessGivesSharingViolation) {
    Put("lock.txt", "x");
    // One pipe for each direction: the child reports that it holds the file, then waits for the
    // parent's word to let go.
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t kid = fork();
    if (kid == 0) {
        // Ends the child if the parent gives up early. The child has its own copy of the write end
        // of to_child, so its read would never see an end of file when the parent goes away.
        alarm(qx::testing::kChildAlarmSeconds);
        HANDLE h = Open(u"C:\\lock.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
        char ok = h == INVALID_HANDLE_VALUE ? 'n' : 'y';
        (void)!write(to_parent[1], &ok, 1);
        char go;
        (void)!read(to_child[0], &go, 1);  // hold until the parent has tried
        // Leaves without running destructors, so the child's copy of the fixture does not clean up
        // the root that the parent is still using.
        _exit(0);
    }
    char ok = 0;
    // Blocks until the child has tried its open. Without this the parent could get to the file
    // first and the result would depend on timing.
    ASSERT_EQ(read(to_parent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    // This open shares reading and writing, so the refusal can only come from the child's share
    // mode of 0.
    HANDLE h = Open(u"C:\\lock.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(u"C:\\lock.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    (void)!write(to_child[1], "g", 1);
    int status = 0;
    // The child never closes its handle; the locks go when its descriptors do, at process end.
    // Opening before that end has been waited for would be a race.
    waitpid(kid, &status, 0);
    h = Open(u"C:\\lock.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);  // the holder's end released it
    CloseHandle(h);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

// A program that simply has the file open (as a running program holds its
// own files) keeps it from being deleted: 5, as Windows answers. An open of
// this process that shares deletion does not.
TEST_F(Files, AFileHeldOpenByAnotherProgramIsNotDeletedWithAccessDenied) {
    Put("held.dll", "x");
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t kid = fork();
    if (kid == 0) {
        alarm(qx::testing::kChildAlarmSeconds);
        // A plain Linux open that records no share marks. That is why the delete below answers 5
        // and not the 32 that a holder opened through CreateFileW gives.
        int fd = ::open((c_ / "held.dll").c_str(), O_RDONLY);
        char ok = fd < 0 ? 'n' : 'y';
        (void)!write(to_parent[1], &ok, 1);
        char go;
        (void)!read(to_child[0], &go, 1);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(to_parent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    EXPECT_FALSE(DeleteFileW(u"C:\\held.dll"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(stdfs::exists(c_ / "held.dll"));
    // The file can still be renamed aside, as the uninstall does with it.
    EXPECT_TRUE(MoveFileExW(u"C:\\held.dll", u"C:\\held.dll.aside", MOVEFILE_WRITE_THROUGH));
    (void)!write(to_child[1], "g", 1);
    int status = 0;
    // The child's descriptor is gone once this returns, so the delete that follows is expected to
    // succeed.
    waitpid(kid, &status, 0);
    EXPECT_TRUE(DeleteFileW(u"C:\\held.dll.aside"));

    Put("own.txt", "y");
    HANDLE h = Open(u"C:\\own.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle is still open here: FILE_SHARE_DELETE in its share mode is what lets the delete
    // through.
    EXPECT_TRUE(DeleteFileW(u"C:\\own.txt"));
    CloseHandle(h);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

// A search hands out what the calls on each name give: attributes, times and
// size of a plain file (its birth time as created), one of our own with its
// recorded bits and creation time, a folder, and a link (as the link).
TEST_F(Files, FindDataReadsAsTheCallsOnEachName) {
    Put("dir/plain.txt", "abc");
    // Created with write access only and the hidden bit, so the search has an attribute that Linux
    // mode bits cannot express.
    HANDLE h = CreateFileW(u"C:\\dir\\own.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const FILETIME when = qx::win::fs::FileTimeFromUnixNs(1111111111000000000LL);
    ASSERT_TRUE(SetFileTime(h, &when, &when, &when));
    CloseHandle(h);
    stdfs::create_directory(c_ / "dir/sub");
    stdfs::create_symlink("plain.txt", c_ / "dir/link");
    WIN32_FIND_DATAW d{};
    HANDLE s = FindFirstFileW(u"C:\\dir\\*", &d);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    std::set<std::string> seen;
    // FindFirstFileW has already filled "d" with the first entry, so the body has to run before
    // the first FindNextFileW.
    do {
        const std::u16string name(d.cFileName);
        if (name == u"." || name == u"..") continue;
        SCOPED_TRACE(ToUtf8(name));
        seen.insert(ToUtf8(name));
        const std::u16string path = u"C:\\dir\\" + name;
        EXPECT_EQ(d.dwFileAttributes, GetFileAttributesW(path.c_str()));
        struct stat st {};
        // lstat and not stat, so that the link is compared as itself and not as plain.txt.
        ASSERT_EQ(lstat((c_ / "dir" / ToUtf8(name)).c_str(), &st), 0);
        // FILETIME counts in steps of 100 ns. Sending the Linux time through the same conversion
        // drops the same digits on both sides, so the comparison below can be exact.
        const FILETIME mtime =
            qx::win::fs::FileTimeFromUnixNs(int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec);
        EXPECT_EQ(qx::win::fs::UnixNsFromFileTime(d.ftLastWriteTime), qx::win::fs::UnixNsFromFileTime(mtime));
        // Folders and links report size 0, whatever size Linux gives for them.
        EXPECT_EQ(d.nFileSizeLow, S_ISREG(st.st_mode) ? static_cast<DWORD>(st.st_size) : 0u);
        if (S_ISREG(st.st_mode)) {
            HANDLE f = Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
            ASSERT_NE(f, INVALID_HANDLE_VALUE);
            FILETIME created{};
            ASSERT_TRUE(GetFileTime(f, &created, nullptr, nullptr));
            CloseHandle(f);
            EXPECT_EQ(qx::win::fs::UnixNsFromFileTime(d.ftCreationTime),
                      qx::win::fs::UnixNsFromFileTime(created));
        }
        if (S_ISLNK(st.st_mode)) {  // a link's creation time is its target's
            EXPECT_EQ(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT);
            WIN32_FIND_DATAW target{};
            HANDLE t = FindFirstFileW(u"C:\\dir\\plain.txt", &target);
            ASSERT_NE(t, INVALID_HANDLE_VALUE);
            FindClose(t);
            EXPECT_EQ(qx::win::fs::UnixNsFromFileTime(d.ftCreationTime),
                      qx::win::fs::UnixNsFromFileTime(target.ftCreationTime));
        }
    } while (FindNextFileW(s, &d));
    FindClose(s);
    // Proves that no entry was left out or made up; the checks in the loop only cover the entries
    // that did turn up.
    EXPECT_EQ(seen, (std::set<std::string>{"link", "own.txt", "plain.txt", "sub"}));
    EXPECT_EQ(GetFileAttributesW(u"C:\\dir\\own.txt"), FILE_ATTRIBUTE_HIDDEN);
}

// A search lists a file's extended attribute names once and reads only the
// layer's own ones it finds; a list too long to read whole falls back to
// asking for both. Attributes set back to none leave no attribute behind.
TEST_F(Files, FindDataReadsTheLayersAttributesWhateverElseAFileHolds) {
    // The stored form of a creation time: nanoseconds since 1970 as decimal text.
    const std::string k2005 = "1104537600000000000";
    // Sets an attribute past the layer, on the name itself and not on a link's target. Flags of 0
    // create the attribute or replace it.
    auto set = [](const stdfs::path& p, const std::string& name, const std::string& value) {
        return ::lsetxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
    };
    Put("x/probe", "");
    // Without user extended attributes none of the cases can be set up, so the test is skipped and
    // not failed.
    if (!set(c_ / "x/probe", "user.probe", "1")) GTEST_SKIP() << "no user extended attributes here";
    struct Case {
        const char* name;
        bool hidden, created, foreign;
        int padding;  // long foreign names, past what one listing reads
    } kCases[] = {
        {"none.txt", false, false, false, 0},   {"created.txt", false, true, false, 0},
        {"hidden.txt", true, false, false, 0},  {"both.txt", true, true, false, 0},
        {"foreign.txt", false, false, true, 0}, {"crowded.txt", true, true, true, 40},
    };
    for (const Case& k : kCases) {
        const stdfs::path p = c_ / "x" / k.name;
        Put(std::string("x/") + k.name, "data");
        bool ok = !k.foreign || set(p, "user.other", "v");
        // Each name is 13 + 40 characters and one or two digits, so 40 of them with their
        // terminators take 2230 bytes in a listing. The layer's own names are added after them.
        for (int i = 0; i < k.padding; ++i)
            ok = ok && set(p, "user.padding." + std::string(40, 'p') + std::to_string(i), "v");
        // "2" is FILE_ATTRIBUTE_HIDDEN as decimal text.
        ok = ok && (!k.hidden || set(p, "user.qx.attributes", "2"));
        ok = ok && (!k.created || set(p, "user.qx.created", k2005));
        ASSERT_TRUE(ok) << k.name;
    }
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.name);
        const std::u16string name = u"C:\\x\\" + qx::text::FromUtf8(k.name);
        WIN32_FIND_DATAW d{};
        HANDLE s = FindFirstFileW(name.c_str(), &d);
        ASSERT_NE(s, INVALID_HANDLE_VALUE);
        FindClose(s);
        // Compared whole and not masked: a foreign attribute must add no bit, and a file without
        // any bits reports NORMAL and not 0.
        EXPECT_EQ(d.dwFileAttributes, k.hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL);
        const int64_t created = qx::win::fs::UnixNsFromFileTime(d.ftCreationTime);
        if (k.created) {
            EXPECT_EQ(created, 1104537600LL * 1000000000);
        } else {
            EXPECT_GT(created, 1104537600LL * 1000000000);  // the birth or write time of a file made now
        }
    }
    const stdfs::path both = c_ / "x/both.txt";
    ASSERT_TRUE(SetFileAttributesW(u"C:\\x\\both.txt", FILE_ATTRIBUTE_NORMAL));
    char v[8];
    // NORMAL means no attributes, and the record itself has to be gone, not merely hold a zero.
    EXPECT_LT(::lgetxattr(both.c_str(), "user.qx.attributes", v, sizeof v), 0);
    EXPECT_EQ(errno, ENODATA);
    EXPECT_EQ(GetFileAttributesW(u"C:\\x\\both.txt"), FILE_ATTRIBUTE_NORMAL);
    // Attributes can be recorded again after the record was removed.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\x\\both.txt", FILE_ATTRIBUTE_SYSTEM));
    EXPECT_EQ(GetFileAttributesW(u"C:\\x\\both.txt"), FILE_ATTRIBUTE_SYSTEM);
}

TEST_F(Files, AttributesReadOnlyIsTheOwnerWriteBit) {
    Put("ro.txt", "x");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(stdfs::status(c_ / "ro.txt").permissions() == stdfs::perms::none);
    struct stat st {};
    ASSERT_EQ(stat((c_ / "ro.txt").c_str(), &st), 0);
    // Looks at the mode directly, so that a read-only bit kept only in an extended attribute would
    // not pass.
    EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
    EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Open(u"C:\\ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileW(u"C:\\ro.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The bit has to be cleared before the delete below can work; the delete just above was
    // refused because of it.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileW(u"C:\\ro.txt"));
    EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(u"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
}

// Mixed-case names show the order: compared byte by byte, "Setup.bak" would come before "b.log",
// while in case-folded order it comes after "c.txt".
TEST_F(Files, FindPatternsAreCaseBlindAndOrdered) {
    for (const char* n : {"b.log", "A.LOG", "c.txt", "setup.ini", "Setup.bak"})
        Put(std::string("d/") + n, "x");
    stdfs::create_directories(c_ / "d/sub");
    struct Case {
        const char16_t* pattern;
        std::vector<std::string> want;
    } kCases[] = {
        {u"C:\\D\\*", {".", "..", "A.LOG", "b.log", "c.txt", "Setup.bak", "setup.ini", "sub"}},
        {u"C:\\d\\*.log", {"A.LOG", "b.log"}},
        {u"C:\\d\\SETUP*", {"Setup.bak", "setup.ini"}},
        {u"C:\\d\\c.TXT", {"c.txt"}},
        {u"C:\\*", {"d"}},  // a drive's top folder has no "." and ".."
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(ToUtf8(k.pattern));
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(k.pattern, &fd);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        std::vector<std::string> got;
        // Stops a search that never ends. A loop ended by this count has not met the end of the
        // list, so the check on ERROR_NO_MORE_FILES would be expected to fail.
        int bound = 100;
        do got.push_back(ToUtf8(fd.cFileName));
        while (--bound > 0 && FindNextFileW(h, &fd));
        // Read before FindClose, which may change the last error.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        EXPECT_EQ(got, k.want);
    }
    WIN32_FIND_DATAW fd;
    // An existing folder without a match and a missing folder give different errors, 2 and 3, so
    // callers can tell them apart.
    EXPECT_EQ(FindFirstFileW(u"C:\\d\\*.none", &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirstFileW(u"C:\\nodir\\*", &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, DirectoriesCreateAndRemove) {
    EXPECT_TRUE(CreateDirectoryW(u"C:\\New", nullptr));
    // Linux alone would allow "new" beside "New"; the layer has to refuse it, because the two are
    // one name on a Windows drive.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\new", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\no\\deeper", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    Put("New/f", "x");
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\NEW"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\New\\f"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    // The file has to go first: the same RemoveDirectoryW call that was refused above succeeds
    // once the folder is empty.
    EXPECT_TRUE(DeleteFileW(u"C:\\new\\F"));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\NEW"));
}

TEST_F(Files, FaultsDiskFullShortWritesAndInjectedSharing) {
    qx::win::fs::FaultyFileSystem faulty(&qx::win::fs::CurrentFileSystem());
    qx::win::fs::SetFileSystemForTest(&faulty);
    HANDLE h = Open(u"C:\\f.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    faulty.ShortWrites(3);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));  // a short write is continued
    EXPECT_EQ(done, 10u);
    faulty.ShortWrites(0);
    // Counts from here and not from the start of the file: ten bytes are already written, and four
    // more still go.
    faulty.DiskFullAfter(4);
    EXPECT_FALSE(WriteFile(h, "abcdefgh", 8, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    // The count is filled in on failure too, so a caller knows how much of its buffer reached the
    // file: "abcd" of "abcdefgh".
    EXPECT_EQ(done, 4u);
    CloseHandle(h);
    EXPECT_EQ(Get("f.bin"), "0123456789abcd");
    faulty.DiskFullAfter(-1);
    faulty.ShareViolationOn("f.bin");
    EXPECT_EQ(Open(u"C:\\f.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    faulty.ShareViolationOn("");
    // Depends on the number of file system calls that DeleteFileW makes. If one is added or
    // dropped before the unlink, this index has to change with it. The failure happens once, so
    // the second delete goes through.
    faulty.FailCallAt(2, EACCES);  // call 1 is the share probe's open, 2 the unlink
    EXPECT_FALSE(DeleteFileW(u"C:\\f.bin"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(DeleteFileW(u"C:\\f.bin"));
    qx::win::fs::SetFileSystemForTest(nullptr);
}

TEST_F(Files, FreeSpaceSetOnTheFaultInjectorReachesBothFreeSpaceCalls) {
    qx::win::fs::FaultyFileSystem faulty(&qx::win::fs::CurrentFileSystem());
    qx::win::fs::SetFileSystemForTest(&faulty);
    // 6 x 2^40 = 6597069766656 bytes, far beyond 32 bits, so a count cut to 32 bits anywhere on
    // the way would show.
    const ULONGLONG six_tb = 6ull << 40;
    faulty.SetFreeSpace(static_cast<int64_t>(six_tb));
    ULONGLONG free_to_caller = 0, total = 0, free_total = 0;
    EXPECT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &free_to_caller, &total, &free_total));
    EXPECT_EQ(free_to_caller, six_tb);
    EXPECT_EQ(free_total, six_tb);
    EXPECT_GE(total, six_tb);
    DWORD spc = 0, bps = 0, free_clusters = 0, clusters = 0;
    EXPECT_TRUE(GetDiskFreeSpaceW(u"C:\\", &spc, &bps, &free_clusters, &clusters));
    // Widened before the multiplication, since a 32-bit product would wrap, and 6 x 2^40 modulo
    // 2^32 is 0. The product is exact only while the cluster count fits 32 bits: with clusters of
    // 4096 bytes it is 1610612736.
    EXPECT_EQ(ULONGLONG{spc} * bps * free_clusters, six_tb);
    faulty.SetFreeSpace(-1);
    EXPECT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &free_to_caller, nullptr, nullptr));
    EXPECT_NE(free_to_caller, six_tb) << "the real answer again";
    qx::win::fs::SetFileSystemForTest(nullptr);
}

TEST_F(Files, CreationTimeComesFromTheClockSeam) {
    qx::win::fs::FaultyFileSystem faulty(&qx::win::fs::CurrentFileSystem());
    qx::win::fs::SetFileSystemForTest(&faulty);
    const int64_t k2005 = 1104537600LL * 1000000000;  // 2005-01-01 00:00 UTC
    faulty.FixClock(k2005);
    HANDLE h = Open(u"C:\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME created{}, written{};
    ASSERT_TRUE(GetFileTime(h, &created, nullptr, &written));
    int64_t got = qx::win::fs::UnixNsFromFileTime(created);
    // With user extended attributes the clock's time is kept; without, the birth time.
    std::string v;
    // Asks whether the time was recorded, since the expected value depends on what the file system
    // under the test root supports.
    if (faulty.GetXattr((c_ / "t.txt").string(), "user.qx.created", &v) == 0) {
        EXPECT_EQ(got, k2005);
    }
    FILETIME old = qx::win::fs::FileTimeFromUnixNs(k2005);
    // Null pointers leave the other two times alone; only the write time is set back.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old));
    ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
    EXPECT_EQ(qx::win::fs::UnixNsFromFileTime(written), k2005);
    CloseHandle(h);
    qx::win::fs::SetFileSystemForTest(nullptr);
    // 1601 to 1970 is 11644473600 seconds, or 116444736000000000 steps of 100 ns. Divided by 2^32
    // that gives 27111902 for the high half.
    EXPECT_EQ(qx::win::fs::FileTimeFromUnixNs(0).dwHighDateTime, 27111902u);  // 1970 in 1601 units
}

TEST_F(Files, CopyAndMove) {
    Put("a.txt", "alpha");
    // "Fail if exists" is set, but b.txt is not there yet, so the copy goes through. The same flag
    // makes the next copy fail.
    EXPECT_TRUE(CopyFileW(u"C:\\A.txt", u"C:\\b.txt", TRUE));
    EXPECT_EQ(Get("b.txt"), "alpha");
    EXPECT_FALSE(CopyFileW(u"C:\\a.txt", u"C:\\b.txt", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_FALSE(CopyFileW(u"C:\\none.txt", u"C:\\c.txt", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", 0));
    // A move onto an existing name answers 183, where the copy above answered 80 for the same
    // situation.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    Put("a.txt", "second");
    EXPECT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(Get("b.txt"), "second");
    EXPECT_FALSE(stdfs::exists(c_ / "a.txt"));
    // A copy that meets a full disk leaves the old target as it was.
    Put("big.txt", std::string(1000, 'z'));
    qx::win::fs::FaultyFileSystem faulty(&qx::win::fs::CurrentFileSystem());
    qx::win::fs::SetFileSystemForTest(&faulty);
    // Room for 10 of the 1000 bytes, so the copy breaks off part way through the data.
    faulty.DiskFullAfter(10);
    EXPECT_FALSE(CopyFileW(u"C:\\big.txt", u"C:\\b.txt", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    qx::win::fs::SetFileSystemForTest(nullptr);
    EXPECT_EQ(Get("b.txt"), "second");
    // The half-written temporary file has to be removed as well, not only kept away from the
    // target.
    EXPECT_FALSE(stdfs::exists(c_ / "b.txt.qxcopy"));
}

TEST_F(Files, ADelayedMoveHappensAtTheBootStepOnly) {
    Put("new.dll", "new");
    Put("old.dll", "old");
    Put("gone.tmp", "x");
    ASSERT_TRUE(
        MoveFileExW(u"C:\\new.dll", u"C:\\old.dll", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    // A null target records a deletion.
    ASSERT_TRUE(MoveFileExW(u"C:\\gone.tmp", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(Get("old.dll"), "old");
    EXPECT_TRUE(stdfs::exists(c_ / "gone.tmp"));
    // Runs the boot step as a program of its own, as a restart would. QX_ROOT points it at this
    // test's root, so what it applies must have been read from the disk and not from this
    // process's memory.
    std::string cmd = std::string("QX_ROOT=") + root_.path().string() + " " QX_BINARY_DIR "/bin/qxbootstep";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(Get("old.dll"), "new");
    EXPECT_FALSE(stdfs::exists(c_ / "new.dll"));
    EXPECT_FALSE(stdfs::exists(c_ / "gone.tmp"));
    // The list is gone after it was applied, so a second run cannot repeat the moves.
    EXPECT_FALSE(stdfs::exists(root_.path() / "run/pending_moves"));
    EXPECT_EQ(ApplyPendingMoves(), 0);  // nothing left to do
    // "\t" in this literal is a tab character. The name is refused when the move is recorded, not
    // later at the boot step.
    EXPECT_FALSE(MoveFileExW(u"C:\\a\tb", u"C:\\c", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST_F(Files, StandardDirectoriesAndSearchPath) {
    char16_t buf[MAX_PATH];
    // The path has 17 characters. A buffer of 3 is too small, so the answer is the size needed
    // with the terminator, 18; on success the next call returns the length without it, 17.
    EXPECT_EQ(GetSystemDirectoryW(buf, 3), 18u);  // "C:\WINNT\system32" + terminator
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    EXPECT_EQ(std::u16string(buf, n), u"C:\\WINNT\\system32");
    // SetUp made only the drive's folder, so this one came from the call itself.
    EXPECT_TRUE(stdfs::is_directory(c_ / "WINNT/system32"));
    n = GetTempPathW(MAX_PATH, buf);
    EXPECT_EQ(std::u16string(buf, n), u"C:\\TEMP\\");
    Put("WINNT/system32/tool.exe", "x");
    char16_t* part = nullptr;
    // The file on disk is tool.exe. The search finds it without regard to case, and the result
    // keeps the caller's spelling with the extension added.
    n = SearchPathW(nullptr, u"TOOL", u".exe", MAX_PATH, buf, &part);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::u16string(buf, n), u"C:\\WINNT\\system32\\TOOL.exe");
    // "part" points into "buf", so it has to be checked before the next call may write to that
    // buffer.
    EXPECT_EQ(std::u16string(part), u"TOOL.exe");
    EXPECT_EQ(SearchPathW(nullptr, u"absent.exe", nullptr, MAX_PATH, buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ULONGLONG free_bytes = 0, total = 0;
    EXPECT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &free_bytes, &total, nullptr));
    EXPECT_GT(total, 0u);
    EXPECT_GT(GetModuleFileNameW(nullptr, buf, MAX_PATH), 0u);
}

TEST_F(Files, DeletingALinkLeavesItsTarget) {
    Put("keep/precious.txt", "x");
    stdfs::create_directories(c_ / "tree");
    stdfs::create_directory_symlink(c_ / "keep", c_ / "tree/link");
    // The link leads to a folder that is not empty. A call that followed it would have to refuse
    // with 145 or remove what is inside; success means that only the link itself was taken away.
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\tree\\link"));
    EXPECT_TRUE(stdfs::exists(c_ / "keep/precious.txt"));
}

}  // namespace

namespace {

// Covers two promises with one open handle: closing it removes the file, and a child process does
// not inherit its descriptor.
TEST_F(Files, DeleteOnCloseAndNoHandleReachesAChild) {
    HANDLE h = CreateFileW(u"C:\\scratch.tmp", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(stdfs::exists(c_ / "scratch.tmp"));
    // A child started while the handle is open sees no descriptor of the file.
    std::string cmd = "ls -l /proc/self/fd/ | grep -c scratch.tmp";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[16] = {};
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::string(buf), "0\n");
    // Closing is the step that deletes: the file was still there under its name while the handle
    // was open.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(stdfs::exists(c_ / "scratch.tmp"));
}

}  // namespace
