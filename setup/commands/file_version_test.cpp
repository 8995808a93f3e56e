// The version resource: the small libraries the build gives a ".qxver"
// section, read by GetFileVersionText and by readelf alike; files without a
// valid resource; damaged images; the numeric compare.
#include "setup/commands/file_version.h"

#include <sstream>

#include "platform/win/sys/system.h"
#include "setup/commands/commands_test_support.h"

namespace qx::setup::commands::testing {
namespace {

// Runs the version reader over built libraries and in-memory images and compares the answers with
// readelf or fixed texts. The fixture's tests copy a library below the C: folder and go through
// GetFileVersionText with a Windows path. The image tests need no fixture: they pass bytes
// straight to ReadVersionFromImage, and the damage cases each edit a fresh copy of one good image,
// so a failure points to a single change.
const stdfs::path kBinaries = QX_VERSIONED_BINARIES;

// The FileVersion text as readelf shows the section: the text after the
// line naming the entry.
std::string ReadelfVersion(const stdfs::path& file) {
    std::istringstream out(ShellOutput("readelf -p .qxver '" + file.string() + "' 2>&1"));
    std::string line;
    bool next = false;
    while (std::getline(out, line)) {
        // readelf puts an offset in brackets before each text; lines without a "]", such as
        // headings and messages, are passed over.
        size_t bracket = line.find(']');
        if (bracket == std::string::npos) continue;
        std::string text = line.substr(line.find_first_not_of(' ', bracket + 1));
        if (next) return text;
        // The suffix is 12 characters with its backslash, and the text must be longer, so a bare
        // "\FileVersion" without its translation digits does not match. The next bracketed line
        // then holds the value.
        next = text.size() > 12 && text.compare(text.size() - 12, 12, "\\FileVersion") == 0;
    }
    return "";
}

class FileVersion : public CommandsFixture {
  protected:
    // Copies the built library "name" to C:\bin and returns its Windows path.
    std::u16string Install(const std::string& name) {
        stdfs::create_directories(c_ / "bin");
        // Overwriting lets a test install the same name again.
        stdfs::copy_file(kBinaries / name, c_ / "bin" / name, stdfs::copy_options::overwrite_existing);
        return u"C:\\bin\\" + text::FromUtf8(name);
    }
};

TEST_F(FileVersion, ReadsWhatReadelfShows) {
    struct Case {
        const char* file;
        const char* want;
    } cases[] = {
        {"ver_5_9.so", "5.9"}, {"ver_5_10.so", "5.10"}, {"ver_6_0.so", "6.0"}, {"ver_german.so", "7.1.2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(ReadelfVersion(kBinaries / c.file), c.want);
        char16_t* text = nullptr;
        ASSERT_EQ(GetFileVersionText(GetProcessHeap(), Install(c.file).c_str(), &text), 1);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text::ToUtf8(text), c.want);
        HeapFree(GetProcessHeap(), 0, text);
    }
}

TEST_F(FileVersion, FilesWithoutAValidResourceFailAndAMissingFileIsEmpty) {
    WriteBytes(c_ / "bin/plain.txt", "no ELF here");
    stdfs::create_directories(c_ / "bin/folder");
    struct Case {
        std::u16string path;
        int want;
    } cases[] = {
        {Install("ver_none.so"), 0},              // no section
        {Install("ver_two_translations.so"), 0},  // not exactly one translation
        {u"C:\\bin\\plain.txt", 0},
        {u"C:\\bin\\folder", 0},
        {u"C:\\bin\\missing.dll", 1},
        {u"C:\\nofolder\\missing.dll", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::ToUtf8(c.path));
        // Starts from a non-null value that is never dereferenced, so the null check below shows
        // that a failing call clears *text itself.
        char16_t* text = reinterpret_cast<char16_t*>(1);
        EXPECT_EQ(GetFileVersionText(GetProcessHeap(), c.path.c_str(), &text), c.want);
        if (c.want) {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text[0], u'\0');
            HeapFree(GetProcessHeap(), 0, text);
        } else {
            EXPECT_EQ(text, nullptr);
        }
    }
    EXPECT_EQ(ReadelfVersion(kBinaries / "ver_none.so"), "");
}

// Damage inside the section and cuts anywhere in the file: the reader says
// no, or reads the version, and never reads outside the image.
TEST(VersionImage, DamagedImagesAreRefusedOrReadConsistently) {
    const std::string good = ReadBytes(kBinaries / "ver_5_9.so");
    // The length 12 keeps the NUL in the search text. The offsets below count from this match:
    // name 0 to 11, eight digits 12 to 19, NUL 20, entry name 21 to 40, NUL 41, "5.9" 42 to 44,
    // last NUL 45.
    const size_t at = good.find(std::string("Translation\0", 12));
    ASSERT_NE(at, std::string::npos);
    auto read = [](const std::string& image, std::u16string* v) {
        return ReadVersionFromImage(reinterpret_cast<const unsigned char*>(image.data()), image.size(), v);
    };
    std::u16string v;
    ASSERT_TRUE(read(good, &v));
    EXPECT_EQ(v, u"5.9");
    struct Case {
        const char* name;
        size_t offset;  // from the section's start
        std::string bytes;
        bool want;
    } cases[] = {
        {"entry renamed", 0, "X", false},
        {"lower-case translation", 18, "b0", true},
        {"translation of seven digits", 19, std::string("\0", 1), false},
        {"version emptied", 42, std::string("\0\0\0", 3), false},
        {"last terminator gone", 45, "x", false},
        {"entry of another translation", 21, "4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = good;
        image.replace(at + c.offset, c.bytes.size(), c.bytes);
        v.clear();
        EXPECT_EQ(read(image, &v), c.want);
    }
    // 3 is one byte short of the ELF magic, 51 of a 32-bit header and 63 of a 64-bit one. at + 20
    // keeps the eight digits but drops their NUL, and the last cut removes just the file's final
    // byte.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{51}, size_t{63}, at, at + 20, good.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(read(good.substr(0, cut), &v));
    }
    // Every byte of the header and the section table flipped in turn.
    for (size_t i = 0; i < 64; ++i) {
        // Starting from the good image each time leaves exactly one wrong byte; XOR with a nonzero
        // value always changes it, as 0x7F becomes 0x25.
        std::string image = good;
        image[i] = static_cast<char>(image[i] ^ 0x5A);
        // A flip may be refused or may hit a field that does not matter to the reader; the one
        // outcome ruled out is success with another version.
        if (read(image, &v)) {
            EXPECT_EQ(v, u"5.9") << "byte " << i;
        }
    }
}

// The fuzz target's hand-made seeds: tiny 64- and 32-bit files.
TEST(VersionImage, ReadsTheHandMadeSeeds) {
    const stdfs::path corpus = stdfs::path(QX_SOURCE_DIR) / "setup/commands/testdata/version_corpus";
    struct Case {
        const char* file;
        bool want;
    } cases[] = {{"elf64_5_10", true},
                 {"elf32_5_10", true},
                 {"elf64_two_translations", false},
                 {"elf64_empty_section", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string image = ReadBytes(corpus / c.file);
        std::u16string v;
        EXPECT_EQ(
            ReadVersionFromImage(reinterpret_cast<const unsigned char*>(image.data()), image.size(), &v),
            c.want);
        if (c.want) {
            EXPECT_EQ(v, u"5.10");
        }
    }
}

// A text compare would put "5.10" below "5.9". The cases also fix that a missing component equals
// 0 and that leading zeros do not count.
TEST(CompareFileVersions, ComparesDottedComponentsAsNumbers) {
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int want;
    } cases[] = {{u"5.10", u"5.9", 1},  {u"6.0", u"5.10", 1},   {u"5.9", u"5.9", 0},
                 {u"5.9", u"5.9.0", 0}, {u"5.9", u"5.9.1", -1}, {u"05.00.41", u"5.0.41", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(text::ToUtf8(c.a) + " vs " + text::ToUtf8(c.b));
        // Only the sign is promised, so the result is reduced to 1, 0 or -1; the swapped call must
        // give the opposite sign.
        EXPECT_EQ(CompareFileVersions(c.a, c.b) > 0 ? 1 : CompareFileVersions(c.a, c.b) < 0 ? -1 : 0, c.want);
        EXPECT_EQ(CompareFileVersions(c.b, c.a) > 0   ? 1
                  : CompareFileVersions(c.b, c.a) < 0 ? -1
                                                      : 0,
                  -c.want);
    }
}

}  // namespace
}  // namespace qx::setup::commands::testing
