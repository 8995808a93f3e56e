// The multimedia files of a mailbox user.
#include "directory/objectclass/user/user_files.h"

#include <atomic>
#include <stdexcept>

#include "directory/backend/context/be_ctxt.h"
#include "directory/objectclass/msglib/msg_library.h"
#include "platform/obm/qxobm.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/named_mutex.h"

namespace {

constexpr unsigned long kFlow = 2;

CQXUserFilesPlatform g_real;
std::atomic<CQXUserFilesPlatform*> g_platform{nullptr};

// Read once at the start of an operation, so the steps of that operation share one platform even
// if another is installed meanwhile. The installed object is not owned here and must outlive the
// operations that use it.
CQXUserFilesPlatform& Platform() {
    CQXUserFilesPlatform* p = g_platform.load();
    return p ? *p : g_real;
}

// Types are compared as whole values, not as bit sets: 40 matches although 24, which is 8 + 16,
// does not.
bool MakesFolder(std::int32_t type) {
    return type == 8 || type == 8192 || type == 40;
}

bool MakesSpokenName(std::int32_t type) {
    return MakesFolder(type) || type == 16 || type == 32 || type == 64;
}

// Type 256 counts for removal alone: CreateUserFiles makes nothing for it and returns 0, yet
// DeleteUserFiles still removes a spoken name it is given.
bool DeletesSpokenName(std::int32_t type) {
    return MakesSpokenName(type) || type == 256;
}

// Null becomes an empty string, so trace calls can pass an identifier without testing it first.
std::string Narrow(const char16_t* text) {
    return qx::text::ToUtf8(text ? text : u"");
}

// Releases and closes the mutex on every way out.
struct HeldMutex {
    HANDLE handle = nullptr;
    // Set once the wait has given ownership. ReleaseMutex fails for a thread that does not own the
    // mutex, so after a timeout just the handle is closed.
    bool owned = false;
    ~HeldMutex() {
        // The release has to come before the close: closing a handle does not give up ownership,
        // and other waiters would stay blocked while this thread lives.
        if (owned) ReleaseMutex(handle);
        if (handle) CloseHandle(handle);
    }
};

}  // namespace

CQXUserFilesPlatform* SetUserFilesPlatform(CQXUserFilesPlatform* platform) {
    return g_platform.exchange(platform);
}

int CQXUserFilesPlatform::CreateSystemFile(std::uint32_t customer, std::uint32_t kind, char16_t* id) {
    return QXobm_CreateSystemFile(customer, kind, id);
}

int CQXUserFilesPlatform::DeleteSystemFile(std::uint32_t customer, std::uint32_t kind, const char16_t* id) {
    return QXobm_DeleteSystemFile(customer, kind, id);
}

// The result of "body" is passed through unchanged, so a nonzero return means the body failed,
// while an exception means the mutex was not acquired. CreateUserFiles traces the two cases
// differently but maps both to kUserCreateSNFile.
int CQXUserFilesPlatform::WithMutex(const char16_t* name, std::uint32_t wait_ms, int (*body)(void*),
                                    void* context) {
    HeldMutex mutex;
    // Opens the existing mutex when another thread or process has already made one of this name.
    // FALSE asks for no initial ownership, which leaves the wait below as the one place where
    // ownership is gained.
    mutex.handle = CreateMutexW(nullptr, FALSE, name);
    if (mutex.handle == nullptr) throw std::runtime_error("the mutex cannot be made");
    const DWORD waited = WaitForSingleObject(mutex.handle, wait_ms);
    // A holder that died in the middle of a creation leaves the mutex
    // abandoned: this wait owns it (released on the way out) but makes no file;
    // the next one finds it free.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) mutex.owned = true;
    if (waited != WAIT_OBJECT_0) throw std::runtime_error("the mutex wait did not acquire it");
    return body(context);
}

void CQXUserFilesPlatform::ReportDeleteFault(long status) {
    ReportFltEvent(kUserFilesDeleteFault, static_cast<unsigned long>(status),
                   u"The Remote user recored has been deleted from DB", u"Contact Dravik Networks support");
}

// Runs folder, recordings and spoken name in that order and stops at the first failure. It does
// not clean up after itself: what was made stays, with its flag set, until UndoCreate is called on
// the same object. Type 16 goes straight to the spoken name, and a type outside the list makes
// nothing and returns 0.
long CQXUserFiles::CreateUserFiles(std::uint32_t customer, std::int32_t user_type,
                                   const std::u16string& volume, std::u16string& folder,
                                   std::u16string& recordings, std::u16string& spoken_name) {
    // New identifiers are gathered in these zeroed buffers, so the caller's strings are not
    // touched while a later step can still fail.
    char16_t folder_id[QXmsg_kFolderPathChars] = {};
    char16_t recordings_id[QXmsg_kUserFileIdChars] = {};
    char16_t spoken_id[kObmIdChars] = {};
    long result = 0;
    QXmsg_tFolderHandle* handle = nullptr;
    CQXMsgLibrary& lib = MsgLibrary();
    CQXUserFilesPlatform& platform = Platform();
    if (MakesSpokenName(user_type)) {
        // Skipping the folder leaves result at 0, so the spoken name is still made for the same
        // user.
        if (MakesFolder(user_type) && !skipFolderAndRecordings) {
            if (std::int32_t rc = lib.CreateFolder(volume.c_str(), QXmsg_fkUser, folder_id, &handle);
                rc != 0) {
                tracer(kFlow, 0, "QXmsg_CreateFolder failed %d\n", static_cast<int>(rc));
                result = kUserCreateFolder;
                handle = nullptr;
            } else {
                // Recorded at once, not at the end, so that a failure in the recordings or
                // spoken-name step still leaves UndoCreate knowing which folder to remove.
                folderCreated = true;
                made_folder_ = folder_id;
                tracer(kFlow, 0, "Folder created %s\n", Narrow(folder_id).c_str());
            }
            if (result == 0) {
                // Needs the handle of the folder just opened, hence the nesting under result == 0.
                // A failure here reports the same code as a failed folder, although the folder
                // exists and folderCreated stays true.
                if (std::int32_t rc = lib.CreateUserFile(handle, QXmsg_ufRecordings, recordings_id);
                    rc != 0) {
                    tracer(kFlow, 0, "QXmsg_CreateUserFile failed %d\n", static_cast<int>(rc));
                    result = kUserCreateFolder;
                } else {
                    recordingsCreated = true;
                    tracer(kFlow, 0, "Recordings created %s\n", Narrow(recordings_id).c_str());
                }
            }
        }
        if (result == 0 && !skipSpokenName) {
            // WithMutex takes a plain function pointer, so the lambda cannot capture anything and
            // its arguments travel in this struct. It may live on the stack because the body runs
            // before WithMutex returns.
            struct Call {
                CQXUserFilesPlatform* platform;
                std::uint32_t customer;
                char16_t* id;
            } call{&platform, customer, spoken_id};
            // WithMutex reports mutex trouble by throwing. Callers of this method expect a result
            // code, so the exception is turned into one here.
            try {
                const int rc = platform.WithMutex(
                    kUserFilesMutexName, platform.MutexWaitMs(),
                    [](void* c) {
                        auto* a = static_cast<Call*>(c);
                        return a->platform->CreateSystemFile(a->customer, kSpokenNameKind, a->id);
                    },
                    &call);
                if (rc != 0) {
                    tracer(kFlow, 0, "QXobm_CreateSystemFile failed %d\n", rc);
                    result = kUserCreateSNFile;
                } else {
                    spokenNameCreated = true;
                    made_spoken_name_ = spoken_id;
                    tracer(kFlow, 0, "SpokenName created %s\n", Narrow(spoken_id).c_str());
                }
            } catch (...) {
                tracer(kFlow, 0, "Mutex failed on creating system files\n");
                result = kUserCreateSNFile;
            }
        }
    }
    // Placed after both steps so that the handle is closed whether they succeeded or failed.
    if (folderCreated && handle != nullptr) lib.CloseFolder(&handle);
    if (result == 0) {
        auto hand_back = [](std::u16string& out, const char16_t* made) {
            if (made[0] != u'0') out = made;
        };
        hand_back(folder, folder_id);
        hand_back(recordings, recordings_id);
        hand_back(spoken_name, spoken_id);
    }
    return result;
}

// Works from the flags, not from a user type, and removes in the reverse order of creation. A flag
// and its kept identifier are cleared after a successful removal, so a second call retries what is
// left and skips what is gone.
long CQXUserFiles::UndoCreate(std::uint32_t customer, const std::u16string& folder,
                              const std::u16string& spoken_name) {
    long result = 0;
    CQXUserFilesPlatform& platform = Platform();
    // What this object made, whatever the request holds by now.
    const std::u16string& spoken = made_spoken_name_.empty() ? spoken_name : made_spoken_name_;
    const std::u16string& mailbox = made_folder_.empty() ? folder : made_folder_;
    if (spokenNameCreated) {
        if (int rc = platform.DeleteSystemFile(customer, kSpokenNameKind, spoken.c_str()); rc != 0) {
            result = kUserDeleteSNFile;
            tracer(kFlow, 0, "QXobm_DeleteSystemFile failed %d\n", rc);
        } else {
            spokenNameCreated = false;
            made_spoken_name_.clear();
            tracer(kFlow, 0, "SpokenName deleted\n");
        }
    }
    // A spoken name that could not be removed keeps the folder in place too, and its error is the
    // one returned.
    if (result == 0 && folderCreated) {
        if (std::int32_t rc = MsgLibrary().DeleteFolder(mailbox.c_str()); rc != 0) {
            result = kUserDeleteFolder;
            tracer(kFlow, 0, "QXmsg_DeleteFolder failed %d\n", static_cast<int>(rc));
        } else {
            // The recordings file was made inside this folder and goes with it, so both flags fall
            // together.
            folderCreated = recordingsCreated = false;
            made_folder_.clear();
            tracer(kFlow, 0, "Folder and greetings deleted\n");
        }
    }
    return result;
}

// Removes files of an existing user by type and identifier. The creation flags are neither read
// nor changed, so an object that made nothing can be used.
long CQXUserFiles::DeleteUserFiles(std::uint32_t customer, std::int32_t user_type,
                                   const std::u16string& folder, const std::u16string& spoken_name) {
    long result = 0;
    CQXUserFilesPlatform& platform = Platform();
    // A user whose spoken name was never made has none to remove; its folder
    // goes all the same.
    if (DeletesSpokenName(user_type) && !spoken_name.empty()) {
        if (int rc = platform.DeleteSystemFile(customer, kSpokenNameKind, spoken_name.c_str()); rc != 0) {
            result = kUserDeleteSNFile;
            tracer(kFlow, 0, "QXobm_DeleteSystemFile failed and an event has been logged %d\n", rc);
            // Reporting is an extra: an exception from it is dropped so that the caller still
            // receives kUserDeleteSNFile.
            try {
                platform.ReportDeleteFault(rc);
            } catch (...) {
            }
        } else {
            tracer(kFlow, 0, "SpokenName deleted %s\n", qx::text::ToUtf8(spoken_name).c_str());
        }
    }
    // Reached with result 0 also when there was no spoken name to remove. Type 8 with an empty
    // name therefore deletes just the folder, while type 16 deletes no folder at all.
    if (result == 0 && MakesFolder(user_type)) {
        if (std::int32_t rc = MsgLibrary().DeleteFolder(folder.c_str()); rc != 0) {
            result = kUserDeleteFolder;
            tracer(kFlow, 0, "QXmsg_DeleteFolder failed %d\n", static_cast<int>(rc));
        } else {
            tracer(kFlow, 0, "Folder (and greetings) deleted %s\n", qx::text::ToUtf8(folder).c_str());
        }
    }
    return result;
}
