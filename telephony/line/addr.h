// CAddr: the one address of a trunk channel line. It carries the channel's
// directory numbers and maintenance codes from the channel record, and the
// line's active and held call; it also builds the address capabilities that
// every address reports.
//
// Thread-safety: none of its own (see line.h). Ownership: the line owns its
// addresses; an address owns its active and held call and destroys them with
// itself (a call in both places is destroyed once).
#pragma once

#include <cstddef>
#include <string>

#include "telephony/provider_hooks.h"
#include "telephony/tapi/tapi.h"

class KWtl_CLine;

// Named limit: an address text (number, agent number, login and logout
// code), without its terminator.
inline constexpr std::size_t kKWtl_AddrTextChars = 34;
// Event ids of the address.
inline constexpr DWORD kKWtl_EvIdHalfCodes = 0x8001A5B3;     // category 4, type 1
inline constexpr DWORD kKWtl_EvIdCallTopology = 0x4001A602;  // category 7, type 4

class CAddr {
  public:
    CAddr(DWORD link_id, DWORD chan_id, DWORD address_id, KWtl_CLine* line);
    ~CAddr();
    CAddr(const CAddr&) = delete;
    CAddr& operator=(const CAddr&) = delete;

    // Reads the four texts of channel "chan_id" of link "link_id"; true when
    // the channel was found (outside the configuration the texts stay empty).
    bool ConfigAddr(DWORD link_id, DWORD chan_id);
    // OUT: the channel's texts, each cut to 34 characters. When exactly one
    // of the codes is empty both are emptied (and a warning logged), so a
    // line has both maintenance codes or neither. False when not found.
    static bool GetDbAddrInfo(DWORD link_id, DWORD chan_id, std::string* dn, std::string* agent_dn,
                              std::string* login_code, std::string* logout_code);

    void GetAddrDn(std::string* dn, std::string* agent_dn) const;
    void GetAddrDn(std::u16string* dn, std::u16string* agent_dn) const;
    // OUT: two buffers of at least 35 bytes: the login and the logout code.
    void GetFeatureAccessCodes(char* login_code, char* logout_code) const;

    bool HasActiveCall() const { return active_ != nullptr; }
    bool HasHeldCall() const { return held_ != nullptr; }
    CCall* GetActiveCall() const { return active_; }
    CCall* GetHeldCall() const { return held_; }
    DWORD GetAddressId() const { return address_id_; }
    KWtl_CLine* GetLine() const { return line_; }

    // The active call (if any) becomes the held call; "call" the active one. Returns 0.
    DWORD AttachCall(CCall* call);
    // Takes "call" out of its place (the held call moves up when the active
    // one leaves); an unknown call is logged and changes nothing. Returns 0.
    DWORD DetachCall(CCall* call);
    // Swaps the active and the held call; a lone held call also becomes the
    // active one; no call at all is logged.
    void RevertCalls();

    // Fills the fixed part of the capabilities every address reports (228 bytes).
    static void InitializeCaps(LINEADDRESSCAPS* caps);

    // Test seam: sets the texts as a channel record would.
    void SetTextsForTesting(const std::string& dn, const std::string& agent_dn, const std::string& login,
                            const std::string& logout);

  private:
    DWORD address_id_;
    DWORD link_id_;
    DWORD chan_id_;
    std::string dn_, agent_dn_, login_code_, logout_code_;  // at most 34 characters each
    KWtl_CLine* line_;
    CCall* held_ = nullptr;
    CCall* active_ = nullptr;
};
