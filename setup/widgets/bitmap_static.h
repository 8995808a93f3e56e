// CBitmapStatic shows a bitmap file inside a child window: the wizard pages'
// side strip. The bitmap is read with its own palette, held as a device
// bitmap when memory allows, else as the packed bitmap (headers, colours and
// bits in one block), else drawn in bands straight from the file. Painting
// goes to an RgbCanvas; the terminal form of a page leaves the strip empty.
//
// Memory is the process heap (every block) and the display's object memory
// (device bitmaps, band bitmaps and memory contexts); a test may give either
// a budget in bytes to show the fall-backs.
//
// Thread-safety: the UI thread only. Ownership: the control owns its palette,
// bitmaps and blocks and frees them when destroyed.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "setup/widgets/dib_file.h"
#include "setup/widgets/rgb_canvas.h"

namespace qx::setup::widgets {

struct BitmapMemory {
    std::size_t heap_bytes = std::numeric_limits<std::size_t>::max();
    std::size_t gdi_bytes = std::numeric_limits<std::size_t>::max();
};
// What one compatible memory context costs of the display's object memory.
inline constexpr std::size_t kMemoryContextBytes = 64;
// Bands are made 20 rows smaller after a failed try, and never 49 rows or fewer
// (unless the picture is that small).
inline constexpr int kBandStepRows = 20;
inline constexpr int kSmallestBandRows = 50;

class CBitmapStatic : public qx::ui::CWnd {
  public:
    CBitmapStatic();
    ~CBitmapStatic() override;

    // Stores the name and reads the file. Returns 0 or a system error code
    // (file errors as the file layer gives them, kDibShortRead, kDibBadHeaderSize,
    // kDibBadParameter, kDibNoMemory); on failure the window stays empty. On
    // success the window is invalidated without erasing.
    DWORD Load(const char16_t* file_name);
    DWORD LoadDibFile(const char16_t* file_name);

    // Paints the window, whose client area is "target", for the invalid area
    // "clip". Returns 0 or the error that ended a band drawing.
    DWORD OnPaint(RgbCanvas& target, const Rect& clip);
    // The window became active / the system asks for a new palette: realises
    // the image's palette in "display". Returns 1 (and invalidates with
    // erasing) when a colour changed, else 0 (also without an image).
    int OnQueryNewPalette(PaletteDisplay& display);
    int OnPaletteChanged(PaletteDisplay& display) { return OnQueryNewPalette(display); }

    void SetScrollPos(int x, int y) { scroll_x_ = x, scroll_y_ = y; }
    void SetMemoryBudget(const BitmapMemory& budget) { budget_ = budget; }

    // What a test looks at.
    bool has_image() const { return has_image_; }
    const std::vector<std::uint32_t>& palette() const { return palette_; }
    bool has_palette() const { return has_palette_; }
    bool has_device_bitmap() const { return !device_bitmap_.empty(); }
    bool has_packed_bitmap() const { return packed_ != nullptr; }
    bool palette_index_flag() const { return palette_index_flag_; }
    const BitmapInfoHeader& header() const { return block_.header; }
    std::uint64_t bits_offset() const { return bits_offset_; }
    bool invalidated() const { return invalidated_; }
    bool erase() const { return erase_; }
    void ValidateForTest() { invalidated_ = false, erase_ = false; }
    // Band heights tried and the bands drawn by the last band drawing: the
    // band's top row (0 = top of the picture), its rows, and whether its bytes
    // were read (else skipped as invisible).
    struct Band {
        int top, rows;
        bool read;
    };
    const std::vector<int>& band_tries() const { return band_tries_; }
    const std::vector<Band>& bands() const { return bands_; }
    std::size_t heap_in_use() const { return heap_used_; }
    std::size_t gdi_in_use() const { return gdi_used_; }

  private:
    void Release();
    void* HeapBlock(std::size_t bytes);
    void FreeBlock(void* block, std::size_t bytes);
    bool TakeGdi(std::size_t bytes);
    void GiveGdi(std::size_t bytes) { gdi_used_ -= bytes; }
    std::vector<RgbQuad> DrawColours() const;
    DWORD DrawBands(RgbCanvas& target, const Rect& clip, int ox, int oy);

    bool has_image_ = false;
    bool has_palette_ = false;
    std::vector<std::uint32_t> palette_;
    std::vector<std::uint32_t> device_bitmap_;  // width x height, top row first
    std::uint8_t* packed_ = nullptr;            // header block + bits
    std::size_t packed_bytes_ = 0;
    std::uint8_t* header_block_ = nullptr;  // header + one 4-byte entry per colour
    std::size_t header_block_bytes_ = 0;
    DibHeaderBlock block_;
    std::uint64_t bits_offset_ = 0;
    bool palette_index_flag_ = false;
    std::u16string file_name_;
    HANDLE heap_ = nullptr;

    BitmapMemory budget_;
    std::size_t heap_used_ = 0, gdi_used_ = 0;
    int scroll_x_ = 0, scroll_y_ = 0;
    bool invalidated_ = false, erase_ = false;
    std::vector<int> band_tries_;
    std::vector<Band> bands_;
};

}  // namespace qx::setup::widgets
