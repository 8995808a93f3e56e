// Bitmap files made with ImageMagick drawn by CBitmapStatic, compared with the
// pixels ImageMagick itself reads from them; damaged headers; the band drawing
// under a small memory budget; the palette answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/win/sys/system.h"
#include "setup/widgets/bitmap_static.h"
#include "tests/support/temp_root.h"

namespace {

using namespace qx::setup::widgets;
namespace fsys = std::filesystem;

constexpr const char* kConvert = "/usr/bin/convert";  // ImageMagick (scripts/deps)

// A picture of "w" x "h" pixels using "n" colours in a fixed pattern.
void WritePpm(const fsys::path& path, int w, int h, int n) {
    // Binary mode matters: a translated newline byte among the pixels would shift the rest of the
    // picture.
    std::ofstream out(path, std::ios::binary);
    out << "P6 " << w << ' ' << h << " 255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The pattern index stays below n. As 37 is odd, k * 37 + 11 differs for every k below
            // 256, so up to 256 indexes give distinct colours; k = 0 gives 11, 7, 3.
            int k = (x * 7 + y * 3) % n;
            out.put(static_cast<char>((k * 37 + 11) % 256));
            out.put(static_cast<char>((k * 91 + 7) % 256));
            out.put(static_cast<char>((k * 151 + 3) % 256));
        }
}

// Returns all that the command prints, or an empty string when it cannot be started. Expected then
// keeps its filler pixels and the comparison fails.
std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

std::vector<std::uint8_t> Bytes(const fsys::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators read raw bytes; formatted input would skip those that look like
    // white space.
    return {std::istreambuf_iterator<char>(in), {}};
}

class Bitmaps : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing tool is reported
        // once and not as many wrong pixels.
        ASSERT_TRUE(fsys::exists(kConvert)) << "ImageMagick is needed (scripts/deps)";
        drive_c_ = root_.path() / "drive_c";
        fsys::create_directories(drive_c_);
    }
    // Makes "name" on drive C from a picture of "n" colours ("n" 0: true colour).
    fsys::path Make(const std::string& name, const std::string& format, int w, int h, int n,
                    const std::string& extra = "-compress None") {
        fsys::path ppm = drive_c_ / (name + ".ppm");
        // A true-colour picture still uses the 200-colour pattern; -type TrueColor is what keeps
        // it from being stored with a table.
        WritePpm(ppm, w, h, n == 0 ? 200 : n);
        fsys::path out = drive_c_ / name;
        std::string cmd = std::string(kConvert) + " " + ppm.string() +
                          (n == 0 ? " -type TrueColor" : " -type Palette") + " " + extra + " " + format +
                          ":" + out.string();
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns a path.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
    // The pixels ImageMagick reads from "path", top row first.
    std::vector<std::uint32_t> Expected(const fsys::path& path, int w, int h) {
        // The filler has a non-zero top byte, which no 0xRRGGBB colour has, so a pixel missing
        // from the listing cannot match by chance.
        std::vector<std::uint32_t> px(static_cast<size_t>(w * h), 0xDEADBEEF);
        std::string txt = Capture(std::string(kConvert) + " " + path.string() + " txt:-");
        // Matches lines such as "3,4: (200,100,50)  #C86432": column 3, row 4, and the six hex
        // digits as the colour.
        std::regex line(R"((\d+),(\d+):[^#]*#([0-9A-Fa-f]{6}))");
        for (std::sregex_iterator it(txt.begin(), txt.end(), line), end; it != end; ++it) {
            int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]);
            if (x < w && y < h)
                px[static_cast<size_t>(y * w + x)] =
                    static_cast<std::uint32_t>(std::stoul((*it)[3], nullptr, 16));
        }
        return px;
    }
    // Widens byte by byte, which is right for ASCII names only.
    static std::u16string Win(const std::string& name) {
        std::u16string w = u"C:\\";
        for (char c : name) w += static_cast<char16_t>(c);
        return w;
    }
    // The default clip is far larger than the canvases used here, so OnPaint has to cut it to the
    // canvas. The 0xFEFEFE background shows which pixels were not painted.
    static RgbCanvas Paint(CBitmapStatic& b, int w, int h, Rect clip = {0, 0, 1 << 20, 1 << 20}) {
        RgbCanvas canvas(w, h, 0xFEFEFE);
        EXPECT_EQ(b.OnPaint(canvas, clip), 0u);
        return canvas;
    }
    qx::testing::TempRoot root_;
    fsys::path drive_c_;
};

TEST_F(Bitmaps, ImageMagickFilesDrawTheSamePixelsAsImageMagickReads) {
    struct Case {
        const char* name;
        const char* format;
        int colours;  // 0: true colour
        std::uint16_t bits;
        bool core;
        const char* extra;
    } cases[] = {
        {"b3_1.bmp", "BMP3", 2, 1, false, "-compress None"},
        {"b3_4.bmp", "BMP3", 10, 4, false, "-compress None"},
        {"b3_8.bmp", "BMP3", 200, 8, false, "-compress None"},
        {"b3_24.bmp", "BMP3", 0, 24, false, "-compress None"},
        {"b2_1.bmp", "BMP2", 2, 1, true, "-compress None"},
        {"b2_4.bmp", "BMP2", 10, 4, true, "-compress None"},
        {"b2_8.bmp", "BMP2", 200, 8, true, "-compress None"},
        {"b2_24.bmp", "BMP2", 0, 24, true, "-compress None"},
        {"rle8.bmp", "BMP3", 200, 8, false, "-compress RLE"},
    };
    // A width of 23 leaves row padding to be skipped: 23 bytes are stored as 24 at 8 bits, and 69
    // as 72 at 24 bits.
    const int w = 23, h = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fsys::path file = Make(c.name, c.format, w, h, c.colours, c.extra);
        CBitmapStatic b;
        ASSERT_EQ(b.Load(Win(c.name).c_str()), 0u);
        EXPECT_TRUE(b.has_image());
        EXPECT_TRUE(b.invalidated());
        EXPECT_FALSE(b.erase());
        EXPECT_EQ(b.header().biBitCount, c.bits);
        EXPECT_EQ(b.header().biCompression != BI_RGB, std::string(c.extra) == "-compress RLE");
        // Core headers are expected as 40-byte info headers too; the file's own size is checked on
        // the next line.
        EXPECT_EQ(b.header().biSize, 40u);
        // The file header takes 14 bytes, so byte 14 is the low byte of the info header's size.
        EXPECT_EQ(Bytes(file).at(14), c.core ? 12 : 40);  // as the file has it
        EXPECT_EQ(b.palette_index_flag(), c.bits != 24);
        EXPECT_TRUE(b.has_device_bitmap());
        EXPECT_EQ(Paint(b, w, h).pixels, Expected(file, w, h));
    }
}

TEST_F(Bitmaps, AFileWithoutTheFileHeaderIsShown) {
    fsys::path file = Make("full.bmp", "BMP3", 13, 7, 10);
    fsys::path dib = drive_c_ / "cut.dib";
    // Skipping one block of 14 bytes removes just the file header, leaving the info header at the
    // start.
    std::string dd = "dd if=" + file.string() + " of=" + dib.string() + " bs=14 skip=1 status=none";
    ASSERT_EQ(std::system(dd.c_str()), 0);
    CBitmapStatic full, cut;
    ASSERT_EQ(full.Load(u"C:\\full.bmp"), 0u);
    ASSERT_EQ(cut.Load(u"C:\\cut.dib"), 0u);
    EXPECT_EQ(cut.bits_offset(), full.bits_offset() - 14);
    // Compared with the full file, whose pixels the cut one shares.
    EXPECT_EQ(Paint(cut, 13, 7).pixels, Expected(file, 13, 7));
}

TEST_F(Bitmaps, TheCoreHeaderMatchesItsInfoHeaderTwin) {
    Make("win.bmp", "BMP3", 13, 7, 10);
    Make("os2.bmp", "BMP2", 13, 7, 10);
    CBitmapStatic win, os2;
    ASSERT_EQ(win.Load(u"C:\\win.bmp"), 0u);
    ASSERT_EQ(os2.Load(u"C:\\os2.bmp"), 0u);
    EXPECT_EQ(os2.header().biSize, 40u);
    EXPECT_EQ(os2.header().biWidth, win.header().biWidth);
    EXPECT_EQ(os2.header().biHeight, win.header().biHeight);
    EXPECT_EQ(os2.header().biBitCount, 4);
    EXPECT_EQ(os2.header().biClrUsed, 16u);  // derived from the bit count
    // Rows of 13 pixels at 4 bits need 7 bytes and are padded to 8, so 7 rows make 56 bytes. A
    // core header has no field for this, so the reader must derive it.
    EXPECT_EQ(os2.header().biSizeImage, win.header().biSizeImage);
    EXPECT_EQ(os2.palette(), win.palette());
    EXPECT_EQ(Paint(os2, 13, 7).pixels, Paint(win, 13, 7).pixels);
}

TEST_F(Bitmaps, TrueColourGetsTheColourCubeOnAPaletteDisplay) {
    fsys::path ppm = drive_c_ / "one.ppm";
    {
        // The inner scope closes the stream, so the file is complete before the converter reads
        // it.
        std::ofstream out(ppm, std::ios::binary);
        out << "P6 2 1 255\n";
        out.put(static_cast<char>(200)).put(static_cast<char>(100)).put(static_cast<char>(50));
        out.put(static_cast<char>(10)).put(static_cast<char>(250)).put(static_cast<char>(255));
    }
    std::string cmd = std::string(kConvert) + " " + ppm.string() +
                      " -type TrueColor BMP3:" + (drive_c_ / "tc.bmp").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    CBitmapStatic b;
    ASSERT_EQ(b.Load(u"C:\\tc.bmp"), 0u);
    ASSERT_TRUE(b.has_palette());
    ASSERT_EQ(b.palette().size(), 256u);
    EXPECT_EQ(b.palette()[0], 0x000000u);
    EXPECT_EQ(b.palette()[75], 0x602040u);   // 32 x 3, 32 x 1, 64 x 1
    EXPECT_EQ(b.palette()[255], 0xE0E0C0u);  // 32 x 7, 32 x 7, 64 x 3

    RgbCanvas truecolour(2, 1);
    ASSERT_EQ(b.OnPaint(truecolour, {0, 0, 2, 1}), 0u);
    // Without a palette display the file's own colour comes through: 200, 100, 50 is 0xC86432.
    EXPECT_EQ(truecolour.At(0, 0), 0xC86432u);
    PaletteDisplay display;
    RgbCanvas paletted(2, 1);
    paletted.palette_display = &display;
    ASSERT_EQ(b.OnPaint(paletted, {0, 0, 2, 1}), 0u);
    // Each part goes to the nearest step of the cube: 200 to 192, 100 to 96, 50 to 64.
    EXPECT_EQ(paletted.At(0, 0), 0xC06040u);
    // 10 goes to 0, 250 to 224, and 255 to 192, the cube's highest blue.
    EXPECT_EQ(paletted.At(1, 0), 0x00E0C0u);
}

TEST_F(Bitmaps, PaletteMessagesAnswerOneOnlyWhenAColourChanged) {
    Make("p.bmp", "BMP3", 13, 7, 10);
    PaletteDisplay display;
    CBitmapStatic empty;
    EXPECT_EQ(empty.OnQueryNewPalette(display), 0);
    CBitmapStatic b;
    ASSERT_EQ(b.Load(u"C:\\p.bmp"), 0u);
    // Load has already set the invalidated flag; clearing it lets the checks below see what the
    // palette call does.
    b.ValidateForTest();
    EXPECT_EQ(b.OnQueryNewPalette(display), 1);
    EXPECT_TRUE(b.invalidated());
    EXPECT_TRUE(b.erase());
    b.ValidateForTest();
    // The display already holds this palette, so realising it again changes no colour.
    EXPECT_EQ(b.OnPaletteChanged(display), 0);
    EXPECT_FALSE(b.invalidated());
}

TEST_F(Bitmaps, ShortMemoryDrawsBandsFromTheBottomAndReadsOnlyVisibleOnes) {
    const int w = 10, h = 167;
    fsys::path file = Make("tall.bmp", "BMP3", w, h, 200);
    const std::vector<std::uint32_t> want = Expected(file, w, h);
    const std::size_t row = 12;  // 10 bytes padded to 4
    // The table is counted with all 256 entries, although the picture uses at most 200 colours.
    const std::size_t header = 40 + 4 * 256;

    // The heap holds the header block and a 67-row buffer, never the packed bitmap.
    CBitmapStatic b;
    // The header block leaves 77 rows' worth of heap, 924 bytes. A band of 87 rows needs 1044 and
    // fails, one of 67 needs 804 and fits; the packed bitmap would need 3068.
    b.SetMemoryBudget({header + row * 67 + row * 10, SIZE_MAX});
    ASSERT_EQ(b.Load(u"C:\\tall.bmp"), 0u);
    EXPECT_TRUE(b.has_image());
    EXPECT_FALSE(b.has_packed_bitmap());
    EXPECT_FALSE(b.has_device_bitmap());
    EXPECT_EQ(Paint(b, w, h).pixels, want);
    EXPECT_EQ(b.band_tries(), (std::vector<int>{167, 147, 127, 107, 87, 67}));
    // The bands cover rows 100 to 166, 33 to 99 and 0 to 32, in this order.
    ASSERT_EQ(b.bands().size(), 3u);
    EXPECT_EQ(b.bands()[0].top, 100);  // the bottom band first
    EXPECT_EQ(b.bands()[2].rows, 33);

    // Only the top 30 rows are to be painted: the two lower bands are skipped.
    RgbCanvas part = Paint(b, w, h, {0, 0, w, 30});
    ASSERT_EQ(b.bands().size(), 3u);
    EXPECT_FALSE(b.bands()[0].read);
    EXPECT_FALSE(b.bands()[1].read);
    EXPECT_TRUE(b.bands()[2].read);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(part.At(x, y), y < 30 ? want[static_cast<size_t>(y * w + x)] : 0xFEFEFEu)
                << x << "," << y;
    EXPECT_EQ(b.heap_in_use(), header);  // the band buffer went back

    // The display's memory short for the band bitmaps instead: the same tries.
    CBitmapStatic g;
    // After the header block the heap has room for all 167 rows, so only display memory limits the
    // band. 67 rows of 40 bytes and one memory context fit exactly: 2680 + 64 = 2744.
    g.SetMemoryBudget({header + row * h, w * 4 * 67 + kMemoryContextBytes});
    ASSERT_EQ(g.Load(u"C:\\tall.bmp"), 0u);
    EXPECT_EQ(Paint(g, w, h).pixels, want);
    EXPECT_EQ(g.band_tries(), (std::vector<int>{167, 147, 127, 107, 87, 67}));
}

TEST_F(Bitmaps, NoBandOfFiftyRowsGivesTheMemoryError) {
    Make("tall.bmp", "BMP3", 10, 167, 200);
    CBitmapStatic b;
    // Room for 60 rows is left, but the steps go from 67 to 47. As 47 is below the smallest band,
    // the search ends with the error and 47 is not recorded as a try.
    b.SetMemoryBudget({40 + 4 * 256 + 12 * 60, SIZE_MAX});
    ASSERT_EQ(b.Load(u"C:\\tall.bmp"), 0u);
    RgbCanvas canvas(10, 167);
    EXPECT_EQ(b.OnPaint(canvas, {0, 0, 10, 167}), kDibNoMemory);
    EXPECT_EQ(b.band_tries(), (std::vector<int>{167, 147, 127, 107, 87, 67}));
}

// ImageMagick writes run-length bitmaps with 8 bits only: a 4-bit one by hand.
TEST(DibRle, FourBitRunsAbsoluteRunsAndDeltasLandWhereTheySay) {
    BitmapInfoHeader h;
    h.biWidth = 4, h.biHeight = 3, h.biBitCount = 4, h.biCompression = BI_RLE4;
    std::vector<RgbQuad> colours(16);
    // The index goes into the blue byte, so a decoded pixel has the same value as its colour
    // index.
    for (std::uint8_t i = 0; i < 16; ++i) colours[i] = {i, 0, 0, 0};  // colour i is 0x0000ii
    const std::vector<std::uint8_t> bits = {
        0x04, 0x12, 0x00, 0x00,              // bottom row: a run 1 2 1 2, end of line
        0x00, 0x03, 0x34, 0x50,              // absolute 3 4 5 (two bytes, already even)
        0x00, 0x02, 0x00, 0x01,              // delta: one row up, to x 3
        0x01, 0x70, 0x00, 0x01, 0x09, 0x99,  // 7 at (3, top); end of bitmap; ignored
    };
    std::vector<std::uint32_t> out;
    DecodeDibRle(h, colours, bits, &out);
    // The result has the top row first, so the first encoded row comes last. The three zeros
    // before the 7 and the one after the 5 are pixels that the delta passed over.
    EXPECT_EQ(out, (std::vector<std::uint32_t>{0, 0, 0, 7, 3, 4, 5, 0, 1, 2, 1, 2}));
}

TEST_F(Bitmaps, ACompressedBitmapWithoutMemoryForItIsTheMemoryError) {
    Make("rle.bmp", "BMP3", 23, 11, 200, "-compress RLE");
    CBitmapStatic b;
    // Ten bytes remain after the header block, too few for the packed bitmap. An uncompressed
    // picture would load and be drawn in bands instead.
    b.SetMemoryBudget({40 + 4 * 256 + 10, SIZE_MAX});
    EXPECT_EQ(b.Load(u"C:\\rle.bmp"), kDibNoMemory);
    EXPECT_FALSE(b.has_image());
}

TEST_F(Bitmaps, HeapFailuresGiveTheMemoryErrorOrBands) {
    Make("s.bmp", "BMP3", 13, 7, 10);
    {
        // In its own scope, so this control is gone before the next failure is arranged.
        CBitmapStatic b;
        qx::win::sys::FailHeapAllocAt(1);  // the header block
        EXPECT_EQ(b.Load(u"C:\\s.bmp"), kDibNoMemory);
        qx::win::sys::FailHeapAllocAt(0);
        EXPECT_FALSE(b.has_image());
    }
    CBitmapStatic b;
    // The header block is the first allocation of a load and must succeed; only then does the
    // second one test the fall-back.
    qx::win::sys::FailHeapAllocAt(2);  // the packed bitmap
    EXPECT_EQ(b.Load(u"C:\\s.bmp"), 0u);
    // Turned off before painting, because DrawBands takes its row buffer from the same heap.
    qx::win::sys::FailHeapAllocAt(0);
    EXPECT_FALSE(b.has_packed_bitmap());
    EXPECT_EQ(Paint(b, 13, 7).pixels, Expected(drive_c_ / "s.bmp", 13, 7));
}

TEST_F(Bitmaps, AMissingOrUnnamedFileLeavesTheWindowEmpty) {
    CBitmapStatic b;
    EXPECT_EQ(b.Load(u"C:\\none.bmp"), 2u);
    EXPECT_FALSE(b.has_image());
    // An empty name and a null one are both refused before any file is opened.
    EXPECT_NE(b.Load(u""), 0u);
    EXPECT_NE(b.Load(nullptr), 0u);
    RgbCanvas canvas(4, 4, 7);
    EXPECT_EQ(b.OnPaint(canvas, {0, 0, 4, 4}), 0u);
    // OnPaint returns 0 without an image and leaves the canvas as it was.
    EXPECT_EQ(canvas.pixels, std::vector<std::uint32_t>(16, 7));
}

// Damaged headers of a 1-bit 13 x 7 picture (62 bytes of headers and table,
// 28 bytes of bits) are refused with the reader's codes before any allocation.
TEST_F(Bitmaps, DamagedHeadersAreRefusedWithTheirCodes) {
    const std::vector<std::uint8_t> good = Bytes(Make("g.bmp", "BMP3", 13, 7, 2));
    // The cases below patch fixed offsets, so they mean something only if the converter wrote
    // exactly this layout.
    ASSERT_EQ(good.size(), 90u);
    // Bitmap fields are little-endian: 108 is written as 6C 00 00 00.
    auto put32 = [](std::vector<std::uint8_t>& d, size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + static_cast<size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    struct Case {
        const char* name;
        // Offset in the whole file: 10 is the offset of the bits, 14 the header size, 18 the
        // width, 22 the height, 28 the bit count, 30 the compression, 34 the image size and 46 the
        // colour count.
        size_t at;
        int bytes;  // 2 or 4
        std::uint32_t value;
        // Tells impossible values from possible ones that the file is too short for. A height of 8
        // is legal but needs 32 bytes of bits where 28 exist, and bits starting at 63 leave 27.
        DWORD want;
    } cases[] = {
        {"a 108-byte header", 14, 4, 108, kDibBadHeaderSize},
        {"a zero header size", 14, 4, 0, kDibBadHeaderSize},
        {"width 0", 18, 4, 0, kDibBadParameter},
        {"a negative width", 18, 4, 0xFFFFFFF3u, kDibBadParameter},
        {"a negative height", 22, 4, 0xFFFFFFF9u, kDibBadParameter},
        {"a width past the limit", 18, 4, 40000, kDibBadParameter},
        {"3 bits per pixel", 28, 2, 3, kDibBadParameter},
        {"run-length for 1 bit", 30, 4, BI_RLE8, kDibBadParameter},
        {"bit fields", 30, 4, 3, kDibBadParameter},
        {"three colours for 1 bit", 46, 4, 3, kDibBadParameter},
        {"an image size below its rows", 34, 4, 27, kDibBadParameter},
        {"an image size past the file", 34, 4, 29, kDibShortRead},
        {"a height past the file", 22, 4, 8, kDibShortRead},
        {"a width past the file", 18, 4, 33, kDibShortRead},
        {"bits inside the headers", 10, 4, 20, kDibBadParameter},
        {"bits past the end", 10, 4, 91, kDibShortRead},
        {"bits offset cutting the last row", 10, 4, 63, kDibShortRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> d = good;
        if (c.bytes == 4) {
            put32(d, c.at, c.value);
        } else {
            d[c.at] = static_cast<std::uint8_t>(c.value),
            d[c.at + 1] = static_cast<std::uint8_t>(c.value >> 8);
        }
        // The stored size of 28 would otherwise be found too small for the changed rows and hide
        // the code under test: a width of 33 needs 8 bytes a row, 56 in all.
        if (c.at == 18 || c.at == 22) put32(d, 34, 0);  // let the image size be derived
        MemoryDibSource source(d);
        DibHeaderBlock block;
        EXPECT_EQ(ReadDibHeader(source, &block), c.want);
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before Load opens the file.
        std::ofstream(drive_c_ / "bad.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
        CBitmapStatic b;
        EXPECT_EQ(b.Load(u"C:\\bad.bmp"), c.want);
        EXPECT_FALSE(b.has_image());
        // A refused header must leave nothing charged to the heap budget.
        EXPECT_EQ(b.heap_in_use(), 0u);
    }
}

TEST_F(Bitmaps, EveryTruncationIsRefusedAndTrailingBytesAreIgnored) {
    for (const char* format : {"BMP3", "BMP2"}) {
        SCOPED_TRACE(format);
        const std::vector<std::uint8_t> good = Bytes(Make(std::string("t_") + format, format, 13, 7, 10));
        // Runs from an empty file up to one that lacks only its last byte.
        for (size_t n = 0; n < good.size(); ++n) {
            MemoryDibSource source(std::span<const std::uint8_t>(good.data(), n));
            DibHeaderBlock block;
            DWORD rc = ReadDibHeader(source, &block);
            // A cut inside the pixel bits is short; one before the info header
            // may read as a headerless file with a nonsense size.
            EXPECT_TRUE(rc == kDibShortRead || rc == kDibBadHeaderSize) << n << ": " << rc;
        }
        std::vector<std::uint8_t> longer = good;
        // Five extra bytes after the bits must not change the answer, since the reader needs
        // enough data and not an exact size.
        longer.resize(good.size() + 5, 0xAB);
        MemoryDibSource source(longer);
        DibHeaderBlock block;
        EXPECT_EQ(ReadDibHeader(source, &block), 0u);
    }
}

}  // namespace
