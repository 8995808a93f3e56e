// Cost of the file cabinet service as a mailbox grows: file add (with a
// summary callback that keeps counters as a folder's does), look-up by name
// and by file id, and a filter walk, in cabinets of 1,000 and 100,000 entries;
// then block write and read throughput of one record. Add and look-up should
// stay flat as the cabinet grows; a walk grows with it.
//
// Runs in a temporary runtime root of its own, removed at the end. Setting up
// the 100,000-entry cabinet takes a while (one transaction per file).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/mmfs/kwosa_file.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"

namespace {

constexpr std::uint32_t kFolder = KWosa_kCallbackMessages;

// The shape of a folder's summary work: sizes, unread, numbers.
int Summary(std::uint8_t* s, const KWosa_tFileInfo* e, int direction) {
    // The counters are copied out and back because a byte pointer promises no alignment. The
    // direction scales each change, so -1 takes off what +1 put on: the unsigned words wrap, which
    // turns adding a negative amount into a subtraction.
    std::uint32_t w[8];
    std::memcpy(w, s, sizeof w);
    w[0] += direction * static_cast<int>(e->blocks) * 8192;
    if ((e->attributes & KWosa_kCategoryMask) == 1) w[1] += direction * static_cast<int>(e->blocks) * 8192;
    if (!(e->clientTags & 0x10)) w[2] += direction;
    if (direction > 0 && e->serial) w[6] += 1 << 14;
    std::memcpy(s, w, sizeof w);
    return 0;
}

// Starts from the nil entry, so fields not set here keep their nil values. The whole buffer is
// copied, so the name field must have room for KWosa_kNameChars units; zeroing it first leaves no
// stray units after a short name.
KWosa_tFileInfo Named(const std::u16string& name) {
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    char16_t buf[KWosa_kNameChars] = {};
    qx::text::CopyBounded(buf, KWosa_kNameChars, name);
    std::memcpy(reinterpret_cast<char*>(&info) + offsetof(KWosa_tFileInfo, name), buf, sizeof buf);
    info.attributes = 1;
    info.blocks = 1;
    return info;
}

std::u16string EntryName(std::int64_t i) {
    return u"m" + qx::text::FormatUInt(static_cast<unsigned long long>(i));
}

struct Root {
    // mkdtemp rewrites the X's in place, hence the mutable string. QX_ROOT is set before the first
    // mmfs call so that the volume is made under the new directory.
    Root() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qxmmfsbench.XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
        ::setenv("QX_ROOT", path.c_str(), 1);
        qx::mmfs::CreateVolume(1);
        KWosa_FileInstallSummaryFunction(kFolder, 0, Summary);
    }
    // Volumes are closed before their files are deleted, and a failed delete lands in ec instead
    // of throwing from the destructor.
    ~Root() {
        qx::mmfs::CloseAllVolumes();
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};
Root& TheRoot() {
    static Root r;
    return r;
}

// A folder cabinet "box<N>" with N entries, made once per size.
struct Folder {
    std::u16string path;
    // Element i is the id of the file stored as EntryName(i); Lookup depends on that order.
    std::vector<KWosa_tFID> fids;
};
// The library may call a benchmark several times to settle its iteration count, so cabinets are
// kept by size and reused. The returned reference stays valid because a std::map does not move its
// elements on insertion.
const Folder& FolderOf(std::int64_t n) {
    static std::map<std::int64_t, Folder> made;
    TheRoot();
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    Folder f;
    f.path = u"_F1\\box" + qx::text::FormatUInt(static_cast<unsigned long long>(n));
    KWosa_tCabHandle root = KWosa_NilCabHandle;
    KWosa_FileCabinetOpen(u"_F1", KWosa_kAccessRead, 0, 0, &root);
    // Drops four units, the volume and its backslash, so "_F1\box1000" is created as "box1000"
    // inside "_F1".
    KWosa_tFileInfo info = Named(f.path.substr(4));
    info.attributes = kFolder;
    KWosa_FileCabinetCreate(root, 0, 0, &info);
    KWosa_FileCabinetClose(root, 0);
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    KWosa_FileCabinetOpen(f.path.c_str(), KWosa_kAccessWrite, 0, 0, &cab);
    for (std::int64_t i = 0; i < n; ++i) {
        KWosa_tFileHandle file = KWosa_NilFileHandle;
        KWosa_FileCreate(u"_F1", 0, &file);
        KWosa_tFileInfo e = Named(EntryName(i));
        // Numbers run from 1000 to 9999 and then repeat, entry 9000 getting 1000 again. Neighbours
        // alternate between even and odd, so OddNumbers keeps half of them.
        e.msgNumber = static_cast<std::uint16_t>(1000 + i % 9000);
        KWosa_FileAdd(cab, file, &e, 0x1d0);
        KWosa_tFileInfo got;
        KWosa_FileGetInfo(file, 0x27, &got);
        f.fids.push_back(got.fid);
        KWosa_FileClose(file, 0);
    }
    KWosa_FileCabinetClose(cab, 0);
    return made.emplace(n, std::move(f)).first->second;
}

// Each new entry is removed again with the clock stopped, so the cabinet does not grow with the
// iteration count. The figure covers creating and closing the file as well as the add.
void BM_FileAdd(benchmark::State& state) {
    const Folder& f = FolderOf(state.range(0));
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    KWosa_FileCabinetOpen(f.path.c_str(), KWosa_kAccessWrite, 0, 0, &cab);
    std::int64_t serial = 0;
    for (auto _ : state) {
        KWosa_tFileHandle file = KWosa_NilFileHandle;
        KWosa_FileCreate(u"_F1", 0, &file);
        KWosa_tFileInfo e = Named(u"new" + qx::text::FormatUInt(static_cast<unsigned long long>(serial++)));
        if (KWosa_FileAdd(cab, file, &e, 0x1d0) != 0) state.SkipWithError("add failed");
        KWosa_FileClose(file, 0);
        state.PauseTiming();
        KWosa_FileRemove(cab, KWosa_NilFileHandle, &e, 0);
        state.ResumeTiming();
    }
    KWosa_FileCabinetClose(cab, 0);
}

// The fixed seed gives both kinds of look-up the same sequence of picks for a given size. The name
// is built inside the timed loop, so the by-name figure includes formatting it, while the id is
// just read from the vector.
void Lookup(benchmark::State& state, bool by_name) {
    const Folder& f = FolderOf(state.range(0));
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    KWosa_FileCabinetOpen(f.path.c_str(), KWosa_kAccessRead, 0, 0, &cab);
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::int64_t> pick(0, state.range(0) - 1);
    for (auto _ : state) {
        std::int64_t i = pick(rng);
        KWosa_tFileFilter filter = KWosa_NilFileFilter;
        if (by_name) {
            KWosa_tFileInfo n = Named(EntryName(i));
            std::memcpy(reinterpret_cast<char*>(&filter) + offsetof(KWosa_tFileFilter, name),
                        reinterpret_cast<const char*>(&n) + offsetof(KWosa_tFileInfo, name), sizeof n.name);
        } else {
            filter.fid = f.fids[static_cast<std::size_t>(i)];
        }
        KWosa_tFindHandle find = KWosa_NilFileFindHandle;
        KWosa_tFileInfo info;
        if (KWosa_FileCabinetFilter(cab, &filter, 505, &find, &info) != 0) state.SkipWithError("not found");
        KWosa_FileFindClose(find);
        benchmark::DoNotOptimize(info);
    }
    KWosa_FileCabinetClose(cab, 0);
}
void BM_LookupByName(benchmark::State& state) {
    Lookup(state, true);
}
void BM_LookupByFid(benchmark::State& state) {
    Lookup(state, false);
}

// Can only narrow the base filter's answer: number 1001 stays a match, 1000 is dropped. An error
// from the base filter is passed on with the match untouched.
int OddNumbers(const KWosa_tFileFilter* filter, const KWosa_tFileInfo* entry, std::uint32_t flags,
               int* match) {
    int rc = KWosa_FileBaseFilter(filter, entry, flags, match);
    if (rc == 0 && *match) *match = entry->msgNumber & 1;
    return rc;
}

// The filter is installed for this benchmark alone and taken out at the end, because the look-ups
// use the same cabinets.
void BM_FilterWalk(benchmark::State& state) {
    const Folder& f = FolderOf(state.range(0));
    KWosa_FileInstallFilterFunction(kFolder, 0, OddNumbers);
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    KWosa_FileCabinetOpen(f.path.c_str(), KWosa_kAccessRead, 0, 0, &cab);
    std::int64_t seen = 0;
    for (auto _ : state) {
        KWosa_tFindHandle find = KWosa_NilFileFindHandle;
        KWosa_tFileInfo info;
        while (KWosa_FileCabinetFilter(cab, nullptr, 233, &find, &info) == 0) ++seen;
        KWosa_FileFindClose(find);
    }
    KWosa_FileCabinetClose(cab, 0);
    KWosa_FileInstallFilterFunction(kFolder, 0, nullptr);
    // Counts the entries in the cabinet, not those returned: a pass over 1,000 entries counts
    // 1,000 although 500 have odd numbers.
    state.counters["entries/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                     benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(seen);
}

constexpr std::uint32_t kBlocks = 128;  // 1 MiB per iteration

void BM_BlockWrite(benchmark::State& state) {
    TheRoot();
    std::string block(8192, 'v');
    for (auto _ : state) {
        KWosa_tFileHandle file = KWosa_NilFileHandle;
        KWosa_FileCreate(u"_F1", 0, &file);
        KWosa_FileRecordCreate(file, 253, 2, 0, nullptr, 0);
        for (std::uint32_t b = 0; b < kBlocks; ++b) KWosa_FileBlockWrite(file, b, 8192, 0, block.data());
        // The flush is timed too, as are creating and closing the file, so the throughput is that
        // of the whole sequence and not of the block writes alone.
        if (KWosa_FileFlush(file) != 0) state.SkipWithError("flush failed");
        KWosa_FileClose(file, KWosa_kCloseDiscard);
    }
    state.SetBytesProcessed(state.iterations() * kBlocks * 8192);
}

void BM_BlockRead(benchmark::State& state) {
    TheRoot();
    std::string block(8192, 'v');
    KWosa_tFileHandle file = KWosa_NilFileHandle;
    KWosa_FileCreate(u"_F1", 0, &file);
    KWosa_FileRecordCreate(file, 253, 2, 0, nullptr, 0);
    for (std::uint32_t b = 0; b < kBlocks; ++b) KWosa_FileBlockWrite(file, b, 8192, 0, block.data());
    KWosa_tFileInfo info;
    // The id is fetched while the handle is open. Encoded as a name below, it is what the loop
    // reopens the file by, since the file was added to no cabinet.
    KWosa_FileGetInfo(file, 0x27, &info);
    KWosa_FileClose(file, 0);
    KWosa_tFID fid = info.fid;
    char16_t name[KWosa_kFIDNameChars];
    KWosa_FileEncodeFID(8, u"", u"", u"", &fid, 0, 0, 0, 0, 0, name);
    std::vector<char> buf(8192);
    for (auto _ : state) {
        KWosa_tFileHandle r = KWosa_NilFileHandle;
        KWosa_FileOpen(name, KWosa_kAccessRead, 0, &r);
        KWosa_FileRecordFind(r, 253, 2, 1, 1);
        std::uint32_t n = 0;
        // Reads until the first nonzero return instead of counting to kBlocks; the byte total
        // below takes it that all 128 blocks came first.
        for (std::uint32_t b = 0; KWosa_FileBlockRead(r, b, 8192, 0, buf.data(), &n) == 0; ++b) {
            benchmark::DoNotOptimize(buf.data());
        }
        KWosa_FileClose(r, 0);
    }
    state.SetBytesProcessed(state.iterations() * kBlocks * 8192);
}

// The first benchmark to use a size pays for filling that cabinet, before its timed loop starts;
// the later ones share it.
BENCHMARK(BM_FileAdd)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupByName)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupByFid)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterWalk)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
