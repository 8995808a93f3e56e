// Private helpers of the BER codec, shared by its source files: memory, the
// trace seam, tag and length octets, and the bounded readers.
//
// Thread-safety: as ber.h. The trace sink is process-wide and meant to be set
// by tests before they run codec calls.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "directory/protocol/ber/ber.h"

#define QX_BER_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

namespace qx::ber::internal {

inline constexpr unsigned long kTraceDump = 32;        // PDU dumps and connection I/O
inline constexpr unsigned long kTraceFailure = 65535;  // failures shown at every level
inline constexpr ber_len_t kMaxTagOctets = 4;          // a tag must fit 32 bits
inline constexpr ber_len_t kMaxLengthOctets = 4;       // a length must fit 32 bits
inline constexpr ber_len_t kSeqLengthRoom = 5;         // 0x84 + four octets, reserved on open
inline constexpr std::size_t kWriteChunk = 1024;       // write buffers grow in these units

// Memory of the codec: the front end's allocator, which traces and ends the
// process when memory runs out, so these never return none.
void* Malloc(std::size_t size);
void* Calloc(std::size_t count, std::size_t size);
void* Realloc(void* block, std::size_t size);
void Free(void* block);

// Every trace line of the codec goes through here (tracer by default).
void Trace(unsigned long level, const char* fmt, ...) QX_BER_PRINTF(2, 3);
// True when a line at "level" would be shown, so dumps can be skipped early.
bool TraceWanted(unsigned long level);
using TraceSink = void (*)(unsigned long level, const char* text);
// Test seam: lines go to "sink" instead of tracer (none restores tracer).
void SetTraceSinkForTest(TraceSink sink);

// Octets in the identifier form of "tag" (1 to 4).
ber_len_t TagOctets(ber_tag_t tag);
// Writes the identifier octets of "tag" to "out" and returns their count.
ber_len_t PutTagOctets(char* out, ber_tag_t tag);
// Writes the minimal length form of "len" to "out" (up to 5 octets); returns the count.
ber_len_t PutLengthOctets(char* out, ber_len_t len);
// Octets of the minimal length form of "len".
ber_len_t LengthOctets(ber_len_t len);

// Parses a tag from the "avail" octets at "p". Returns the octets used, or 0
// when the tag is truncated or longer than kMaxTagOctets.
std::size_t ParseTag(const unsigned char* p, std::size_t avail, ber_tag_t* tag);
// Parses a length. Returns octets used, or 0 when truncated or too long. The
// indefinite form 0x80 reads as length 0.
std::size_t ParseLength(const unsigned char* p, std::size_t avail, ber_len_t* len);

// Makes room for "need" more octets at the write position "pos" of an element
// being written (none while it has no buffer), moving every position into the
// buffer when it is reallocated. Returns false when the element would grow
// past the largest size the codec builds.
bool EnsureRoom(BerElement* ber, const char* pos, std::size_t need);

// Decodes the next element's contents into a fresh NUL-terminated copy.
// OUT: *val, *len. Returns its tag, or LBER_ERROR with *val untouched.
ber_tag_t GetStringCopy(BerElement* ber, char** val, ber_len_t* len);

// Octets left to read in "ber".
inline std::size_t Remaining(const BerElement* ber) {
    return (ber->ber_ptr != nullptr && ber->ber_end > ber->ber_ptr)
               ? static_cast<std::size_t>(ber->ber_end - ber->ber_ptr)
               : 0;
}

// Hex dump of a PDU with the credentials of a bind request masked.
void DumpPdu(const char* data, std::size_t len);
// The same for the tail from offset "from" of a PDU (a re-flush): the masking is
// worked out on the whole PDU, so a tail never shows what the whole would hide.
void DumpPduFrom(const char* data, std::size_t len, std::size_t from);

// Trace header and body of the raw hex dump (lber_bprint), with an optional
// range [mask_begin, mask_end) shown as "**".
void HexDump(const char* data, std::size_t len, std::size_t mask_begin, std::size_t mask_end);

// Finds the contents of the authentication element of a bind request in an
// LDAPMessage or a bind operation at "data". Returns true with the range.
bool FindBindCredentials(const unsigned char* data, std::size_t len, std::size_t* begin, std::size_t* end);

}  // namespace qx::ber::internal
