// The backup devices: BKTape, the abstract device of one job (a local tape
// drive, or a folder on a disk), its factory, the tape header that tells this
// engine's tapes from blank and foreign ones, and the backup directory block
// that ends every backup on the medium. Layouts: docs/formats/backup_devices.md.
//
// Every operation returns 0 or the Windows error of the device (the device's
// last error keeps it: callers test 1103, 1104, 1, 5) and fills the error pair
// {1, error} on failure.
//
// Thread-safety: a device belongs to one job, on one thread.
// Ownership: the message object and the engine are borrowed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backup/kit/bk_string.h"
#include "backup/spec/bk_spec.h"
#include "platform/win/tape/tape.h"

class BKMessage;
class BKBackApp;
class CKWbkp_Device;

// Device types of a definition (DO NOT RENUMBER: stored in ".dev" files).
inline constexpr std::uint32_t KWbkp_cDEVICE_TAPE = 1;
inline constexpr std::uint32_t KWbkp_cDEVICE_DISK = 2;
inline constexpr std::uint32_t KWbkp_cDEVICE_REMOTE_TAPE = 3;

// Tape types of a mounted medium.
inline constexpr std::uint32_t kBkTapeNone = 0;     // "No tape"
inline constexpr std::uint32_t kBkTapeBlank = 1;    // "Blank tape"
inline constexpr std::uint32_t kBkTapeUnknown = 2;  // "Unknown"
inline constexpr std::uint32_t kBkTapeOwn = 5;      // the format this engine writes

// Open modes.
inline constexpr std::uint32_t kBkOpenRead = 0;
inline constexpr std::uint32_t kBkOpenWrite = 1;

// The block that ends each backup: magic 0xBABE, 0, the backup's block count,
// the backup id (at most 151 units) at byte 12, then the specification.
struct BKBackupDirBlock {
    static constexpr std::uint32_t kMagic = 0xBABE;
    static constexpr std::size_t kIdUnits = 151;
    static constexpr std::size_t kSpecOffset = 12 + (kIdUnits + 1) * 2;

    std::uint32_t block_count = 0;
    BKString id;
    // Returns 0 or the code of the specification's serialisation.
    static int Encode(const BKBackupDirBlock& head, CKWbkp_BSpec& spec, std::vector<std::uint8_t>* out);
    // Returns 0; 13 for a block that is not a directory block; or the
    // specification's code. "spec" is freshly constructed by the caller.
    static int Decode(const std::vector<std::uint8_t>& bytes, BKBackupDirBlock* head, CKWbkp_BSpec* spec);
};

class BKTape {
  public:
    // 1 a local tape drive, 2 a disk device keeping "text" as its folder;
    // any other type none.
    static std::unique_ptr<BKTape> Create(std::uint32_t type, BKMessage* msg, BKBackApp* engine,
                                          const BKString& text);
    virtual ~BKTape() = default;

    virtual int Open(const CKWbkp_Device& def, const BKString& target, std::uint32_t mode,
                     _KWbkp_tErr* err) = 0;
    virtual int Close(_KWbkp_tErr* err) = 0;
    virtual int Rewind(_KWbkp_tErr* err) = 0;
    virtual int Eject(_KWbkp_tErr* err) = 0;
    virtual int SpaceEndOfData(_KWbkp_tErr* err) = 0;
    virtual int SpaceBlocks(std::int32_t count, _KWbkp_tErr* err) = 0;
    virtual int SpaceFilemarks(std::int32_t count, _KWbkp_tErr* err) = 0;
    virtual int SpaceSetmarks(std::int32_t count, _KWbkp_tErr* err) = 0;
    // Reads one block of the device's block size into "buffer".
    int Read(std::uint8_t* buffer, _KWbkp_tErr* err) { return Read(buffer, block_size_, err); }
    virtual int Read(std::uint8_t* buffer, std::uint32_t size, _KWbkp_tErr* err) = 0;
    // Writes one block ("size" up to the block size; the rest is zero).
    virtual int Write(const std::uint8_t* buffer, std::uint32_t size, _KWbkp_tErr* err) = 0;
    // Writes "bytes" as whole blocks, the last one zero-padded. Returns 0 or the
    // first block's error.
    int WriteBlocks(const std::uint8_t* bytes, std::size_t size, _KWbkp_tErr* err);
    virtual int WriteFilemark(_KWbkp_tErr* err) = 0;
    virtual int WriteSetmark(_KWbkp_tErr* err) = 0;
    // "long_erase" 0 asks for a short erase (a drive without one fails with 1).
    virtual int Erase(int long_erase, _KWbkp_tErr* err) = 0;
    virtual int Retension(_KWbkp_tErr* err) = 0;
    virtual int GetDriveParameters(TAPE_GET_DRIVE_PARAMETERS* out, _KWbkp_tErr* err) = 0;
    virtual int GetMediaParameters(TAPE_GET_MEDIA_PARAMETERS* out, _KWbkp_tErr* err) = 0;
    // Opens, rewinds and writes a new tape header.
    virtual int Format(const CKWbkp_Device& def, _KWbkp_tErr* err) = 0;
    // The directory block at the current position, or null with *code set.
    virtual std::unique_ptr<CKWbkp_BSpec> ReadBackupDir(_KWbkp_tErr* err, int* code) = 0;
    virtual int WriteBackupDir(CKWbkp_BSpec& spec, _KWbkp_tErr* err) = 0;
    // The tape reads its header (the tape type); the disk lists its backups.
    virtual int ReadTapeDir(_KWbkp_tErr* err) = 0;
    virtual int WriteTapeDir(_KWbkp_tErr* err) = 0;

    std::uint32_t BlockSize() const { return block_size_; }
    std::uint32_t CurrentBlock() const { return current_block_; }
    DWORD LastError() const { return last_error_; }
    std::uint32_t TapeType() const { return tape_type_; }
    bool IsBackupOpen() const { return backup_open_; }
    // The backup ids a disk device found (ReadTapeDir).
    const std::vector<BKString>& Backups() const { return backups_; }
    BKBackApp* Engine() const { return engine_; }

  protected:
    BKTape(BKMessage* msg, BKBackApp* engine) : msg_(msg), engine_(engine) {}
    // Records "error" as the last error and in the pair; returns it.
    int Fail(DWORD error, _KWbkp_tErr* err) {
        last_error_ = error;
        if (err && error) *err = {1, error};
        return static_cast<int>(error);
    }

    BKMessage* msg_;
    BKBackApp* engine_;
    std::uint32_t block_size_ = 0;
    std::uint32_t current_block_ = 0;
    DWORD last_error_ = 0;
    std::uint32_t tape_type_ = kBkTapeNone;
    bool backup_open_ = false;
    std::vector<BKString> backups_;
};
