// The application builder's use of the file cabinet service: application files
// (one per version of an application, made of numbered, typed records) and the
// cabinets that hold them. Each operation opens what it needs and closes it
// before it returns; the file helper keeps only the name of the file last
// opened for writing (for traces).
//
// File names: a cabinet path ("_F1\apps\C1A1000\V2\app.misa") or a file-id
// name ("_F1.57"). Record types: directory type 14 is the service's 249, 15 is
// 248, every other value 0.
//
// Thread-safety: one object per directory operation, on its thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/mmfs/kwosa_file.h"

// Helper codes.
inline constexpr int kMmfsUnknown = 54700;       // QXldap_MMFS_eUNKNOWN (trace code of a failed close)
inline constexpr int kMmfsCommon = 54703;        // QXldap_MMFS_eMMFS
inline constexpr int kMmfsSearchFailed = 54713;  // QXldap_MMFS_eLDAP_SEARCH_FAILED
inline constexpr int kMmfsModifyFailed = 54714;  // QXldap_MMFS_eLDAP_MODIFY_FAILED
inline constexpr int kMmfsAddFailed = 54715;     // QXldap_MMFS_eLDAP_ADD_FAILED
inline constexpr int kMmfsDeleteFailed = 54716;  // QXldap_MMFS_eLDAP_DELETE_FAILED
inline constexpr int kMmfsFileExists = KWosa_eDUPLICATE_NAME;  // CreateFile: the file is someone else's
inline constexpr std::size_t kMmfsPathChars = 100;
// The registry value that roots GetFullFileName's paths.
inline constexpr char16_t kAbdKey[] = u"SOFTWARE\\Dravik\\KTRZ\\qx_abd";
inline constexpr char16_t kAbdRootValue[] = u"DestMISAFilePath";

class CQXBeOcHelperMMFSAppBuilderFile {
  public:
    CQXBeOcHelperMMFSAppBuilderFile() = default;
    ~CQXBeOcHelperMMFSAppBuilderFile();
    CQXBeOcHelperMMFSAppBuilderFile(const CQXBeOcHelperMMFSAppBuilderFile&) = delete;
    CQXBeOcHelperMMFSAppBuilderFile& operator=(const CQXBeOcHelperMMFSAppBuilderFile&) = delete;

    // The service type of directory record type "type".
    static std::uint16_t MapRecordType(std::uint16_t type);

    // Replaces record "number" by an empty one (creates it when missing). 0 or 54715.
    int CreateEmptyRec(std::u16string file, std::uint16_t number, std::uint16_t type);
    // Removes the record; a missing one counts as removed. 0 or 54716.
    int RemoveRec(std::u16string file, std::uint16_t number, std::uint16_t type);
    // Leaves the record with exactly 14 bytes (creates it empty when missing). 0 or 54716.
    int DeleteRec(std::u16string file, std::uint16_t number, std::uint16_t type);
    // Copies (cut: moves) record "source_number" of "source" to "target_number"
    // of "target", replacing a record there. 0 or 54714.
    int CutAndPasteRec(std::u16string source, std::uint16_t source_number, std::u16string target,
                       std::uint16_t target_number, bool cut);
    // 0 found; 54713 not found or the file cannot be opened; another lookup
    // failure returns the service's status.
    int FindRec(std::u16string file, std::uint16_t number, std::uint16_t type);
    // Creates the file at "path" with its ID and version cabinets (first record
    // "first" of "type" unless 0). 0, kMmfsFileExists when a file of that path
    // exists (left untouched: it is not this caller's), or 54715; a failure
    // leaves none of the cabinets it made.
    int CreateFile(std::u16string path, std::uint16_t first, std::uint16_t type);
    // Undoes a CreateFile of "path" that answered 0: removes the ID cabinet it
    // made, with the version cabinet and the file. 0 or 54716.
    int RemoveCreatedFile(std::u16string path);
    // Removes the file at "path"; a missing one is success. 0 or 54716.
    int DeleteFile(std::u16string path);
    // Copies "source" to "target" (an existing target is replaced); on success
    // "target" becomes the copy's file-id name. 0 or 54703.
    int CopyFile(std::u16string source, std::u16string& target);
    // "name" becomes stem\root\first\second\first (root: the registry's
    // DestMISAFilePath). 0 or 54703.
    int GetFullFileName(std::u16string& name, int first, int second);
    // "name" becomes the file's file-id name. 0 or 54703.
    int GetFID(std::u16string& name);
    // Closes the open file (kept). Returns the service's status (0 when none was open).
    int Close();
    const std::u16string& GetFileName() const { return file_name_; }

  private:
    int OpenForWrite(const std::u16string& file);
    std::u16string file_name_;
    KWosa_tFileHandle file_ = 0;
};

class CQXBeOcHelperMMFSCabinet {
  public:
    CQXBeOcHelperMMFSCabinet() = default;
    virtual ~CQXBeOcHelperMMFSCabinet();
    CQXBeOcHelperMMFSCabinet(const CQXBeOcHelperMMFSCabinet&) = delete;
    CQXBeOcHelperMMFSCabinet& operator=(const CQXBeOcHelperMMFSCabinet&) = delete;

    // Opens cabinet "path" for reading ("read") or writing. 0 or 54703.
    int Open(const std::u16string& path, bool read);
    // Creates sub-cabinet "name" in the open cabinet "parent" (not opened). 0 or 54703.
    int Create(KWosa_tCabHandle* parent, const std::u16string& name);
    // Removes entry "name" of this open cabinet; a sub-cabinet goes with
    // everything in it. A missing entry is success. 0 or 54716.
    int Remove(const std::u16string& name);
    void Close();
    KWosa_tCabHandle* GetHandle() { return &cabinet_; }
    bool IsOpen() const { return open_; }

  private:
    KWosa_tCabHandle cabinet_ = 0;
    bool open_ = false;
};
