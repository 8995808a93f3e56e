// The seam between the LDAP controls and the back end that consumes them.
//
// The back end reads a search's controls from the request's control list and
// answers every operation through its request block, handing the raw array of
// the response controls it built. The request block implements
// CQXldpResultSender; tests put a recording fake behind it
// (ldap_control_sender_fake.h).
//
// Thread-safety: per request, one thread. Nothing here owns the controls: the
// selection borrows from the list, which must outlive it.
#pragma once

#include "directory/protocol/controls/ldap_control_list.h"

class CQXldpCtrlContext;
class CQXldpCtrlSortReq;
class CQXldpCtrlVlvReq;

// The controls a search acts on; each none when the request has none.
struct SdSearchControls {
    CQXldpCtrlContext* context = nullptr;
    CQXldpCtrlVlvReq* vlv = nullptr;
    CQXldpCtrlSortReq* sort = nullptr;
};

inline constexpr int kLdapUnavailableCriticalExtension = 12;  // LDAP result code

// Picks the context, virtual-list-view and sort request controls of a search
// from "request" (the last of each kind wins) and passes over application locks
// and non-critical others.
// Returns 0 with *selected filled in, or 12 (traced) at the first other control
// that is marked critical. REQUIRES: selected is not none.
int CheckSearchControls(const CQXldpControlList& request, SdSearchControls* selected);

// How the back end answers a request: the request block's send functions.
class CQXldpResultSender {
  public:
    virtual ~CQXldpResultSender() = default;
    // "controls": NULL-terminated raw response controls, or none.
    virtual int SendResult(int code, const char* matched_dn, const char* text, LDAPControl** controls) = 0;
    virtual int SendSearchResult(int code, const char* matched_dn, const char* text, int entries,
                                 LDAPControl** controls) = 0;
};

// Sends a result with the raw array of "response", or with none when the list
// is empty. Returns the sender's result.
int SendResultWithControls(CQXldpResultSender& sender, int code, const char* matched_dn, const char* text,
                           const CQXldpControlList& response);
int SendSearchResultWithControls(CQXldpResultSender& sender, int code, const char* matched_dn,
                                 const char* text, int entries, const CQXldpControlList& response);
