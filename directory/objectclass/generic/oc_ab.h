// The address book's shared helpers and constant texts. The address-book views
// (directory/objectclass/addressbook) and the web client's personal lists
// (directory/objectclass/lists) build their display addresses and the names
// of the built-in broadcast lists from these texts; nothing changes them.
//
// The four static helpers read a location's access codes and dialing plan
// and a user's SMTP address through the caller's statement, choose which
// network address of a location a requestor can dial, and fix one LIKE pattern.
//
// Thread-safety: the texts are constants; the helpers keep no state and use
// only the statement they are given (one thread at a time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CQXSQLStmt;

class CQXBeOcAb {
  public:
    // Start of a remote user's network address and of every broadcast list's.
    static constexpr std::u16string_view NetAddressPrefix = u"X-DRAVIK-NET=";
    // Start of the address of a user of user type 64.
    static constexpr std::u16string_view VoiceAddressPrefix = u"VOICE=";
    // A location's broadcast list: this text, then the location name.
    static constexpr std::u16string_view AllUsersAtText = u"All Users at ";
    static constexpr std::u16string_view AllLocalUsersText = u"All Local Users";
    static constexpr std::u16string_view AllLocationsText = u"All Users at All Locations";
    // The local broadcast list as a GR partner user (user type 40) sees it.
    static constexpr std::u16string_view AllGRUsersText = u"All GR Users";

    // The address modes SelectDialingAddress yields: the column of the target
    // the network address is taken from.
    static constexpr int kModeMailboxPrefix = 0;  // MbxPfxMailAddress
    static constexpr int kModeEsn = 1;            // the requestor's ESN_AccessCode1, then ESNMailAddress
    static constexpr int kModeCdp = 2;            // CDPMailAddress

    // OUT: the two ESN access codes and the dialing plan (decimal text) of
    // location "location" (decimal text). A location that does not exist
    // gives empty codes and leaves "plan" as passed. Returns 0, or 1 (traced)
    // when the read fails or "location" is no number.
    static long GetESNAccessCodes(const char16_t* location, CQXSQLStmt* stmt, std::u16string& esn_code1,
                                  std::u16string& esn_code2, std::u16string& plan);
    // OUT: the SMTP address of user "user_id" (32 hexadecimal digits).
    // Returns 0, 53 when the user has no row, or 1 when the read fails.
    static long GetSMTPMailAddress(const char16_t* user_id, CQXSQLStmt* stmt, std::u16string& smtp);
    // True when a requestor whose location dials by "requestor_plan" can reach
    // a target dialled by "target_plan" (bit 1 ESN, bit 2 CDP); OUT: the
    // address mode then. A target whose mailbox numbers do not match its
    // directory numbers is always reached by the mailbox-prefix form.
    static bool SelectDialingAddress(std::uint32_t requestor_plan, std::int32_t target_plan,
                                     bool mailboxes_match_dns, int* mode);
    // A pattern Like '%*%' that opens at the first '%' of "where" becomes
    // Like '%' (a substring filter of only an asterisk matches every value);
    // any other text is left as it is.
    static void FixLikeAll(std::u16string& where);
};
