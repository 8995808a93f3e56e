// The user class's seams: the recording stand-in of the mailbox files, the
// link seam, and the built-in initial password setting.
#include <atomic>
#include <mutex>
#include <string_view>

#include "directory/objectclass/user/oc_user.h"
#include "platform/base/owner_only_settings.h"
#include "platform/base/root.h"
#include "platform/text/text.h"

namespace {

constexpr std::string_view kInitialPasswordName = "InitialPassword";
constexpr std::size_t kUserSettingsMaxBytes = 4096;
constexpr std::size_t kInitialPasswordDigits = 6;

std::mutex g_record_mu;
std::vector<std::string> g_record;  // guarded by g_record_mu

// Records every call with the user's mailbox number and succeeds.
class RecordingMailboxSeam : public CQXUserMailboxSeam {
  public:
    long CreateMailboxFiles(CQXBeOcUser& user) override { return Note("CreateMailboxFiles", user); }
    long CopyGreetings(CQXBeOcUser& user) override { return Note("CopyGreetings", user); }
    long CopyInitialMailboxMessage(CQXBeOcUser& user) override {
        return Note("CopyInitialMailboxMessage", user);
    }
    void UndoAdd(CQXBeOcUser& user) override { Note("UndoAdd", user); }
    void UndoModify(CQXBeOcUser& user) override { Note("UndoModify", user); }
    void CommitGreetingChanges(CQXBeOcUser& user) override { Note("CommitGreetingChanges", user); }

  private:
    static long Note(const char* call, CQXBeOcUser& user) {
        std::lock_guard<std::mutex> lock(g_record_mu);
        g_record.push_back(std::string(call) + " " + qx::text::ToUtf8(user.RequestValue("usermailboxnum")));
        return 0;
    }
};

RecordingMailboxSeam g_recording;
std::atomic<CQXUserMailboxSeam*> g_mailbox{nullptr};
std::atomic<CQXUserDirSyncSeam*> g_dirsync{nullptr};

}  // namespace

CQXUserMailboxSeam* SetUserMailboxSeam(CQXUserMailboxSeam* seam) {
    return g_mailbox.exchange(seam);
}

CQXUserMailboxSeam& UserMailboxSeam() {
    CQXUserMailboxSeam* seam = g_mailbox.load();
    return seam ? *seam : g_recording;
}

std::vector<std::string> RecordedUserMailboxCalls() {
    std::lock_guard<std::mutex> lock(g_record_mu);
    return g_record;
}

void ClearRecordedUserMailboxCalls() {
    std::lock_guard<std::mutex> lock(g_record_mu);
    g_record.clear();
}

CQXUserDirSyncSeam* SetUserDirSyncSeam(CQXUserDirSyncSeam* seam) {
    return g_dirsync.exchange(seam);
}

CQXUserDirSyncSeam* UserDirSyncSeam() {
    return g_dirsync.load();
}

bool LoadUserInitialPasswordFrom(const std::string& path, std::u16string* out, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        out->assign(kUserInitialPasswordDefault);
        return true;
    }
    std::string value;
    bool found = false;
    auto take = [&](std::string_view name, std::string_view text) {
        if (name != kInitialPasswordName) return;
        qx::WipeString(&value);
        value.assign(text);
        found = true;
    };
    if (!qx::ReadOwnerOnlySettings(path, kUserSettingsMaxBytes, take, why)) return false;
    if (!found) {
        out->assign(kUserInitialPasswordDefault);
        return true;
    }
    bool digits = value.size() == kInitialPasswordDigits;
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    if (!digits) {
        qx::WipeString(&value);
        *why = path + ": InitialPassword is not six decimal digits";
        return false;
    }
    out->assign(value.begin(), value.end());
    qx::WipeString(&value);
    return true;
}

bool LoadUserInitialPassword(std::u16string* out, std::string* why) {
    return LoadUserInitialPasswordFrom(qx::RootPath("etc/users.conf").string(), out, why);
}
