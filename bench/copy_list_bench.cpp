// Cost per file of KWCopyFileList over list files of 1,000 and 10,000 small
// entries. It must stay flat: the duplicate test and the ordinal count look
// files up by folded path and name, never by walking what was recorded. The
// destination folders exist before the run, so every file gets its CopyFile
// record, and each file name recurs in every folder, so ordinals climb.
// Run: build/bin/copy_list_bench (configure with -DQX_BUILD_BENCH=ON).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "setup/commands/copy_list.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/setup_codes.h"

namespace {

namespace stdfs = std::filesystem;

constexpr int kFilesPerFolder = 100;

struct BenchRoot {
    BenchRoot() {
        std::string tmpl = (stdfs::temp_directory_path() / "qxbench.XXXXXX").string();
        path = mkdtemp(tmpl.data());
        setenv("QX_ROOT", path.c_str(), 1);
        qx::setup::RegisterSetupStrings();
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

std::string Entry(int i) {
    return "d" + std::to_string(i / kFilesPerFolder) + "\\f" + std::to_string(i % kFilesPerFolder) + ".dll";
}

// Sources of 16 bytes and the list file naming them, written as UTF-16LE.
void MakeList(const stdfs::path& c, int entries) {
    stdfs::remove_all(c / "src");
    std::string text = "bench\r\n" + std::to_string(entries * 16) + "\r\n\r\n";
    for (int i = 0; i < entries; ++i) {
        stdfs::path dir = c / "src" / ("d" + std::to_string(i / kFilesPerFolder));
        if (i % kFilesPerFolder == 0) stdfs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i % kFilesPerFolder) + ".dll"), std::ios::binary)
            << "0123456789abcdef";
        text += Entry(i) + "\r\n1122\r\n" + Entry(i) + "\r\n";  // the sum of "0123456789abcdef"
    }
    std::u16string wide = qx::text::FromUtf8(text);
    std::ofstream out(c / "bench.lst", std::ios::binary);
    for (char16_t ch : wide) out.put(static_cast<char>(ch & 0xFF)).put(static_cast<char>(ch >> 8));
}

void BM_CopyFileList(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    const stdfs::path c = Root().path / "drive_c";
    stdfs::create_directories(c);
    MakeList(c, entries);
    for (auto _ : state) {
        state.PauseTiming();
        stdfs::remove_all(c / "dst");
        for (int d = 0; d * kFilesPerFolder < entries; ++d)
            stdfs::create_directories(c / "dst" / ("d" + std::to_string(d)));
        CTarnCodeModule module(u"bench.dll");
        module.logFile = CreateFileW(u"C:\\bench.ntr", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        TarnHostContext host{};
        host.module = &module;
        host.setupRoot = u"C:\\";
        host.setupLog = INVALID_HANDLE_VALUE;
        // The size check wants a capacity above the list's bytes.
        std::vector<char16_t> mismatch(stdfs::file_size(c / "bench.lst") + 1, u'\0');
        std::uint32_t capacity = static_cast<std::uint32_t>(mismatch.size());
        state.ResumeTiming();
        TarnStatus status = KWCopyFileList(u"C:\\bench.lst", u"C:\\src", u"C:\\dst", 100, 0, mismatch.data(),
                                           &capacity, &host);
        state.PauseTiming();
        if (status != 0) state.SkipWithError(("KWCopyFileList returned " + std::to_string(status)).c_str());
        if (mismatch[0] != u'\0') state.SkipWithError("a checksum did not match");
        CloseHandle(module.logFile);
        module.logFile = INVALID_HANDLE_VALUE;
        state.ResumeTiming();
    }
    state.counters["per_file"] =
        benchmark::Counter(static_cast<double>(entries),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every copy syncs its file and folder, so the disk sets the pace: one round
// of 10,000 is enough.
BENCHMARK(BM_CopyFileList)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyFileList)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
