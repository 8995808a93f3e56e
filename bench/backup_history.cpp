// History files listed per second by GetOperationHistory, for folders of 100
// and 2,000 backup histories whose trees hold 10 or 10,000 nodes. A list reads
// each file's header only, so the time per file must stay flat as the folder
// grows and must not grow with the tree size (the ratio line).
// Run: build/bin/backup_history [files ...]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/kit/bk_archive.h"
#include "backup/outside/bk_system.h"
#include "backup/service/bk_backup_restore.h"
#include "platform/com/com.h"
#include "platform/com/com_server.h"
#include "platform/text/text.h"

namespace {

namespace stdfs = std::filesystem;

// Builds a throwaway data root and points QX_ROOT at it. The variable stays set after destruction,
// and the next instance overwrites it. The drive line puts D: on the root itself, so
// D:\Dravik\Data and path / "Dravik" / "Data" are the same folder.
struct BenchRoot {
    BenchRoot() {
        std::string tmpl = (stdfs::temp_directory_path() / "qxbench.XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer.
        path = mkdtemp(tmpl.data());
        setenv("QX_ROOT", path.c_str(), 1);
        for (const char* d : {"log", "run"}) stdfs::create_directories(path / d);
        stdfs::create_directories(path / "etc");
        std::ofstream(path / "etc" / "drives.conf") << "drive D . fixed Data\ntemp D:\\tmp\n";
        for (const char* d : {"Definitions", "Devices", "BackupLogs", "RestoreLogs", "Applications"})
            stdfs::create_directories(path / "Dravik" / "Data" / "Backup" / d);
    }
    ~BenchRoot() {
        // The error_code form reports a failed removal without throwing out of the destructor.
        std::error_code ec;
        stdfs::remove_all(path, ec);
    }
    stdfs::path path;
};

// Accepts any security id, so the made-up one in SecondsPerFile passes.
class Admit final : public BKSecurityVerifier {
  public:
    bool Verify(const _SecurityID&) override { return true; }
};

// Gives a fixed host name and no addresses, so the results do not depend on the machine's network
// setup.
class Host final : public BKHostFacts {
  public:
    int HostName(std::string* name) override {
        *name = "SRV1";
        return 0;
    }
    int OwnAddresses(const std::string&, std::vector<std::uint32_t>* out) override {
        out->clear();
        return 0;
    }
};

// The context takes a function without arguments, so the engine on SecondsPerFile's stack reaches
// it through this pointer.
BKBackApp* g_engine = nullptr;
BKBackApp* Engine() {
    return g_engine;
}

// One history of "nodes" file nodes under one folder node, as the engine writes it.
bool WriteHistory(const std::u16string& path, int nodes) {
    CKWbkp_BSpec spec(u"BenchApp");
    spec.header.application_id = u"BenchApp";
    spec.header.spec_name = u"Bench";
    spec.header.backup_id = u"Bench SRV1 261227 0700 Daily";
    auto* root = new CKWbkp_Node;
    root->physical.type = KWbkp_cNTFSDIR;
    root->physical.path = u"D:\\data";
    spec.SetRootNode(root);
    for (int i = 0; i < nodes; ++i) {
        auto* n = new CKWbkp_Node(root);
        n->physical.type = KWbkp_cNTFSFILE;
        // Spreads the files over folders of 100: node 250 becomes D:\data\d2\file250.txt.
        const std::u16string path = u"D:\\data\\d" + qx::text::FromUtf8(std::to_string(i / 100)) + u"\\file" +
                                    qx::text::FromUtf8(std::to_string(i)) + u".txt";
        n->physical.path = path.c_str();
        if (root->AddChild(n) != 0) return false;
    }
    // SetRootNode ran while the root had no children, so the tree is attached again now that it is
    // full.
    root->SetSpecification(&spec);
    BKArchive ar(path.c_str(), BKArchive::kStoring);
    return spec.Serialize(ar) == 0;
}

// Seconds per file of one list over "files" histories of "nodes" nodes; -1 on failure.
double SecondsPerFile(int files, int nodes) {
    // Declared first so that it is destroyed last: the folder goes away only after the engine and
    // the other locals are gone.
    BenchRoot root;
    qx::backup::CreateBackupKey();
    const stdfs::path logs = root.path / "Dravik" / "Data" / "Backup" / "BackupLogs";
    if (!WriteHistory(u"D:\\Dravik\\Data\\Backup\\BackupLogs\\h0.bkp", nodes)) return -1;
    // Hard links: the folder holds "files" histories without that many copies on disk.
    for (int i = 1; i < files; ++i)
        stdfs::create_hard_link(logs / "h0.bkp", logs / ("h" + std::to_string(i) + ".bkp"));
    const auto bytes = stdfs::file_size(logs / "h0.bkp");

    BKBackApp engine;
    g_engine = &engine;
    Admit verifier;
    Host host;
    qx::com::ModuleLock lock;
    // Holds bare pointers to the locals above, so br has to be released before this function
    // returns.
    BKServiceContext context;
    context.engine = &Engine;
    context.verifier = &verifier;
    context.host = &host;
    context.lock = &lock;
    IQXBackupRestore3* br = nullptr;
    if (CQXBackupRestore::Create(context, nullptr, IID_IQXBackupRestore3, reinterpret_cast<void**>(&br)) !=
        S_OK)
        return -1;
    _SecurityID sid{};
    sid.m_bstrContextID = SysAllocString(u"ctx");
    sid.m_bstrUUID = SysAllocString(u"uuid");
    sid.m_bstrAppId = SysAllocString(u"bench");
    // Stays -1 unless Init succeeds and the timed list returns every file.
    double per_file = -1;
    if (br->Init(sid) == S_OK) {
        LONG size = 0;
        _tBackupSpecification* list = nullptr;
        br->GetOperationHistory(sid, nullptr, 1, &size, &list);  // warms the cache
        CoTaskMemFree(list);
        // The first list has been freed, so the pointer is cleared before the timed call fills it
        // again.
        list = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        const HRESULT hr = br->GetOperationHistory(sid, nullptr, 1, &size, &list);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        CoTaskMemFree(list);
        // A short list would make the time per file look wrong, so the count must match. For
        // example, 100 files in 0.005 s give 50 us per file, or 20,000 files/s.
        if (hr == S_OK && size == files) per_file = s / files;
        std::printf("%5d files of %6d nodes (%8ju bytes each): %9.0f files/s (%7.1f us/file)\n", files, nodes,
                    static_cast<std::uintmax_t>(bytes), per_file > 0 ? 1 / per_file : 0.0, 1e6 * per_file);
    }
    SysFreeString(sid.m_bstrContextID);
    SysFreeString(sid.m_bstrUUID);
    SysFreeString(sid.m_bstrAppId);
    br->Release();
    g_engine = nullptr;
    return per_file;
}

}  // namespace

// Each argument is a folder size, with 100 and 2,000 as the defaults.
int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {100, 2000};
    for (int n : sizes) {
        // atoi gives 0 for text that is not a number, so such arguments are skipped along with
        // sizes above 100,000.
        if (n <= 0 || n > 100000) continue;
        const double small = SecondsPerFile(n, 10);
        const double large = SecondsPerFile(n, 10000);
        // A failed run returns -1 and gets no ratio line. A ratio near 1 means tree size does not
        // matter: 55 us against 50 us prints 1.10.
        if (small > 0 && large > 0)
            std::printf("%5d files: time per file of 10,000-node trees / 10-node trees = %.2f\n", n,
                        large / small);
    }
    return 0;
}
