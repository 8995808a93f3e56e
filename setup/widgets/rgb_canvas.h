// The surface the setup widgets draw pictures on: a grid of 0xRRGGBB pixels,
// optionally a palette display (every colour drawn becomes the nearest colour
// of the display's realised palette). Tests compare it; the terminal shows no
// pictures.
//
// Thread-safety: none; one painter at a time. Ownership: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qx::setup::widgets {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
    bool Intersects(const Rect& o) const {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
};

// The system palette of a palette display: 256 entries that a realised
// logical palette fills from the start.
class PaletteDisplay {
  public:
    // Copies "palette" (at most 256 colours) into the system palette. Returns
    // the number of entries whose colour changed.
    int Realize(const std::vector<std::uint32_t>& palette);
    // The realised entry nearest to "rgb" (squared distance).
    std::uint32_t Nearest(std::uint32_t rgb) const;
    const std::array<std::uint32_t, 256>& entries() const { return entries_; }

  private:
    std::array<std::uint32_t, 256> entries_{};
    int used_ = 0;
};

struct RgbCanvas {
    RgbCanvas(int w, int h, std::uint32_t fill = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w * h), fill) {}
    int width, height;
    std::vector<std::uint32_t> pixels;
    PaletteDisplay* palette_display = nullptr;  // null: a true-colour display
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    // Copies "w" x "h" pixels (top row first) to (x, y), clipped to the canvas
    // and to "clip".
    void Blit(int x, int y, int w, int h, const std::vector<std::uint32_t>& src, const Rect& clip);
};

}  // namespace qx::setup::widgets
