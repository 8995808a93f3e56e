// The ".qxver" version resource: finding the section in an ELF file and
// reading its translation and FileVersion entries.
#include "setup/commands/file_version.h"

#include <cstring>
#include <functional>
#include <vector>

#include "platform/dmi/inventory.h"
#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"

namespace {

// Gets the version text of an ELF file out of its version section, from a memory image or from a
// file on disk. Both entry points supply a ReadAt that fails unless all requested bytes are there,
// so they share the parsing code. FindVersionSection reads the layout, then the section name
// table, then walks the headers until a name matches. ParseVersionSection splits that section into
// texts and looks up the version under a key built from the translation. A failed read ends the
// search.
constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorPathNotFound = 3;
constexpr std::size_t kMaxSectionNamesBytes = 1u << 20;  // the section name table of one file
constexpr unsigned kSectionNoBits = 8;                   // SHT_NOBITS: no bytes in the file
constexpr char kTranslationEntry[] = "Translation";
constexpr char kFileVersionEntry[] = "\\FileVersion";

// Reads "n" bytes at "offset"; false when they are not all there.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t n, unsigned char* out)>;

// Builds the value from the highest byte down, so the result does not depend on the host's byte
// order: the bytes 34 12 (hex) give 0x1234.
std::uint64_t Little(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

struct SectionHeader {
    std::uint32_t name = 0, type = 0;
    std::uint64_t offset = 0, size = 0;
};

struct ElfLayout {
    bool wide = false;  // ELFCLASS64
    std::uint64_t shoff = 0;
    std::size_t shentsize = 0, shnum = 0, shstrndx = 0;
};

bool ReadSection(const ReadAt& read, const ElfLayout& elf, std::size_t index, SectionHeader* out) {
    // 64 and 40 are the sizes of an ELF64 and an ELF32 section header. Larger entries are
    // accepted, since the position is computed with the file's own entry size and only the known
    // part is read.
    std::size_t need = elf.wide ? 64 : 40;
    if (elf.shentsize < need || index >= elf.shnum) return false;
    unsigned char h[64];
    if (!read(elf.shoff + static_cast<std::uint64_t>(index) * elf.shentsize, need, h)) return false;
    out->name = static_cast<std::uint32_t>(Little(h, 4));
    out->type = static_cast<std::uint32_t>(Little(h + 4, 4));
    out->offset = elf.wide ? Little(h + 24, 8) : Little(h + 16, 4);
    out->size = elf.wide ? Little(h + 32, 8) : Little(h + 20, 4);
    return true;
}

bool ReadLayout(const ReadAt& read, ElfLayout* elf) {
    unsigned char h[64];
    // 52 bytes is the whole ELF32 header, so a small 32-bit file is not refused for being under 64
    // bytes. The longer header is read only once the class byte asks for it.
    if (!read(0, 52, h)) return false;
    if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return false;
    if (h[4] != 1 && h[4] != 2) return false;
    if (h[5] != 1) return false;  // little-endian only: our builds
    elf->wide = h[4] == 2;
    if (elf->wide && !read(0, 64, h)) return false;
    elf->shoff = elf->wide ? Little(h + 40, 8) : Little(h + 32, 4);
    // Three 16-bit fields follow each other here in both classes: entry size, entry count and
    // index of the name table.
    const unsigned char* tail = h + (elf->wide ? 58 : 46);
    elf->shentsize = Little(tail, 2);
    elf->shnum = Little(tail + 2, 2);
    elf->shstrndx = Little(tail + 4, 2);
    if (elf->shoff == 0) return false;
    // Extended numbering: the counts that do not fit live in section 0.
    if (elf->shnum == 0 || elf->shstrndx == 0xFFFF) {
        // ReadSection refuses an index that is not below shnum, so a count of 0 is raised to 1 for
        // the time it takes to read section 0.
        elf->shnum = elf->shnum == 0 ? 1 : elf->shnum;
        SectionHeader first;
        if (!ReadSection(read, *elf, 0, &first)) return false;
        // Looks at the raw header field again because elf->shnum has just been changed.
        if (Little(tail + 2, 2) == 0) elf->shnum = static_cast<std::size_t>(first.size);
        if (elf->shstrndx == 0xFFFF) {
            unsigned char h0[64];
            std::size_t at = elf->wide ? 44 : 28;  // sh_link
            if (!read(elf->shoff + at, 4, h0)) return false;
            elf->shstrndx = static_cast<std::size_t>(Little(h0, 4));
        }
    }
    // Bounds the walk over the headers, also for a count taken from section 0, and ensures that
    // the name table index refers to an existing header.
    return elf->shnum <= kMaxSectionHeaders && elf->shstrndx < elf->shnum;
}

bool ReadBytes(const ReadAt& read, const SectionHeader& s, std::size_t limit,
               std::vector<unsigned char>* out) {
    // The limit is tested before the resize, so a damaged size field cannot cause a huge
    // allocation.
    if (s.type == kSectionNoBits || s.size > limit) return false;
    out->resize(static_cast<std::size_t>(s.size));
    return out->empty() || read(s.offset, out->size(), out->data());
}

bool FindVersionSection(const ReadAt& read, std::vector<unsigned char>* data) {
    ElfLayout elf;
    if (!ReadLayout(read, &elf)) return false;
    SectionHeader names_header;
    std::vector<unsigned char> names;
    if (!ReadSection(read, elf, elf.shstrndx, &names_header) ||
        !ReadBytes(read, names_header, kMaxSectionNamesBytes, &names))
        return false;
    const std::size_t want = sizeof kVersionSectionName;  // with its NUL
    // Index 0 is the reserved null section of ELF and has no name to compare.
    for (std::size_t i = 1; i < elf.shnum; ++i) {
        SectionHeader s;
        if (!ReadSection(read, elf, i, &s)) return false;
        // The first test keeps the subtraction from wrapping below zero; the second keeps memcmp
        // inside the table when the name starts near its end.
        if (s.name >= names.size() || names.size() - s.name < want) continue;
        if (std::memcmp(names.data() + s.name, kVersionSectionName, want) != 0) continue;
        // The first section with the name decides: if its bytes cannot be read, no later one is
        // tried.
        return ReadBytes(read, s, kMaxVersionSectionBytes, data);
    }
    return false;
}

bool IsHex8(const std::string& text) {
    if (text.size() != 8) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The entries: NUL-terminated texts, name then value. A section that does not
// end with a NUL, or has a name without a value, is no version resource.
bool ParseVersionSection(const std::vector<unsigned char>& data, std::u16string* version) {
    // The final NUL is what stops strlen inside the buffer in the loop below.
    if (data.empty() || data.back() != 0) return false;
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < data.size();) {
        const char* s = reinterpret_cast<const char*>(data.data() + at);
        std::size_t n = std::strlen(s);
        texts.emplace_back(s, n);
        // Steps over the NUL too. Two NULs in a row therefore yield an empty text, which counts as
        // an entry of its own in the pairing.
        at += n + 1;
    }
    // An even count guarantees that texts[i + 1] exists in both loops below.
    if (texts.size() % 2 != 0) return false;
    const std::string* translation = nullptr;
    for (std::size_t i = 0; i < texts.size(); i += 2)
        if (texts[i] == kTranslationEntry) {
            if (translation) return false;  // a second translation
            translation = &texts[i + 1];
        }
    if (!translation || !IsHex8(*translation)) return false;  // exactly one: four bytes
    std::string key;
    // Only the translation is brought to upper case, so "040904b0" looks for
    // "040904B0\FileVersion"; an entry name in the section must match that exactly.
    for (char c : *translation) key += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    key += kFileVersionEntry;
    for (std::size_t i = 0; i < texts.size(); i += 2) {
        if (texts[i] != key) continue;
        const std::string& value = texts[i + 1];
        // The length is measured in UTF-8 bytes, before the conversion.
        if (value.empty() || value.size() > kMaxVersionChars) return false;
        *version = qx::text::FromUtf8(value);
        return !version->empty();
    }
    return false;
}

}  // namespace

bool ReadVersionFromImage(const unsigned char* image, std::size_t size, std::u16string* version) {
    ReadAt read = [&](std::uint64_t offset, std::size_t n, unsigned char* out) {
        // Testing the offset first keeps size - offset from wrapping, and the sum offset + n,
        // which could overflow, is avoided. With size 100 and offset 90, 20 bytes are refused
        // because only 10 remain.
        if (offset > size || n > size - offset) return false;
        if (n) std::memcpy(out, image + offset, n);
        return true;
    };
    std::vector<unsigned char> data;
    return FindVersionSection(read, &data) && ParseVersionSection(data, version);
}

int ReadFileVersion(const char16_t* path, std::u16string* version) {
    if (!path || !version) return 0;
    version->clear();
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        // A missing file or folder is reported as success with an empty version; any other failure
        // to get the attributes returns 0.
        return error == kErrorFileNotFound || error == kErrorPathNotFound ? 1 : 0;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    ReadAt read = [&](std::uint64_t offset, std::size_t n, unsigned char* out) {
        LONG high = static_cast<LONG>(offset >> 32);
        // INVALID_SET_FILE_POINTER can also be the low half of a valid position, so the last error
        // has to be cleared before the call to tell the two apart.
        SetLastError(ERROR_SUCCESS);
        if (SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN) ==
                INVALID_SET_FILE_POINTER &&
            GetLastError() != ERROR_SUCCESS)
            return false;
        DWORD done = 0;
        // A read that reaches the end of the file succeeds with fewer bytes, so the count must be
        // compared as well.
        return ReadFile(file, out, static_cast<DWORD>(n), &done, nullptr) && done == n;
    };
    std::vector<unsigned char> data;
    bool ok = FindVersionSection(read, &data) && ParseVersionSection(data, version);
    CloseHandle(file);
    if (!ok) version->clear();
    return ok ? 1 : 0;
}

// Hands the version out as a NUL-terminated copy allocated from "heap", which the caller must free
// from that same heap. On failure *text is null. A missing file succeeds in ReadFileVersion, so it
// yields an allocated empty string and 1.
int GetFileVersionText(HANDLE heap, const char16_t* path, char16_t** text) {
    if (!text) return 0;
    *text = nullptr;
    std::u16string version;
    if (!ReadFileVersion(path, &version)) return 0;
    auto* out = static_cast<char16_t*>(HeapAlloc(heap, 0, (version.size() + 1) * sizeof(char16_t)));
    if (!out) return 0;
    std::memcpy(out, version.c_str(), (version.size() + 1) * sizeof(char16_t));
    *text = out;
    return 1;
}

int CompareFileVersions(std::u16string_view a, std::u16string_view b) {
    return qx::dmi::CompareVersions(a, b);
}
