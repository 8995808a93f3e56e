// Fuzz target: a log file from outside read as a whole and as its last
// operation, and its text fed to the field readers. Checks, beyond not
// crashing, that a read text never exceeds the file and that an odd-sized
// whole read is refused.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/framework/setup_utils.h"

namespace {

const std::filesystem::path& Root() {
    static const std::filesystem::path root = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qxfuzz.XXXXXX").string();
        std::filesystem::path p = mkdtemp(tmpl.data());
        setenv("QX_ROOT", p.c_str(), 1);
        std::filesystem::create_directories(p / "drive_c");
        std::atexit([] { std::filesystem::remove_all(Root()); });
        return p;
    }();
    return root;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen((Root() / "drive_c/f.ntr").c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    HANDLE heap = GetProcessHeap();
    for (int whole : {0, 1}) {
        HANDLE h =
            CreateFileW(u"C:\\f.ntr", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        Check(h != INVALID_HANDLE_VALUE);
        char16_t* text = nullptr;
        int ok = ReadLogText(&text, h, whole, heap);
        if (whole == 1) Check(ok == (size % 2 == 0 ? 1 : 0));
        if (text) {
            Check(std::char_traits<char16_t>::length(text) * 2 <= size);
            HeapFree(heap, 0, text);
        }
        CloseHandle(h);
    }
    // The same bytes as a logged command line.
    std::vector<char16_t> line(size / 2 + 1, 0);
    if (size >= 2) std::memcpy(line.data(), data, (size / 2) * 2);
    const char16_t* cur = line.data();
    for (int bound = 0; bound < 64 && *cur; ++bound) {
        int v = 0;
        std::u16string field;
        const char16_t* before = cur;
        if (!ReadIntField(&cur, u',', &v) && !ReadField(&cur, u',', &field)) break;
        Check(cur > before);
    }
    DWORD u = 0;
    (void)ParseUnsigned(line.data(), &u);
    return 0;
}
