// The canvas and the palette display.
#include "setup/widgets/rgb_canvas.h"

#include <algorithm>

namespace qx::setup::widgets {

// Copies pictures to a pixel grid, reducing their colours when the canvas has a palette display.
// Realize fills the system palette, and Blit then sends each clipped pixel through Nearest. A
// palette should therefore be realised before drawing, since pixels already drawn are not mapped
// again.
int PaletteDisplay::Realize(const std::vector<std::uint32_t>& palette) {
    int changed = 0;
    const int n = static_cast<int>(std::min<std::size_t>(palette.size(), entries_.size()));
    for (int i = 0; i < n; ++i) {
        if (i >= used_ || entries_[static_cast<std::size_t>(i)] != palette[static_cast<std::size_t>(i)])
            ++changed;
        entries_[static_cast<std::size_t>(i)] = palette[static_cast<std::size_t>(i)];
    }
    // A shorter palette replaces only the leading entries; the later ones stay in use for Nearest.
    used_ = std::max(used_, n);
    return changed;
}

std::uint32_t PaletteDisplay::Nearest(std::uint32_t rgb) const {
    // With nothing realised, colours pass through unchanged.
    if (used_ == 0) return rgb;
    auto channel = [](std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
    std::uint32_t best = entries_[0];
    long best_d = -1;
    for (int i = 0; i < used_; ++i) {
        std::uint32_t e = entries_[static_cast<std::size_t>(i)];
        long d = 0;
        for (int shift : {16, 8, 0}) {
            long c = channel(e, shift) - channel(rgb, shift);
            d += c * c;
        }
        // The strict comparison keeps the earlier entry on a tie.
        if (best_d < 0 || d < best_d) best_d = d, best = e;
    }
    return best;
}

void RgbCanvas::Blit(int x, int y, int w, int h, const std::vector<std::uint32_t>& src, const Rect& clip) {
    // Drawing at x = -2 starts at canvas column 0, which reads source column 2.
    const int x0 = std::max({x, clip.left, 0}), x1 = std::min({x + w, clip.right, width});
    const int y0 = std::max({y, clip.top, 0}), y1 = std::min({y + h, clip.bottom, height});
    for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
            std::size_t from = static_cast<std::size_t>((yy - y) * w + (xx - x));
            if (from >= src.size()) continue;
            std::uint32_t c = src[from];
            pixels[static_cast<std::size_t>(yy * width + xx)] =
                palette_display ? palette_display->Nearest(c) : c;
        }
}

}  // namespace qx::setup::widgets
