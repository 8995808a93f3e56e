// Fuzz target: the bitmap header reader and the row decoders over any bytes.
// A header that passes must promise only what the bytes hold.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "setup/widgets/dib_file.h"

using namespace qx::setup::widgets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryDibSource source(std::span<const std::uint8_t>(data, size));
    DibHeaderBlock block;
    DWORD rc = ReadDibHeader(source, &block);
    if (rc != 0) {
        if (rc != kDibBadHeaderSize && rc != kDibBadParameter && rc != kDibNoMemory && rc != kDibShortRead)
            abort();
        return 0;
    }
    const BitmapInfoHeader& h = block.header;
    if (h.biSize != kInfoHeaderBytes || block.colours.size() != h.biClrUsed || h.biClrUsed > kMaxDibColours)
        abort();
    if (block.bits_offset > size || h.biSizeImage > size - block.bits_offset) abort();
    if (DibBitsNeeded(h) > h.biSizeImage) abort();
    // Decode only pictures of a modest size, to keep each run short.
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(h.biWidth) * static_cast<std::uint64_t>(h.biHeight);
    if (pixels > (1u << 20)) return 0;
    std::span<const std::uint8_t> bits(data + block.bits_offset, h.biSizeImage);
    std::vector<std::uint32_t> out;
    if (h.biCompression == BI_RGB)
        DecodeDibRows(h, block.colours, bits, h.biHeight, &out);
    else
        DecodeDibRle(h, block.colours, bits, &out);
    if (out.size() != pixels) abort();
    return 0;
}
