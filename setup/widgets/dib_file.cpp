// The bitmap header reader and the row decoders.
#include "setup/widgets/dib_file.h"

#include <cstring>

namespace qx::setup::widgets {
namespace {

// Reads the headers and colour table of a bitmap and decodes its pixel bits into 0xRRGGBB values.
// ReadDibHeader goes through a DibSource and fills *out only on success; loading the bits from
// bits_offset is left to the caller. DecodeDibRows then takes uncompressed bits and DecodeDibRle
// run-length ones. Both rely on the sides and bit count that ReadDibHeader has checked, and both
// turn the file's bottom-up rows into top-down output.
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// Lowest byte first: 28 00 00 00 in hex gives 40. Each byte is made unsigned before its shift,
// because a top byte of 0x80 or more shifted by 24 as an int would run into the sign bit.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Keeps the sign of the stored value: four FF bytes give -1, which lets the range check see a
// negative side.
std::int32_t I32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(U32(p));
}

bool BitCountKnown(std::uint16_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

std::uint32_t Colour(const std::vector<RgbQuad>& colours, std::uint32_t index) {
    // Happens when the table is shorter than the bit count allows, such as an 8-bit pixel of 200
    // with 16 colours.
    if (index >= colours.size()) return 0;
    const RgbQuad& q = colours[index];
    return static_cast<std::uint32_t>(q.red) << 16 | static_cast<std::uint32_t>(q.green) << 8 | q.blue;
}

// "row" must hold a full DibRowBytes of data and "x" must be below the width; neither is checked
// here. The default case serves 32 bits, the one known count without a case of its own.
std::uint32_t Pixel(const BitmapInfoHeader& h, const std::vector<RgbQuad>& colours, const std::uint8_t* row,
                    int x) {
    std::size_t ux = static_cast<std::size_t>(x);
    switch (h.biBitCount) {
        case 1:
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
            return Colour(colours, (row[ux >> 3] >> (7 - (ux & 7))) & 1u);
        case 4:
            // An even x takes the high half of the byte, an odd one the low half: x = 5 is the low
            // half of byte 2.
            return Colour(colours, (row[ux >> 1] >> ((ux & 1) ? 0 : 4)) & 15u);
        case 8:
            return Colour(colours, row[ux]);
        case 16: {
            std::uint32_t v = U16(row + 2 * ux);
            // Repeats the top bits in the low ones so that the range is filled: 31 becomes 248 | 7
            // = 255, and 16 becomes 128 | 4 = 132.
            auto widen = [](std::uint32_t c) { return (c << 3) | (c >> 2); };
            return widen((v >> 10) & 31) << 16 | widen((v >> 5) & 31) << 8 | widen(v & 31);
        }
        case 24:
            return static_cast<std::uint32_t>(row[3 * ux + 2]) << 16 |
                   static_cast<std::uint32_t>(row[3 * ux + 1]) << 8 | row[3 * ux];
        default:
            return static_cast<std::uint32_t>(row[4 * ux + 2]) << 16 |
                   static_cast<std::uint32_t>(row[4 * ux + 1]) << 8 | row[4 * ux];
    }
}

}  // namespace

DWORD MemoryDibSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) {
    // The offset is tested first so that the subtraction cannot wrap; adding offset and n could.
    if (offset > bytes_.size() || n > bytes_.size() - offset) return kDibShortRead;
    // A bitmap without a colour table asks for 0 bytes with the data pointer of an empty vector,
    // which may be null and must not reach memcpy.
    if (n) std::memcpy(buffer, bytes_.data() + offset, n);
    return 0;
}

std::uint64_t DibRowBytes(const BitmapInfoHeader& h) {
    // Rounds up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words,
    // so 12 bytes.
    return (static_cast<std::uint64_t>(h.biBitCount) * static_cast<std::uint64_t>(h.biWidth) + 31) / 32 * 4;
}

std::uint64_t DibBitsNeeded(const BitmapInfoHeader& h) {
    if (h.biCompression != BI_RGB) return h.biSizeImage;
    return DibRowBytes(h) * static_cast<std::uint64_t>(h.biHeight);
}

DWORD ReadDibHeader(DibSource& source, DibHeaderBlock* out) {
    const std::uint64_t size = source.Size();
    DibHeaderBlock block;
    std::uint8_t file_header[kFileHeaderBytes];
    std::uint64_t info_at = 0;
    std::uint32_t file_bits_offset = 0;
    // Without "BM" the info header starts at offset 0, so just the two signature bytes are read
    // before that is known.
    if (DWORD rc = source.ReadAt(0, file_header, 2)) return rc;
    if (file_header[0] == 'B' && file_header[1] == 'M') {
        if (DWORD rc = source.ReadAt(0, file_header, kFileHeaderBytes)) return rc;
        block.file_header = true;
        file_bits_offset = U32(file_header + 10);
        info_at = kFileHeaderBytes;
    }
    std::uint8_t raw[kInfoHeaderBytes];
    if (DWORD rc = source.ReadAt(info_at, raw, 4)) return rc;
    const std::uint32_t header_size = U32(raw);
    // Also keeps the read below within raw, which has room for 40 bytes.
    if (header_size != kInfoHeaderBytes && header_size != kCoreHeaderBytes) return kDibBadHeaderSize;
    if (DWORD rc = source.ReadAt(info_at, raw, header_size)) return rc;

    BitmapInfoHeader& h = block.header;
    h.biSize = kInfoHeaderBytes;
    if (header_size == kCoreHeaderBytes) {
        // The core header's sides are unsigned 16-bit; everything else is 0.
        block.core_header = true;
        h.biWidth = U16(raw + 4);
        h.biHeight = U16(raw + 6);
        h.biPlanes = U16(raw + 8);
        h.biBitCount = U16(raw + 10);
    } else {
        h.biWidth = I32(raw + 4);
        h.biHeight = I32(raw + 8);
        h.biPlanes = U16(raw + 12);
        h.biBitCount = U16(raw + 14);
        h.biCompression = U32(raw + 16);
        h.biSizeImage = U32(raw + 20);
        h.biXPelsPerMeter = I32(raw + 24);
        h.biYPelsPerMeter = I32(raw + 28);
        h.biClrUsed = U32(raw + 32);
        h.biClrImportant = U32(raw + 36);
    }
    // A negative height (rows top down) is refused with the other sides out of range.
    if (h.biWidth < 1 || h.biWidth > kMaxDibSide || h.biHeight < 1 || h.biHeight > kMaxDibSide)
        return kDibBadParameter;
    if (!BitCountKnown(h.biBitCount)) return kDibBadParameter;
    if (!(h.biCompression == BI_RGB || (h.biCompression == BI_RLE8 && h.biBitCount == 8) ||
          (h.biCompression == BI_RLE4 && h.biBitCount == 4)))
        return kDibBadParameter;

    // A size of 0 is taken as that of uncompressed rows, for run-length pictures too. The largest
    // product, 131068 x 32767 = 4294705156, still fits 32 bits.
    if (h.biSizeImage == 0) h.biSizeImage = static_cast<std::uint32_t>(DibRowBytes(h) * h.biHeight);
    // A count of 0 means a full table up to 8 bits (16 entries for 4 bits) and none above that.
    if (h.biClrUsed == 0) h.biClrUsed = h.biBitCount <= 8 ? 1u << h.biBitCount : 0;
    const std::uint32_t max_colours = h.biBitCount <= 8 ? 1u << h.biBitCount : kMaxDibColours;
    if (h.biClrUsed > max_colours) return kDibBadParameter;
    if (h.biCompression == BI_RGB && h.biSizeImage < DibRowBytes(h) * h.biHeight) return kDibBadParameter;

    const std::uint64_t entry = block.core_header ? 3 : 4;
    const std::uint64_t table_at = info_at + header_size;
    // For an 8-bit file with "BM", a 40-byte header and 256 colours this is 54 + 4 x 256 = 1078.
    const std::uint64_t table_end = table_at + entry * h.biClrUsed;
    if (table_end > size) return kDibShortRead;
    block.bits_offset = table_end;
    if (block.file_header && file_bits_offset != 0) {
        if (file_bits_offset < table_at) return kDibBadParameter;
        block.bits_offset = file_bits_offset;
    }
    // bits_offset is compared first so that the subtraction cannot wrap.
    if (block.bits_offset > size || h.biSizeImage > size - block.bits_offset) return kDibShortRead;
    if (h.biSizeImage > kMaxDibImageBytes) return kDibNoMemory;

    std::vector<std::uint8_t> table(static_cast<std::size_t>(table_end - table_at));
    if (DWORD rc = source.ReadAt(table_at, table.data(), table.size())) return rc;
    block.colours.resize(h.biClrUsed);
    for (std::size_t i = 0; i < block.colours.size(); ++i) {
        const std::uint8_t* p = table.data() + i * entry;
        // The fourth byte of a 4-byte entry is dropped; a core entry has none, so reserved is 0 in
        // both forms.
        block.colours[i] = {p[0], p[1], p[2], 0};
    }
    *out = std::move(block);
    return 0;
}

void DecodeDibRows(const BitmapInfoHeader& h, const std::vector<RgbQuad>& colours,
                   std::span<const std::uint8_t> bits, int rows, std::vector<std::uint32_t>* out) {
    const std::size_t row_bytes = static_cast<std::size_t>(DibRowBytes(h));
    const std::size_t width = static_cast<std::size_t>(h.biWidth);
    out->assign(width * static_cast<std::size_t>(rows), 0);
    for (int r = 0; r < rows; ++r) {
        const std::size_t at = static_cast<std::size_t>(r) * row_bytes;
        if (at + row_bytes > bits.size()) break;  // never past the buffer
        std::uint32_t* line = out->data() + static_cast<std::size_t>(rows - 1 - r) * width;
        for (int x = 0; x < h.biWidth; ++x) line[x] = Pixel(h, colours, bits.data() + at, x);
    }
}

void DecodeDibRle(const BitmapInfoHeader& h, const std::vector<RgbQuad>& colours,
                  std::span<const std::uint8_t> bits, std::vector<std::uint32_t>* out) {
    const int width = h.biWidth, height = h.biHeight;
    const bool four = h.biBitCount == 4;
    out->assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), Colour(colours, 0));
    int x = 0, y = 0;  // y counts from the bottom row
    // Pixels outside the picture are dropped, but x still advances, so a run never wraps into the
    // next row.
    auto put = [&](std::uint32_t index) {
        if (x < width && y < height)
            (*out)[static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] = Colour(colours, index);
        ++x;
    };
    std::size_t i = 0;
    while (i + 1 < bits.size() && y < height) {
        const std::uint8_t count = bits[i], value = bits[i + 1];
        i += 2;
        if (count > 0) {
            // A run repeats one byte; with 4 bits its halves alternate, so count 5 and value 0x3A
            // give 3, A, 3, A, 3.
            for (int k = 0; k < count && x < width; ++k)
                put(four ? ((k & 1) ? value & 15u : value >> 4) : value);
            continue;
        }
        // After a count of 0 the value is a command: 0 ends the row, 1 ends the picture, 2 moves
        // the position, and 3 or more is the number of literal pixels that follow.
        if (value == 0) {
            x = 0, ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (i + 1 >= bits.size()) break;
            // Both steps are unsigned, so the position moves only right and up; skipped pixels
            // keep colour 0.
            x += bits[i], y += bits[i + 1];
            i += 2;
        } else {
            // Two 4-bit pixels share a byte, rounded up: 5 pixels take 3 bytes, and the padding
            // below makes it 4.
            const std::size_t bytes = four ? (value + 1u) / 2 : value;
            // A literal run cut off by the end of the buffer is left out whole, and decoding stops
            // there.
            if (i + bytes > bits.size()) break;
            for (int k = 0; k < value; ++k) {
                std::uint8_t b =
                    bits[i + (four ? static_cast<std::size_t>(k) / 2 : static_cast<std::size_t>(k))];
                put(four ? ((k & 1) ? b & 15u : b >> 4) : b);
            }
            i += bytes + (bytes & 1);  // absolute runs end on a 16-bit boundary
        }
    }
}

}  // namespace qx::setup::widgets
