/*
 * Carries records as raw bytes to and from a file handle or a vector. A record's Serialize calls
 * the typed transfers, which turn into Write or Read by the archive's mode; those two use the
 * vector when there is one and the handle otherwise. The two conversion functions at the end run
 * the same path over memory, so file and memory streams match byte for byte.
 */
#include "backup/kit/bk_archive.h"

#include <bit>
#include <cstring>

#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"

static_assert(std::endian::native == std::endian::little, "the archive writes values as they lie in memory");

int BKSerializable::Serialize(BKArchive&) {
    return kBkOk;
}

BKArchive::BKArchive(const char16_t* path, std::uint8_t mode)
    : handle_(INVALID_HANDLE_VALUE), mode_(mode), owns_(true) {
    const DWORD access = mode == kStoring ? GENERIC_WRITE : GENERIC_READ;
    // OPEN_ALWAYS keeps the old content of an existing file, so storing 10 bytes over 50 leaves 40
    // old ones until Truncate is called.
    const DWORD disposition = mode == kStoring ? OPEN_ALWAYS : OPEN_EXISTING;
    handle_ =
        CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BKArchive::BKArchive(HANDLE handle, std::uint8_t mode)
    : handle_(handle ? handle : INVALID_HANDLE_VALUE), mode_(mode), owns_(false) {}

BKArchive::BKArchive(std::vector<std::uint8_t>* bytes, std::uint8_t mode)
    : handle_(INVALID_HANDLE_VALUE), mode_(mode), owns_(false), bytes_(bytes) {}

BKArchive::~BKArchive() {
    if (owns_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

bool BKArchive::IsOpen() const {
    return bytes_ != nullptr || handle_ != INVALID_HANDLE_VALUE;
}

int BKArchive::Truncate() {
    if (bytes_) return kBkOk;
    if (handle_ == INVALID_HANDLE_VALUE) return kBkInvalidHandle;
    return SetEndOfFile(handle_) ? kBkOk : static_cast<int>(GetLastError());
}

int BKArchive::Write(const void* buffer, std::size_t count) {
    if (bytes_) {
        try {
            const auto* p = static_cast<const std::uint8_t*>(buffer);
            bytes_->insert(bytes_->end(), p, p + count);
        } catch (const std::bad_alloc&) {
            return kBkNoMemory;
        }
        return kBkOk;
    }
    if (handle_ == INVALID_HANDLE_VALUE) return kBkInvalidHandle;
    // WriteFile takes a 32-bit count; without this test the cast below would drop the high bits
    // and write too little.
    if (count > 0xFFFFFFFFu) return kBkWriteFault;
    DWORD done = 0;
    if (!WriteFile(handle_, buffer, static_cast<DWORD>(count), &done, nullptr))
        return static_cast<int>(GetLastError());
    return done == count ? kBkOk : kBkWriteFault;
}

int BKArchive::Read(void* buffer, std::size_t count) {
    if (bytes_) {
        const std::size_t left = bytes_->size() - read_pos_;
        // A short read still consumes what is left: with 2 bytes remaining, Transfer32 changes
        // half the value, moves to the end and returns 30. As n never exceeds left, read_pos_
        // cannot pass the size.
        const std::size_t n = count < left ? count : left;
        if (n) std::memcpy(buffer, bytes_->data() + read_pos_, n);
        read_pos_ += n;
        return n == count ? kBkOk : kBkReadFault;
    }
    if (handle_ == INVALID_HANDLE_VALUE) return kBkInvalidHandle;
    if (count > 0xFFFFFFFFu) return kBkReadFault;
    DWORD done = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(count), &done, nullptr))
        return static_cast<int>(GetLastError());
    // ReadFile succeeds at the end of a file with fewer bytes, so the count must be compared too.
    return done == count ? kBkOk : kBkReadFault;
}

int BKArchive::Transfer8(std::uint8_t* v) {
    return IsStoring() ? Write(v, 1) : Read(v, 1);
}
int BKArchive::Transfer32(std::uint32_t* v) {
    return IsStoring() ? Write(v, 4) : Read(v, 4);
}
int BKArchive::Transfer32(std::int32_t* v) {
    return IsStoring() ? Write(v, 4) : Read(v, 4);
}
int BKArchive::Transfer64(std::uint64_t* v) {
    return IsStoring() ? Write(v, 8) : Read(v, 8);
}
int BKArchive::Transfer64(std::int64_t* v) {
    return IsStoring() ? Write(v, 8) : Read(v, 8);
}

// The original went through one fixed scratch file, which two users at once
// (a listing job and a client's query) corrupted for each other; the byte
// stream is the same, built in memory.
int BKRecordToBytes(BKSerializable& record, std::vector<std::uint8_t>* out) {
    // A storing archive appends, so old bytes would otherwise precede the record.
    out->clear();
    BKArchive ar(out, BKArchive::kStoring);
    return ar.SerializeObject(record);
}

int BKRecordFromBytes(const std::uint8_t* bytes, std::size_t size, BKSerializable* record) {
    std::vector<std::uint8_t> copy;
    try {
        // The archive takes a mutable vector, hence the copy of the const input.
        copy.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return kBkNoMemory;
    }
    BKArchive ar(&copy, BKArchive::kLoading);
    return ar.SerializeObject(*record);
}
