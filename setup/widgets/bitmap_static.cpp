// Loading, holding and painting a bitmap file.
#include "setup/widgets/bitmap_static.h"

#include <algorithm>
#include <cstring>

#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"

namespace qx::setup::widgets {
namespace {

// A bitmap file opened through the file layer (shared for reading, must exist).
class FileDibSource : public DibSource {
  public:
    // A failed open is kept in error_ instead of being thrown, so callers check error() before
    // they read. size_ then stays 0, and ReadAt refuses a request for even one byte.
    explicit FileDibSource(const char16_t* name)
        : file_(CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {
        if (file_ == INVALID_HANDLE_VALUE) {
            error_ = GetLastError();
            return;
        }
        DWORD high = 0;
        DWORD low = GetFileSize(file_, &high);
        // The two halves are joined in 64 bits: high 1 and low 5 give 4294967301. The cast has to
        // come before the shift, since shifting a 32-bit value by 32 is undefined.
        size_ = static_cast<std::uint64_t>(high) << 32 | low;
    }
    ~FileDibSource() override {
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    DWORD error() const { return error_; }
    std::uint64_t Size() const override { return size_; }
    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
        // Written as a subtraction so that a huge offset or count cannot wrap around. With a size
        // of 100, offset 90 and n 20, 20 is more than the 10 bytes left and the read is refused.
        if (offset > size_ || n > size_ - offset) return kDibShortRead;
        LONG high = static_cast<LONG>(offset >> 32);
        // 0xFFFFFFFF is also a valid low half of a position, so only the last error tells a failed
        // seek from a good one. It must be cleared first, or an older error would be taken for
        // this call's.
        SetLastError(0);
        DWORD low = SetFilePointer(file_, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
        if (low == 0xFFFFFFFFu && GetLastError() != 0) return GetLastError();
        auto* p = static_cast<std::uint8_t*>(buffer);
        while (n > 0) {
            DWORD done = 0;
            // ReadFile takes a 32-bit count, so a larger request goes in pieces of at most 1 GiB.
            DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
            if (!ReadFile(file_, p, want, &done, nullptr)) return GetLastError();
            // A successful read of no bytes means the end of the file. Without this return the
            // loop would never finish if the file shrank after its size was taken.
            if (done == 0) return kDibShortRead;
            p += done, n -= done;
        }
        return 0;
    }

  private:
    HANDLE file_;
    DWORD error_ = 0;
    std::uint64_t size_ = 0;
};

// Builds a fixed palette of 8 reds, 8 greens and 4 blues, red changing fastest. Entry 75 has red
// 75 % 8 = 3, green 9 % 8 = 1 and blue 75 / 64 = 1, which gives 0x602040. The brightest entry is
// 0xE0E0C0, so pure white is not among them.
std::vector<std::uint32_t> ColourCube() {
    std::vector<std::uint32_t> cube(256);
    for (std::uint32_t i = 0; i < 256; ++i)
        cube[i] = (32 * (i % 8)) << 16 | (32 * ((i / 8) % 8)) << 8 | (64 * (i / 64));
    return cube;
}

}  // namespace

CBitmapStatic::CBitmapStatic() : heap_(GetProcessHeap()) {}

CBitmapStatic::~CBitmapStatic() {
    Release();
}

void* CBitmapStatic::HeapBlock(std::size_t bytes) {
    // The first comparison with the budget keeps the subtraction after it from wrapping below
    // zero.
    if (!heap_ || bytes > budget_.heap_bytes || heap_used_ > budget_.heap_bytes - bytes) return nullptr;
    void* p = HeapAlloc(heap_, 0, bytes);
    if (p) heap_used_ += bytes;
    return p;
}

// "bytes" must be the size given to HeapBlock for this block, because the heap is not asked for it
// and heap_used_ would drift. A null block was never charged, so nothing is given back for it.
void CBitmapStatic::FreeBlock(void* block, std::size_t bytes) {
    if (!block) return;
    HeapFree(heap_, 0, block);
    heap_used_ -= bytes;
}

// Only keeps the account of display memory; the pixels themselves live in ordinary vectors. Each
// successful call needs a GiveGdi of the same size.
bool CBitmapStatic::TakeGdi(std::size_t bytes) {
    if (bytes > budget_.gdi_bytes || gdi_used_ > budget_.gdi_bytes - bytes) return false;
    gdi_used_ += bytes;
    return true;
}

// Drops whatever a load has built, including a half-finished one, and may be called twice because
// pointers and sizes are reset together. has_image_ and file_name_ are left alone: Load sets both.
void CBitmapStatic::Release() {
    FreeBlock(packed_, packed_bytes_);
    FreeBlock(header_block_, header_block_bytes_);
    packed_ = header_block_ = nullptr;
    packed_bytes_ = header_block_bytes_ = 0;
    // The charge is worked out from the pixel count, 4 bytes each, so this has to come before the
    // clear and match what LoadDibFile took.
    if (!device_bitmap_.empty()) GiveGdi(device_bitmap_.size() * 4);
    device_bitmap_.clear();
    palette_.clear();
    has_palette_ = false;
    palette_index_flag_ = false;
    block_ = {};
    bits_offset_ = 0;
}

DWORD CBitmapStatic::Load(const char16_t* file_name) {
    // The name is kept for DrawBands, which opens the file again at paint time. LoadDibFile does
    // not store it, so a picture that falls back to bands depends on this line.
    file_name_ = file_name ? file_name : u"";
    DWORD rc = LoadDibFile(file_name);
    if (rc != 0) {
        // LoadDibFile sets has_image_ before its last steps, so a late failure must take it back
        // here.
        has_image_ = false;
        Release();
        return rc;
    }
    invalidated_ = true, erase_ = false;
    return 0;
}

DWORD CBitmapStatic::LoadDibFile(const char16_t* file_name) {
    // The old picture goes first, so that its memory counts as free for the new one.
    Release();
    if (!file_name || !*file_name) return 2;  // no file to show
    // Step 1: the header block.
    DibHeaderBlock block;
    {
        FileDibSource file(file_name);
        if (file.error()) return file.error();
        if (DWORD rc = ReadDibHeader(file, &block)) return rc;
    }
    const BitmapInfoHeader& h = block.header;
    // One header and 4 bytes per colour: 40 + 4 * 256 = 1064 for a full 8-bit table, 40 alone for
    // true colour.
    const std::size_t header_bytes = kInfoHeaderBytes + 4 * block.colours.size();
    header_block_ = static_cast<std::uint8_t*>(HeapBlock(header_bytes));
    if (!header_block_) return kDibNoMemory;
    header_block_bytes_ = header_bytes;
    std::memset(header_block_, 0, header_bytes);
    if (!block.colours.empty())  // a true-colour picture has no table: no source to copy
        std::memcpy(header_block_ + kInfoHeaderBytes, block.colours.data(), 4 * block.colours.size());
    block_ = block;
    bits_offset_ = block.bits_offset;

    // Step 2: the palette.
    if (!block.colours.empty()) {
        for (const RgbQuad& q : block.colours)
            palette_.push_back(static_cast<std::uint32_t>(q.red) << 16 |
                               static_cast<std::uint32_t>(q.green) << 8 | q.blue);
        has_palette_ = true;
    } else if (h.biBitCount == 24) {
        palette_ = ColourCube();
        has_palette_ = true;
    }
    if (h.biSize != kInfoHeaderBytes) return kDibBadParameter;

    // Step 3: colour table as palette indexes.
    if (h.biBitCount != 24) {
        // The 2-byte indexes are written over the 4-byte colours, so 16 colours use 32 of their 64
        // bytes and the block keeps its size. From here on the real colours must come from block_
        // or palette_, not from header_block_.
        for (std::size_t i = 0; i < block.colours.size(); ++i) {
            std::uint16_t index = static_cast<std::uint16_t>(i);
            std::memcpy(header_block_ + kInfoHeaderBytes + 2 * i, &index, 2);
        }
        palette_index_flag_ = true;
    }

    // Step 4: the packed bitmap, when memory allows.
    has_image_ = true;
    const std::size_t bits = h.biSizeImage;
    // This block needs room for the header part a second time, beside header_block_, which stays
    // allocated.
    packed_ = static_cast<std::uint8_t*>(HeapBlock(header_bytes + bits));
    // Run-length rows differ in length, so the start of a band cannot be computed and a compressed
    // picture has no band fall-back.
    if (!packed_) return h.biCompression != BI_RGB ? kDibNoMemory : 0;  // bands, from the file
    packed_bytes_ = header_bytes + bits;
    {
        FileDibSource file(file_name);
        DWORD rc = file.error();
        DibHeaderBlock again;
        if (!rc) rc = ReadDibHeader(file, &again);
        // The file may have changed between the two reads.
        if (!rc && (std::memcmp(&again.header, &h, sizeof h) != 0 || again.bits_offset != block.bits_offset))
            rc = kDibBadParameter;
        if (!rc) rc = file.ReadAt(block.bits_offset, packed_ + header_bytes, bits);
        if (rc) {
            // The pointer is cleared with the block because Load calls Release after this failure
            // and would free it twice. packed_ is left for that Release.
            FreeBlock(header_block_, header_block_bytes_);
            header_block_ = nullptr, header_block_bytes_ = 0;
            return rc;
        }
        std::memcpy(packed_, header_block_, kInfoHeaderBytes);
        if (!again.colours.empty())
            std::memcpy(packed_ + kInfoHeaderBytes, again.colours.data(), 4 * again.colours.size());
    }

    // Step 5: the device bitmap; without one, painting uses the packed bitmap.
    const std::size_t pixels = static_cast<std::size_t>(h.biWidth) * static_cast<std::size_t>(h.biHeight);
    // A refusal here is no error: the packed bitmap already holds all that OnPaint needs.
    if (TakeGdi(pixels * 4)) {
        std::span<const std::uint8_t> packed_bits(packed_ + header_bytes, bits);
        if (h.biCompression == BI_RGB)
            DecodeDibRows(h, block.colours, packed_bits, h.biHeight, &device_bitmap_);
        else
            DecodeDibRle(h, block.colours, packed_bits, &device_bitmap_);
    }
    return 0;
}

std::vector<RgbQuad> CBitmapStatic::DrawColours() const {
    // With palette indexes a pixel names a palette entry; the palette holds the
    // table's colours in order, so both forms draw the same colour.
    if (!palette_index_flag_) return block_.colours;
    std::vector<RgbQuad> colours;
    for (std::size_t i = 0; i < block_.colours.size() && i < palette_.size(); ++i) {
        std::uint32_t c = palette_[i];
        // RgbQuad starts with blue while the palette value has blue in its low byte, so 0x602040
        // becomes blue 0x40, green 0x20, red 0x60.
        colours.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(c >> 16), 0});
    }
    return colours;
}

// Uses the best form that LoadDibFile managed to build: the device bitmap, then the packed bitmap
// decoded anew for each paint, then bands from the file. Only the last can return an error.
DWORD CBitmapStatic::OnPaint(RgbCanvas& target, const Rect& clip) {
    // Scrolling right moves the picture left: a scroll position of 10 puts its left edge at -10.
    const int ox = -scroll_x_, oy = -scroll_y_;
    if (!has_image_) return 0;
    Rect window{0, 0, target.width, target.height};
    Rect area{std::max(clip.left, window.left), std::max(clip.top, window.top),
              std::min(clip.right, window.right), std::min(clip.bottom, window.bottom)};
    // The palette is realised before any pixel is drawn, since a palette display shows pixels in
    // the colours it holds.
    if (has_palette_ && target.palette_display) target.palette_display->Realize(palette_);
    const BitmapInfoHeader& h = block_.header;
    if (!device_bitmap_.empty()) {
        target.Blit(ox, oy, h.biWidth, h.biHeight, device_bitmap_, area);
        return 0;
    }
    if (packed_) {
        std::vector<std::uint32_t> pixels;
        std::span<const std::uint8_t> bits(packed_ + header_block_bytes_,
                                           packed_bytes_ - header_block_bytes_);
        if (h.biCompression == BI_RGB)
            DecodeDibRows(h, DrawColours(), bits, h.biHeight, &pixels);
        else
            DecodeDibRle(h, DrawColours(), bits, &pixels);
        target.Blit(ox, oy, h.biWidth, h.biHeight, pixels, area);
        return 0;
    }
    if (file_name_.empty() || h.biCompression != BI_RGB) return 0;
    return DrawBands(target, area, ox, oy);
}

// Finds the tallest band that memory allows, then walks the file from its start, which is the
// picture's bottom, up to the top row. All memory taken here is given back before it returns, also
// on an error.
DWORD CBitmapStatic::DrawBands(RgbCanvas& target, const Rect& clip, int ox, int oy) {
    const BitmapInfoHeader& h = block_.header;
    const std::size_t row_bytes = static_cast<std::size_t>(DibRowBytes(h));
    band_tries_.clear();
    bands_.clear();
    int band = h.biHeight;
    std::uint8_t* buffer = nullptr;
    std::size_t buffer_bytes = 0, gdi_bytes = 0;
    for (;;) {
        // The whole height is always tried once, even for a picture of 30 rows. After that the
        // limit holds: 167 rows shrink to 67, and 47 ends the search.
        if (band < kSmallestBandRows && band != h.biHeight) return kDibNoMemory;
        band_tries_.push_back(band);
        buffer_bytes = row_bytes * static_cast<std::size_t>(band);
        buffer = static_cast<std::uint8_t*>(HeapBlock(buffer_bytes));
        gdi_bytes = static_cast<std::size_t>(h.biWidth) * static_cast<std::size_t>(band) * 4;
        // Each charge is tried only when the one before it succeeded, so the undo below returns
        // exactly what was taken.
        bool bitmap = buffer && TakeGdi(gdi_bytes);
        bool context = bitmap && TakeGdi(kMemoryContextBytes);
        if (context) break;
        if (bitmap) GiveGdi(gdi_bytes);
        FreeBlock(buffer, buffer_bytes);
        buffer = nullptr;
        band -= kBandStepRows;
    }
    FileDibSource file(file_name_.c_str());
    // An open error skips the loop but still reaches the release of the buffer and the display
    // memory.
    DWORD rc = file.error();
    const std::vector<RgbQuad> colours = DrawColours();
    std::uint64_t at = bits_offset_;
    int bottom = h.biHeight;  // one past the lowest row not yet drawn
    std::vector<std::uint32_t> pixels;
    while (!rc && bottom > 0) {
        const int rows = std::min(band, bottom);
        const int top = bottom - rows;
        const std::size_t bytes = row_bytes * static_cast<std::size_t>(rows);
        Rect r{ox, oy + top, ox + h.biWidth, oy + bottom};
        const bool visible = r.Intersects(clip);
        if (visible) {
            rc = file.ReadAt(at, buffer, bytes);
            if (rc) break;
            DecodeDibRows(h, colours, std::span<const std::uint8_t>(buffer, bytes), rows, &pixels);
            target.Blit(ox, oy + top, h.biWidth, rows, pixels, clip);
        }
        bands_.push_back({top, rows, visible});
        // Skipped bands advance the file position too, or the next visible band would show the
        // wrong rows.
        at += bytes;
        bottom = top;
    }
    FreeBlock(buffer, buffer_bytes);
    GiveGdi(gdi_bytes + kMemoryContextBytes);
    return rc;
}

int CBitmapStatic::OnQueryNewPalette(PaletteDisplay& display) {
    if (!has_image_ || !has_palette_) return 0;
    // No changed colour means the pixels on screen are still right, so no repaint is asked for.
    if (display.Realize(palette_) == 0) return 0;
    invalidated_ = true, erase_ = true;
    return 1;
}

}  // namespace qx::setup::widgets
