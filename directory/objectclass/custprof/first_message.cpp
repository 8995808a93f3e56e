// The first mailbox message: built from the profile's recording in the
// customer folder "imm" of the first multimedia volume, then copied file by
// file into the same folder of every other volume.
#include <string>
#include <vector>

#include "directory/backend/error_str.h"
#include "directory/objectclass/custprof/address_module.h"
#include "directory/objectclass/custprof/oc_syscustprof.h"
#include "directory/objectclass/msglib/msg_library.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using qx::text::ToUtf8;

constexpr long kBeDBInternal = 60610;  // QXldap_BE_eDBInternal
constexpr char kPrefix[] = "CQXBeOcSysCustProf::GenerateFirstMailboxMessage: ";

// Named limits and values of the calls.
constexpr std::uint32_t kVolumeListKind = 2;
// Counted in char16_t, not bytes: it sizes the list buffer, is passed as its length and bounds the
// loop that splits it.
constexpr std::uint32_t kVolumeListChars = 100;
constexpr char16_t kFolderTail[] = u"\\cust\\cust1\\imm";
constexpr char16_t kFolderName[] = u"imm";
constexpr std::uint32_t kFolderEnvInMemoryView = 1;
constexpr std::uint16_t kMessageType = 1;
constexpr std::uint16_t kMessageSubType = 1;
// The header is appended first and the voice second, so the voice is part 2. Creating another part
// between them would make the delete on a later recording hit the wrong one.
constexpr std::uint16_t kVoicePart = 2;
constexpr std::int16_t kAppend = -1;
constexpr std::int16_t kHeaderEncoding = 1;
constexpr std::int16_t kVoiceEncoding = 2;
constexpr std::uint32_t kShownTag = 0x20;
constexpr std::uint16_t kAudioRecordType = 253;
constexpr int kAudioSubtype = 2;
constexpr std::uint32_t kBlockBytes = 8192;
constexpr std::uint32_t kCopyOption = 2;
constexpr char16_t kOriginator[] = u"s@2";
constexpr std::uint32_t kOriginatorFlags = 0x80000000u;
constexpr char kAddressListText[] = "CQXBeOcSysCustProf::Error in QXadd_CreateAddressListProcc";

void Trace(const std::string& text) {
    tracer(0x10000, 0, "%s%s\n", kPrefix, text.c_str());
}

// The handles a generation holds, closed by the failure path.
struct OpenObjects {
    // A reference, so the library must outlive this object. There is no destructor that closes: an
    // early return has to call CloseAll itself.
    CQXMsgLibrary& lib;
    QXmsg_tFolderHandle* folder = nullptr;
    QXmsg_tMessageHandle* message = nullptr;
    QXmsg_tPartHandle* part = nullptr;
    KWosa_tFileHandle voice = KWosa_NilFileHandle;

    // Closes from the inside out, part before message before folder, and skips what was never
    // opened. The results are ignored because a failure is already being reported. The handles are
    // cleared afterwards, so a second call does nothing.
    void CloseAll() {
        if (voice != KWosa_NilFileHandle) KWosa_FileClose(voice, 0);
        voice = KWosa_NilFileHandle;
        if (part) lib.ClosePart(&part);
        if (message) lib.CloseMessage(&message, 1);
        if (folder) lib.CloseFolder(&folder);
        part = nullptr;
        message = nullptr;
        folder = nullptr;
    }
};

// Opens the folder at "path", or creates it as the customer folder "imm" of "volume".
std::int32_t OpenOrCreateFolder(CQXMsgLibrary& lib, const std::u16string& volume, const std::u16string& path,
                                QXmsg_tFolderHandle** folder) {
    QXmsg_tFolderEnv env{};
    env.flags = kFolderEnvInMemoryView;
    // A failed open is taken as a folder that is not there yet, and the result of the create then
    // decides. Callers get 0 with an open folder in either case and must close it.
    if (lib.OpenFolder(path.c_str(), &env, folder) == 0) return 0;
    char16_t name[QXmsg_kFolderPathChars] = {};
    qx::text::CopyBounded(name, QXmsg_kFolderPathChars, kFolderName);
    return lib.CreateFolder(volume.c_str(), QXmsg_fkCustomer, name, folder);
}

// Sets the originator "s@2" on the header part through the address module.
// A missing module or function leaves the message without one (true); false
// after a failure, traced.
bool AddOriginator(CQXMsgLibrary& lib, QXmsg_tPartHandle* header) {
    // Unloads the module on every return below, so the list has to be destroyed before this
    // function ends.
    CQXAddressModule module;
    if (!module.Loaded()) return true;
    // All three first: a list must never outlive the module that can destroy it.
    QXadd_CreateAddressListFn create = module.CreateAddressList();
    // A failed lookup releases the module, which makes the functions found before it unusable.
    // Each lookup therefore runs only if the one before succeeded, and testing destroy alone
    // covers all three.
    QXadd_AddAddressToListFn add = create ? module.AddAddressToList() : nullptr;
    QXadd_DestroyAddressListFn destroy = add ? module.DestroyAddressList() : nullptr;
    if (destroy == nullptr) return true;
    QXadd_tAddressList* list = nullptr;
    if (create(&list) != 0) {
        tracer(0x10000, 0, "%s\n", kAddressListText);
        return false;
    }
    // The position is an output the call asks for; nothing here uses it.
    std::uint16_t index = 0;
    if (add(kOriginator, kOriginatorFlags, list, &index) != 0) {
        tracer(0x10000, 0, "%s\n", kAddressListText);
        // Once the list exists, each later failure destroys it before returning.
        destroy(&list);
        return false;
    }
    if (lib.SetAddressList(header, QXmsg_alFrom, list) != 0) {
        Trace("Unable set FROM address list");
        destroy(&list);
        return false;
    }
    // A failed destroy fails the whole step, even though the header part has already taken the
    // list.
    if (destroy(&list) != 0) {
        Trace("Unable set FROM address list");
        return false;
    }
    return true;
}

}  // namespace

// Runs before the profile's SQL update, so that the message name set here is saved with the row.
// The new recording's copy must be closed first, because its file is read here. A failure returns
// 60610 with the handles closed, and the caller then ends the modify.
long CQXBeOcSysCustProf::GenerateFirstMailboxMessage() {
    CQXMsgLibrary& lib = MsgLibrary();
    std::u16string recording, message_name;
    if (long rc = GetStoredValue(recording, "firstmailboxmessage", false); rc != 0) {
        tracer(0x10000, 0, "Error getting FID from database '%lu'\n", static_cast<unsigned long>(rc));
        if (error_) error_->SetUserError(kBeDBInternal, "firstmailboxmessage", "", "");
        return kBeDBInternal;
    }
    // With nothing stored, the file named in the request is used.
    if (recording.empty()) {
        if (const CQXBeAttribute* a = request_attrs_.GetAttribute("firstmailboxmessage"))
            recording = a->GetValue();
    }
    if (long rc = GetStoredValue(message_name, "firstmailboxmessagemail", false); rc != 0) {
        Trace("Error getting QX_aFirstMailboxMessageMail from database '" + std::to_string(rc) + "'");
        if (error_) error_->SetUserError(kBeDBInternal, "firstmailboxmessagemail", "", "");
        return kBeDBInternal;
    }
    // Zero-filled, so the list ends properly even if the call writes less than the whole buffer.
    char16_t list[kVolumeListChars] = {};
    std::vector<std::u16string> volumes;
    if (KWosa_FileVolumeGetList(kVolumeListKind, kVolumeListChars, list) == 0) {
        // The names stand one after another, each ended by a zero, with an empty name closing the
        // list. For "_F1", 0, "_F2", 0, 0 the first pass takes "_F1" and moves to 4, the second
        // takes "_F2" and moves to 8, where the zero stops the loop.
        for (std::size_t at = 0; at < kVolumeListChars && list[at] != 0;) {
            std::u16string v(list + at);
            at += v.size() + 1;
            volumes.push_back(v);
        }
    }
    // Reached both when the call fails and when it names no volume; front() below relies on at
    // least one.
    if (volumes.empty()) {
        Trace("Error in KWosa_FileVolumeGetList");
        if (error_) error_->SetUserErrorCode(kBeDBInternal);
        return kBeDBInternal;
    }

    OpenObjects open{lib};
    // The exit for failures once handles may be open. It closes whatever open holds at that
    // moment, so a handle must be stored there as soon as it exists.
    auto fail = [&](const std::string& text) {
        Trace(text);
        open.CloseAll();
        if (error_) error_->SetUserErrorCode(kBeDBInternal);
        return kBeDBInternal;
    };
    // For the volume "_F1" this gives "_F1\cust\cust1\imm".
    const std::u16string first_path = volumes.front() + kFolderTail;
    if (OpenOrCreateFolder(lib, volumes.front(), first_path, &open.folder) != 0)
        return fail("Unable open " + ToUtf8(first_path));

    std::u16string message_id;
    // A message is reused only if its name is stored and it still opens. Otherwise a new one is
    // made, and its name replaces the stored one.
    if (!message_name.empty() &&
        lib.OpenMessage(open.folder, message_name.c_str(), QXmsg_kOpenWrite, &open.message) == 0) {
        message_id = message_name;
        // Only the voice goes; the header with its originator and the tags set at creation stay.
        // The new voice part is appended below and takes the same place.
        if (lib.DeletePart(open.message, kVoicePart) != 0) return fail("Unable delete message part");
    } else {
        // Filled in by CreateMessage, which picks the name; it is read only after the call has
        // succeeded.
        char16_t name[QXmsg_kNameChars] = {};
        if (lib.CreateMessage(open.folder, name, kMessageType, kMessageSubType, &open.message) != 0)
            return fail("Unable create message");
        message_id = name;
        SetAttribValue("firstmailboxmessagemail", message_id);  // recorded by the profile's update
        QXmsg_tPartDesc desc{};
        if (lib.CreatePart(open.message, kAppend, QXmsg_ctHeader, kHeaderEncoding, &desc, &open.part) != 0)
            return fail("Unable create part");
        // AddOriginator has traced its own failure, so this path closes and reports without
        // fail(), which would trace a second time.
        if (!AddOriginator(lib, open.part)) {
            open.CloseAll();
            if (error_) error_->SetUserErrorCode(kBeDBInternal);
            return kBeDBInternal;
        }
        if (lib.SetHandleTag(open.message, 0, QXmsg_ReadTag) != 0 ||
            lib.SetHandleTag(open.message, 1, kShownTag) != 0)
            return fail("Unable set  message tag");
        // The header has to be closed here because open.part is used again for the voice part.
        if (lib.ClosePart(&open.part) != 0) return fail("Unable close part");
    }

    // From here both cases run alike: the message is open for writing and has no voice part.
    QXmsg_tPartDesc voice_desc{};
    if (lib.CreatePart(open.message, kAppend, QXmsg_ctAudio, kVoiceEncoding, &voice_desc, &open.part) != 0)
        return fail("Unable create voice message part");
    if (KWosa_FileOpen(recording.c_str(), KWosa_kAccessRead, 0, &open.voice) != 0)
        return fail("Unable open voice record");
    // Makes the audio record the current one. The info and block calls below name no record, so
    // they depend on this call coming first.
    if (KWosa_FileRecordFind(open.voice, kAudioRecordType, kAudioSubtype, 1, KWosa_kFromFirst) != 0)
        return fail("Error in KWosa_FileRecordFind");
    KWosa_tRecInfo info{};
    if (KWosa_FileRecordGetInfo(open.voice, 0, &info) != 0) return fail("Error in KWosa_FileRecordGetInfo");
    // The loop reads one block at a time into a buffer of exactly this size, so a recording with
    // other blocks is refused before anything is read.
    if (info.blockSize != kBlockBytes)
        return fail("Unable create voice message (FileInfo.BytesPerBlock != 8192)");
    std::vector<unsigned char> block(kBlockBytes);
    // A 16384-byte recording has two blocks and gives two writes. Only the bytes actually read are
    // written, so a short last block adds no padding. With no blocks the voice part stays empty.
    for (std::uint32_t b = 0; b < info.blockCount; ++b) {
        std::uint32_t read = 0;
        if (KWosa_FileBlockRead(open.voice, b, kBlockBytes, 0, block.data(), &read) != 0)
            return fail("Error in KWosa_FileBlockRead");
        // The bytes go in as data: the library's write mode 1 would take them for a file's path.
        if (lib.WritePart(open.part, read, block.data(), QXmsg_kWriteData) != 0)
            return fail("Error in QXmsg_WritePart");
    }
    const KWosa_tFileHandle voice = open.voice;
    // Cleared before the close, so that if the close fails CloseAll does not close the same handle
    // again.
    open.voice = KWosa_NilFileHandle;
    if (KWosa_FileClose(voice, 0) != 0) return fail("Unable close voice file");
    // Part, message and folder are closed in this order before the copying starts, because the
    // message is then copied as a plain file by its path and must be complete.
    if (lib.ClosePart(&open.part) != 0) return fail("Unable close voice message part");
    if (lib.CloseMessage(&open.message, 0) != 0) return fail("Unable close message");
    if (lib.CloseFolder(&open.folder) != 0) return fail("Unable close hFolder");

    const std::u16string source = first_path + u"\\" + message_id;
    // Starts at 1 because the first volume holds the source; with one volume nothing is copied.
    for (std::size_t i = 1; i < volumes.size(); ++i) {
        const std::u16string path = volumes[i] + kFolderTail;
        if (OpenOrCreateFolder(lib, volumes[i], path, &open.folder) != 0)
            return fail("Unable create " + ToUtf8(path));
        // The folder was opened only to make sure it exists, as the copy below works on paths.
        if (lib.CloseFolder(&open.folder) != 0) return fail("Unable close hFolder");
        const std::u16string target = path + u"\\" + message_id;
        // Removes the copy of an earlier recording. The result is ignored, since on a first
        // recording there is no such file.
        KWosa_FileDelete(target.c_str());
        if (KWosa_FileCopy(source.c_str(), target.c_str(), kCopyOption) != 0)
            return fail("Error in KWosa_FileCopy");
    }
    return 0;
}
