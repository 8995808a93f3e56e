// Time per entry of the setup framework's tree deletes, and of new files made
// in one folder, over 1,000 and 10,000 entries: it must stay flat (no rescan
// after each change, no enumeration by index that slows as the index grows).
// Run: build/bin/setup_tree_bench.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "setup/framework/setup_utils.h"

namespace {

namespace stdfs = std::filesystem;

// A fresh root for the run, removed at the end.
struct BenchRoot {
    BenchRoot() {
        std::string tmpl = (stdfs::temp_directory_path() / "qxbench.XXXXXX").string();
        path = mkdtemp(tmpl.data());
        setenv("QX_ROOT", path.c_str(), 1);
    }
    ~BenchRoot() {
        std::error_code ec;
        stdfs::remove_all(path, ec);
    }
    stdfs::path path;
};

BenchRoot& Root() {
    static BenchRoot root;
    return root;
}

// Entries spread over folders of 100, as install trees are.
void MakeFolderTree(const stdfs::path& top, int entries) {
    for (int i = 0; i < entries; ++i) {
        stdfs::path dir = top / ("d" + std::to_string(i / 100));
        if (i % 100 == 0) stdfs::create_directories(dir);
        std::ofstream(dir / ("file" + std::to_string(i) + ".dll")) << "x";
    }
}

void BM_DeleteDirectoryTree(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    stdfs::path top = Root().path / "drive_c/benchtree";
    for (auto _ : state) {
        state.PauseTiming();
        MakeFolderTree(top, entries);
        state.ResumeTiming();
        if (DeleteDirectoryTree(u"C:\\benchtree") != 0) state.SkipWithError("delete failed");
    }
    state.counters["per_entry"] =
        benchmark::Counter(static_cast<double>(entries),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DeleteRegistryTree(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        HKEY top = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\BenchTree", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &top, nullptr);
        for (int i = 0; i < entries; ++i) {
            std::u16string name = u"k" + qx::text::FormatInt(i);
            HKEY sub = nullptr;
            RegCreateKeyExW(top, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
            RegCloseKey(sub);
        }
        RegCloseKey(top);
        state.ResumeTiming();
        if (DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\BenchTree") != 0)
            state.SkipWithError("delete failed");
    }
    state.counters["per_entry"] =
        benchmark::Counter(static_cast<double>(entries),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// New files in one folder: each name is looked up without regard to case
// first, which must not list the growing folder again for every file.
void BM_CreateNewFilesInOneFolder(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    stdfs::path top = Root().path / "drive_c/many";
    for (auto _ : state) {
        state.PauseTiming();
        stdfs::remove_all(top);
        stdfs::create_directories(top);
        state.ResumeTiming();
        for (int i = 0; i < entries; ++i) {
            std::u16string name = u"C:\\many\\File" + qx::text::FormatInt(i) + u".dat";
            HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) state.SkipWithError("create failed");
            CloseHandle(h);
        }
    }
    state.counters["per_entry"] =
        benchmark::Counter(static_cast<double>(entries),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CreateNewFilesInOneFolder)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeleteDirectoryTree)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeleteRegistryTree)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
