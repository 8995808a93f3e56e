// Files per second of a directory-tree backup to the disk device and of its
// restore, for trees of 1,000 and 20,000 small files (100 a folder), side by
// side with "tar cf" and "tar xf" of the same tree in the same run. A ratio is
// the engine's speed over tar's (1.0: as fast as tar). The restore's time holds
// its one sync at the end; tar's extract syncs nothing, so "tar xf + sync" is
// shown beside it, and "tar cf + sync" beside "tar cf" (the backup syncs its
// archive before it answers). The tree is read once before anything is timed:
// the first reader of a freshly written file pays its access-time update, and
// that reader is neither the backup nor tar. System calls per file come from "strace -f -c" of a second
// backup and restore of the same tree in a child process when strace is
// installed; otherwise from the engine's own count of its file-system calls.
// The disk's own floor for the backup is shown too: its archive copied as it
// stands with one sync ("dd ... conv=fsync").
// The engine's console lines go to /dev/null while a job is timed.
// Run: build/bin/backup_tree [--no-strace] [files ...]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/outside/bk_system.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/fs/file_system.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Counts the engine's file-system calls (the fallback when strace is missing).
class CountingFileSystem : public qx::win::fs::PosixFileSystem {
  public:
    std::atomic<long> calls{0};
    int Open(const std::string& p, int f, mode_t m) override {
        return ++calls, PosixFileSystem::Open(p, f, m);
    }
    ssize_t Read(int fd, void* b, size_t n) override { return ++calls, PosixFileSystem::Read(fd, b, n); }
    ssize_t Write(int fd, const void* b, size_t n) override {
        return ++calls, PosixFileSystem::Write(fd, b, n);
    }
    off_t Seek(int fd, off_t o, int w) override { return ++calls, PosixFileSystem::Seek(fd, o, w); }
    int Close(int fd) override { return ++calls, PosixFileSystem::Close(fd); }
    int Fsync(int fd) override { return ++calls, PosixFileSystem::Fsync(fd); }
    int Stat(const std::string& p, struct stat* st, bool f) override {
        return ++calls, PosixFileSystem::Stat(p, st, f);
    }
    int Fstat(int fd, struct stat* st) override { return ++calls, PosixFileSystem::Fstat(fd, st); }
    int Unlink(const std::string& p) override { return ++calls, PosixFileSystem::Unlink(p); }
    int Mkdir(const std::string& p, mode_t m) override { return ++calls, PosixFileSystem::Mkdir(p, m); }
    int Rename(const std::string& a, const std::string& b) override {
        return ++calls, PosixFileSystem::Rename(a, b);
    }
    int ListDir(const std::string& p, std::vector<qx::win::fs::DirEntry>* out) override {
        return ++calls, PosixFileSystem::ListDir(p, out);
    }
    int SetXattr(const std::string& p, const std::string& n, const std::string& v) override {
        return ++calls, PosixFileSystem::SetXattr(p, n, v);
    }
    int GetXattr(const std::string& p, const std::string& n, std::string* v) override {
        return ++calls, PosixFileSystem::GetXattr(p, n, v);
    }
    int SetTimes(const std::string& p, int64_t a, int64_t m) override {
        return ++calls, PosixFileSystem::SetTimes(p, a, m);
    }
    int FSetXattr(int fd, const std::string& n, const std::string& v) override {
        return ++calls, PosixFileSystem::FSetXattr(fd, n, v);
    }
    int FSetTimes(int fd, int64_t a, int64_t m) override {
        return ++calls, PosixFileSystem::FSetTimes(fd, a, m);
    }
    int ListXattr(const std::string& p, size_t l, std::string* n) override {
        return ++calls, PosixFileSystem::ListXattr(p, l, n);
    }
    int RemoveXattr(const std::string& p, const std::string& n) override {
        return ++calls, PosixFileSystem::RemoveXattr(p, n);
    }
    int Chmod(const std::string& p, mode_t m) override { return ++calls, PosixFileSystem::Chmod(p, m); }
    int StatWithBirth(const std::string& p, struct stat* st, int* rc, int64_t* ns) override {
        return ++calls, PosixFileSystem::StatWithBirth(p, st, rc, ns);
    }
    int BirthTime(const std::string& p, int64_t* ns) override {
        return ++calls, PosixFileSystem::BirthTime(p, ns);
    }
};

// Standard output to /dev/null for the life of the object (the engine prints
// every detailed line); results go to the saved descriptor.
class QuietStdout {
  public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 1);
            ::close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            ::dup2(saved_, 1);
            ::close(saved_);
        }
    }

  private:
    int saved_ = -1;
};

void MakeEngineFolders(const stdfs::path& root) {
    qx::backup::CreateBackupKey();
    for (const char* d : {"BackupLogs", "RestoreLogs", "Applications", "Definitions", "Devices"})
        stdfs::create_directories(root / "Dravik" / "Data" / "Backup" / d);
    stdfs::create_directories(root / "backups");
}

// Backs up D:\tree to the disk device D:\backups; returns the backup id, or
// empty when the job did not end with its history.
BKString Backup(BKBackApp& engine, const BKString& cycle) {
    auto spec = std::make_unique<CKWbkp_BSpec>(u"BenchApp");
    spec->header.application_id = u"BenchApp";
    spec->header.spec_name = u"Bench";
    auto* node = new CKWbkp_Node;
    node->physical.type = KWbkp_cNTFSBRANCH;
    node->physical.path = u"D:\\tree\\";
    node->physical.recurse = 1;
    spec->SetRootNode(node);
    node->SetSpecification(spec.get());
    if (engine.ReserveJob() != 0) return BKString();
    engine.SetOpBackup(std::move(spec), KWbkp_cDEVICE_DISK, BKString(u"Disk1"), BKString(u"D:\\backups"),
                       BKString(), BKString(), 0, 0, 0, cycle);
    const BKString id = engine.Specification()->header.backup_id;
    engine.Run();
    engine.WaitIdleForTest(3600000);
    return engine.GetOperationStatus().current_status == KWbkp_cCOMPLETED_OK ? id : BKString();
}

// Restores every item of backup "id"; true when the job ended completed OK.
bool Restore(BKBackApp& engine, const BKString& id) {
    // The history is read whole and decoded in memory: the client's reading
    // is not the restore's cost.
    std::string linux_path;
    if (qx::win::fs::MapPath(
            qx::backup::engine::JoinPath(engine.BackupLogFolder(), id + BKString(u".bkp")).View(),
            &linux_path) != 0)
        return false;
    std::ifstream in(linux_path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto history = std::make_unique<CKWbkp_BSpec>();
    if (BKRecordFromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), history.get()) !=
            0 ||
        !history->RootNode())
        return false;
    history->RootNode()->SetCheckedRecursive(true);
    if (engine.ReserveJob() != 0) return false;
    engine.SetOpRestore(std::move(history), KWbkp_cDEVICE_DISK, BKString(u"Disk1"), BKString(u"D:\\backups"),
                        BKString(), BKString());
    engine.Run();
    engine.WaitIdleForTest(3600000);
    return engine.GetOperationStatus().current_status == KWbkp_cCOMPLETED_OK;
}

double Shell(const std::string& command) {
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return Seconds(t0);
}

// Reads every file of "tree" once (its access time is set by this read).
void ReadTree(const stdfs::path& tree) {
    char buffer[4096];
    for (const auto& e : stdfs::recursive_directory_iterator(tree)) {
        if (!e.is_regular_file()) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    }
}

bool g_no_strace = false;  // --no-strace: for profiling the timed jobs alone

bool HaveStrace() {
    return !g_no_strace && std::system("command -v strace >/dev/null 2>&1") == 0;
}

// The "total" calls of an "strace -c" summary file, or -1; "top" receives the
// six system calls with the most calls ("name calls" each).
long StraceTotal(const std::string& file, std::string* top) {
    std::ifstream in(file);
    std::string line;
    long total = -1;
    std::vector<std::pair<long, std::string>> calls_of;
    while (std::getline(in, line)) {
        double pct = 0, secs = 0;
        long usecs = 0, calls = 0, errors = 0;
        char name[64] = {};
        const bool is_total = line.find("total") != std::string::npos;
        if (std::sscanf(line.c_str(), "%lf %lf %ld %ld %ld %63s", &pct, &secs, &usecs, &calls, &errors,
                        name) == 6 ||
            std::sscanf(line.c_str(), "%lf %lf %ld %ld %63s", &pct, &secs, &usecs, &calls, name) == 5) {
            if (is_total)
                total = calls;
            else
                calls_of.emplace_back(calls, name);
        } else if (is_total && std::sscanf(line.c_str(), "%lf %lf %ld", &pct, &secs, &calls) == 3) {
            total = calls;
        }
    }
    std::sort(calls_of.rbegin(), calls_of.rend());
    top->clear();
    for (std::size_t i = 0; i < calls_of.size() && i < 6; ++i)
        *top += (i ? ", " : "") + calls_of[i].second + " " + std::to_string(calls_of[i].first);
    return total;
}

// The child of a counted run: one backup ("backup") or a backup and its
// restore ("restore") of the tree already in the root of QX_ROOT.
int CountedPhase(const std::string& phase) {
    BKBackApp engine;
    QuietStdout quiet;
    if (phase == "backup") return Backup(engine, BKString(u"CountB")).IsEmpty() ? 1 : 0;
    const BKString id = Backup(engine, BKString(u"CountR"));
    if (id.IsEmpty()) return 1;
    return Restore(engine, id) ? 0 : 1;
}

void Run(int files, const char* self) {
    std::string tmpl = (stdfs::temp_directory_path() / "qxbench.XXXXXX").string();
    const stdfs::path root = mkdtemp(tmpl.data());
    setenv("QX_ROOT", root.c_str(), 1);
    stdfs::create_directories(root / "log");
    stdfs::create_directories(root / "run");
    MakeEngineFolders(root);
    const std::string small(300, 'x');
    for (int i = 0; i < files; ++i) {
        const stdfs::path dir = root / "tree" / ("d" + std::to_string(i / 100));
        if (i % 100 == 0) stdfs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << small;
    }
    ReadTree(root / "tree");
    const std::string r = "'" + root.string() + "'";
    (void)std::system(("sync -f " + r).c_str());

    CountingFileSystem counting;
    qx::win::fs::SetFileSystemForTest(&counting);
    double backup_s = 0, restore_s = 0;
    long backup_calls = 0, restore_calls = 0;
    std::size_t back = 0;
    {
        BKBackApp engine;
        BKString id;
        {
            QuietStdout quiet;
            auto t0 = Clock::now();
            id = Backup(engine, BKString(u"Disk"));
            backup_s = Seconds(t0);
            backup_calls = counting.calls;
        }
        if (id.IsEmpty()) {
            qx::win::fs::SetFileSystemForTest(nullptr);
            std::printf("%d files: the backup failed\n", files);
            return;
        }
        stdfs::rename(root / "tree", root / "tree.kept");
        bool ok = false;
        {
            QuietStdout quiet;
            counting.calls = 0;
            auto t0 = Clock::now();
            ok = Restore(engine, id);
            restore_s = Seconds(t0);
            restore_calls = counting.calls;
        }
        if (!ok) std::printf("%d files: the restore failed\n", files);
        for (const auto& e : stdfs::recursive_directory_iterator(root / "tree"))
            if (e.is_regular_file()) ++back;
    }
    qx::win::fs::SetFileSystemForTest(nullptr);
    stdfs::remove_all(root / "tree");
    stdfs::rename(root / "tree.kept", root / "tree");

    // Each timed step starts with nothing of the step before left to write.
    const std::string settle = "sync -f " + r;
    (void)std::system(settle.c_str());
    const double tar_c = Shell("tar cf " + r + "/tree.tar -C " + r + " tree");
    (void)std::system(settle.c_str());
    const double tar_cs =
        Shell("tar cf " + r + "/tree2.tar -C " + r + " tree && sync -f " + r + "/tree2.tar");
    (void)std::system(("rm -f " + r + "/tree2.tar").c_str());
    (void)std::system(("mkdir -p " + r + "/x1 " + r + "/x2 && " + settle).c_str());
    const double tar_x = Shell("tar xf " + r + "/tree.tar -C " + r + "/x1");
    (void)std::system(settle.c_str());
    const double tar_xs = Shell("tar xf " + r + "/tree.tar -C " + r + "/x2 && sync -f " + r + "/x2");

    // The floor the disk sets: the backup's archive copied as it stands with
    // one sync (one stream of the same bytes, nothing else to do per file).
    std::string dat;
    std::uintmax_t dat_bytes = 0;
    for (const auto& e : stdfs::directory_iterator(root / "backups"))
        if (e.path().extension() == ".dat") dat = e.path().string(), dat_bytes = e.file_size();
    (void)std::system(settle.c_str());
    const double plain =
        dat.empty() ? -1 : Shell("dd if='" + dat + "' of=" + r + "/plain.dat bs=256k conv=fsync status=none");
    (void)std::system(("rm -f " + r + "/plain.dat").c_str());
    const char* source = "engine file calls";
    std::string backup_top, restore_top;
    if (HaveStrace()) {
        const std::string out = root.string() + "/strace.txt";
        const std::string run = "strace -f -c -o '" + out + "' '" + self + "' --phase ";
        const long b = Shell(run + "backup") >= 0 ? StraceTotal(out, &backup_top) : -1;
        const long br = Shell(run + "restore") >= 0 ? StraceTotal(out, &restore_top) : -1;
        if (b > 0 && br > b) {
            backup_calls = b;
            restore_calls = br - b;
            source = "strace -c";
        }
    }
    std::printf(
        "%6d files: backup %8.0f files/s (%6.1f us/file), restore %8.0f files/s (%6.1f us/file), %zu back\n",
        files, files / backup_s, 1e6 * backup_s / files, files / restore_s, 1e6 * restore_s / files, back);
    std::printf(
        "%6d files: tar cf %8.0f files/s, tar cf + sync %8.0f files/s, tar xf %8.0f files/s, tar xf + sync "
        "%8.0f files/s\n",
        files, files / tar_c, files / tar_cs, files / tar_x, files / tar_xs);
    std::printf(
        "%6d files: backup / tar cf %.2f, backup / (tar cf + sync) %.2f, restore / tar xf %.2f, restore / "
        "(tar xf + sync) %.2f\n",
        files, tar_c / backup_s, tar_cs / backup_s, tar_x / restore_s, tar_xs / restore_s);
    if (plain > 0)
        std::printf("%6d files: archive %.0f MiB copied with one sync %8.0f files/s, backup / copy %.2f\n",
                    files, dat_bytes / 1048576.0, files / plain, plain / backup_s);
    std::printf("%6d files: system calls per file (%s): backup %.1f, restore %.1f\n", files, source,
                double(backup_calls) / files, double(restore_calls) / files);
    if (!backup_top.empty())
        std::printf("%6d files: most calls: backup: %s; backup and restore: %s\n", files, backup_top.c_str(),
                    restore_top.c_str());
    std::fflush(stdout);
    std::error_code ec;
    stdfs::remove_all(root, ec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--phase") == 0) return CountedPhase(argv[2]);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-strace") == 0)
            g_no_strace = true;
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {1000, 20000};
    const std::string self = stdfs::read_symlink("/proc/self/exe").string();
    for (int n : sizes)
        if (n > 0 && n <= 1000000) Run(n, self.c_str());
    return 0;
}
