// CQXUserFiles: the multimedia files of one mailbox user. An add makes the
// mailbox folder and its "recordings" user file (types 8, 8192, 40) through the
// message library, and the spoken-name system file (types 8, 16, 32, 64, 8192,
// 40) under the machine-wide mutex kUserFilesMutexName; a failed add removes
// exactly what this object made (it keeps its own copies of the identifiers);
// a delete removes the spoken name (also type 256) and then the folder.
// Results are 0 or 60615 (folder), 60616 (folder delete), 60617 (spoken name),
// 60618 (spoken-name delete).
//
// The system-file and mutex calls go through CQXUserFilesPlatform so that
// tests can make them fail (SetUserFilesPlatform).
//
// Thread-safety: one object per operation on one thread; the mutex orders the
// spoken-name creations of every thread and process. Ownership: plain object;
// it removes nothing when destroyed.
#pragma once

#include <cstdint>
#include <string>

inline constexpr long kUserCreateFolder = 60615;  // QXldap_BE_eCreateFolder
inline constexpr long kUserDeleteFolder = 60616;  // QXldap_BE_eDeleteFolder
inline constexpr long kUserCreateSNFile = 60617;  // QXldap_BE_eCreateSNFile
inline constexpr long kUserDeleteSNFile = 60618;  // QXldap_BE_eDeleteSNFile
inline constexpr char16_t kUserFilesMutexName[] = u"CQXUserFiles_CreateSystemFile_Mtx";
inline constexpr std::uint32_t kUserFilesMutexWaitMs = 20000;
inline constexpr unsigned long kUserFilesDeleteFault = 36213;
inline constexpr std::uint32_t kSpokenNameKind = 0;

class CQXUserFilesPlatform {
  public:
    virtual ~CQXUserFilesPlatform() = default;
    virtual int CreateSystemFile(std::uint32_t customer, std::uint32_t kind, char16_t* id);
    virtual int DeleteSystemFile(std::uint32_t customer, std::uint32_t kind, const char16_t* id);
    // Runs "body" holding the named mutex; throws when the mutex cannot be
    // made or its wait ends other than acquired within "wait_ms" (abandoned by
    // a holder that died included).
    virtual int WithMutex(const char16_t* name, std::uint32_t wait_ms, int (*body)(void*), void* context);
    virtual std::uint32_t MutexWaitMs() const { return kUserFilesMutexWaitMs; }
    // The operator's fault event of a spoken name that could not be removed.
    virtual void ReportDeleteFault(long status);
};
// Installs "platform" (null: the real calls). Returns the former one.
CQXUserFilesPlatform* SetUserFilesPlatform(CQXUserFilesPlatform* platform);

class CQXUserFiles {
  public:
    CQXUserFiles(bool skip_folder_and_recordings, bool skip_spoken_name)
        : skipFolderAndRecordings(skip_folder_and_recordings), skipSpokenName(skip_spoken_name) {}
    virtual ~CQXUserFiles() = default;

    // "volume" is the volume's decimal number. On success the out strings
    // receive what was made (those of steps not run: empty; an identifier
    // that begins with "0" leaves its string as it was); on failure they stay.
    long CreateUserFiles(std::uint32_t customer, std::int32_t user_type, const std::u16string& volume,
                         std::u16string& folder, std::u16string& recordings, std::u16string& spoken_name);
    // Removes what this object made (the identifiers it kept; the arguments
    // only stand in where it kept none). 0 when it made nothing.
    long UndoCreate(std::uint32_t customer, const std::u16string& folder, const std::u16string& spoken_name);
    long DeleteUserFiles(std::uint32_t customer, std::int32_t user_type, const std::u16string& folder,
                         const std::u16string& spoken_name);

    bool FolderCreated() const { return folderCreated; }
    bool RecordingsCreated() const { return recordingsCreated; }
    bool SpokenNameCreated() const { return spokenNameCreated; }
    const std::u16string& MadeFolder() const { return made_folder_; }
    const std::u16string& MadeSpokenName() const { return made_spoken_name_; }

  private:
    bool folderCreated = false;
    bool recordingsCreated = false;
    bool spokenNameCreated = false;
    bool skipFolderAndRecordings;
    bool skipSpokenName;
    std::u16string made_folder_;
    std::u16string made_spoken_name_;
};
