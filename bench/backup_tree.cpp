// Files per second of a directory-tree backup to the disk device and of its
// restore, for trees of 1,000 and 20,000 small files (100 a folder). The time
// per file must stay flat as the tree grows: node lists grow geometrically
// and nothing rescans per file.
// Run: build/bin/backup_tree [files ...]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/outside/bk_system.h"

namespace {

namespace stdfs = std::filesystem;

struct BenchRoot {
    BenchRoot() {
        std::string tmpl = (stdfs::temp_directory_path() / "qxbench.XXXXXX").string();
        path = mkdtemp(tmpl.data());
        setenv("QX_ROOT", path.c_str(), 1);
        stdfs::create_directories(path / "log");
        stdfs::create_directories(path / "run");
    }
    ~BenchRoot() {
        std::error_code ec;
        stdfs::remove_all(path, ec);
    }
    stdfs::path path;
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Run(int files) {
    BenchRoot root;
    qx::backup::CreateBackupKey();
    for (const char* d : {"BackupLogs", "RestoreLogs", "Applications", "Definitions", "Devices"})
        stdfs::create_directories(root.path / "Dravik" / "Data" / "Backup" / d);
    stdfs::create_directories(root.path / "backups");
    const std::string small(300, 'x');
    for (int i = 0; i < files; ++i) {
        const stdfs::path dir = root.path / "tree" / ("d" + std::to_string(i / 100));
        if (i % 100 == 0) stdfs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << small;
    }
    BKBackApp engine;
    auto spec = std::make_unique<CKWbkp_BSpec>(u"BenchApp");
    spec->header.application_id = u"BenchApp";
    spec->header.spec_name = u"Bench";
    auto* node = new CKWbkp_Node;
    node->physical.type = KWbkp_cNTFSBRANCH;
    node->physical.path = u"D:\\tree\\";
    node->physical.recurse = 1;
    spec->SetRootNode(node);
    node->SetSpecification(spec.get());
    if (engine.ReserveJob() != 0) return;
    engine.SetOpBackup(std::move(spec), KWbkp_cDEVICE_DISK, BKString(u"Disk1"), BKString(u"D:\\backups"),
                       BKString(), BKString(), 0, 0, 0, BKString(u"Disk"));
    const BKString id = engine.Specification()->header.backup_id;
    auto t0 = std::chrono::steady_clock::now();
    engine.Run();
    engine.WaitIdleForTest(3600000);
    const double backup_s = Seconds(t0);

    auto history = std::make_unique<CKWbkp_BSpec>();
    {
        BKArchive ar(qx::backup::engine::JoinPath(engine.BackupLogFolder(), id + BKString(u".bkp")).c_str(),
                     BKArchive::kLoading);
        if (history->Serialize(ar) != 0 || !history->RootNode()) {
            std::printf("%d files: no history\n", files);
            return;
        }
    }
    history->RootNode()->SetCheckedRecursive(true);
    stdfs::remove_all(root.path / "tree");
    if (engine.ReserveJob() != 0) return;
    engine.SetOpRestore(std::move(history), KWbkp_cDEVICE_DISK, BKString(u"Disk1"), BKString(u"D:\\backups"),
                        BKString(), BKString());
    t0 = std::chrono::steady_clock::now();
    engine.Run();
    engine.WaitIdleForTest(3600000);
    const double restore_s = Seconds(t0);
    std::size_t back = 0;
    for (const auto& e : stdfs::recursive_directory_iterator(root.path / "tree"))
        if (e.is_regular_file()) ++back;
    std::printf(
        "%6d files: backup %8.0f files/s (%6.1f us/file), restore %8.0f files/s (%6.1f us/file), %zu back\n",
        files, files / backup_s, 1e6 * backup_s / files, files / restore_s, 1e6 * restore_s / files, back);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 20000};
    for (int n : sizes)
        if (n > 0 && n <= 1000000) Run(n);
    return 0;
}
