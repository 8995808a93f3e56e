// The message library's stand-in on the file cabinet service.
#include "directory/objectclass/msglib/mmfs_msg_library.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/mmfs/kwosa_file.h"
#include "platform/text/text.h"

namespace {

// Keeps folders as cabinets and messages as files of the KWosa file service, and hands out opaque
// handles that are the addresses of its own Folder, Message and Part objects. Calls check a handle
// against the set of open ones before casting it back. Part content goes into the file's records
// at once, while the part list and tags wait in memory until CloseMessage stores them. Parts are
// therefore closed before their message, and messages before their folder. Enter logs calls by
// name and can make a chosen one fail; the mutex guards that shared bookkeeping.
constexpr std::uint32_t kRootCategory = 1020;
// Categories keep the kinds of cabinet entry apart: the searches for messages filter on
// kMessageCategory, so cabinets and the recordings file, which has category 2, are not taken for
// messages.
constexpr std::uint32_t kFolderCategory = 1021;
constexpr std::uint32_t kMessageCategory = 1;
// The most messages one folder's close removes (a folder holds far fewer).
constexpr std::size_t kMaxPurgedMessages = 65536;
// Header and extra parts use this same record type, so a part is found by its position in the file
// and not by its type.
constexpr std::uint16_t kMessageDataRecord = 5;
constexpr std::uint32_t kSearchFlags = 233;
// Applies to the last path component only. The name made by TempFolderName has to fit as well.
constexpr std::size_t kMaxFolderNameChars = 20;
// How many leading bytes of a part description are stored. OpenMessage ignores a description field
// of another length, so after a change of this value the parts of messages already stored would no
// longer be listed.
constexpr std::size_t kStoredDescBytes = 58;
constexpr std::uint32_t kLoadAudio = 70;
constexpr std::uint32_t kLoadFax = 74;
constexpr int kMaxLevel = 0x7FFF;

// Record type of each content type; 0 for a type the library refuses.
std::uint16_t RecordTypeOf(std::uint32_t content_type) {
    // Matches whole values, not bits, so a combination of two content types falls through to 0 and
    // is refused by CreatePart.
    switch (content_type) {
        case QXmsg_ctAudio:
            return 253;
        case QXmsg_ctFax:
            return 252;
        case QXmsg_ctText:
        case 16:
        case 32:
        case 128:
            return 251;
        case QXmsg_ctHeader:
        case 8:
        case QXmsg_ctExtra:
            return 5;
        default:
            return 0;
    }
}

// Audio and fax must be written in whole blocks, and their size is counted from blocks. Text is in
// neither this group nor IsByteData: it is written by block but sized by the record's length.
bool IsBlockMedia(std::uint32_t content_type) {
    return content_type == QXmsg_ctAudio || content_type == QXmsg_ctFax;
}

// True for the content types that share record type 5. They are written at a byte position instead
// of a block position.
bool IsByteData(std::uint32_t content_type) {
    return RecordTypeOf(content_type) == 5;
}

// "_F" and the volume digits of a folder path ("_F12\cust\..."), empty when malformed.
std::u16string VolumeOf(std::u16string_view path) {
    // Three characters are the shortest valid form, such as "_F1".
    if (path.size() < 3 || path[0] != u'_' || path[1] != u'F') return {};
    // Takes at most five digits and then wants the end, a backslash or a dot. "_F1.57" gives "_F1"
    // and "_F12\cust" gives "_F12", but "_F123456" gives nothing, because a sixth digit follows
    // the fifth.
    std::size_t i = 2;
    while (i < path.size() && i < 7 && path[i] >= u'0' && path[i] <= u'9') ++i;
    if (i == 2 || (i < path.size() && path[i] != u'\\' && path[i] != u'.')) return {};
    return std::u16string(path.substr(0, i));
}

void SetName(KWosa_tFileInfo& info, std::u16string_view name) {
    qx::text::CopyBounded(info.name, KWosa_kNameChars, name);
}

// The last character is forced to zero, so a name that fills the whole field still ends inside the
// buffer.
std::u16string NameOf(const KWosa_tFileInfo& info) {
    char16_t buf[KWosa_kNameChars];
    std::memcpy(buf, info.name, sizeof buf);
    buf[KWosa_kNameChars - 1] = 0;
    return buf;
}

// Builds a file name from the id alone, with no cabinet in it. OpenMessage and CopyToFolder use it
// to reach the file behind a folder entry without depending on the entry's name.
std::u16string IdNameOf(const KWosa_tFID& fid) {
    char16_t text[KWosa_kFIDNameChars] = {};
    KWosa_FileEncodeFID(8, u"", u"", u"", &fid, 0, 0, 0, 0, 0, text);
    return text;
}

// Groups the service codes that mean the target is not there. OpenOrMakeCabinet creates a cabinet
// only after one of these; another error, such as a full disk, goes back to the caller as it is.
bool NoSuchFolder(int rc) {
    return rc == KWosa_eFILE_NOT_FOUND || rc == KWosa_ePATH_NOT_FOUND || rc == KWosa_eCAB_NOT_FOUND ||
           rc == KWosa_eNOT_A_FILE || rc == KWosa_eBAD_PATH || rc == KWosa_eNO_SUCH_FID;
}

// Opens "path" (a cabinet), making it with "category" in its parent when missing.
int OpenOrMakeCabinet(const std::u16string& parent, const std::u16string& name, std::uint32_t category,
                      KWosa_tCabHandle* out) {
    const std::u16string path = parent + u"\\" + name;
    int rc = KWosa_FileCabinetOpen(path.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, out);
    if (rc == 0 || !NoSuchFolder(rc)) return rc;
    KWosa_tCabHandle up = KWosa_NilCabHandle;
    rc = KWosa_FileCabinetOpen(parent.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &up);
    if (rc != 0) return rc;
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    SetName(info, name);
    info.attributes = category;
    info.creationTime = info.changeTime = static_cast<std::uint32_t>(::time(nullptr));
    rc = KWosa_FileCabinetCreate(up, 0, KWosa_NilClientID, &info);
    KWosa_FileCabinetClose(up, 0);
    // A duplicate name is no failure here: another caller may have made the cabinet between the
    // first open and the create, and the final open then returns that one.
    if (rc != 0 && rc != KWosa_eDUPLICATE_NAME) return rc;
    return KWosa_FileCabinetOpen(path.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, out);
}

// Looks entry "name" up in "cab". 0, or the service's code.
int FindEntry(KWosa_tCabHandle cab, std::u16string_view name, KWosa_tFileInfo* info) {
    // Only the first match is wanted. The find handle is closed on failure too, since the service
    // may have opened it before reporting the error.
    KWosa_tFileFilter filter = KWosa_NilFileFilter;
    qx::text::CopyBounded(filter.name, KWosa_kNameChars, name);
    KWosa_tFindHandle find = KWosa_NilFileFindHandle;
    int rc = KWosa_FileCabinetFilter(cab, &filter, kSearchFlags, &find, info);
    if (find != KWosa_NilFileFindHandle) KWosa_FileFindClose(find);
    return rc;
}

// A name no other maker of an unnamed folder uses at the same time.
std::u16string TempFolderName() {
    static std::atomic<unsigned> counter{0};
    char text[24];
    std::snprintf(text, sizeof text, "~%x-%x", static_cast<unsigned>(::getpid()), counter.fetch_add(1));
    return qx::text::FromUtf8(text);
}

// Renames the new cabinet "temp" of "parent" (open as "cab") after its id
// ("_F1.57", the entry "57"); *path receives the id path. 0 or a QXmsg code
// (the cabinet is then removed).
std::int32_t NameAfterId(const std::u16string& parent, const std::u16string& temp, KWosa_tCabHandle cab,
                         std::u16string* path) {
    KWosa_tFileInfo own = KWosa_NilFileInfo;
    if (KWosa_FileCabinetGetInfo(cab, &own, 0) != 0) return QXmsg_eFAILED;
    char16_t text[KWosa_kFIDTextChars] = {};
    KWosa_UtilFIDToStr(&own.fid, text);
    const std::u16string id_text(text);
    // The search starts at 1 to step over the leading dot. In ".1.57" it finds the dot at index 2,
    // so the entry becomes "57" and the path "_F1.57".
    const std::size_t dot = id_text.find(u'.', 1);
    if (dot == std::u16string::npos) return QXmsg_eFAILED;
    KWosa_tCabHandle up = KWosa_NilCabHandle;
    if (KWosa_FileCabinetOpen(parent.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &up) != 0)
        return QXmsg_eFAILED;
    KWosa_tFileInfo entry = KWosa_NilFileInfo;
    int rc = FindEntry(up, temp, &entry);
    if (rc == 0) {
        // The rename works on a copy, so that entry still holds the temporary name if the cabinet
        // has to be removed after a failed update.
        KWosa_tFileInfo renamed = entry;
        SetName(renamed, id_text.substr(dot + 1));
        rc = KWosa_FileUpdateInfo(up, KWosa_NilFileHandle, &renamed, temp.c_str(), 0);
        if (rc != 0) KWosa_FileRemove(up, KWosa_NilFileHandle, &entry, 0);
    }
    KWosa_FileCabinetClose(up, 0);
    if (rc != 0) return rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
    *path = u"_F" + id_text.substr(1);
    return QXmsg_eOK;
}

// Only a full disk keeps a code of its own; the other service errors become QXmsg_eFAILED.
std::int32_t MapFileCode(int rc) {
    if (rc == 0) return QXmsg_eOK;
    if (rc == KWosa_eDISK_FULL) return QXmsg_eRESOURCE_LIMIT;
    return QXmsg_eFAILED;
}

}  // namespace

// The cabinet is normally open for reading and is switched to write only while a file is added to
// it. open_messages counts the messages that point to this object, and CloseFolder refuses while
// it is above zero.
struct CQXMmfsMsgLibrary::Folder {
    std::u16string path;
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    int open_messages = 0;
};

// Points to its folder without owning it; the folder's count of open messages keeps that pointer
// valid. For a new message the file exists from the start, but no folder entry does until
// KeepMessage adds one.
struct CQXMmfsMsgLibrary::Message {
    Folder* folder = nullptr;
    KWosa_tFileHandle file = KWosa_NilFileHandle;
    bool is_new = false;
    bool write = false;
    QXmsg_tMsgData data{};  // packed: its wide fields stay aligned only with the fields before it as they are
    std::vector<QXmsg_tPartDesc> parts;
    // Runs parallel to parts: entry i tells whether part i + 1 has an open handle. Code that adds
    // or erases a part has to change both vectors.
    std::vector<bool> part_open;
    // Set by SetMsgSystemTags. Without it, storing an existing message leaves the system tags in
    // the folder entry as they are at that moment.
    bool system_tags_set = false;
};

// Points to its message without owning it, so a part has to be closed before the message is. The
// number counts from 1.
struct CQXMmfsMsgLibrary::Part {
    Message* message = nullptr;
    std::uint16_t number = 0;
    // False until the first WritePart on this handle, which replaces the old content; later writes
    // continue behind it.
    bool started = false;
    std::uint32_t block_pos = 0;
    std::uint32_t byte_pos = 0;
    std::uint32_t load_bytes = 0;
};

namespace {

using Folder = CQXMmfsMsgLibrary::Folder;
using Message = CQXMmfsMsgLibrary::Message;
using Part = CQXMmfsMsgLibrary::Part;

// Turns an opaque handle back into the object. The cast checks nothing, so Live has to accept the
// handle first.
template <class T, class H>
T* As(H* handle) {
    return reinterpret_cast<T*>(handle);
}

template <class H, class T>
H* Handle(T* object) {
    return reinterpret_cast<H*>(object);
}

// Makes the part's record the current one, which the record calls after it work on, so the seek
// comes right before the read, write or delete. Record 2 holds the message data, so part 1 is
// record 3 and part 4 is record 6.
int SeekPart(const Message& m, std::uint16_t number) {
    return KWosa_FileRecordFind(m.file, 0, KWosa_kAnySubtype, number + 2u, KWosa_kFromFirst);
}

}  // namespace

CQXMmfsMsgLibrary::~CQXMmfsMsgLibrary() = default;

// Logs the call and counts down the planned failures for its name. After FailCall("OpenPart", 2,
// code) the first call returns 0, the second returns code and the third returns 0 again, because a
// countdown at zero stays there. If two plans fall due on the same call, the later one wins.
std::int32_t CQXMmfsMsgLibrary::Enter(const char* name) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.emplace_back(name);
    auto it = failures_.find(name);
    if (it == failures_.end()) return 0;
    std::int32_t code = 0;
    for (auto& [countdown, c] : it->second) {
        if (countdown > 0 && --countdown == 0) code = c;
    }
    return code;
}

// Looks the address up without reading through it, so null or a handle that is already closed can
// be tested without touching freed memory.
bool CQXMmfsMsgLibrary::Live(const void* handle) const {
    std::lock_guard<std::mutex> lock(mu_);
    return handle != nullptr && handles_.count(handle) != 0;
}

// Only registers the address. The caller has just released the object from its unique_ptr, and
// from then on the matching close call deletes it.
void CQXMmfsMsgLibrary::Adopt(const void* handle) {
    std::lock_guard<std::mutex> lock(mu_);
    handles_.insert(handle);
}

void CQXMmfsMsgLibrary::Drop(const void* handle) {
    std::lock_guard<std::mutex> lock(mu_);
    handles_.erase(handle);
}

std::vector<std::string> CQXMmfsMsgLibrary::Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
}

void CQXMmfsMsgLibrary::ClearCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
}

// nth counts from the next logged call of that name, starting at 1; zero or less never fires. Most
// methods test their handle before they call Enter, so a call with a dead handle neither appears
// in the log nor uses up a countdown.
void CQXMmfsMsgLibrary::FailCall(const std::string& name, int nth, std::int32_t code) {
    std::lock_guard<std::mutex> lock(mu_);
    failures_[name].emplace_back(nth, code);
}

// Counts the successful SetAddressList calls for a kind, over all messages; a kind that was never
// set gives 0.
int CQXMmfsMsgLibrary::AddressListsSet(std::uint32_t kind) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = lists_set_.find(kind);
    return it == lists_set_.end() ? 0 : it->second;
}

QXmsg_tFolderEnv CQXMmfsMsgLibrary::LastFolderEnv() const {
    std::lock_guard<std::mutex> lock(mu_);
    return last_env_;
}

std::size_t CQXMmfsMsgLibrary::OpenHandles() const {
    std::lock_guard<std::mutex> lock(mu_);
    return handles_.size();
}

// The output is cleared before a failure can be injected, so the caller never keeps an old handle.
// The environment is remembered even when the path then proves invalid, and LastFolderEnv returns
// it.
std::int32_t CQXMmfsMsgLibrary::OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env,
                                           QXmsg_tFolderHandle** folder) {
    if (folder == nullptr) return QXmsg_eINVALID_HANDLE;
    *folder = nullptr;
    if (std::int32_t injected = Enter("OpenFolder")) return injected;
    if (env) {
        std::lock_guard<std::mutex> lock(mu_);
        last_env_ = *env;
    }
    if (path == nullptr || *path == 0) return QXmsg_eINVALID_FOLDER;
    auto f = std::make_unique<Folder>();
    f->path = path;
    int rc = KWosa_FileCabinetOpen(path, KWosa_kAccessRead, 0, KWosa_NilClientID, &f->cab);
    if (rc != 0) return QXmsg_eINVALID_FOLDER;
    *folder = Handle<QXmsg_tFolderHandle>(f.get());
    // The handle is taken with get() before release() gives up ownership. If the open had failed,
    // the unique_ptr would have freed the object.
    Adopt(f.release());
    return QXmsg_eOK;
}

// On entry name holds the wanted name, and for a subfolder the parent path as well. On success it
// receives the full path, so its buffer must have room for QXmsg_kFolderPathChars characters. The
// same happens when the folder already exists, but then no handle is returned.
std::int32_t CQXMmfsMsgLibrary::CreateFolder(const char16_t* volume, std::uint16_t kind, char16_t* name,
                                             QXmsg_tFolderHandle** folder) {
    if (folder == nullptr || name == nullptr) return QXmsg_eINVALID_HANDLE;
    *folder = nullptr;
    if (std::int32_t injected = Enter("CreateFolder")) return injected;
    if (volume == nullptr || *volume == 0) return QXmsg_eINVALID_FOLDER;
    // Accepts the volume as "1" or as "_F1"; both end up as "_F1".
    std::u16string vol = volume[0] == u'_' ? std::u16string(volume) : u"_F" + std::u16string(volume);
    std::u16string leaf = name;
    std::u16string root;
    switch (kind) {
        case QXmsg_fkUser:
            root = u"users";
            break;
        case QXmsg_fkSubFolder: {
            std::size_t cut = leaf.rfind(u'\\');
            if (cut == std::u16string::npos || cut + 1 == leaf.size()) return QXmsg_eINVALID_FOLDER;
            root = leaf.substr(0, cut);
            leaf = leaf.substr(cut + 1);
            break;
        }
        case QXmsg_fkCustomer:
            root = u"cust\\cust1";
            break;
        default:
            root = u"server";
    }
    // A user folder without a name is named after its file id.
    const bool unnamed = kind == QXmsg_fkUser && leaf.empty();
    if (unnamed) leaf = TempFolderName();
    if (leaf.empty() || leaf.size() > kMaxFolderNameChars) return QXmsg_eINVALID_FOLDER;
    // The volume is opened once by itself, so that a missing volume gets its own code before the
    // loop below tries to create cabinets on it.
    KWosa_tCabHandle probe = KWosa_NilCabHandle;
    int rc = KWosa_FileCabinetOpen(vol.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &probe);
    if (rc == KWosa_eNO_VOLUME) return QXmsg_eINVALID_VOLUME;
    if (rc != 0) return QXmsg_eINVALID_FOLDER;
    KWosa_FileCabinetClose(probe, 0);
    // The root cabinets of the kind, one level at a time.
    std::u16string parent = kind == QXmsg_fkSubFolder ? root : vol;
    // A customer folder on volume 1 first opens or makes "_F1\cust", then "_F1\cust\cust1",
    // because a cabinet can only be made in a parent that exists. A subfolder skips this: its
    // parent is never created here.
    if (kind != QXmsg_fkSubFolder) {
        std::u16string rest = root, part;
        while (!rest.empty()) {
            std::size_t cut = rest.find(u'\\');
            part = rest.substr(0, cut);
            rest = cut == std::u16string::npos ? std::u16string() : rest.substr(cut + 1);
            KWosa_tCabHandle cab = KWosa_NilCabHandle;
            rc = OpenOrMakeCabinet(parent, part, kRootCategory, &cab);
            if (rc != 0) return QXmsg_eFAILED;
            KWosa_FileCabinetClose(cab, 0);
            parent += u"\\" + part;
        }
    }
    const std::u16string path = parent + u"\\" + leaf;
    KWosa_tCabHandle existing = KWosa_NilCabHandle;
    // OpenOrMakeCabinet would open an existing folder without saying so. This check comes first to
    // report QXmsg_eALREADY_EXISTS instead.
    if (KWosa_FileCabinetOpen(path.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &existing) == 0) {
        KWosa_FileCabinetClose(existing, 0);
        qx::text::CopyBounded(name, QXmsg_kFolderPathChars, path);
        return QXmsg_eALREADY_EXISTS;
    }
    auto f = std::make_unique<Folder>();
    rc = OpenOrMakeCabinet(parent, leaf, kFolderCategory, &f->cab);
    if (rc == KWosa_eDISK_FULL) return QXmsg_eRESOURCE_LIMIT;
    if (rc != 0) return NoSuchFolder(rc) ? QXmsg_eINVALID_FOLDER : QXmsg_eFAILED;
    f->path = path;
    // The id is known only once the cabinet exists, so it is made under a temporary name and
    // renamed here. f->path then changes from the temporary path to the short form "_F1.57", which
    // the caller receives in name.
    if (unnamed && (rc = NameAfterId(parent, leaf, f->cab, &f->path)) != 0) {
        KWosa_FileCabinetClose(f->cab, 0);
        return rc;
    }
    const std::u16string& path_made = f->path;
    qx::text::CopyBounded(name, QXmsg_kFolderPathChars, path_made);
    *folder = Handle<QXmsg_tFolderHandle>(f.get());
    Adopt(f.release());
    return QXmsg_eOK;
}

// An injected failure or an open message leaves the handle valid, so the close can be tried again.
// Once the purge has begun the handle is gone, even if closing the cabinet then fails.
std::int32_t CQXMmfsMsgLibrary::CloseFolder(QXmsg_tFolderHandle** folder) {
    if (folder == nullptr || !Live(*folder)) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("CloseFolder")) return injected;
    Folder* f = As<Folder>(*folder);
    if (f->open_messages > 0) return QXmsg_eOPEN;
    // The messages marked deleted leave the folder with its close.
    std::vector<KWosa_tFileInfo> marked;
    KWosa_tFileFilter filter = KWosa_NilFileFilter;
    filter.category = kMessageCategory;
    KWosa_tFindHandle find = KWosa_NilFileFindHandle;
    for (std::size_t n = 0; n < kMaxPurgedMessages; ++n) {
        KWosa_tFileInfo info = KWosa_NilFileInfo;
        if (KWosa_FileCabinetFilter(f->cab, &filter, kSearchFlags, &find, &info) != 0) break;
        if ((info.clientTags & QXmsg_DeletedTag) != 0) marked.push_back(info);
    }
    if (find != KWosa_NilFileFindHandle) KWosa_FileFindClose(find);
    for (const KWosa_tFileInfo& info : marked) KWosa_FileRemove(f->cab, KWosa_NilFileHandle, &info, 0);
    int rc = KWosa_FileCabinetClose(f->cab, 0);
    Drop(f);
    delete f;
    *folder = nullptr;
    return rc == 0 ? QXmsg_eOK : QXmsg_eFAILED;
}

// Opens the cabinet for the duration of the call, so the folder needs no handle. data stays
// untouched on failure.
std::int32_t CQXMmfsMsgLibrary::QueryFolder(const char16_t* path, QXmsg_tFolderData* data) {
    if (data == nullptr) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("QueryFolder")) return injected;
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    if (path == nullptr || KWosa_FileCabinetOpen(path, KWosa_kAccessRead, 0, KWosa_NilClientID, &cab) != 0)
        return QXmsg_eINVALID_FOLDER;
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    int rc = KWosa_FileCabinetGetInfo(cab, &info, 0);
    KWosa_FileCabinetClose(cab, 0);
    if (rc != 0) return QXmsg_eFAILED;
    *data = QXmsg_tFolderData{};
    data->entries = info.entries;
    data->marked = info.marked;
    data->messages = static_cast<std::uint16_t>(info.entries);
    return QXmsg_eOK;
}

// Gives the same figures as QueryFolder, but reads them through the cabinet the handle already
// holds open.
std::int32_t CQXMmfsMsgLibrary::QueryFolderHandle(QXmsg_tFolderHandle* folder, QXmsg_tFolderData* data) {
    if (!Live(folder) || data == nullptr) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("QueryFolderHandle")) return injected;
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    if (KWosa_FileCabinetGetInfo(As<Folder>(folder)->cab, &info, 0) != 0) return QXmsg_eFAILED;
    *data = QXmsg_tFolderData{};
    data->entries = info.entries;
    data->marked = info.marked;
    data->messages = static_cast<std::uint16_t>(info.entries);
    return QXmsg_eOK;
}

std::int32_t CQXMmfsMsgLibrary::SetFolderData(QXmsg_tFolderHandle* folder, const QXmsg_tFolderData* data) {
    if (!Live(folder) || data == nullptr) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("SetFolderData")) return injected;
    // The counters are the summary area's business; this stand-in keeps none.
    return QXmsg_eOK;
}

// Makes the file on the folder's volume, but the folder shows nothing until CloseMessage stores
// the message. If the message is discarded instead, the file is closed with the discard flag and
// no entry is made.
std::int32_t CQXMmfsMsgLibrary::CreateMessage(QXmsg_tFolderHandle* folder, char16_t* name, std::uint16_t type,
                                              std::uint16_t sub_type, QXmsg_tMessageHandle** message) {
    if (message == nullptr || !Live(folder) || name == nullptr) return QXmsg_eINVALID_HANDLE;
    *message = nullptr;
    if (std::int32_t injected = Enter("CreateMessage")) return injected;
    Folder* f = As<Folder>(folder);
    const std::u16string vol = VolumeOf(f->path);
    if (vol.empty()) return QXmsg_eINVALID_FOLDER;
    auto m = std::make_unique<Message>();
    m->folder = f;
    m->write = true;
    m->is_new = true;
    m->data.clientTags = QXmsg_ReadTag;
    m->data.header[0] = static_cast<std::uint8_t>(type);
    m->data.header[1] = static_cast<std::uint8_t>(sub_type);
    int rc = KWosa_FileCreate(vol.c_str(), KWosa_kAccessWrite, &m->file);
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    if (rc == 0) rc = KWosa_FileGetInfo(m->file, 0x27, &info);
    // The message data record is created before a part can be added. That fixes it as record 2,
    // which SeekPart, OpenMessage and WriteMessageData rely on.
    if (rc == 0) rc = KWosa_FileRecordCreate(m->file, kMessageDataRecord, 2, 0, nullptr, 0);
    if (rc != 0) {
        // The message is not registered yet, so the file has to be closed here; the unique_ptr
        // frees only the object.
        if (m->file != KWosa_NilFileHandle) KWosa_FileClose(m->file, KWosa_kCloseDiscard);
        return MapFileCode(rc);
    }
    std::u16string own = name;
    if (own.empty()) {
        // The id text without its dot and the volume's digits: ".1.57" on volume 1 names ".57".
        char16_t text[KWosa_kFIDTextChars] = {};
        KWosa_tFID fid = info.fid;
        KWosa_UtilFIDToStr(&fid, text);
        // vol.size() - 2 is the number of volume digits. On volume 12 the text ".12.57" loses 1 +
        // 2 characters and leaves ".57". The min keeps substr from throwing when the text is
        // shorter than that. The generated name also goes back to the caller.
        own = std::u16string(text).substr(
            std::min<std::size_t>(1 + (vol.size() - 2), std::u16string(text).size()));
        qx::text::CopyBounded(name, QXmsg_kNameChars, own);
    }
    qx::text::CopyBounded(m->data.name, QXmsg_kNameChars, own);
    f->open_messages += 1;
    *message = Handle<QXmsg_tMessageHandle>(m.get());
    Adopt(m.release());
    return QXmsg_eOK;
}

// Mode 0 opens for reading, 1 and 2 for writing as well. The folder entry supplies the name and
// tags, and the message data record supplies the part list.
std::int32_t CQXMmfsMsgLibrary::OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name,
                                            std::uint8_t mode, QXmsg_tMessageHandle** message) {
    if (message == nullptr || !Live(folder)) return QXmsg_eINVALID_HANDLE;
    *message = nullptr;
    if (std::int32_t injected = Enter("OpenMessage")) return injected;
    if (mode > 2) return QXmsg_eINVALID_MODE;
    if (name == nullptr || *name == 0) return QXmsg_eINVALID_MESSAGE;
    Folder* f = As<Folder>(folder);
    KWosa_tFileInfo entry = KWosa_NilFileInfo;
    int rc = FindEntry(f->cab, name, &entry);
    if (rc == KWosa_eFILE_NOT_FOUND) return QXmsg_eINVALID_MESSAGE;
    if (rc != 0) return QXmsg_eFAILED;
    auto m = std::make_unique<Message>();
    m->folder = f;
    m->write = mode != 0;
    std::uint32_t access = m->write ? KWosa_kAccessRead | KWosa_kAccessWrite : KWosa_kAccessRead;
    // The file is opened by its id. A lock held elsewhere becomes QXmsg_eACCESS_CONFLICT, and an
    // entry whose file is gone counts as an invalid message.
    rc = KWosa_FileOpen(IdNameOf(entry.fid).c_str(), access, 0, &m->file);
    if (rc == KWosa_eWRITE_LOCKED || rc == KWosa_eIN_USE) return QXmsg_eACCESS_CONFLICT;
    if (rc == KWosa_eFILE_NOT_FOUND || rc == KWosa_eNO_SUCH_FID) return QXmsg_eINVALID_MESSAGE;
    if (rc != 0) return QXmsg_eFAILED;
    m->data.clientTags = entry.clientTags;
    m->data.systemTags = entry.systemTags;
    qx::text::CopyBounded(m->data.name, QXmsg_kNameChars, NameOf(entry));
    // The part list from the message data record.
    KWosa_tRecInfo ri{};
    rc = KWosa_FileRecordFind(m->file, 0, KWosa_kAnySubtype, 2, KWosa_kFromFirst);
    if (rc == 0) rc = KWosa_FileRecordGetInfo(m->file, 0, &ri);
    // ri starts zeroed, so after a failed lookup this is an empty string and the error is handled
    // below. An empty record is valid and gives a message without parts.
    std::string bytes(ri.length, '\0');
    std::uint32_t got = 0;
    if (rc == 0 && ri.length > 0) rc = KWosa_FileSeekRead(m->file, 0, bytes.data(), ri.length, &got);
    if (rc != 0) {
        KWosa_FileClose(m->file, KWosa_kCloseDiscard);
        return QXmsg_eFAILED;
    }
    // The record is a run of fields: four bytes of type, four of length, then the data. The loop
    // condition ensures a whole field header is left.
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        std::uint32_t field = 0, length = 0;
        std::memcpy(&field, bytes.data() + at, 4);
        std::memcpy(&length, bytes.data() + at + 4, 4);
        at += 8;
        // A length that runs past the end stops the parsing before a byte outside the buffer is
        // read. The parts found so far are kept.
        if (length > bytes.size() - at) break;
        // Fields of another type, such as the format field of type 1, are skipped by their length.
        if (field == 2 && length == kStoredDescBytes) {
            QXmsg_tPartDesc d{};
            std::memcpy(&d, bytes.data() + at, kStoredDescBytes);
            std::memset(d.path, 0, sizeof d.path);
            m->parts.push_back(d);
            m->part_open.push_back(false);
        }
        at += length;
    }
    f->open_messages += 1;
    *message = Handle<QXmsg_tMessageHandle>(m.get());
    Adopt(m.release());
    return QXmsg_eOK;
}

// Rebuilds the whole record from memory. The format field takes 8 + 2 bytes and each part 8 + 58,
// so a message with two parts gives 10 + 132 = 142 bytes.
std::int32_t CQXMmfsMsgLibrary::WriteMessageData(Message& m) {
    std::string bytes;
    auto field = [&](std::uint32_t type, const void* data, std::uint32_t length) {
        bytes.append(reinterpret_cast<const char*>(&type), 4);
        bytes.append(reinterpret_cast<const char*>(&length), 4);
        bytes.append(static_cast<const char*>(data), length);
    };
    const std::uint16_t format = 2;
    field(1, &format, sizeof format);
    for (const QXmsg_tPartDesc& d : m.parts) field(2, &d, kStoredDescBytes);
    KWosa_tRecInfo ri{};
    int rc = KWosa_FileRecordFind(m.file, 0, KWosa_kAnySubtype, 2, KWosa_kFromFirst);
    if (rc == 0) rc = KWosa_FileRecordGetInfo(m.file, 0, &ri);
    // Minus the old length is passed as the change, so the new bytes replace the old record even
    // when it was longer, as it is after a part was deleted.
    if (rc == 0)
        rc = KWosa_FileSeekWrite(m.file, 0, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                 -static_cast<std::int32_t>(ri.length));
    return MapFileCode(rc);
}

// Stores the part list first and touches the folder entry only if that worked. An existing message
// updates its entry, found by name; a new one gets an entry and its file is added to the folder.
std::int32_t CQXMmfsMsgLibrary::KeepMessage(Message& m) {
    std::int32_t rc = WriteMessageData(m);
    if (rc != 0) return rc;
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    if (!m.is_new) {
        if (FindEntry(m.folder->cab, m.data.name, &info) != 0) return QXmsg_eFAILED;
        // Starts from the entry as it is now and changes only the tags, so its other fields
        // survive.
        info.clientTags = m.data.clientTags;
        if (m.system_tags_set) info.systemTags = static_cast<std::uint16_t>(m.data.systemTags);
        return KWosa_FileUpdateInfo(m.folder->cab, m.file, &info, nullptr, 0) == 0 ? QXmsg_eOK
                                                                                   : QXmsg_eFAILED;
    }
    SetName(info, m.data.name);
    info.clientTags = m.data.clientTags;
    info.systemTags = static_cast<std::uint16_t>(m.data.systemTags);
    info.attributes = kMessageCategory;
    info.creationTime = info.changeTime = static_cast<std::uint32_t>(::time(nullptr));
    // Adding needs write access to the cabinet, which is held only for the add. The switch back to
    // read runs whether or not the add worked.
    int f = KWosa_FileCabinetChangeMode(m.folder->cab, KWosa_kAccessWrite, 4);
    if (f == 0) f = KWosa_FileAdd(m.folder->cab, m.file, &info, 0);
    KWosa_FileCabinetChangeMode(m.folder->cab, KWosa_kAccessRead, 0);
    if (f == 0) m.is_new = false;
    return MapFileCode(f);
}

// Once the handle is accepted, the message is released whatever the result, so a failed close must
// not be repeated. An injected failure also skips the storing, and the changes are dropped.
std::int32_t CQXMmfsMsgLibrary::CloseMessage(QXmsg_tMessageHandle** message, std::uint8_t discard) {
    if (message == nullptr || !Live(*message)) return QXmsg_eINVALID_HANDLE;
    Message* m = As<Message>(*message);
    *message = nullptr;
    std::int32_t rc = Enter("CloseMessage");
    if (rc == 0 && m->write && discard == 0) rc = KeepMessage(*m);
    const bool keep = rc == 0 && m->write && discard == 0;
    // A message opened for reading is closed with the discard flag too, since it has nothing to
    // store.
    KWosa_FileClose(m->file, keep ? 0 : KWosa_kCloseDiscard);
    m->folder->open_messages -= 1;
    Drop(m);
    delete m;
    return rc;
}

// Changes the tags in memory only. They reach the folder entry when a writable message is closed
// without discard.
std::int32_t CQXMmfsMsgLibrary::SetHandleTag(QXmsg_tMessageHandle* message, std::uint8_t set,
                                             std::uint32_t tag) {
    if (!Live(message)) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("SetHandleTag")) return injected;
    Message* m = As<Message>(message);
    if (set)
        m->data.clientTags |= tag;
    else
        m->data.clientTags &= ~tag;
    return QXmsg_eOK;
}

// Works on the folder entry directly, so the message need not be open and the change takes effect
// at once. CloseFolder later removes messages that carry QXmsg_DeletedTag.
std::int32_t CQXMmfsMsgLibrary::SetMessageTag(QXmsg_tFolderHandle* folder, const char16_t* name,
                                              std::uint8_t set, std::uint32_t tag) {
    if (!Live(folder)) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("SetMessageTag")) return injected;
    Folder* f = As<Folder>(folder);
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    int rc = name ? FindEntry(f->cab, name, &info) : KWosa_eINVALID_ARG;
    if (rc == KWosa_eFILE_NOT_FOUND) return QXmsg_eINVALID_MESSAGE;
    if (rc != 0) return QXmsg_eFAILED;
    if (set)
        info.clientTags |= tag;
    else
        info.clientTags &= ~tag;
    return KWosa_FileUpdateInfo(f->cab, KWosa_NilFileHandle, &info, nullptr, 0) == 0 ? QXmsg_eOK
                                                                                     : QXmsg_eFAILED;
}

// Checks the content type, then the encoding, then the write mode, then the level, so the first of
// these that is wrong decides the code. The file is not changed until all of them have passed.
std::int32_t CQXMmfsMsgLibrary::CreatePart(QXmsg_tMessageHandle* message, std::int16_t level,
                                           std::uint32_t content_type, std::int16_t encoding,
                                           QXmsg_tPartDesc* desc, QXmsg_tPartHandle** part) {
    if (part == nullptr || !Live(message)) return QXmsg_eINVALID_HANDLE;
    *part = nullptr;
    if (desc) *desc = QXmsg_tPartDesc{};
    if (std::int32_t injected = Enter("CreatePart")) return injected;
    Message* m = As<Message>(message);
    const std::uint16_t record_type = RecordTypeOf(content_type);
    if (record_type == 0) return QXmsg_eINVALID_MEDIA;
    if ((content_type == QXmsg_ctAudio && (encoding < 1 || encoding > 7)) ||
        (content_type == QXmsg_ctFax && (encoding < 1 || encoding > 4)) ||
        (content_type == QXmsg_ctHeader && (encoding < 1 || encoding > 2)))
        return QXmsg_eINVALID_FORMAT;
    if (!m->write) return QXmsg_eMODE_CONFLICT;
    int highest = 0;
    for (const QXmsg_tPartDesc& d : m->parts) highest = std::max<int>(highest, d.level);
    // Level -1 stays on the highest level in use, or 1 when there are no parts; -2 opens the next
    // one. With a highest level of 2, -1 gives 2, -2 gives 3, and an explicit 4 is refused because
    // levels may not leave a gap.
    int new_level = level == -1 ? std::max(highest, 1) : level == -2 ? highest + 1 : level;
    if (new_level < 1 || new_level > highest + 1 || new_level > kMaxLevel) return QXmsg_eINVALID_LEVEL;
    // Parts on one level are numbered by subIndex from 1, so the new part takes the highest one
    // used there plus one.
    std::uint16_t sub = 0;
    for (const QXmsg_tPartDesc& d : m->parts)
        if (d.level == new_level) sub = std::max(sub, d.subIndex);
    // Moves to the end of the records so that the new one comes last, as the rule "part n is
    // record n + 2" demands. Not finding a record is expected here and is no error.
    int rc = KWosa_FileRecordFind(m->file, 0, KWosa_kEndSubtype, 1, KWosa_kFromCurrent);
    if (rc != 0 && rc != KWosa_eFILE_REC_NOT_FOUND) return QXmsg_eFAILED;
    rc = KWosa_FileRecordCreate(m->file, record_type, 2, 0, nullptr, 0);
    if (rc != 0) return MapFileCode(rc);
    QXmsg_tPartDesc d{};
    d.number = static_cast<std::uint16_t>(m->parts.size() + 1);
    d.level = static_cast<std::uint16_t>(new_level);
    d.subIndex = static_cast<std::uint16_t>(sub + 1);
    d.contentType = static_cast<std::uint16_t>(content_type);
    // For audio, fax and header parts encoding 1 is stored as 2, so a search by encoding has to
    // ask for 2. Other content types keep the value they were given.
    d.encoding = static_cast<std::uint16_t>(content_type == QXmsg_ctAudio || content_type == QXmsg_ctFax ||
                                                    content_type == QXmsg_ctHeader
                                                ? (encoding == 1 ? 2 : encoding)
                                                : encoding);
    m->parts.push_back(d);
    m->part_open.push_back(true);
    if (desc) *desc = d;
    auto p = std::make_unique<Part>();
    p->message = m;
    p->number = d.number;
    *part = Handle<QXmsg_tPartHandle>(p.get());
    Adopt(p.release());
    return QXmsg_eOK;
}

// Later parts move up: after part 2 of three is deleted, the old part 3 is number 2, matching its
// new record position. A part with an open handle is refused.
std::int32_t CQXMmfsMsgLibrary::DeletePart(QXmsg_tMessageHandle* message, std::uint16_t number) {
    if (!Live(message)) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("DeletePart")) return injected;
    Message* m = As<Message>(message);
    if (!m->write) return QXmsg_eMODE_CONFLICT;
    if (number < 1 || number > m->parts.size()) return QXmsg_eINVALID_PART;
    if (m->part_open[number - 1]) return QXmsg_eACCESS_CONFLICT;
    if (SeekPart(*m, number) != 0 || KWosa_FileRecordDelete(m->file) != 0) return QXmsg_eFAILED;
    m->parts.erase(m->parts.begin() + (number - 1));
    m->part_open.erase(m->part_open.begin() + (number - 1));
    for (std::size_t i = 0; i < m->parts.size(); ++i) m->parts[i].number = static_cast<std::uint16_t>(i + 1);
    return QXmsg_eOK;
}

// Takes the size from the record once writing is over and puts it into the part list, which
// CloseMessage stores later. The handle is freed even when the size cannot be read or a failure is
// injected.
std::int32_t CQXMmfsMsgLibrary::ClosePart(QXmsg_tPartHandle** part) {
    if (part == nullptr || !Live(*part)) return QXmsg_eINVALID_HANDLE;
    Part* p = As<Part>(*part);
    *part = nullptr;
    std::int32_t rc = Enter("ClosePart");
    Message* m = p->message;
    if (rc == 0 && m->write && p->number >= 1 && p->number <= m->parts.size()) {
        QXmsg_tPartDesc& d = m->parts[p->number - 1];
        KWosa_tRecInfo ri{};
        if (SeekPart(*m, p->number) != 0 || KWosa_FileRecordGetInfo(m->file, 0, &ri) != 0)
            rc = QXmsg_eFAILED;
        else if (IsBlockMedia(d.contentType))
            d.size = ri.blockCount * ri.blockSize;
        else
            d.size = ri.length;
    }
    // Lets the part be opened or deleted again, whatever the result of the close.
    if (p->number >= 1 && p->number <= m->part_open.size()) m->part_open[p->number - 1] = false;
    Drop(p);
    delete p;
    return rc;
}

// The first write on a handle replaces the part's content and later ones continue after it. Two
// writes of 10 bytes to a header part land at bytes 0 and 10.
std::int32_t CQXMmfsMsgLibrary::WritePart(QXmsg_tPartHandle* part, std::uint32_t bytes, const void* data,
                                          std::uint32_t mode) {
    if (!Live(part)) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("WritePart")) return injected;
    Part* p = As<Part>(part);
    Message* m = p->message;
    if (!m->write) return QXmsg_eMODE_CONFLICT;
    const QXmsg_tPartDesc& d = m->parts[p->number - 1];
    if (IsBlockMedia(d.contentType)) {
        // Audio and fax accept only whole blocks, also when a file is loaded, because their size
        // is later counted in blocks.
        if (bytes % QXmsg_kAudioBlockBytes != 0) return QXmsg_eINVALID_BYTES;
        if (mode > QXmsg_kWriteFromFile) return QXmsg_eINVALID_MEDIA;
    }
    if (data == nullptr && bytes > 0) return QXmsg_eINVALID_HANDLE;
    if (SeekPart(*m, p->number) != 0) return QXmsg_eFAILED;
    std::uint32_t replaced = 0;
    std::int32_t change = 0;
    if (!p->started) {
        p->started = true;
        p->block_pos = p->byte_pos = 0;
        KWosa_tRecInfo ri{};
        if (KWosa_FileRecordGetInfo(m->file, 0, &ri) != 0) return QXmsg_eFAILED;
        replaced = ri.length;
        // Only the first write passes the old length on, as a negative change for byte data or as
        // the replaced count for blocks. On later writes both stay 0, so earlier data is kept.
        change = -static_cast<std::int32_t>(ri.length);
    }
    int rc = 0;
    // In this mode data points to a UTF-16 file name, not to content. The old blocks are cleared
    // by a write of their own first; the load then moves block_pos on, so a following write
    // continues after the loaded blocks.
    if (IsBlockMedia(d.contentType) && mode == QXmsg_kWriteFromFile) {
        if (replaced > 0) rc = KWosa_FileBlockWrite(m->file, 0, 0, replaced, nullptr);
        if (rc == 0)
            rc = KWosa_FileLoad(m->file, 0, static_cast<const char16_t*>(data), &p->load_bytes, &p->block_pos,
                                static_cast<std::int32_t>(bytes),
                                d.contentType == QXmsg_ctAudio ? kLoadAudio : kLoadFax);
    } else if (IsByteData(d.contentType)) {
        rc = KWosa_FileSeekWrite(m->file, p->byte_pos, data, bytes, change);
        p->byte_pos += bytes;
    } else {
        rc = KWosa_FileBlockWrite(m->file, p->block_pos, bytes, replaced, data);
        // Rounds up, so a partly filled block counts as used: one block and one byte move the
        // position by two.
        p->block_pos += (bytes + QXmsg_kAudioBlockBytes - 1) / QXmsg_kAudioBlockBytes;
    }
    return MapFileCode(rc);
}

// The list itself is not read or stored; only the number of calls for each kind is kept, for
// AddressListsSet.
std::int32_t CQXMmfsMsgLibrary::SetAddressList(QXmsg_tPartHandle* part, std::uint32_t kind,
                                               const QXadd_tAddressList*) {
    if (!Live(part)) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("SetAddressList")) return injected;
    if (kind >= QXmsg_kAddressListKinds) return QXmsg_eINVALID_LISTTYPE;
    Part* p = As<Part>(part);
    if (!p->message->write) return QXmsg_eMODE_CONFLICT;
    // Taken only now because Live and Enter lock the same mutex themselves, and a std::mutex must
    // not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(mu_);
    lists_set_[kind] += 1;
    return QXmsg_eOK;
}

namespace {

// Holds the position of a running search between calls of GetNextMessage. The first of those calls
// creates it and EndMessageSearch deletes it.
struct SearchState {
    KWosa_tFindHandle find = KWosa_NilFileFindHandle;
};

// Marks a filter that is ready but has not searched yet, as opposed to null for one never prepared
// or already ended. It is not a real address and must not be read or deleted.
void* const kReadyState = reinterpret_cast<void*>(std::uintptr_t{1});

}  // namespace

// Allocates nothing: a filter that is readied and never used holds no memory. Readying it again
// during a search would lose the SearchState, so EndMessageSearch comes first.
void CQXMmfsMsgLibrary::ReadyMessageFilter(QXmsg_tMsgFilter* filter) {
    Enter("ReadyMessageFilter");
    if (filter == nullptr) return;
    *filter = QXmsg_tMsgFilter{};
    filter->state = kReadyState;
    filter->noHeaders = 1;
    filter->category = kMessageCategory;
    filter->include = 0xFFFFFFFFu;
}

// Each call returns the next match. The find handle in the state carries the position, so the same
// filter has to be passed until QXmsg_eEND_OF_LIST and then to EndMessageSearch. position and
// view_size are only set to 0.
std::int32_t CQXMmfsMsgLibrary::GetNextMessage(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                               std::uint32_t, std::uint16_t* position,
                                               std::uint16_t* view_size, QXmsg_tMsgData* data) {
    if (position) *position = 0;
    if (view_size) *view_size = 0;
    if (!Live(folder)) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("GetNextMessage")) return injected;
    if (filter == nullptr || filter->state == nullptr) return QXmsg_eINVALID_FILTER;
    if (filter->state == kReadyState) filter->state = new SearchState();
    auto* s = static_cast<SearchState*>(filter->state);
    KWosa_tFileFilter f = KWosa_NilFileFilter;
    f.category = filter->category;
    qx::text::CopyBounded(f.name, KWosa_kNameChars,
                          std::u16string(filter->name, qx::text::Length(filter->name)));
    for (;;) {
        KWosa_tFileInfo info = KWosa_NilFileInfo;
        int rc = KWosa_FileCabinetFilter(As<Folder>(folder)->cab, &f, kSearchFlags, &s->find, &info);
        if (rc == KWosa_eFILE_NOT_FOUND) return QXmsg_eEND_OF_LIST;
        if (rc != 0) return QXmsg_eFAILED;
        // A message marked deleted is passed over only when exclude lacks 0x1000 and include lacks
        // 0x4. ReadyMessageFilter sets all include bits, so an unchanged filter returns deleted
        // messages too.
        if ((filter->exclude & 0x1000) == 0 && (info.clientTags & QXmsg_DeletedTag) != 0 &&
            (filter->include & 0x4) == 0)
            continue;
        if (data) {
            *data = QXmsg_tMsgData{};
            data->clientTags = info.clientTags;
            data->systemTags = info.systemTags;
            data->msgNumber = info.msgNumber;
            qx::text::CopyBounded(data->name, QXmsg_kNameChars, NameOf(info));
        }
        return QXmsg_eOK;
    }
}

// Closes the service's search and frees the state. The checks make it harmless on a filter that
// was only readied, and calling it twice does nothing more, since state becomes null.
void CQXMmfsMsgLibrary::EndMessageSearch(QXmsg_tMsgFilter* filter) {
    Enter("EndMessageSearch");
    if (filter == nullptr) return;
    if (filter->state != nullptr && filter->state != kReadyState) {
        auto* s = static_cast<SearchState*>(filter->state);
        if (s->find != KWosa_NilFileFindHandle) KWosa_FileFindClose(s->find);
        delete s;
    }
    filter->state = nullptr;
}

// ---------------------------------------------------------------- mailbox files and the first message

namespace {

constexpr std::uint32_t kUserFileCategory = 2;
constexpr std::uint16_t kRecordingsSystemTags = 0x8001;
constexpr std::uint16_t kAudioRecordType = 253;
constexpr std::uint32_t kFirstRecordingRecord = 2;
constexpr std::uint32_t kLastRecordingRecord = 4;

// "_F" and the id text without its first character: ".1.57" gives "_F1.57".
std::u16string FolderIdName(const KWosa_tFID& fid) {
    char16_t text[KWosa_kFIDTextChars] = {};
    KWosa_UtilFIDToStr(&fid, text);
    return u"_F" + std::u16string(text).substr(1);
}

// The number of the next part to look at, counted from 1 like the parts themselves.
struct PartSearch {
    std::uint16_t next = 1;
};

}  // namespace

// Makes a file with three empty audio records, numbered 2 to 4, and adds it to the folder as
// "recordings". The caller gets its id in the form "_F1.57", or an empty string on failure.
std::int32_t CQXMmfsMsgLibrary::CreateUserFile(QXmsg_tFolderHandle* folder, std::uint16_t kind,
                                               char16_t* id) {
    if (id) id[0] = 0;
    if (!Live(folder) || id == nullptr) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("CreateUserFile")) return injected;
    if (kind != QXmsg_ufRecordings) return QXmsg_eINVALID_FILETYPE;
    Folder* f = As<Folder>(folder);
    const std::u16string vol = VolumeOf(f->path);
    if (vol.empty()) return QXmsg_eINVALID_FOLDER;
    KWosa_tFileHandle file = KWosa_NilFileHandle;
    int rc = KWosa_FileCreate(vol.c_str(), KWosa_kAccessWrite, &file);
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    if (rc == 0) rc = KWosa_FileGetInfo(file, 0x27, &info);
    for (std::uint32_t r = kFirstRecordingRecord; rc == 0 && r <= kLastRecordingRecord; ++r)
        rc = KWosa_FileRecordCreate(file, kAudioRecordType, static_cast<std::uint16_t>(r), 0, nullptr, 0);
    // Saved here because info is cleared and refilled as the folder entry below, while the id is
    // still needed for the result.
    const KWosa_tFID fid = info.fid;
    if (rc == 0) {
        info = KWosa_NilFileInfo;
        SetName(info, u"recordings");
        info.systemTags = kRecordingsSystemTags;
        info.attributes = kUserFileCategory;
        info.creationTime = info.changeTime = static_cast<std::uint32_t>(::time(nullptr));
        rc = KWosa_FileCabinetChangeMode(f->cab, KWosa_kAccessWrite, 4);
        if (rc == 0) rc = KWosa_FileAdd(f->cab, file, &info, 0);
        KWosa_FileCabinetChangeMode(f->cab, KWosa_kAccessRead, 0);
    }
    if (rc != 0) {
        if (file != KWosa_NilFileHandle) KWosa_FileClose(file, KWosa_kCloseDiscard);
        return MapFileCode(rc);
    }
    KWosa_FileClose(file, 0);
    qx::text::CopyBounded(id, QXmsg_kUserFileIdChars, FolderIdName(fid));
    return QXmsg_eOK;
}

std::int32_t CQXMmfsMsgLibrary::DeleteFolder(const char16_t* path) {
    if (std::int32_t injected = Enter("DeleteFolder")) return injected;
    if (path == nullptr || *path == 0) return QXmsg_eINVALID_FOLDER;
    const std::u16string p(path);
    const std::u16string vol = VolumeOf(p);
    if (vol.empty()) return QXmsg_eINVALID_FOLDER;
    KWosa_tFileInfo entry = KWosa_NilFileInfo;
    std::u16string parent;
    const std::size_t cut = p.rfind(u'\\');
    if (cut == std::u16string::npos) {
        // "_F1.57": a user folder named after its id.
        if (p.size() <= vol.size() || p[vol.size()] != u'.') return QXmsg_eINVALID_FOLDER;
        // The service's id text starts with a dot, so "_F1.57" loses its first two characters and
        // becomes ".1.57".
        if (KWosa_UtilStrToFID((u"." + p.substr(2)).c_str(), &entry.fid) != 0) return QXmsg_eINVALID_FOLDER;
        parent = vol + u"\\users";
    } else {
        parent = p.substr(0, cut);
        SetName(entry, p.substr(cut + 1));
    }
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    int rc = KWosa_FileCabinetOpen(parent.c_str(), KWosa_kAccessWrite, 0, KWosa_NilClientID, &cab);
    if (rc != 0) return NoSuchFolder(rc) ? QXmsg_eINVALID_FOLDER : QXmsg_eFAILED;
    rc = KWosa_FileRemove(cab, KWosa_NilFileHandle, &entry, 0);
    KWosa_FileCabinetClose(cab, 0);
    if (rc == 0) return QXmsg_eOK;
    return NoSuchFolder(rc) ? QXmsg_eINVALID_FOLDER : QXmsg_eFAILED;
}

// The copy keeps the source's name, which is also what copy_name receives. A message of that name
// already in the destination gives QXmsg_eALREADY_EXISTS.
std::int32_t CQXMmfsMsgLibrary::CopyToFolder(QXmsg_tFolderHandle* folder, const char16_t* name,
                                             const char16_t* destination, char16_t* copy_name) {
    if (!Live(folder) || copy_name == nullptr) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("CopyToFolder")) return injected;
    if (name == nullptr || *name == 0) return QXmsg_eINVALID_MESSAGE;
    if (destination == nullptr || *destination == 0) return QXmsg_eINVALID_FOLDER;
    Folder* f = As<Folder>(folder);
    KWosa_tFileInfo entry = KWosa_NilFileInfo;
    int rc = FindEntry(f->cab, name, &entry);
    if (rc == KWosa_eFILE_NOT_FOUND) return QXmsg_eINVALID_MESSAGE;
    if (rc != 0) return QXmsg_eFAILED;
    const std::u16string copy = NameOf(entry);
    const std::u16string target = std::u16string(destination) + u"\\" + copy;
    rc = KWosa_FileCopy(IdNameOf(entry.fid).c_str(), target.c_str(), 0);
    if (rc == KWosa_eDUPLICATE_NAME) return QXmsg_eALREADY_EXISTS;
    if (rc == KWosa_ePATH_NOT_FOUND || rc == KWosa_eBAD_PATH || rc == KWosa_eCAB_NOT_FOUND)
        return QXmsg_eINVALID_FOLDER;
    if (rc != 0) return MapFileCode(rc);
    // The copy is a message of its folder, with the source's tags.
    KWosa_tCabHandle dest = KWosa_NilCabHandle;
    // The file is already copied at this point, so a failure while setting the category and tags
    // does not change the result.
    if (KWosa_FileCabinetOpen(destination, KWosa_kAccessRead, 0, KWosa_NilClientID, &dest) == 0) {
        KWosa_tFileInfo made = KWosa_NilFileInfo;
        if (FindEntry(dest, copy, &made) == 0) {
            // Replaces the low ten bits, which hold the category, and keeps the higher attribute
            // bits.
            made.attributes = (made.attributes & ~0x3FFu) | kMessageCategory;
            made.clientTags = entry.clientTags;
            made.systemTags = entry.systemTags;
            KWosa_FileUpdateInfo(dest, KWosa_NilFileHandle, &made, nullptr, 0);
        }
        KWosa_FileCabinetClose(dest, 0);
    }
    qx::text::CopyBounded(copy_name, QXmsg_kNameChars, copy);
    return QXmsg_eOK;
}

// Held in memory until the message is stored at its close, where only the low 16 bits are kept.
std::int32_t CQXMmfsMsgLibrary::SetMsgSystemTags(QXmsg_tMessageHandle* message, std::uint32_t tags) {
    if (!Live(message)) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("SetMsgSystemTags")) return injected;
    Message* m = As<Message>(message);
    if (!m->write) return QXmsg_eMODE_CONFLICT;
    m->data.systemTags = tags;
    m->system_tags_set = true;
    return QXmsg_eOK;
}

// Unlike ReadyMessageFilter this allocates at once, so each call needs a matching EndPartSearch
// even if no part is ever fetched.
void CQXMmfsMsgLibrary::ReadyPartFilter(CQXMsgPartFilter* filter) {
    Enter("ReadyPartFilter");
    if (filter == nullptr) return;
    *filter = CQXMsgPartFilter{};
    filter->search = new PartSearch();
}

std::int32_t CQXMmfsMsgLibrary::GetNextPart(QXmsg_tMessageHandle* message, CQXMsgPartFilter* filter,
                                            QXmsg_tPartDesc* desc) {
    if (!Live(message)) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("GetNextPart")) return injected;
    if (filter == nullptr || filter->search == nullptr) return QXmsg_eINVALID_FILTER;
    Message* m = As<Message>(message);
    auto* s = static_cast<PartSearch*>(filter->search);
    for (; s->next <= m->parts.size(); ++s->next) {
        const QXmsg_tPartDesc& d = m->parts[s->next - 1];
        // contentTypes is a mask of wanted types, while encoding and level must match exactly
        // unless they are -1. The encoding compared is the stored one.
        if ((d.contentType & filter->contentTypes) == 0) continue;
        if (filter->encoding != -1 && d.encoding != filter->encoding) continue;
        if (filter->level != -1 && d.level != filter->level) continue;
        if (desc) *desc = d;
        // The return leaves the loop before its own increment, so the position is moved here;
        // otherwise the next call would find the same part again.
        ++s->next;
        return QXmsg_eOK;
    }
    return QXmsg_eEND_OF_LIST;
}

// Deleting null does nothing, so a filter may be ended twice.
void CQXMmfsMsgLibrary::EndPartSearch(CQXMsgPartFilter* filter) {
    Enter("EndPartSearch");
    if (filter == nullptr) return;
    delete static_cast<PartSearch*>(filter->search);
    filter->search = nullptr;
}

// Allowed on a message opened for reading as well. A part has at most one handle at a time; a
// second open gives QXmsg_eACCESS_CONFLICT until ClosePart clears the mark.
std::int32_t CQXMmfsMsgLibrary::OpenPart(QXmsg_tMessageHandle* message, std::uint16_t number,
                                         QXmsg_tPartHandle** part) {
    if (part) *part = nullptr;
    if (part == nullptr || !Live(message)) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("OpenPart")) return injected;
    Message* m = As<Message>(message);
    if (number < 1 || number > m->parts.size()) return QXmsg_eINVALID_PART;
    if (m->part_open[number - 1]) return QXmsg_eACCESS_CONFLICT;
    auto p = std::make_unique<Part>();
    p->message = m;
    p->number = number;
    m->part_open[number - 1] = true;
    *part = Handle<QXmsg_tPartHandle>(p.get());
    Adopt(p.release());
    return QXmsg_eOK;
}

std::int32_t CQXMmfsMsgLibrary::GetHeader(QXmsg_tPartHandle* part, QXmsg_tHeader* header) {
    if (!Live(part) || header == nullptr) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("GetHeader")) return injected;
    Part* p = As<Part>(part);
    Message* m = p->message;
    if (m->parts[p->number - 1].contentType != QXmsg_ctHeader) return QXmsg_eINVALID_PART;
    *header = QXmsg_tHeader{};
    if (SeekPart(*m, p->number) != 0) return QXmsg_eFAILED;
    std::uint32_t got = 0;
    // A record shorter than the structure is accepted. The header was zeroed before the read, so
    // the fields the record does not reach are zero.
    const int rc = KWosa_FileSeekRead(m->file, 0, header, sizeof *header, &got);
    return rc == 0 || rc == KWosa_eSHORT_READ ? QXmsg_eOK : QXmsg_eFAILED;
}

// Writes the header from byte 0 over the whole old record, whatever its length was. It does not
// use or move the handle's own write position.
std::int32_t CQXMmfsMsgLibrary::SetHeader(QXmsg_tPartHandle* part, const QXmsg_tHeader* header) {
    if (!Live(part) || header == nullptr) return QXmsg_eINVALID_HANDLE;
    if (std::int32_t injected = Enter("SetHeader")) return injected;
    Part* p = As<Part>(part);
    Message* m = p->message;
    if (!m->write) return QXmsg_eMODE_CONFLICT;
    if (m->parts[p->number - 1].contentType != QXmsg_ctHeader) return QXmsg_eINVALID_PART;
    KWosa_tRecInfo ri{};
    if (SeekPart(*m, p->number) != 0 || KWosa_FileRecordGetInfo(m->file, 0, &ri) != 0) return QXmsg_eFAILED;
    return MapFileCode(
        KWosa_FileSeekWrite(m->file, 0, header, sizeof *header, -static_cast<std::int32_t>(ri.length)));
}
