// BER codec of the directory server: builds encoded elements in a growing
// buffer, decodes elements from a buffer, reads one whole LDAP PDU at a time
// from a connection (plain socket, SSL, or I/O hooks) and writes encoded PDUs
// back, resumably. Format strings drive both directions (ber_printf, ber_scanf).
//
// Every ber_* function has C linkage and is exported by name from the programs
// and libraries that link this codec (QX_EXPORT), because outside clients call
// them; their names, arguments and record layouts are fixed.
//
// Thread-safety: the codec keeps no shared state apart from the SSL entry points
// and the process-wide incoming limit, which are set once at start-up before
// connections are served. An element or a connection head belongs to one thread
// at a time. Errors of the connection functions go to the calling thread's errno.
//
// Ownership: elements, bervals, strings and arrays that the codec hands out come
// from the C heap; release them with ber_free, ber_bvfree, ber_bvecfree or
// ber_memfree (free() works too). Decoders that return bervals or strings return
// fresh copies with a NUL octet behind the data.
//
// Tags and lengths are unsigned 32-bit numbers; 0xFFFFFFFF (LBER_ERROR,
// LBER_DEFAULT) means no tag, or failure, wherever a tag or length is returned.
// Integers are signed 32-bit numbers. Writers return the octets written or -1.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#ifndef QX_EXPORT
#define QX_EXPORT __attribute__((visibility("default")))
#endif

typedef std::uint32_t ber_tag_t;  // tag as its identifier octets, big-endian
typedef std::uint32_t ber_len_t;  // length of contents
typedef std::int32_t ber_int_t;   // INTEGER, ENUMERATED, BOOLEAN values
typedef std::int32_t ber_slen_t;  // signed counts

// Casts keep these usable in comparisons with the unsigned 32-bit results.
#define LBER_ERROR ((ber_tag_t)0xFFFFFFFFu)
#define LBER_DEFAULT ((ber_tag_t)0xFFFFFFFFu)

// Universal tags the codec writes by default.
#define LBER_BOOLEAN ((ber_tag_t)0x01u)
#define LBER_INTEGER ((ber_tag_t)0x02u)
#define LBER_BITSTRING ((ber_tag_t)0x03u)
#define LBER_OCTETSTRING ((ber_tag_t)0x04u)
#define LBER_NULL ((ber_tag_t)0x05u)
#define LBER_ENUMERATED ((ber_tag_t)0x0Au)
#define LBER_SEQUENCE ((ber_tag_t)0x30u)
#define LBER_SET ((ber_tag_t)0x31u)

// Element options (BerElement::ber_options).
#define LBER_USE_DER 0x01  // minimal lengths on sequences and sets

// Connection-head options (SdConnHead::sb_options).
#define LBER_MAX_INCOMING_SIZE 0x04  // limit incoming PDUs to sb_max_incoming
#define LBER_NO_READ_AHEAD 0x08      // never read more than the current read needs

// A counted byte string. Bervals that the codec creates hold one octet more,
// set to 0, behind the data.
struct berval {
    ber_len_t bv_len;
    char* bv_val;
};

struct BerElement;

// One open sequence or set while encoding; a stack, innermost first.
struct BerOpenSeq {
    BerElement* sos_ber;   // the element that owns it
    ber_len_t sos_clen;    // content octets written so far
    ber_tag_t sos_tag;     // its tag
    char* sos_first;       // where its tag goes
    char* sos_ptr;         // where its next content octet goes
    BerOpenSeq* sos_next;  // enclosing record, or none
};

// One buffer being encoded or decoded. The layout is fixed: the connection head
// embeds one, and callers keep their own with ber_init.
struct BerElement {
    char* ber_buf;                     // start of the buffer; none while nothing was written
    char* ber_ptr;                     // next octet read or written here
    char* ber_end;                     // reading: end of data; writing: end of the allocation
    BerOpenSeq* ber_sos;               // innermost open sequence or set
    ber_tag_t ber_tag;                 // tag for the next encoded element, LBER_DEFAULT when none;
                                       // after ber_get_next the PDU's tag
    ber_len_t ber_len;                 // length of the PDU last read by ber_get_next
    ber_int_t ber_usertag;             // non-zero while a tag set by "t" is unused
    unsigned char ber_options;         // LBER_USE_DER
    unsigned char ber_options_pad[3];  // always zero
    char* ber_rwptr;                   // resume point of an unfinished PDU read or flush
    // Private progress of a PDU header that arrived in pieces (ber_get_next);
    // zero whenever no header read is in progress.
    std::uintptr_t ber_hdr_state;
    std::uintptr_t ber_reserved;  // zero, never read
};

// Entry points moving traffic through an SSL session, or through a hook's own
// context: each returns the octets moved, or a value below 1 with errno set
// (EAGAIN when the transport would block).
typedef int (*BerIoReadFn)(void* session, void* buffer, int count);
typedef int (*BerIoWriteFn)(void* session, const void* buffer, int count);

// The head of a connection record (SdConnection embeds it first): what the
// codec reads PDUs from and flushes them to.
struct SdConnHead {
    int sb_sd;                  // the socket; -1 when none
    void* sb_ssl;               // SSL session; none for a plain connection
    BerElement sb_ber;          // read-ahead buffer: buf, ptr, end of unread octets
    ber_int_t sb_naddr;         // connectionless count: >= 1 is refused
    std::uint32_t sb_options;   // LBER_MAX_INCOMING_SIZE, LBER_NO_READ_AHEAD
    ber_int_t sb_max_incoming;  // limit with LBER_MAX_INCOMING_SIZE
    // Optional per-connection transport (tests, fuzzers, in-process peers):
    // when set, used instead of the socket and the SSL entry points, with
    // sb_io_arg as their session argument.
    BerIoReadFn sb_io_read;
    BerIoWriteFn sb_io_write;
    void* sb_io_arg;
};

// Raw LDAP control as the front end moves it in NULL-terminated arrays.
struct LDAPControl {
    char* ldctl_oid;        // OID text
    berval ldctl_value;     // value octets (none when absent)
    char ldctl_iscritical;  // criticality
};

extern "C" {

// ---- Creating, resetting and freeing elements ----

// Returns a new zeroed element with "options" and no tag; none when memory is short.
QX_EXPORT BerElement* ber_alloc_t(int options);
// ber_alloc_t(0).
QX_EXPORT BerElement* ber_alloc(void);
// ber_alloc_t(LBER_USE_DER).
QX_EXPORT BerElement* der_alloc(void);
// Zeroes the caller's element, sets no tag and "options". Returns the options.
QX_EXPORT int ber_init(BerElement* ber, int options);
// Returns a new element (options 0) over a copy of "bv"'s octets, positioned for
// reading; none when "bv" is none or memory is short.
QX_EXPORT BerElement* ber_init_v3(const berval* bv);
// Returns a field-by-field copy of "ber": buffer and open records are shared,
// so only one of the two may free the buffer (and only that one may close
// sequences still open). None when memory is short.
QX_EXPORT BerElement* ber_dup(BerElement* ber);
// Frees the buffer and the open records that point into it when "freebuf" is
// non-zero, then the element. "ber" may be none.
QX_EXPORT void ber_free(BerElement* ber, int freebuf);
// "was_writing" non-zero: a written element becomes readable (end = ptr, ptr =
// buf); zero: ptr moves to end. Clears the resume point.
QX_EXPORT void ber_reset(BerElement* ber, int was_writing);
// OUT: *bvPtr = new berval with a NUL-terminated copy of buf..ptr (an empty
// berval for no element). Returns 0, or -1 when memory is short.
QX_EXPORT int ber_flatten(BerElement* ber, berval** bvPtr);

// ---- Decoding: each reads at ptr and advances it; LBER_ERROR on failure ----
// A failure leaves ptr wherever the failing read stopped. Lengths that pass the
// end of the data fail before anything is allocated.

// Returns the next tag.
QX_EXPORT ber_tag_t ber_get_tag(BerElement* ber);
// Returns the tag; OUT: *len = its length; ptr is left at the contents.
QX_EXPORT ber_tag_t ber_skip_tag(BerElement* ber, ber_len_t* len);
// As ber_skip_tag, then ptr goes back where it was.
QX_EXPORT ber_tag_t ber_peek_tag(BerElement* ber, ber_len_t* len);
// INTEGER or ENUMERATED of 0 to 4 contents octets, sign-extended; more fail.
QX_EXPORT ber_tag_t ber_get_int(BerElement* ber, ber_int_t* num);
// As ber_get_int; any non-zero value is true.
QX_EXPORT ber_tag_t ber_get_boolean(BerElement* ber, ber_int_t* boolval);
// Succeeds only when the length is 0.
QX_EXPORT ber_tag_t ber_get_null(BerElement* ber);
// Copies the contents and a NUL into "buf" of *len octets. OUT: *len = the
// contents length. Fails unless contents and NUL fit.
QX_EXPORT ber_tag_t ber_get_stringb(BerElement* ber, char* buf, ber_len_t* len);
// OUT: *buf = new NUL-terminated copy of the contents.
QX_EXPORT ber_tag_t ber_get_stringa(BerElement* ber, char** buf);
// OUT: *bv = new berval holding the contents.
QX_EXPORT ber_tag_t ber_get_stringal(BerElement* ber, berval** bv);
// BIT STRING. OUT: *buf = new buffer of the data octets, *bitcount = data
// octets * 8 - unused bits. Fails for length 0 and unused-bit counts above 7.
QX_EXPORT ber_tag_t ber_get_bitstringa(BerElement* ber, char** buf, ber_len_t* bitcount);
// Reads the header of a SEQUENCE OF or SET OF. OUT: *len, *last = where its
// contents end. Returns the tag of its first member (peeked), LBER_DEFAULT
// when it is empty.
QX_EXPORT ber_tag_t ber_first_element(BerElement* ber, ber_len_t* len, char** last);
// Returns the tag of the next member (peeked), LBER_DEFAULT once ptr reached "last".
QX_EXPORT ber_tag_t ber_next_element(BerElement* ber, ber_len_t* len, char* last);
// Format-driven decoding (letters a b B e i l n o O s t T v V x { } [ ]).
// Returns the result of the last step, LBER_ERROR when a step failed.
QX_EXPORT ber_tag_t ber_scanf(BerElement* ber, const char* fmt, ...);
QX_EXPORT ber_tag_t ber_scanfV(BerElement* ber, const char* fmt, va_list ap);

// ---- Encoding: "tag" LBER_DEFAULT means the default tag ----
// Each returns the octets written (tag, length, contents), or -1 when memory is
// short; the element stays valid up to the last complete element.

QX_EXPORT int ber_put_int(BerElement* ber, ber_int_t num, ber_tag_t tag);
QX_EXPORT int ber_put_enum(BerElement* ber, ber_int_t num, ber_tag_t tag);
QX_EXPORT int ber_put_ostring(BerElement* ber, const char* str, ber_len_t len, ber_tag_t tag);
// The text without its NUL; none writes an empty string.
QX_EXPORT int ber_put_string(BerElement* ber, const char* str, ber_tag_t tag);
QX_EXPORT int ber_put_bitstring(BerElement* ber, const char* str, ber_len_t bitcount, ber_tag_t tag);
QX_EXPORT int ber_put_null(BerElement* ber, ber_tag_t tag);
QX_EXPORT int ber_put_boolean(BerElement* ber, ber_int_t boolval, ber_tag_t tag);
// Open a SEQUENCE / SET. Return 0, or -1 when memory is short.
QX_EXPORT int ber_start_seq(BerElement* ber, ber_tag_t tag);
QX_EXPORT int ber_start_set(BerElement* ber, ber_tag_t tag);
// Close the innermost open sequence or set. Return the octets of the whole
// element, or -1 (also when nothing is open).
QX_EXPORT int ber_put_seq(BerElement* ber);
QX_EXPORT int ber_put_set(BerElement* ber);
// Format-driven encoding (letters b B e i n o s t v V { } [ ]). Value types:
// b e i: int; B: const char*, ber_len_t bits; o: const char*, ber_len_t;
// s: const char*; t: ber_tag_t; v: char**; V: berval**.
// Returns the result of the last step; -1 stops at the failing step.
QX_EXPORT int ber_printf(BerElement* ber, const char* fmt, ...);
QX_EXPORT int ber_printfV(BerElement* ber, const char* fmt, va_list ap);

// ---- Buffer and connection input and output ----

// Copies min(len, end - ptr) octets from ptr and advances. Returns the count.
QX_EXPORT ber_slen_t ber_read(BerElement* ber, char* buf, ber_len_t len);
// Appends the octets (to the innermost open record unless "nosos" is non-zero
// or none is open), growing the buffer. Returns "len", or -1.
QX_EXPORT ber_slen_t ber_write(BerElement* ber, const char* buf, ber_len_t len, int nosos);
// Reads one whole PDU from "conn" into "ber", resumably: a call that ran out of
// input (errno EAGAIN) keeps its progress in "ber", and the next call on the
// same element continues. Returns its tag with OUT: *len = its length;
// LBER_DEFAULT when the read failed or is incomplete (errno tells which). A PDU
// longer than the connection's limit fails with errno EMSGSIZE before anything
// is allocated for it.
QX_EXPORT ber_tag_t ber_get_next(SdConnHead* conn, ber_len_t* len, BerElement* ber);
// Sends the octets from the resume point (or buf) to ptr. Returns 0 when all
// were sent (then frees the element and buffer if "freeit"); -1 on failure with
// errno set and the resume point at the first unsent octet.
QX_EXPORT int ber_flush(SdConnHead* conn, BerElement* ber, int freeit);

// ---- Byte strings ----

QX_EXPORT void ber_bvfree(berval* bv);
QX_EXPORT void ber_bvecfree(berval** bv);
// Returns a new berval with a NUL-terminated copy; none when "bv" is none or
// memory is short.
QX_EXPORT berval* ber_bvdup(const berval* bv);
// As ber_bvdup with all memory from the allocation context "ctx" (none: the
// heap); none when the context yields no memory.
QX_EXPORT berval* ber_bvdup_ex(const berval* bv, void* ctx);
// Returns a new berval holding a copy of "str" (length without the NUL).
QX_EXPORT berval* ber_bvcrt(const char* str);
// Returns a new zero-filled copy of "str".
QX_EXPORT char* ber_btcrt(const char* str);
QX_EXPORT void ber_memfree(void* p);

// ---- Diagnostics (through tracer) ----
// PDU dumps (ber_dump, and the dumps of ber_get_next and ber_flush) never show
// bind credentials: when the octets dumped are an LDAPMessage, its contents
// (message id first) or a protocol operation, and carry a bind request, each
// octet of its authentication element's contents appears as "**".

// Level 32: buf, ptr, end, then a hex dump of ptr..end ("in_out" 1) or buf..ptr.
QX_EXPORT void ber_dump(BerElement* ber, int in_out);
// Level 65535: every open record, innermost first.
QX_EXPORT void ber_sos_dump(BerOpenSeq* sos);
// Hex dump of "len" octets at level 32, 16 to a line (raw, no masking).
QX_EXPORT void lber_bprint(const char* data, int len);

}  // extern "C"

// ---- Set-up of the codec (C++ only, not part of the exported interface) ----
namespace qx::ber {

// Default limit of one incoming PDU on connections that set no limit of their
// own: larger requests are refused before any allocation.
inline constexpr ber_len_t kMaxBerMessageBytes = 4u << 20;
// Size of a connection's read-ahead buffer.
inline constexpr ber_len_t kReadAheadBytes = 8192;

// Sets the SSL read and write entry points (either may be none).
void SetSslEntryPoints(BerIoReadFn read, BerIoWriteFn write);

// Sets the process-wide incoming limit that applies to every connection without
// LBER_MAX_INCOMING_SIZE. REQUIRES: 0 < max_bytes (a limit cannot be switched off).
void SetMaxIncoming(ber_len_t max_bytes);
ber_len_t MaxIncoming();

// Prepares a connection head for socket "sd": no SSL session, no read-ahead
// buffer yet, options LBER_NO_READ_AHEAD | LBER_MAX_INCOMING_SIZE with the
// process-wide limit. The read-ahead buffer, once allocated by ber_get_next,
// is released with FreeConnHead.
void InitConnHead(SdConnHead* conn, int sd);
void FreeConnHead(SdConnHead* conn);

// Allocator behind ber_bvdup_ex's allocation contexts: returns memory from
// "ctx" or none. Without one installed, every context yields no memory.
using ContextAllocFn = void* (*)(void* ctx, std::size_t size);
void SetContextAllocator(ContextAllocFn fn);

}  // namespace qx::ber
