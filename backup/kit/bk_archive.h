// The engine's record kit: the serialisable base and the binary archive that
// every file and medium format of the backup service is written through.
//
// An archive writes values raw and little-endian, with no tags, padding or
// versions: a reader must read exactly the sequence the writer wrote. It works
// over a file it opens itself, over somebody else's handle (from that handle's
// position), or over a byte buffer in memory (the record-to-bytes conversions).
// Every transfer returns a Windows-style code: 0, 6 when the archive has no open
// file, the error of the failed read or write, 29 for a short write, 30 for a
// short read (the end reached inside a record), 8 when memory runs out.
//
// Thread-safety: an archive is used by one thread at a time.
// Ownership: an archive closes only a file it opened itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win/win_types.h"

// Codes of the kit (DO NOT CHANGE: callers compare them).
inline constexpr int kBkOk = 0;
inline constexpr int kBkInvalidHandle = 6;
inline constexpr int kBkNoMemory = 8;
inline constexpr int kBkWriteFault = 29;
inline constexpr int kBkReadFault = 30;

class BKArchive;

// The base of every record written to a file or the medium. Every derived
// Serialize calls the base first and stops with its code when it is non-zero.
class BKSerializable {
  public:
    virtual ~BKSerializable() = default;
    // Stores or loads the record, as the archive's mode says. Returns 0 or the
    // first non-zero code of its steps; a record that failed half way is left
    // partly loaded and must be discarded.
    virtual int Serialize(BKArchive& ar);
};

class BKArchive {
  public:
    static constexpr std::uint8_t kStoring = 0;
    static constexpr std::uint8_t kLoading = 1;

    // Opens "path": loading with read access and OPEN_EXISTING, storing with
    // write access and OPEN_ALWAYS (writing starts at offset 0; see Truncate).
    // A failed open leaves the archive without a file: every transfer gives 6.
    BKArchive(const char16_t* path, std::uint8_t mode);
    // Works from "handle"'s current position; never closes it.
    BKArchive(HANDLE handle, std::uint8_t mode);
    // Works over "bytes" in memory: storing appends to it, loading reads it from
    // the start. "bytes" must outlive the archive.
    BKArchive(std::vector<std::uint8_t>* bytes, std::uint8_t mode);
    ~BKArchive();
    BKArchive(const BKArchive&) = delete;
    BKArchive& operator=(const BKArchive&) = delete;

    bool IsStoring() const { return mode_ == kStoring; }
    std::uint8_t GetMode() const { return mode_; }
    // True when the archive has a file or a buffer to work on.
    bool IsOpen() const;

    // Ends a storing file at its current position, so that a shorter record
    // written over a longer old one leaves no old bytes behind it. Returns 0 or
    // the error of the call (6 without a file; a memory archive returns 0).
    int Truncate();

    int Write(const void* buffer, std::size_t count);
    int Read(void* buffer, std::size_t count);

    // Typed transfers: one Write or Read of the value's little-endian bytes.
    int Transfer8(std::uint8_t* v);
    int Transfer32(std::uint32_t* v);
    int Transfer32(std::int32_t* v);
    int Transfer64(std::uint64_t* v);
    int Transfer64(std::int64_t* v);

    // Calls obj.Serialize with this archive (both directions).
    int SerializeObject(BKSerializable& obj) { return obj.Serialize(*this); }

  private:
    HANDLE handle_;
    std::uint8_t mode_;
    bool owns_;
    std::vector<std::uint8_t>* bytes_ = nullptr;
    std::size_t read_pos_ = 0;
};

// Converts a record to its byte stream and back, in memory. Returns 0 or the
// record's code; "out" is replaced.
int BKRecordToBytes(BKSerializable& record, std::vector<std::uint8_t>* out);
// Loads "record" (freshly constructed by the caller) from "bytes".
int BKRecordFromBytes(const std::uint8_t* bytes, std::size_t size, BKSerializable* record);
