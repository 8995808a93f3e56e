// The clean-up of the responsible user's folder and the profile's identity words.
#include <cstring>

#include "directory/backend/error_str.h"
#include "directory/objectclass/voiceform/oc_vf_profile.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "platform/uuid/uuid.h"

namespace {

// Turns a profile id into four 32-bit words and empties the responsible user's folder in two
// separate steps. VfProfileWords picks one of three readings of the id by its length and
// characters. OpenUserFolder passes the words to the message library and keeps the handle in
// folder_, and CleanUpOpenFolder later marks the messages, resets the folder's numbering and
// closes it. The gap between the steps lets a caller open before a commit and delete after it.
// CloseFolder ends each path and leaves folder_ null.
int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return 0;  // not a digit: counts as 0
}

QXns_tVFWords WordsOf(const std::uint8_t (&bytes)[kUuidBytes]) {
    QXns_tVFWords words{};
    // The first byte of each group of four is the lowest: "00112233" is read as bytes 00 11 22 33
    // and gives the word 0x33221100.
    for (std::size_t w = 0; w < 4; ++w)
        for (std::size_t b = 0; b < 4; ++b)
            words[w] |= static_cast<std::uint32_t>(bytes[w * 4 + b]) << (8 * b);
    return words;
}

bool DecimalWord(std::u16string_view id, std::uint32_t* out) {
    // Ten digits are at most 9999999999, which 64 bits hold, so the sum below cannot overflow
    // before the 32-bit check.
    if (id.empty() || id.size() > 10) return false;
    unsigned long long v = 0;
    for (char16_t c : id) {
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + static_cast<unsigned>(c - u'0');
    }
    if (v > 0xFFFFFFFFull) return false;
    *out = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

long VfProfileWords(std::u16string_view id, QXns_tVFWords* words, CQXldpErrorStr* err) {
    std::uint8_t bytes[kUuidBytes] = {};
    // The length decides first, so 32 decimal digits are read as bytes and never as a number.
    // *words is written only on success.
    if (id.size() == 2 * kUuidBytes) {
        for (std::size_t i = 0; i < kUuidBytes; ++i)
            bytes[i] = static_cast<std::uint8_t>(HexValue(id[2 * i]) << 4 | HexValue(id[2 * i + 1]));
        *words = WordsOf(bytes);
        return 0;
    }
    if (std::uint32_t number = 0; DecimalWord(id, &number)) {
        *words = QXns_tVFWords{number, 0, 0, 0};
        return 0;
    }
    if (id.size() > kVfMaxUuidTextChars) {
        tracer(2, 0, "CQXBeOcVFProfile::UuidFromString>_tcslen(tszUUID)>40, err=%d\n",
               static_cast<int>(kBeInvalidValue));
        if (err) err->SetUserErrorCode(kBeInvalidValue);
        return kBeInvalidValue;
    }
    UUID uuid;
    if (long rc = UuidFromStringW(id, &uuid); rc != RPC_S_OK) {
        tracer(2, 0, "CQXBeOcVFProfile::UuidFromString>RPC_S_OK!=UuidFromString, err=%d\n",
               static_cast<int>(rc));
        if (err) err->SetUserErrorCode(rc);
        return kBeInvalidValue;
    }
    UuidToBytes(uuid, bytes);
    *words = WordsOf(bytes);
    return 0;
}

long CQXBeOcVFProfile::OpenUserFolder(const std::u16string& folder, const QXns_tVFWords& words) {
    // A folder still open from an earlier call is closed first, since its handle would be lost
    // when folder_ is overwritten.
    CloseFolder();
    QXmsg_tFolderEnv env{};
    env.flags = kVfCleanUpFolderFlags;
    for (std::size_t i = 0; i < 4; ++i) env.session[i] = words[i];
    const std::int32_t rc = MsgLibrary().OpenFolder(folder.c_str(), &env, &folder_);
    if (rc != 0) {
        // A failed open must leave null here, because CloseFolder takes a value other than null
        // for an open folder.
        folder_ = nullptr;
        tracer(2, 0, "CQXBeOcVFProfile::CleanUpUserFolder>QXmsg_OpenFolder, err=%d\n", static_cast<int>(rc));
        if (error_) error_->SetUserErrorCode(rc);
        return rc;
    }
    return 0;
}

long CQXBeOcVFProfile::CleanUpOpenFolder() {
    if (folder_ == nullptr) return 0;
    CQXMsgLibrary& lib = MsgLibrary();
    // The names first: marking a message while the search walks the folder would move the walk.
    std::vector<std::u16string> names;
    QXmsg_tMsgFilter filter{};
    lib.ReadyMessageFilter(&filter);
    QXmsg_tMsgData data{};
    std::uint16_t position = 0, view_size = 0;
    // Each call overwrites "data", so the name is copied out at once. The first status other than
    // 0 ends the walk.
    while (lib.GetNextMessage(folder_, &filter, 0, &position, &view_size, &data) == 0)
        names.emplace_back(data.name, qx::text::Length(data.name));
    // A message that cannot be marked stays in the folder, and the loop goes on with the next
    // name.
    for (const std::u16string& name : names) {
        if (std::int32_t rc = lib.SetMessageTag(folder_, name.c_str(), 1, QXmsg_DeletedTag); rc != 0) {
            tracer(2, 0, "CQXBeOcVFProfile::CleanUpUserFolder>QXmsg_DeleteMessage, err=%d\n",
                   static_cast<int>(rc));
            if (error_) error_->SetUserErrorCode(rc);
        }
    }
    lib.EndMessageSearch(&filter);
    QXmsg_tFolderData folder_data{};
    if (std::int32_t rc = lib.QueryFolderHandle(folder_, &folder_data); rc != 0) {
        tracer(2, 0, "CQXBeOcVFProfile::CleanUpUserFolder>QXmsg_QueryFolderHandle, err=%d\n",
               static_cast<int>(rc));
        if (error_) error_->SetUserErrorCode(rc);
    } else {
        // Only these two fields change; the rest go back as QueryFolderHandle read them.
        folder_data.idSequence = 0;
        folder_data.lastMessageNumber = 0;
        if (std::int32_t set = lib.SetFolderData(folder_, &folder_data); set != 0) {
            tracer(2, 0, "CQXBeOcVFProfile::CleanUpUserFolder>QXmsg_SetFolderData, err=%d\n",
                   static_cast<int>(set));
            if (error_) error_->SetUserErrorCode(set);
        }
    }
    CloseFolder();
    return 0;
}

long CQXBeOcVFProfile::CleanUpUserFolder(const std::u16string& folder, const QXns_tVFWords& words) {
    if (long rc = OpenUserFolder(folder, words); rc != 0) return rc;
    return CleanUpOpenFolder();
}

// Can be called again at no cost: with no open folder it does nothing. After a failed close the
// handle is dropped all the same, so that no later call closes it twice.
void CQXBeOcVFProfile::CloseFolder() {
    if (folder_ == nullptr) return;
    if (std::int32_t rc = MsgLibrary().CloseFolder(&folder_); rc != 0)
        tracer(2, 0, "CQXBeOcVFProfile::CleanUpUserFolder>QXmsg_CloseFolder, err=%d\n", static_cast<int>(rc));
    folder_ = nullptr;
}
