// CQXBeOcMyQVPersonalDL: the web client's view of a user's personal
// distribution lists. A search answers one display entry per member of a
// stored list (list mode), or one entry for a member the web user has just
// typed (typed mode, the filter carries "extmembertype"). Each entry carries
// the member's type letter, mailbox id, the address the requesting user dials
// from his own location, and names. Adds, changes and deletes of lists are the
// generic table-mapped operations.
//
// Network members are shown by the dial plans of the requesting user's
// location and of the member's location; a mailbox at a location without a
// user row takes its number from the network code table, read once per list
// search and matched in memory.
//
// Thread-safety: one operation on one thread. Ownership: the code table and
// every text are the handler's and live for one operation; the read statement
// lives for one search.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "directory/objectclass/oc_tree.h"

// One row of "QXCodes" as the list search holds it.
struct CQXPdlAddrItem {
    std::uint32_t code_type = 0;  // 1 CDP, 2 ESN, 4 mailbox prefix
    std::u16string code;
    std::uint32_t location_id = 0;
    std::uint32_t overlap = 0;  // trailing digits of the code that also lead the mailbox number
};

// The dialing columns of one "QXMsgLocation" row, as text.
struct PdlLocationInfo {
    std::u16string dial_plan, mailboxes_match, esn, cdp, mbx_pfx, name;
};

// The values of one member's display entry.
struct PdlMember {
    std::u16string mailbox_id, type_letter, display, surname, given_name;
    bool found = false;
};

class CQXBeOcMyQVPersonalDL : public virtual CQXBeOcDB {
  public:
    // How a network member is dialled.
    enum DialMethod : int { kDialMailboxPrefix = 0, kDialEsn = 1, kDialCdp = 2 };
    // Longest member text resolved; a longer one yields no entry (traced).
    static constexpr std::size_t kMaxMemberChars = 255;

    ~CQXBeOcMyQVPersonalDL() override;

    int Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
               clBeiFilter* filter, CQXldpControlList* request_controls, CQXldpCtrlVlvReq* vlv,
               CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
               int* sent) override;

    // The member that starts at "pos" of "list": up to the next carriage
    // return or the end. OUT: "member"; *length = its characters when a
    // carriage return follows, 0 for the last member. Returns whether a
    // carriage return follows (an empty member before one is not the last).
    static bool ParseNextMember(std::u16string_view list, std::size_t pos, std::size_t* length,
                                std::u16string& member);

    // List mode: one stored canonical address into "m". Returns 0, or 1
    // after a database failure or for an unknown type letter.
    long CreateDisplayAddress(const std::u16string& address, CQXSQLStmt& stmt, PdlMember& m);
    // The user row of a directory member (with its location's dialing columns).
    struct EntryInfo {
        std::u16string mailbox_id, user_type, surname, given_name, smtp, esn, cdp, mbx_pfx, callback_dn,
            dial_plan, mailboxes_match;
    };
    long GetEntryInfo(CQXSQLStmt& stmt, const std::u16string& mailbox, const std::u16string& host,
                      bool callback, EntryInfo& out, bool* found);
    // A mailbox of location "location" without a user row: its number from the code table.
    long GetDisplayAdrBasedOnLocID(CQXSQLStmt& stmt, const std::u16string& location,
                                   const std::u16string& mailbox, std::u16string& display);

    // Typed mode: the resolvers of the seven external member types.
    long FindDREntry(int type, CQXSQLStmt& stmt, const std::u16string& text, PdlMember& m);
    long FindNetwMbox(CQXSQLStmt& stmt, const std::u16string& text, PdlMember& m);
    long FindUserEntry(CQXSQLStmt& stmt, const std::u16string& text, PdlMember& m);
    long MatchNetworkNumber(CQXSQLStmt& stmt, const std::u16string& text, PdlMember& m);
    long FindBroadcastEntry(CQXSQLStmt& stmt, const std::u16string& text, PdlMember& m);
    long FindLocationEntry(CQXSQLStmt& stmt, const std::u16string& number, bool* found,
                           std::u16string& location_id, std::u16string& display, std::u16string& surname);
    static long MakeVpimAmisEntry(int type, const std::u16string& text, PdlMember& m);

    // Dial strings and network codes.
    // Reads the own ESN access code and dial plan of location "location".
    long GetLocationDialInfo(CQXSQLStmt& stmt, const std::u16string& location);
    // True when a member of plan "member_plan" is reachable from plan
    // "own_plan"; *method is set then, except for a member plan outside 0 to 3
    // (reachable, no method: *method keeps what the caller put there).
    static bool ChooseDialMethod(std::uint32_t own_plan, std::uint32_t member_plan, bool mailboxes_match,
                                 int* method);
    // Appends the member's dial string to "display", or empties it and clears
    // the included flag when the member cannot be reached. Returns 0.
    long AppendNetworkDialString(std::u16string_view dial_plan, std::u16string_view mailboxes_match,
                                 std::u16string_view esn, std::u16string_view cdp,
                                 std::u16string_view mbx_pfx, std::u16string& display);
    long GetLocationInfo(CQXSQLStmt& stmt, const std::u16string& location, PdlLocationInfo& out, bool* found);
    long GetNetworkCodesCount(CQXSQLStmt& stmt, std::uint32_t* count);
    long GetNetworkCodes(CQXSQLStmt& stmt, std::uint32_t count);
    // The code of "QXCodes" that begins "number" (the number bound as a
    // value); sets the built flag when one does.
    long FindCodeForNumber(CQXSQLStmt& stmt, const std::u16string& number, CQXPdlAddrItem& out);
    // "display" from the first record of the code table of location and type
    // that fits "mailbox"; sets the built flag then. Returns 0.
    long BuildCodeAddress(std::uint32_t location, const std::u16string& mailbox, std::uint32_t code_type,
                          std::u16string& display);

    // The number with the own ESN access code taken off its start; *stripped tells whether it was.
    std::u16string StripAccessCode(const std::u16string& number, bool* stripped) const;
    // The bound user's user type and broadcast capability (0 without a bound user).
    std::int32_t RequestorType() const;
    std::int32_t RequestorBroadcastCap() const;

    std::u16string own_esn_access_code_;
    std::uint32_t own_dial_plan_ = 0;
    bool built_ = false;
    bool included_ = true;
    std::vector<CQXPdlAddrItem> codes_;
    std::uint32_t code_count_ = 0;
};

// The entry DN of member "number": "member=", the number, ",myqvpdlid=", the
// list id, ",userid=", the user id (both RFC 4514 escaped), "," and the base.
std::string PdlMemberDn(int number, std::string_view list_id, std::string_view user_id,
                        std::string_view base);

// The factory creates it through the handler catalogue (generic/oc_catalogue.h).
