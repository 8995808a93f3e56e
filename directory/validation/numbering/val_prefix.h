// CQXValPrefix: checks one dialable number against every configured prefix and
// dialing-plan code of the shared number space (AMIS, SMTP, name-search and DTT
// prefixes, ESN access and location codes, CDP steering codes, mailbox and SMTP
// prefixes, the network broadcast number, the dialing-translation prefixes).
// Two numbers conflict when one is a leading part of the other. A flag word
// says what kind of number the candidate is, which selects the checks; it also
// selects the remote-resolution mode, which turns a network mailbox number into
// its remote location and local part. The checker only reads.
//
// Thread-safety: one checker serves one check on one thread.
// Ownership: the connection and the statement are the caller's and must outlive
// the checker; without a statement the checker leases one of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sql/qxsql.h"

// Results. DO NOT RENUMBER: clients match them.
inline constexpr long kConfAMISPfx = 60624;           // QXldap_BE_eConfAMISmsPfx
inline constexpr long kConfSMTPPfx = 60625;           // QXldap_BE_eConfSMTPmsPfx
inline constexpr long kConfNameDialPfx = 60626;       // QXldap_BE_eConfNameDialmsPfx
inline constexpr long kConfDTTPfx = 60627;            // QXldap_BE_eConfDTTmsPfx
inline constexpr long kConfESNAcPfx = 60628;          // QXldap_BE_eConfESNAcPfx
inline constexpr long kConfESNPfx = 60629;            // QXldap_BE_eConfESNPfx
inline constexpr long kConfCDPPfx = 60630;            // QXldap_BE_eConfCDPPfx
inline constexpr long kConfMBoxPfx = 60631;           // QXldap_BE_eConfMBoxPfx
inline constexpr long kConfOpenSMTPPfx = 60632;       // QXldap_BE_eConfOpenSMTPPfx
inline constexpr long kConfInteSMTPPfx = 60633;       // QXldap_BE_eConfInteSMTPPfx
inline constexpr long kConfNetBroadcastPfx = 60660;   // QXldap_BE_eConfNetBroadcastPfx
inline constexpr long kConfLocalPfx = 60673;          // QXldap_BE_eConfLocalPfx
inline constexpr long kConfLongDistancePfx = 60674;   // QXldap_BE_eConfLongDistancePfx
inline constexpr long kConfInternationalPfx = 60675;  // QXldap_BE_eConfInternationalPfx
inline constexpr long kPrefixSearchFailed = 60691;    // QXldap_BE_eValidationOperation
inline constexpr long kPrefixUnresolved = 60606;      // QXldap_BE_eInvalidValue

// Flag word bits. DO NOT RENUMBER: callers pass them as numbers.
inline constexpr std::uint32_t kPfxIsAMIS = 0x1;
inline constexpr std::uint32_t kPfxIsSMTP = 0x2;
inline constexpr std::uint32_t kPfxIsNameSearch = 0x4;
inline constexpr std::uint32_t kPfxIsDTT = 0x8;
inline constexpr std::uint32_t kPfxNoESNAccess = 0x10;
inline constexpr std::uint32_t kPfxNoNetwork = 0x20;
inline constexpr std::uint32_t kPfxSMTPMode = 0x100 | 0x200;
inline constexpr std::uint32_t kPfxNoBroadcast = 0x400;
inline constexpr std::uint32_t kPfxIsLocal = 2048;
inline constexpr std::uint32_t kPfxIsLongDistance = 4096;
inline constexpr std::uint32_t kPfxIsInternational = 8192;
inline constexpr std::uint32_t kPfxIsMailbox = 0x10000;
inline constexpr std::uint32_t kPfxResolveRemote = 0x20000;
inline constexpr std::uint32_t kPfxNoCheck = 0x40000;

// Code types of "QXCodes". DO NOT RENUMBER: stored.
inline constexpr int kCodeCDP = 1;
inline constexpr int kCodeESN = 2;
inline constexpr int kCodeMbxPfx = 4;
inline constexpr int kCodeSMTP = 8;

// Leading parts of a candidate that a code search lists; codes are stored in
// columns of at most 32 characters, so a longer leading part never matches.
inline constexpr std::size_t kMaxCodeChars = 64;

class CQXValPrefix {
  public:
    struct LocationCode {
        std::u16string code;
        std::u16string location;
        std::int32_t overlap = 0;
    };

    // Stores the arguments; an empty "location" becomes the local prime
    // location (the back-end cache's, else "QXGeneralDelivery"). "stmt" may be
    // none: the checker then leases an auto-commit statement of its own.
    // On error: throws std::invalid_argument without a connection.
    CQXValPrefix(CQXSQL* connection, CQXSQLStmt* stmt, std::u16string candidate, std::u16string location,
                 std::uint32_t flags, std::u16string customer_id);
    ~CQXValPrefix();
    CQXValPrefix(const CQXValPrefix&) = delete;
    CQXValPrefix& operator=(const CQXValPrefix&) = delete;

    // Runs the checks that the flags select, in their fixed order, and stops at
    // the first conflict. Returns 0, a conflict code (kConf*), 60691 when a
    // search failed, or in remote mode 60606 for a number that cannot be resolved.
    long Check();

    // The conflicting prefix or code; after a remote resolution, the local part.
    const std::u16string& GetConflictValue() const { return conflict_value_; }
    // The location (or SMTP server host) of the conflict; after a remote
    // resolution, the remote location.
    const std::u16string& GetConflictOwner() const { return conflict_owner_; }
    std::int32_t GetOverlap() const { return overlap_; }
    const std::u16string& GetCandidate() const { return candidate_; }
    const std::u16string& GetLocation() const { return location_; }

    // How "candidate" (without its first "skip" characters) and "stored" overlap.
    enum class Overlap { kNone, kEqual, kCandidateLeads, kStoredLeads };
    static Overlap Compare(std::u16string_view candidate, std::u16string_view stored, std::size_t skip = 0);
    // The condition text selecting rows whose "column" is a non-empty leading
    // part of "candidate" or begins with it (values formatted as literals).
    static std::u16string OverlapCondition(const char16_t* column, std::u16string_view candidate);

  private:
    long Search(const char16_t* table, std::initializer_list<const char16_t*> columns,
                const std::u16string& condition, std::vector<std::vector<std::u16string>>& rows);
    std::u16string CustomerCondition() const;
    long EnsurePrimeLocation();
    long CheckOne(const char16_t* table, std::initializer_list<const char16_t*> columns, long conflict);
    long CheckDialDefaults(int which, bool equal_only, long conflict);
    long CheckSMTP();
    long SearchAccessCodes(std::vector<std::vector<std::u16string>>& rows);
    long CheckESNAccess();
    long CheckESNCodes(const std::u16string& location, std::u16string_view rest, bool* found);
    long CheckAllESNCodes();
    long CheckCodes(int type, long conflict, bool own_cdp_relief, bool* found);
    long ResolveRemote();
    long LoadExclusion();
    bool Matches(std::u16string_view stored, bool equal_only = false) const;

    CQXSQL* connection_;
    CQXSQLStmt* stmt_;
    std::unique_ptr<CQXSQLStmt> own_stmt_;
    std::u16string candidate_;
    std::u16string location_;
    std::uint32_t flags_;
    std::u16string customer_id_;
    std::u16string conflict_value_;
    std::u16string conflict_owner_;
    std::int32_t overlap_ = 0;
    std::vector<LocationCode> location_codes_;
    bool location_codes_loaded_ = false;
    std::u16string exclusion_;
    bool dial_defaults_loaded_ = false;
    std::u16string local_prefix_, long_distance_prefix_, international_prefix_;
    long prime_location_status_ = 0;
    bool location_was_given_ = false;
};
