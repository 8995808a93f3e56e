// The address book's shared helpers and constant texts. The address-book views
// (directory/objectclass/addressbook) and the web client's personal lists
// (directory/objectclass/lists) build their display addresses and the names
// of the built-in broadcast lists from these texts; nothing changes them.
//
// Thread-safety: the texts are constants.
#pragma once

#include <string_view>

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
};
