// Reading device-independent bitmap files: the optional 14-byte file header,
// the 40-byte info header or the 12-byte core header (converted to the 40-byte
// form, its 3-byte colour entries widened to 4), the derived header values,
// and the decoding of pixel rows into RGB. A bitmap file is outside input:
// every header field is checked against the file's size before anything is
// allocated, and no read goes past a buffer.
//
// Thread-safety: every function is pure over its arguments; a DibSource is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/win/win_types.h"

namespace qx::setup::widgets {

// The error codes the bitmap reader answers with (the system's numbers).
inline constexpr DWORD kDibBadHeaderSize = 1804;  // header size other than 12 or 40
inline constexpr DWORD kDibBadParameter = 87;     // a field out of range, a header that is not 40 bytes
inline constexpr DWORD kDibNoMemory = 8;          // more than memory allows
inline constexpr DWORD kDibShortRead = 232;       // the file ends before what a field promises

inline constexpr std::uint32_t kFileHeaderBytes = 14;
inline constexpr std::uint32_t kInfoHeaderBytes = 40;
inline constexpr std::uint32_t kCoreHeaderBytes = 12;
inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_RLE8 = 1;
inline constexpr std::uint32_t BI_RLE4 = 2;

// Named limits. Widths and heights above 32767 pixels are not pictures a setup
// page shows; the pixel bits of one picture may take at most 64 MiB, checked
// before the block is allocated.
inline constexpr std::int32_t kMaxDibSide = 32767;
inline constexpr std::uint64_t kMaxDibImageBytes = 64ull << 20;
inline constexpr std::uint32_t kMaxDibColours = 256;

struct BitmapInfoHeader {
    std::uint32_t biSize = 0;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;
    std::uint16_t biPlanes = 0;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;
};

struct RgbQuad {
    std::uint8_t blue = 0, green = 0, red = 0, reserved = 0;
    bool operator==(const RgbQuad&) const = default;
};

// Random access to the bytes of a bitmap file.
class DibSource {
  public:
    virtual ~DibSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads exactly "n" bytes at "offset". Returns 0, kDibShortRead when the
    // file ends first, or the system's read error.
    virtual DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t n) = 0;
};

class MemoryDibSource : public DibSource {
  public:
    // "bytes" must outlive the source.
    explicit MemoryDibSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override;

  private:
    std::span<const std::uint8_t> bytes_;
};

// What the headers say, checked.
struct DibHeaderBlock {
    BitmapInfoHeader header;       // the 40-byte form, derived values filled in
    std::vector<RgbQuad> colours;  // header.biClrUsed entries, as in the file
    std::uint64_t bits_offset = 0;
    bool file_header = false;  // the file starts with "BM"
    bool core_header = false;  // the file has a 12-byte header
};

// Bytes of one row of pixels: ((bits x width + 31) / 32) x 4.
std::uint64_t DibRowBytes(const BitmapInfoHeader& h);
// Bytes of pixel bits the header block's picture needs at least (for an
// uncompressed one: row bytes x height; for a compressed one: its image size).
std::uint64_t DibBitsNeeded(const BitmapInfoHeader& h);

// Reads and checks the headers and the colour table. Returns 0 and *out;
// kDibBadHeaderSize for a header of another size; kDibBadParameter for a width
// or height out of 1..kMaxDibSide, a bit count other than 1, 4, 8, 16, 24 or
// 32, a compression other than none (or run-length for 8 and 4 bits), more
// colours than the bit count allows (256 at most), an image size smaller than
// its rows, or a bits offset inside the headers; kDibShortRead when the
// colour table or the pixel bits reach past the end of the file; kDibNoMemory
// for bits above kMaxDibImageBytes. Nothing is allocated before the checks
// pass.
DWORD ReadDibHeader(DibSource& source, DibHeaderBlock* out);

// Colours of a picture's pixels: "colours" for 1, 4 and 8 bits (an index
// past the table gives black); 16 bits are 5-5-5, 24 and 32 bits blue, green,
// red. Pixels are 0xRRGGBB.
// Decodes "rows" rows of uncompressed bits ("bits" holds rows x row bytes,
// bottom row first) into "out", top row first, width x rows pixels.
// REQUIRES: the header passed ReadDibHeader and is uncompressed.
void DecodeDibRows(const BitmapInfoHeader& h, const std::vector<RgbQuad>& colours,
                   std::span<const std::uint8_t> bits, int rows, std::vector<std::uint32_t>* out);
// Decodes a whole run-length picture (8 or 4 bits) into width x height pixels,
// top row first; runs past the picture are cut, missing ones stay colour 0.
void DecodeDibRle(const BitmapInfoHeader& h, const std::vector<RgbQuad>& colours,
                  std::span<const std::uint8_t> bits, std::vector<std::uint32_t>* out);

}  // namespace qx::setup::widgets
