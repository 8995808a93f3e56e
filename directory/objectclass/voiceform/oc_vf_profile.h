// Voice-form profiles (object-class index 126): a voice form is an
// application whose callers leave responses in the mailbox folder of a
// responsible user. A search reports the response counts of that folder and
// the password expiry of that mailbox as computed values; a modify that
// changes the availability raises the profile's version and, while nobody is
// in the form, empties the responsible user's folder once the change is
// committed (a roll-back leaves the folder as it was).
//
// Thread-safety: one handler per operation on one thread. Ownership: as every
// handler; the folder opened for the clean-up is the handler's until it is
// closed after the commit, on a roll-back, or with the handler.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "directory/objectclass/msglib/msg_library.h"
#include "directory/objectclass/oc_tree.h"
#include "platform/ns/qxns.h"

inline constexpr int iOCID_VFProfile = 126;
inline constexpr long kBeVoiceFormBlocked = 60871;  // QXldap_BE_VoiceForms_VFblocked
inline constexpr long kBeMissingMailbox = 60738;    // QXldap_BE_USER_eMissingMailbox
// The folder environment of the clean-up: in-memory view list, message
// notifications, notification-service login, fax event log on open and 0x40.
inline constexpr std::uint32_t kVfCleanUpFolderFlags = 0xCF;
// Named limits of the values a search reads from the responsible user's row.
inline constexpr std::size_t kVfMaxFolderBytes = 29;
inline constexpr std::size_t kVfMaxLastChangeBytes = 11;
inline constexpr std::size_t kVfMaxUuidTextChars = 40;
inline constexpr char16_t kVfNeverExpires[] = u"2147483647";

// The four identity words of profile id "id": 32 characters read two by two
// as 16 bytes in the order written (a character that is no hexadecimal digit
// counts as 0); a decimal number of 1 to 10 digits that fits 32 bits (the
// directory's own integer profile keys) as the first word; or a UUID text of
// at most 40 characters. OUT: *words. Returns 0 or 60606 (traced, recorded in
// "err" when given).
long VfProfileWords(std::u16string_view id, QXns_tVFWords* words, CQXldpErrorStr* err);

class CQXBeOcVFProfile : public virtual CQXBeOcDB {
  public:
    enum Requested { kTotalResp, kNewResp, kSpecResp, kMbxSize, kTimePsswdExpired, kRequestedCount };

    CQXBeOcVFProfile() = default;
    ~CQXBeOcVFProfile() override;

    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    // Hands the stored new-response and specific-response MWI numbers to the
    // notification server's notifier. 60605 without a collector.
    long SetNotifyInfo_v(qx::notify::CQXAdmJourNotify* collector) override;
    // Reads the responsible user's folder and last password change with each
    // profile. 0, 60607 when no list can be made, 60611 when the class lacks one.
    long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) override;
    // Notes the requested computed values; reads the customer's password
    // expiry when it is asked for. 0, or 1 when that read fails.
    long InitComputedAttribs_v(CQXldapAttributeCursor& cursor) override;
    // Adds the requested computed values. 0, or 1 (60738 recorded when the folder cannot be read).
    long AddComputedAttribs_v(CQXSQLResultStr& row, clBeiEntry& entry, CQXldpErrorStr* err) override;
    // Reads the stored profile; a new availability raises "vfversion". 0, 60600 or the read's status.
    long ExtraOpsBeforeSQLmodify_v() override;
    // A new availability: 60871 while callers are in the form; otherwise
    // opens the responsible user's folder (its failure fails the modify) and
    // empties it after the commit. 0 or the failure's code.
    long ExtraOpsAfterSQLmodify_v() override;
    void UndoModify_v() override;

    // Opens "folder" for the clean-up with the profile's identity words. 0 or
    // the library's status (traced, recorded).
    long OpenUserFolder(const std::u16string& folder, const QXns_tVFWords& words);
    // Marks every message of the open folder deleted, clears the folder's
    // identifier word and closes the folder, which removes the marked
    // messages. Single failures are traced and recorded and do not stop the
    // rest. 0 (also without an open folder).
    long CleanUpOpenFolder();
    // Both: the folder is emptied at once. 0 once the folder was opened.
    long CleanUpUserFolder(const std::u16string& folder, const QXns_tVFWords& words);
    bool HasOpenFolder() const { return folder_ != nullptr; }

    bool request_flags_[kRequestedCount] = {};
    std::int32_t password_expiry_days_ = 0;
    std::u16string stored_availability_, profile_id_, previous_new_mwi_dn_, previous_specific_mwi_dn_,
        responsible_user_id_;
    bool availability_given_ = false;

  private:
    long ChangeAvailability();
    void CloseFolder();

    QXmsg_tFolderHandle* folder_ = nullptr;
};

// Registers the class with the factory. Returns the rows served.
int RegisterOcVoiceFormClasses();
