// The file cabinet service (KWosa_File*, KWosa_Util*): multimedia volumes that
// hold cabinets of files, and files made of numbered, typed records. Messages,
// mailbox folders, greetings and application files all live here.
//
// Storage: one SQLite database per volume, QX_ROOT/mmfs/vol<N>.db (WAL, busy
// timeout), beside a lock file QX_ROOT/mmfs/vol<N>.lock that carries the writer
// locks as OFD byte-range locks; layout in docs/formats/mmfs_volume.md.
//
// Names: a file id is (u32, u32, u16); the low 16 bits of the first word are the
// volume, the second word the file's number. Its text is "." + volume + "." +
// number (KWosa_UtilFIDToStr). "_F" + the text without its first character
// ("_F1.57") opens the file or cabinet of that id; "_F1" is the volume's root
// cabinet; "_F1\users\name" names entry "name" of cabinet "users" of the root
// (entry names compare without regard to ASCII case).
//
// Handles: 32-bit numbers, 0 the nil handle, valid in the process that opened
// them. A write handle works on a private copy of the file: its changes become
// visible to other handles at KWosa_FileFlush, KWosa_FileAdd and
// KWosa_FileClose(0); KWosa_FileClose(0x80) drops them.
//
// Thread-safety: every call may be made from any thread; one handle must not be
// used by two threads at once. Several processes may use one volume at once.
// Ownership: records passed in stay the caller's; out records are filled.
//
// Results: 0 or one of the KWosa_e* codes below.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef QX_EXPORT
#define QX_EXPORT __attribute__((visibility("default")))
#endif

// ---- Codes (frozen: callers and stored traces compare with the numbers) ----
inline constexpr int KWosa_eINVALID_ARG = 44001;         // a null or out-of-range argument
inline constexpr int KWosa_eIN_USE = 44002;              // the cabinet's writer lock stayed taken
inline constexpr int KWosa_ePATH_NOT_FOUND = 44003;      // a cabinet on the way of a path is missing
inline constexpr int KWosa_eREAD_ONLY = 44004;           // a change through a handle opened for reading
inline constexpr int KWosa_eDISK_FULL = 44005;           // volume quota or file system full
inline constexpr int KWosa_eBAD_HANDLE = 44006;          // no such handle in this process
inline constexpr int KWosa_eIO = 44010;                  // the volume database failed
inline constexpr int KWosa_eCORRUPT = 44012;             // the volume database holds damaged data
inline constexpr int KWosa_eCAB_NOT_FOUND = 44082;       // the name is an entry but not a cabinet
inline constexpr int KWosa_eFILE_REC_NOT_FOUND = 44085;  // no (further) record
inline constexpr int KWosa_eFILE_NOT_FOUND = 44087;      // no such entry; the end of a search
inline constexpr int KWosa_eNOT_A_FILE = 44088;          // the name is a cabinet, not a file
inline constexpr int KWosa_eWRITE_LOCKED = 44089;        // the file is open for writing elsewhere
inline constexpr int KWosa_eDUPLICATE_NAME = 44091;      // an entry of that name exists
inline constexpr int KWosa_eFIND_CLOSED = 44094;         // a search handle that is not open
inline constexpr int KWosa_eSOURCE_NOT_FOUND = 44096;    // the source of a copy is missing
inline constexpr int KWosa_eNO_VOLUME = 44122;           // no such volume
inline constexpr int KWosa_eNO_SUCH_FID = 44155;         // no file of that id
inline constexpr int KWosa_eSHORT_READ = 44162;          // fewer bytes than asked (count says how many)
inline constexpr int KWosa_eNO_MORE_DATA = 44163;        // a block read or unload found nothing left
inline constexpr int KWosa_eRECORD_BUSY = 44166;         // (never returned here; callers test it)
inline constexpr int KWosa_eBAD_PATH = 44180;            // a malformed path or id name

// ---- Access words and flags ----
inline constexpr std::uint32_t KWosa_kAccessRead = 0x80000000u;
inline constexpr std::uint32_t KWosa_kAccessWrite = 0x40000000u;
inline constexpr std::uint32_t KWosa_kCloseDiscard = 0x80u;
inline constexpr std::uint32_t KWosa_kCallbackMessages = 1021;  // category of message folders
inline constexpr std::uint32_t KWosa_kBlockBytes = 8192;        // block size of every record
// Record find: subtype wildcards and origins.
inline constexpr int KWosa_kAnySubtype = -1;
inline constexpr int KWosa_kEndSubtype = -2;
inline constexpr std::uint32_t KWosa_kFromFirst = 1;
inline constexpr std::uint32_t KWosa_kFromCurrent = 4;
// Attribute word of an entry (file information offset 68).
inline constexpr std::uint32_t KWosa_kCategoryMask = 0x3FF;
inline constexpr std::uint32_t KWosa_kMarkedBit = 1u << 13;

// ---- Named limits (UTF-16 units, with the terminator) ----
inline constexpr std::size_t KWosa_kNameChars = 130;              // entry name: 129 characters
inline constexpr std::size_t KWosa_kFIDTextChars = 21;            // ".65535.4294967295" and more
inline constexpr std::size_t KWosa_kFIDNameChars = 22;            // "_F" form of an id
inline constexpr std::size_t KWosa_kPathChars = 261;              // a cabinet path or file name
inline constexpr std::size_t KWosa_kSplitChars = 100;             // each part of KWosa_FileSplitPath
inline constexpr std::size_t KWosa_kMaxRecordBytes = 256u << 20;  // one record
inline constexpr std::uint16_t KWosa_kMaxVolume = 65535;

#pragma pack(push, 1)
// A file id. "w0" low 16 bits: volume; "w1": the file's number; "w2": 0.
struct KWosa_tFID {
    std::uint32_t w0;
    std::uint32_t w1;
    std::uint16_t w2;
};
static_assert(sizeof(KWosa_tFID) == 10);

// File information: the record of a cabinet entry, and, read through
// KWosa_FileCabinetGetInfo, the cabinet's own information, in which bytes 32 to
// 69 are the summary area instead of the entry fields. DO NOT CHANGE: stored in
// the volume databases and exchanged with the message library byte for byte.
struct alignas(4) KWosa_tFileInfo {
    std::uint32_t word0;              // 0: the caller's mask or length word; kept, never checked
    std::uint8_t pad4[12];            // 4
    std::uint32_t entries;            // 16: cabinet: number of entries (kept by the service)
    std::uint32_t marked;             // 20: cabinet: entries whose attribute word has bit 13
    std::uint32_t serial;             // 24: non-zero for every stored file (the service sets 1)
    std::uint8_t pad28[4];            // 28
    std::uint8_t pad32[24];           // 32: (cabinet: summary area 32..69)
    std::uint16_t msgNumber;          // 56
    std::uint16_t systemTags;         // 58: low 16 bits
    std::uint32_t clientTags;         // 60
    std::uint8_t pad64[4];            // 64
    std::uint32_t attributes;         // 68: bits 0-9 category, bit 13 marked
    std::uint8_t pad72[4];            // 72
    KWosa_tFID fid;                   // 76: set by the service
    char16_t name[KWosa_kNameChars];  // 86: entry name
    std::uint32_t blocks;             // 346: size in 8192-byte blocks
    std::uint8_t pad350[6];           // 350
    std::uint32_t changeTime;         // 356
    std::uint8_t pad360[16];          // 360
    std::uint32_t creationTime;       // 376
    std::uint8_t pad380[8];           // 380
    std::uint8_t headerSummary[109];  // 388
    std::uint8_t pad497[191];         // 497
    std::uint32_t extra;              // 688
};
static_assert(sizeof(KWosa_tFileInfo) == 692 && alignof(KWosa_tFileInfo) == 4);
static_assert(offsetof(KWosa_tFileInfo, msgNumber) == 56 && offsetof(KWosa_tFileInfo, attributes) == 68);
static_assert(offsetof(KWosa_tFileInfo, fid) == 76 && offsetof(KWosa_tFileInfo, name) == 86);
static_assert(offsetof(KWosa_tFileInfo, blocks) == 346 && offsetof(KWosa_tFileInfo, changeTime) == 356);
static_assert(offsetof(KWosa_tFileInfo, creationTime) == 376);
static_assert(offsetof(KWosa_tFileInfo, headerSummary) == 388 && offsetof(KWosa_tFileInfo, extra) == 688);
inline constexpr std::size_t KWosa_kSummaryOffset = 32;
inline constexpr std::size_t KWosa_kSummaryBytes = 38;

// Record information (KWosa_FileRecordGetInfo, KWosa_FileRecordCreate).
struct alignas(4) KWosa_tRecInfo {
    std::uint16_t type;
    std::uint16_t subtype;  // offset 2: what KWosa_FileRecordCopy takes to keep it
    std::uint32_t length;   // bytes
    std::uint32_t blockSize;
    std::uint32_t blockCount;
};
static_assert(sizeof(KWosa_tRecInfo) == 16 && offsetof(KWosa_tRecInfo, subtype) == 2);

// Cabinet filter (KWosa_FileCabinetFilter): zero fields select everything.
// (The records are packed for their layouts and aligned as a whole, so that
// their aligned words can be used in place.)
struct alignas(8) KWosa_tFileFilter {
    std::uint32_t fields;             // 0: caller's word, not read
    std::uint32_t category;           // 4: 0 any, else the entries of that category
    KWosa_tFID fid;                   // 8: all zero any, else that file only
    std::uint16_t pad18;              // 18
    char16_t name[KWosa_kNameChars];  // 20: empty any, else that name only
    void* context;                    // 280: the caller's, handed to the filter callback
    std::uint8_t reserved[320 - 280 - sizeof(void*)];
};
static_assert(sizeof(KWosa_tFileFilter) == 320);

// Space figures of a volume (KWosa_FileVolumeGetInfo): 64-bit figures as two
// 32-bit words, high word first.
struct alignas(4) KWosa_tVolumeInfo {
    std::uint16_t volume;                // 0
    std::uint8_t pad2[6];                // 2
    std::uint32_t totalHi, totalLo;      // 8: bytes the volume may hold (its quota, or the file system)
    std::uint32_t freeHi, freeLo;        // 16: bytes still free on it
    std::uint32_t usedHi, usedLo;        // 24: bytes its files hold
    std::uint32_t fsTotalHi, fsTotalLo;  // 32: bytes of the file system under it
    std::uint32_t fsFreeHi, fsFreeLo;    // 40: bytes free there for this user
    std::uint32_t entries;               // 48: files on the volume
    std::uint32_t pad52;                 // 52
};
static_assert(sizeof(KWosa_tVolumeInfo) == 56 && offsetof(KWosa_tVolumeInfo, fsTotalHi) == 32);
#pragma pack(pop)

using KWosa_tFileHandle = std::uint32_t;
using KWosa_tCabHandle = std::uint32_t;
using KWosa_tFindHandle = std::uint32_t;
using KWosa_tClientID = std::uint32_t;

extern "C" {
QX_EXPORT extern const KWosa_tFileHandle KWosa_NilFileHandle;
QX_EXPORT extern const KWosa_tCabHandle KWosa_NilCabHandle;
QX_EXPORT extern const KWosa_tFindHandle KWosa_NilFileFindHandle;
QX_EXPORT extern const KWosa_tClientID KWosa_NilClientID;
QX_EXPORT extern const KWosa_tFID KWosa_NilFID;
QX_EXPORT extern const KWosa_tFileInfo KWosa_NilFileInfo;
QX_EXPORT extern const KWosa_tFileFilter KWosa_NilFileFilter;
}

// ---- Callbacks ----
// Summary callback of a cabinet category: runs inside KWosa_FileAdd (direction
// 1) and KWosa_FileRemove (-1) of a cabinet of that category, in the same
// transaction, on the 38-byte summary area of the cabinet's information and
// the stored information of the entry. A non-zero result fails the add or
// remove, which then changes nothing.
using KWosa_tSummaryFn = int (*)(std::uint8_t* summary, const KWosa_tFileInfo* entry, int direction);
// Filter callback of a cabinet category: runs for every candidate entry of a
// KWosa_FileCabinetFilter on a cabinet of that category, with the search's
// filter and flags; sets *match (non-zero: the entry is returned). A non-zero
// result ends the search with that code. It calls KWosa_FileBaseFilter itself.
using KWosa_tFilterFn = int (*)(const KWosa_tFileFilter* filter, const KWosa_tFileInfo* entry,
                                std::uint32_t flags, int* match);

extern "C" {
// Installs "fn" (null removes it) for cabinets of category "id" (1..1023);
// "flags" 0. Process-wide.
QX_EXPORT int KWosa_FileInstallSummaryFunction(std::uint32_t id, std::uint32_t flags, KWosa_tSummaryFn fn);
QX_EXPORT int KWosa_FileInstallFilterFunction(std::uint32_t id, std::uint32_t flags, KWosa_tFilterFn fn);
// The service's own test: category, file id and name of "filter" (each when
// set) against "entry"; sets *match. Pure.
QX_EXPORT int KWosa_FileBaseFilter(const KWosa_tFileFilter* filter, const KWosa_tFileInfo* entry,
                                   std::uint32_t flags, int* match);

// ---- Ids and names (pure) ----
// OUT: "text" (KWosa_kFIDTextChars) = "." + volume + "." + number.
QX_EXPORT int KWosa_UtilFIDToStr(const KWosa_tFID* fid, char16_t* text);
// Parses "." + volume + "." + number (decimal digits only). KWosa_eBAD_PATH otherwise.
QX_EXPORT int KWosa_UtilStrToFID(const char16_t* text, KWosa_tFID* fid);
// Kind 8: OUT "path" (KWosa_kFIDNameChars) = the "_F" name of "fid". The three
// texts and five numbers are the callers' and not read.
QX_EXPORT int KWosa_FileEncodeFID(std::uint32_t kind, const char16_t* a, const char16_t* b, const char16_t* c,
                                  const KWosa_tFID* fid, std::uint32_t z1, std::uint32_t z2, std::uint32_t z3,
                                  std::uint32_t z4, std::uint32_t z5, char16_t* path);
// "_F1.57" (or "_F1\x\_F1.57"'s last part) into volume and file id.
QX_EXPORT int KWosa_FileSplitFID(const char16_t* name, std::uint16_t* volume, KWosa_tFID* fid);
// "_F1\apps\7\2\main.msa" into drive "", directory "_F1\apps\7\2\", name "main"
// and extension ".msa"; each out buffer holds KWosa_kSplitChars (null: skipped).
QX_EXPORT int KWosa_FileSplitPath(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* name,
                                  char16_t* ext);

// ---- Volumes ----
// Kind 2: OUT "buffer" of "capacity" UTF-16 units: every volume's name ("_F1"),
// each ended by 0, the list ended by an empty name. KWosa_eINVALID_ARG when it does not fit.
QX_EXPORT int KWosa_FileVolumeGetList(std::uint32_t kind, std::uint32_t capacity, char16_t* buffer);
QX_EXPORT int KWosa_FileVolumeGetInfo(const char16_t* volume, KWosa_tVolumeInfo* info);

// OUT: "buffer" of "capacity" UTF-16 units = the host path of the database
// file that holds volume "volume" ("_F1"), terminated. KWosa_eNO_VOLUME when
// there is no such volume; KWosa_eINVALID_ARG when it does not fit.
QX_EXPORT int KWosa_FileVolumeGetPath(char16_t* buffer, const char16_t* volume, std::uint32_t capacity);

// ---- The service and whole-volume backups ----
// KWosa_init starts the service (volumes open on first use); KWosa_finalize
// ends it: every volume connection of the process closes, so that volume files
// restored meanwhile are read afresh by the next call. KWosa_eIN_USE while a
// handle is open; a finalize with nothing open (or without an init) succeeds.
QX_EXPORT int KWosa_init();
QX_EXPORT int KWosa_finalize();
// The phase of KWosa_SysVSBackup that reports progress.
inline constexpr std::uint16_t KWosa_kVolumeBackupProgress = 1;
// Progress of a backup that copies volume "volume" whole: "blocks" of its
// blocks are written. "phase" KWosa_kVolumeBackupProgress; "type" the caller's
// kind of volume, kept with it. KWosa_eNO_VOLUME when there is no such volume.
QX_EXPORT int KWosa_SysVSBackup(std::uint16_t phase, std::uint16_t type, std::uint16_t volume,
                                std::uint32_t blocks);
// Ends the progress of the whole-volume backup of "volume" ("_F1") that wrote
// *total_blocks blocks; OUT: *reported_blocks, the blocks last reported (0:
// none). KWosa_eINVALID_ARG for a null argument, a non-null "reserved" or a
// report past the total.
QX_EXPORT int KWosa_SysVSPatchBackup(const char16_t* volume, const std::uint32_t* total_blocks,
                                     std::uint32_t* reported_blocks, void* reserved);

// ---- Cabinets ----
// Opens cabinet "path" (a volume root "_F1", a path "_F1\users\a", or an id name).
// Access KWosa_kAccessWrite also takes the cabinet's writer lock (as ChangeMode).
QX_EXPORT int KWosa_FileCabinetOpen(const char16_t* path, std::uint32_t access, std::uint32_t options,
                                    KWosa_tClientID client, KWosa_tCabHandle* cabinet);
QX_EXPORT int KWosa_FileCabinetClose(KWosa_tCabHandle cabinet, std::uint32_t flags);
// Creates cabinet info->name in "parent"; its category is the low 10 bits of
// info->attributes. OUT: info->fid, the new cabinet's id. It is not opened.
QX_EXPORT int KWosa_FileCabinetCreate(KWosa_tCabHandle parent, std::uint32_t flags, KWosa_tClientID client,
                                      KWosa_tFileInfo* info);
// (KWosa_kAccessWrite, 4) takes the cabinet's writer lock, waiting at most the
// lock wait (then KWosa_eIN_USE); (KWosa_kAccessRead, 0) releases it. The lock
// excludes every other handle, of this process or another, and dies with its
// holder.
QX_EXPORT int KWosa_FileCabinetChangeMode(KWosa_tCabHandle cabinet, std::uint32_t access, std::uint32_t mode);
QX_EXPORT int KWosa_FileCabinetGetInfo(KWosa_tCabHandle cabinet, KWosa_tFileInfo* info, std::uint32_t flags);
// Stores "info" as the cabinet's information; entries and marked stay the service's.
QX_EXPORT int KWosa_FileCabinetSetInfo(KWosa_tCabHandle cabinet, const KWosa_tFileInfo* info,
                                       std::uint32_t flags);
// The next entry after *find (nil: the first) that the filter selects; OUT:
// *info, *find. KWosa_eFILE_NOT_FOUND at the end (the search stays open until
// KWosa_FileFindClose). With a name or file id in the filter the look-up is indexed.
QX_EXPORT int KWosa_FileCabinetFilter(KWosa_tCabHandle cabinet, const KWosa_tFileFilter* filter,
                                      std::uint32_t flags, KWosa_tFindHandle* find, KWosa_tFileInfo* info);
QX_EXPORT int KWosa_FileFindClose(KWosa_tFindHandle find);
// Reads the entry named by info->fid (else info->name) again into *info.
QX_EXPORT int KWosa_FileCabinetFIRRefresh(KWosa_tCabHandle cabinet, KWosa_tFileInfo* info,
                                          std::uint32_t flags);

// ---- Entries ----
// Lists "file" under info->name; the summary callback of the cabinet's category
// runs in the same transaction. A write handle's pending changes are kept first.
QX_EXPORT int KWosa_FileAdd(KWosa_tCabHandle cabinet, KWosa_tFileHandle file, const KWosa_tFileInfo* info,
                            std::uint32_t fields);
// Replaces the information of the entry of "file" (nil: the entry named
// "old_name" when not empty, else info->fid, else info->name); renames it to info->name.
QX_EXPORT int KWosa_FileUpdateInfo(KWosa_tCabHandle cabinet, KWosa_tFileHandle file,
                                   const KWosa_tFileInfo* info, const char16_t* old_name,
                                   std::uint32_t fields);
// Removes the entry of "file" (which it closes) or, with the nil handle, the one
// named by info->fid, else info->name. A file in no cabinet any more is deleted;
// a cabinet entry takes its cabinet and everything in it along.
QX_EXPORT int KWosa_FileRemove(KWosa_tCabHandle cabinet, KWosa_tFileHandle file, const KWosa_tFileInfo* info,
                               std::uint32_t flags);

// ---- Files ----
// Creates a file on the volume of "path" ("_F1", or a full path whose entry must
// not exist yet: KWosa_eDUPLICATE_NAME), open for writing, its record 1 current.
QX_EXPORT int KWosa_FileCreate(const char16_t* path, std::uint32_t access, KWosa_tFileHandle* file);
// Opens a file by id name or path. A second writer gets KWosa_eWRITE_LOCKED.
QX_EXPORT int KWosa_FileOpen(const char16_t* name, std::uint32_t access, std::uint32_t options,
                             KWosa_tFileHandle* file);
// Flags 0 keep a write handle's changes, KWosa_kCloseDiscard drops them (a file
// created by the handle and never added is then gone).
QX_EXPORT int KWosa_FileClose(KWosa_tFileHandle file, std::uint32_t flags);
QX_EXPORT int KWosa_FileFlush(KWosa_tFileHandle file);
// Switches a handle between reading and writing; OUT: *changed non-zero when
// the stored file changed since the handle read it (it then reads it again).
// A switch to reading drops unkept changes.
QX_EXPORT int KWosa_FileChangeMode(KWosa_tFileHandle file, std::uint32_t access, std::uint32_t options,
                                   int* changed);
// OUT: the information of the file's first entry (nil when none) with its id,
// size and times as the service knows them.
QX_EXPORT int KWosa_FileGetInfo(KWosa_tFileHandle file, std::uint32_t mask, KWosa_tFileInfo* info);
// Removes the file named by path from its cabinet and deletes it.
QX_EXPORT int KWosa_FileDelete(const char16_t* path);
// Copies every record of "source" into a new file listed as "target" (a full path).
QX_EXPORT int KWosa_FileCopy(const char16_t* source, const char16_t* target, std::uint32_t flags);
// Host file "host_path" (a regular file of at most KWosa_kMaxRecordBytes) into
// a new file listed as "path" (a full path whose entry must not exist:
// KWosa_eDUPLICATE_NAME), its bytes the data of the file's one record. OUT:
// *bytes (may be null) the bytes copied. "flags" 0.
QX_EXPORT int KWosa_FileNTtoMMFS(const char16_t* host_path, const char16_t* path, std::uint32_t flags,
                                 std::uint32_t* bytes);
// File "path" out to host file "host_path": the data of its records in order,
// written beside the name and renamed into place (an existing regular file is
// replaced; a link or folder is refused). OUT: *bytes (may be null). "flags" 0.
QX_EXPORT int KWosa_FileMMFStoNT(const char16_t* path, const char16_t* host_path, std::uint32_t flags,
                                 std::uint32_t* bytes);

// ---- Records (on the handle's current record) ----
// Makes the "count"-th record that matches current, counted from the first
// record (origin 1) or from the one after the current (origin 4). Type 0 any;
// subtype -1 any, -2: the last record. Not found: KWosa_eFILE_REC_NOT_FOUND and
// the last record current.
QX_EXPORT int KWosa_FileRecordFind(KWosa_tFileHandle file, std::uint16_t type, int subtype,
                                   std::uint32_t count, std::uint32_t origin);
QX_EXPORT int KWosa_FileRecordGetInfo(KWosa_tFileHandle file, std::uint32_t flags, KWosa_tRecInfo* info);
// Inserts a record of "size" zero bytes after the current one and makes it current.
QX_EXPORT int KWosa_FileRecordCreate(KWosa_tFileHandle file, std::uint16_t type, int subtype,
                                     std::uint32_t flags, KWosa_tRecInfo* info, std::uint32_t size);
// Inserts a copy of the source's current record after the destination's current
// one, with "subtype", and makes it current there.
QX_EXPORT int KWosa_FileRecordCopy(KWosa_tFileHandle source, KWosa_tFileHandle destination,
                                   std::uint32_t flags, int subtype);
// Removes the current record; the one before it becomes current.
QX_EXPORT int KWosa_FileRecordDelete(KWosa_tFileHandle file);
// OUT: *count bytes read from "offset"; KWosa_eSHORT_READ when fewer than "length".
QX_EXPORT int KWosa_FileSeekRead(KWosa_tFileHandle file, std::uint32_t offset, void* buffer,
                                 std::uint32_t length, std::uint32_t* count);
// A negative "change" first cuts that many bytes off the record's end, a
// positive one first adds that many zero bytes; then "length" bytes are written
// at "offset" (a gap is filled with zeros).
QX_EXPORT int KWosa_FileSeekWrite(KWosa_tFileHandle file, std::uint32_t offset, const void* buffer,
                                  std::uint32_t length, std::int32_t change);
// Reads up to "bytes" from block "start"; OUT: *read. KWosa_eNO_MORE_DATA when
// fewer came (nothing left: *read 0).
QX_EXPORT int KWosa_FileBlockRead(KWosa_tFileHandle file, std::uint32_t start, std::uint32_t bytes,
                                  std::uint32_t flags, void* buffer, std::uint32_t* read);
// At block "start": removes "replaced" old bytes, then inserts "bytes" of "data".
QX_EXPORT int KWosa_FileBlockWrite(KWosa_tFileHandle file, std::uint32_t start, std::uint32_t bytes,
                                   std::uint32_t replaced, const void* data);
// Loads "count" bytes (-1: all) of host file "path" into the current record at
// block *blocks; advances *bytes and *blocks. Conversions 41, 69, 70, 74 copy bytes.
QX_EXPORT int KWosa_FileLoad(KWosa_tFileHandle file, std::uint32_t flags, const char16_t* path,
                             std::uint32_t* bytes, std::uint32_t* blocks, std::int32_t count,
                             std::uint32_t conversion);
// Writes "count" bytes (-1: all that is left) of the current record from block
// *blocks into host file "path" (created at block 0, else appended); advances
// *blocks. KWosa_eNO_MORE_DATA when nothing is left.
QX_EXPORT int KWosa_FileUnload(KWosa_tFileHandle file, std::uint32_t flags, const char16_t* path,
                               std::uint32_t* blocks, std::int32_t count, std::uint32_t conversion);
}
