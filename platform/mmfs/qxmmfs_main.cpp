// qxmmfs: the operator's tool for the multimedia volumes of a runtime root.
//   qxmmfs create-volume N [--quota BYTES]   make volume N
//   qxmmfs quota N BYTES                     set volume N's quota (0: none)
//   qxmmfs volumes                           list volumes and their space figures
//   qxmmfs mkcab PATH [CATEGORY]             make cabinet PATH ("_F1\users")
//   qxmmfs cabinets PATH                     the cabinet tree under PATH
//   qxmmfs entries PATH                      the entries of cabinet PATH
//   qxmmfs import PATH HOSTFILE [TYPE]       a new file PATH with one record of HOSTFILE's bytes
//   qxmmfs records FILE                      the records of FILE (id name or path)
//   qxmmfs dump FILE N [--hex]               record N of FILE to standard output
// Exit status 0 on success, 1 on a failed call, 2 on bad usage; errors on stderr.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mmfs/kwosa_file.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"

namespace {

using qx::text::FromUtf8;
using qx::text::ToUtf8;

constexpr int kMaxDepth = 32;  // cabinet tree depth the listing follows

const char kUsage[] =
    "usage: qxmmfs COMMAND ...\n"
    "  create-volume N [--quota BYTES]  make volume N (1..65535) under QX_ROOT/mmfs\n"
    "  quota N BYTES                    set the quota of volume N (0: none)\n"
    "  volumes                          list the volumes with their space figures\n"
    "  mkcab PATH [CATEGORY]            make cabinet PATH, e.g. _F1\\users\n"
    "  cabinets PATH                    list the cabinet tree under PATH\n"
    "  entries PATH                     list the entries of cabinet PATH\n"
    "  import PATH HOSTFILE [TYPE]      make file PATH holding HOSTFILE in one record (type 253)\n"
    "  records FILE                     list the records of FILE (id name or path)\n"
    "  dump FILE N [--hex]              write record N of FILE to standard output\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int Failed(const char* what, const std::string& name, int rc) {
    std::fprintf(stderr, "qxmmfs: %s %s failed: %d\n", what, name.c_str(), rc);
    return 1;
}

bool ParseNumber(const char* s, unsigned long long max, unsigned long long* out) {
    auto v = qx::text::ParseUInt(FromUtf8(s));
    if (!v || *v > max) return false;
    *out = *v;
    return true;
}

std::string InfoName(const KWosa_tFileInfo& info) {
    char16_t buf[KWosa_kNameChars];
    std::memcpy(buf, reinterpret_cast<const char*>(&info) + offsetof(KWosa_tFileInfo, name), sizeof buf);
    buf[KWosa_kNameChars - 1] = 0;
    return ToUtf8(std::u16string(buf));
}

std::string IdName(const KWosa_tFileInfo& info) {
    char16_t text[KWosa_kFIDNameChars] = {};
    KWosa_tFID fid = info.fid;
    if (KWosa_FileEncodeFID(8, u"", u"", u"", &fid, 0, 0, 0, 0, 0, text) != 0) return "?";
    return ToUtf8(text);
}

bool IsCabinet(const std::string& id_name) {
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    if (KWosa_FileCabinetOpen(FromUtf8(id_name).c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &cab) !=
        0) {
        return false;
    }
    KWosa_FileCabinetClose(cab, 0);
    return true;
}

// Calls "fn"(info) for every entry of cabinet "path"; returns the first failure.
template <typename Fn>
int ForEachEntry(const std::string& path, Fn fn) {
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    int rc = KWosa_FileCabinetOpen(FromUtf8(path).c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &cab);
    if (rc != 0) return rc;
    KWosa_tFindHandle find = KWosa_NilFileFindHandle;
    KWosa_tFileInfo info;
    while ((rc = KWosa_FileCabinetFilter(cab, &KWosa_NilFileFilter, 0, &find, &info)) == 0) fn(info);
    KWosa_FileFindClose(find);
    KWosa_FileCabinetClose(cab, 0);
    return rc == KWosa_eFILE_NOT_FOUND ? 0 : rc;
}

int CmdCreateVolume(int argc, char** argv) {
    unsigned long long n = 0, quota = 0;
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--quota") == 0)) return Usage();
    if (!ParseNumber(argv[2], KWosa_kMaxVolume, &n) || n == 0) return Usage();
    if (argc == 5 && !ParseNumber(argv[4], INT64_MAX, &quota)) return Usage();
    qx::Status st = qx::mmfs::CreateVolume(static_cast<std::uint16_t>(n));
    if (!st.ok()) {
        std::fprintf(stderr, "qxmmfs: %s\n", st.ToString().c_str());
        return 1;
    }
    if (quota) {
        st = qx::mmfs::SetVolumeQuota(static_cast<std::uint16_t>(n), quota);
        if (!st.ok()) {
            std::fprintf(stderr, "qxmmfs: %s\n", st.ToString().c_str());
            return 1;
        }
    }
    return 0;
}

int CmdQuota(int argc, char** argv) {
    unsigned long long n = 0, quota = 0;
    if (argc != 4 || !ParseNumber(argv[2], KWosa_kMaxVolume, &n) ||
        !ParseNumber(argv[3], INT64_MAX, &quota)) {
        return Usage();
    }
    qx::Status st = qx::mmfs::SetVolumeQuota(static_cast<std::uint16_t>(n), quota);
    if (!st.ok()) {
        std::fprintf(stderr, "qxmmfs: %s\n", st.ToString().c_str());
        return 1;
    }
    return 0;
}

std::uint64_t Join(std::uint32_t hi, std::uint32_t lo) {
    return (std::uint64_t{hi} << 32) | lo;
}

int CmdVolumes() {
    for (std::uint16_t v : qx::mmfs::ListVolumes()) {
        std::u16string name = u"_F" + qx::text::FormatUInt(v);
        KWosa_tVolumeInfo info;
        int rc = KWosa_FileVolumeGetInfo(name.c_str(), &info);
        if (rc != 0) return Failed("volume", ToUtf8(name), rc);
        std::printf("%s\ttotal=%llu\tfree=%llu\tused=%llu\tfiles=%u\n", ToUtf8(name).c_str(),
                    static_cast<unsigned long long>(Join(info.totalHi, info.totalLo)),
                    static_cast<unsigned long long>(Join(info.freeHi, info.freeLo)),
                    static_cast<unsigned long long>(Join(info.usedHi, info.usedLo)), info.entries);
    }
    return 0;
}

int CmdMkcab(int argc, char** argv) {
    unsigned long long category = 0;
    if ((argc != 3 && argc != 4) || (argc == 4 && !ParseNumber(argv[3], KWosa_kCategoryMask, &category))) {
        return Usage();
    }
    std::string path = argv[2];
    std::size_t slash = path.rfind('\\');
    if (slash == std::string::npos) return Usage();
    KWosa_tCabHandle parent = KWosa_NilCabHandle;
    int rc = KWosa_FileCabinetOpen(FromUtf8(path.substr(0, slash)).c_str(), KWosa_kAccessRead, 0,
                                   KWosa_NilClientID, &parent);
    if (rc != 0) return Failed("opening", path.substr(0, slash), rc);
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    std::u16string name = FromUtf8(path.substr(slash + 1));
    char16_t buf[KWosa_kNameChars] = {};
    qx::text::CopyBounded(buf, KWosa_kNameChars, name);
    std::memcpy(reinterpret_cast<char*>(&info) + offsetof(KWosa_tFileInfo, name), buf, sizeof buf);
    info.attributes = static_cast<std::uint32_t>(category);
    info.creationTime = static_cast<std::uint32_t>(::time(nullptr));
    rc = KWosa_FileCabinetCreate(parent, 0, KWosa_NilClientID, &info);
    KWosa_FileCabinetClose(parent, 0);
    if (rc != 0) return Failed("creating", path, rc);
    std::printf("%s\n", IdName(info).c_str());
    return 0;
}

int Tree(const std::string& path, int depth) {
    if (depth > kMaxDepth) return 0;
    int inner = 0;
    int rc = ForEachEntry(path, [&](const KWosa_tFileInfo& info) {
        std::string id = IdName(info);
        if (!IsCabinet(id)) return;
        std::string child = path + "\\" + InfoName(info);
        std::printf("%s\t%s\tcategory=%u\n", child.c_str(), id.c_str(),
                    info.attributes & KWosa_kCategoryMask);
        if (int r = Tree(child, depth + 1); r != 0 && inner == 0) inner = r;
    });
    return rc != 0 ? rc : inner;
}

int CmdCabinets(int argc, char** argv) {
    if (argc != 3) return Usage();
    int rc = Tree(argv[2], 0);
    return rc == 0 ? 0 : Failed("listing", argv[2], rc);
}

int CmdEntries(int argc, char** argv) {
    if (argc != 3) return Usage();
    int rc = ForEachEntry(argv[2], [](const KWosa_tFileInfo& info) {
        std::printf("%s\t%s\tcategory=%u\tblocks=%u%s\n", InfoName(info).c_str(), IdName(info).c_str(),
                    info.attributes & KWosa_kCategoryMask, info.blocks,
                    (info.attributes & KWosa_kMarkedBit) ? "\tmarked" : "");
    });
    return rc == 0 ? 0 : Failed("listing", argv[2], rc);
}

int CmdImport(int argc, char** argv) {
    unsigned long long type = 253;
    if ((argc != 4 && argc != 5) || (argc == 5 && !ParseNumber(argv[4], 0xFFFF, &type))) return Usage();
    std::string path = argv[2];
    std::size_t slash = path.rfind('\\');
    if (slash == std::string::npos) return Usage();
    KWosa_tFileHandle file = KWosa_NilFileHandle;
    int rc = KWosa_FileCreate(FromUtf8(path).c_str(), 0, &file);
    if (rc != 0) return Failed("creating", path, rc);
    std::uint32_t bytes = 0, blocks = 0;
    rc = KWosa_FileRecordCreate(file, static_cast<std::uint16_t>(type), 2, 0, nullptr, 0);
    if (rc == 0) rc = KWosa_FileLoad(file, 0, FromUtf8(argv[3]).c_str(), &bytes, &blocks, -1, 70);
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    if (rc == 0) {
        rc = KWosa_FileCabinetOpen(FromUtf8(path.substr(0, slash)).c_str(), KWosa_kAccessWrite, 0,
                                   KWosa_NilClientID, &cab);
    }
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    if (rc == 0) {
        char16_t buf[KWosa_kNameChars] = {};
        qx::text::CopyBounded(buf, KWosa_kNameChars, FromUtf8(path.substr(slash + 1)));
        std::memcpy(reinterpret_cast<char*>(&info) + offsetof(KWosa_tFileInfo, name), buf, sizeof buf);
        info.blocks = bytes / KWosa_kBlockBytes;
        info.creationTime = info.changeTime = static_cast<std::uint32_t>(::time(nullptr));
        rc = KWosa_FileAdd(cab, file, &info, 0);
        KWosa_FileGetInfo(file, 0x27, &info);
        KWosa_FileCabinetClose(cab, 0);
    }
    int close_rc = KWosa_FileClose(file, rc == 0 ? 0 : KWosa_kCloseDiscard);
    if (rc == 0) rc = close_rc;
    if (rc != 0) return Failed("importing", path, rc);
    std::printf("%s\n", IdName(info).c_str());
    return 0;
}

int OpenForReading(const char* name, KWosa_tFileHandle* file) {
    return KWosa_FileOpen(FromUtf8(name).c_str(), KWosa_kAccessRead, 0, file);
}

int CmdRecords(int argc, char** argv) {
    if (argc != 3) return Usage();
    KWosa_tFileHandle file = KWosa_NilFileHandle;
    int rc = OpenForReading(argv[2], &file);
    if (rc != 0) return Failed("opening", argv[2], rc);
    KWosa_tRecInfo info;
    for (std::uint32_t n = 1; KWosa_FileRecordFind(file, 0, KWosa_kAnySubtype, n, KWosa_kFromFirst) == 0;
         ++n) {
        if ((rc = KWosa_FileRecordGetInfo(file, 0, &info)) != 0) break;
        std::printf("%u\ttype=%u\tsubtype=%u\tlength=%u\tblocks=%u\n", n, info.type, info.subtype,
                    info.length, info.blockCount);
    }
    KWosa_FileClose(file, 0);
    return rc == 0 ? 0 : Failed("reading", argv[2], rc);
}

int CmdDump(int argc, char** argv) {
    unsigned long long n = 0;
    bool hex = argc == 5 && std::strcmp(argv[4], "--hex") == 0;
    if ((argc != 4 && !hex) || !ParseNumber(argv[3], 0xFFFFFFFF, &n) || n == 0) return Usage();
    KWosa_tFileHandle file = KWosa_NilFileHandle;
    int rc = OpenForReading(argv[2], &file);
    if (rc != 0) return Failed("opening", argv[2], rc);
    KWosa_tRecInfo info;
    rc = KWosa_FileRecordFind(file, 0, KWosa_kAnySubtype, static_cast<std::uint32_t>(n), KWosa_kFromFirst);
    if (rc == 0) rc = KWosa_FileRecordGetInfo(file, 0, &info);
    std::vector<unsigned char> buf;
    std::uint32_t got = 0;
    if (rc == 0) {
        buf.resize(info.length);
        rc = KWosa_FileSeekRead(file, 0, buf.data(), info.length, &got);
    }
    KWosa_FileClose(file, 0);
    if (rc != 0) return Failed("reading", argv[2], rc);
    if (!hex) {
        std::fwrite(buf.data(), 1, got, stdout);
        return 0;
    }
    for (std::uint32_t i = 0; i < got; i += 16) {
        std::printf("%08x ", i);
        for (std::uint32_t j = i; j < i + 16 && j < got; ++j) std::printf(" %02x", buf[j]);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (cmd == "create-volume") return CmdCreateVolume(argc, argv);
    if (cmd == "quota") return CmdQuota(argc, argv);
    if (cmd == "volumes" && argc == 2) return CmdVolumes();
    if (cmd == "mkcab") return CmdMkcab(argc, argv);
    if (cmd == "cabinets") return CmdCabinets(argc, argv);
    if (cmd == "entries") return CmdEntries(argc, argv);
    if (cmd == "import") return CmdImport(argc, argv);
    if (cmd == "records") return CmdRecords(argc, argv);
    if (cmd == "dump") return CmdDump(argc, argv);
    return Usage();
}
