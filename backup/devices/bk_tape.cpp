/*
 * Packs a backup's directory block into bytes and back, cuts byte runs into device blocks and
 * picks the device for a type. The tape drive encodes a directory and hands the bytes to
 * WriteBlocks, so zero padding can follow the record on the medium. Decode takes the same layout
 * apart.
 */
#include "backup/devices/bk_tape.h"

#include <algorithm>
#include <cstring>

#include "backup/devices/bk_devices_internal.h"
#include "backup/kit/bk_archive.h"

int BKBackupDirBlock::Encode(const BKBackupDirBlock& head, CKWbkp_BSpec& spec,
                             std::vector<std::uint8_t>* out) {
    // The id field is 152 units, so the head is 12 + 304 = 316 bytes; copying at most 151 units
    // into zeroed bytes leaves a terminator.
    out->assign(kSpecOffset, 0);
    const std::uint32_t words[3] = {kMagic, 0, head.block_count};
    std::memcpy(out->data(), words, sizeof words);
    const std::u16string_view id = head.id.View().substr(0, kIdUnits);
    std::memcpy(out->data() + 12, id.data(), id.size() * sizeof(char16_t));
    // The record goes on right after the head, with no copy of its own (a
    // large tree's directory runs to megabytes).
    BKArchive ar(out, BKArchive::kStoring);
    return ar.SerializeObject(spec);
}

int BKBackupDirBlock::Decode(const std::vector<std::uint8_t>& bytes, BKBackupDirBlock* head,
                             CKWbkp_BSpec* spec) {
    std::uint32_t words[3];
    // Fewer than 316 bytes cannot hold the head, and the copies below rely on it.
    if (bytes.size() < kSpecOffset) return ERROR_INVALID_DATA;
    std::memcpy(words, bytes.data(), sizeof words);
    if (words[0] != kMagic || words[1] != 0) return ERROR_INVALID_DATA;
    head->block_count = words[2];
    char16_t id[kIdUnits + 1] = {};
    std::memcpy(id, bytes.data() + 12, kIdUnits * sizeof(char16_t));
    head->id = id;
    return BKRecordFromBytes(bytes.data() + kSpecOffset, bytes.size() - kSpecOffset, spec);
}

int BKTape::WriteBlocks(const std::uint8_t* bytes, std::size_t size, _KWbkp_tErr* err) {
    // The step is the device's block size, which must be set by now: 1,000 bytes at 512 give
    // writes of 512 and 488.
    for (std::size_t at = 0; at < size; at += block_size_) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block_size_, size - at));
        if (int rc = Write(bytes + at, n, err)) return rc;
    }
    return 0;
}

std::unique_ptr<BKTape> BKTape::Create(std::uint32_t type, BKMessage* msg, BKBackApp* engine,
                                       const BKString& text) {
    switch (type) {
        case KWbkp_cDEVICE_TAPE:
            return qx::backup::internal::NewTapeDrive(msg, engine);
        case KWbkp_cDEVICE_DISK:
            return qx::backup::internal::NewDiskDevice(msg, engine, text);
        default:
            return nullptr;  // the remote tape has no device here
    }
}
