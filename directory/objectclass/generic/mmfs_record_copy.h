// Record files of the multimedia file system as the handlers use them, and
// CQXMmfsRecordCopy, which copies recordings into a system file of their own.
//
// CQXmmfsFile and CQXmmfsRecordFile are thin wrappers over the file cabinet
// service (platform/mmfs): mode 2 opens a file for reading, mode 4 opens it for
// writing (the target of a copy, made before by QXobm_CreateSystemFile). A
// failing call throws CQXmmfsError with the service's code, so that a copy that
// fails reaches the handler's exception rule.
//
// Thread-safety: one object per operation and thread. Ownership: a file object
// owns its handle and closes it (dropping unkept changes) when destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

class CQXmmfsError : public std::runtime_error {
  public:
    CQXmmfsError(const char* what, int code) : std::runtime_error(what), code_(code) {}
    int Code() const { return code_; }

  private:
    int code_;
};

inline constexpr int kMmfsModeRead = 2;
inline constexpr int kMmfsModeWrite = 4;

class CQXmmfsFile {
  public:
    CQXmmfsFile() = default;
    virtual ~CQXmmfsFile();
    CQXmmfsFile(const CQXmmfsFile&) = delete;
    CQXmmfsFile& operator=(const CQXmmfsFile&) = delete;

    // Opens "name" (an id name such as "_F1.57" or a path) in "mode". Returns true; throws on failure.
    bool bOpen(const char16_t* name, int mode);
    // Keeps the changes and closes. No effect when not open.
    void Close();
    // Drops every change made through this object and closes: the file stays as it was.
    void Abort();
    bool IsOpen() const { return handle_ != 0; }
    std::uint32_t Handle() const { return handle_; }

  protected:
    std::uint32_t handle_ = 0;
};

class CQXmmfsRecordFile : public CQXmmfsFile {
  public:
    // Makes record "number" (1-based) current; throws when the file has none.
    void SeekRecord(std::uint32_t number);
    // Copies the current record into "target" with "subtype" (-1: the record's
    // own). When "type" is above 0 and the target holds a record of that type
    // and subtype, the copy replaces it in its place (a recording copied again
    // replaces the one before); otherwise it comes after the target's last record.
    void CopyRecordTo(CQXmmfsFile& target, std::int16_t subtype, std::int16_t type);
};

class CQXMmfsRecordCopy {
  public:
    CQXMmfsRecordCopy() = default;
    ~CQXMmfsRecordCopy();
    CQXMmfsRecordCopy(const CQXMmfsRecordCopy&) = delete;
    CQXMmfsRecordCopy& operator=(const CQXMmfsRecordCopy&) = delete;

    // Copies record "record" of "source" into "target" (opened on the first copy)
    // as CopyRecordTo does with "subtype" and "type". Throws CQXmmfsError.
    void Copy(const char16_t* source, const char16_t* target, std::uint32_t record, std::int16_t subtype,
              std::int16_t type);
    // Drops the target's changes and deletes the system file when it was created.
    void Abort();
    // Keeps the target's changes.
    void Close();

    // Set by the caller after QXobm_CreateSystemFile succeeded.
    void SetCreated(std::uint32_t owner, std::uint32_t kind, const std::u16string& id) {
        owner_ = owner;
        kind_ = kind;
        system_file_ = id;
        created_ = true;
    }
    bool Created() const { return created_; }
    const std::u16string& SystemFileId() const { return system_file_; }
    bool TargetOpen() const { return target_open_; }

  private:
    std::unique_ptr<CQXmmfsRecordFile> target_;
    std::u16string system_file_;
    std::uint32_t kind_ = 0;
    bool created_ = false;
    std::uint32_t owner_ = 0;
    bool target_open_ = false;
};
