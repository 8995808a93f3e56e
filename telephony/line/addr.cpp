/*
 * Loads a channel's four texts from the configuration and keeps track of which call on the address
 * is active and which is held. ConfigAddr goes through GetDbAddrInfo, which checks the ids,
 * narrows the record's wide fields and stores the result for the getters. AttachCall, DetachCall
 * and RevertCalls only move pointers between the two call places; whatever is still in a place
 * when the address goes is deleted by the destructor. Nothing here locks, so the caller must keep
 * calls on one address from overlapping.
 */
#include "telephony/line/addr.h"

#include <cstring>
#include <string_view>

#include "platform/text/text.h"
#include "telephony/config/kwtl_cdb.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/line/line.h"

namespace {

unsigned long H(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p));
}

// A record's wide text as 8-bit text of at most kKWtl_AddrTextChars bytes.
std::string Narrow(const char16_t* wide, std::size_t capacity) {
    // The length search stops at the field's capacity, so a field filled to its last character
    // without a terminator is not read past its end.
    std::string s = qx::text::ToUtf8(std::u16string_view(wide, qx::text::LengthBounded(wide, capacity)));
    // The cut applies to the converted bytes: a 40-digit number keeps its first 34, which is what
    // the 35-byte buffers of GetFeatureAccessCodes can hold with a terminator.
    if (s.size() > kKWtl_AddrTextChars) s.resize(kKWtl_AddrTextChars);
    return s;
}

DWORD LineIdOf(const KWtl_CLine* line) {
    return line ? line->GetLineId() : 0;
}

}  // namespace

CAddr::CAddr(DWORD link_id, DWORD chan_id, DWORD address_id, KWtl_CLine* line)
    : address_id_(address_id), link_id_(link_id), chan_id_(chan_id), line_(line) {
    KWtl_Trace(0, kKWtl_TrcFlow, 3, "CAddr CAddr: linkId=%u chanId=%u addrId=%u", link_id, chan_id,
               address_id);
}

// Only calls still attached are destroyed. A call that DetachCall took out earlier is no longer
// reachable from here.
CAddr::~CAddr() {
    // A revert of a lone held call puts one call in both places: destroy it once.
    if (held_ != active_) delete held_;
    delete active_;
}

// The ids are stored even when the lookup fails; the texts are then empty and the result is false.
bool CAddr::ConfigAddr(DWORD link_id, DWORD chan_id) {
    link_id_ = link_id;
    chan_id_ = chan_id;
    return GetDbAddrInfo(link_id, chan_id, &dn_, &agent_dn_, &login_code_, &logout_code_);
}

bool CAddr::GetDbAddrInfo(DWORD link_id, DWORD chan_id, std::string* dn, std::string* agent_dn,
                          std::string* login_code, std::string* logout_code) {
    // Clearing first means that each early return below leaves empty texts, not those of an
    // earlier channel.
    dn->clear();
    agent_dn->clear();
    login_code->clear();
    logout_code->clear();
    // The configuration's getters index their tables unchecked.
    if (link_id == 0 || link_id > KWtl_CDb::GetNumLinks()) return false;
    // Ids count from 1, so with 24 channels 1 to 24 pass while 0 and 25 fail. The link is checked
    // first because its id is needed to ask for the channel count.
    if (chan_id == 0 || chan_id > KWtl_CDb::GetNumChannels(link_id)) return false;
    KWtl_T1Channel ch{};
    if (KWtl_CDb::GetChannelInfo(link_id, chan_id, &ch) != 0) return false;
    *dn = Narrow(ch.groupDn, kKWtl_DnChars);
    *agent_dn = Narrow(ch.agentDn, kKWtl_DnChars);
    *login_code = Narrow(ch.loginCode, kKWtl_CodeChars);
    *logout_code = Narrow(ch.logoutCode, kKWtl_CodeChars);
    // The two tests differ only when exactly one code is empty: login "12" with no logout code
    // empties both, while two empty codes pass without a warning. The channel still counts as
    // found.
    if (login_code->empty() != logout_code->empty()) {
        EventLog(4, 1, kKWtl_EvIdHalfCodes, 0, nullptr, "linkId=%u chanId=%u", link_id, chan_id);
        login_code->clear();
        logout_code->clear();
    }
    return true;
}

void CAddr::GetAddrDn(std::string* dn, std::string* agent_dn) const {
    *dn = dn_;
    *agent_dn = agent_dn_;
}

void CAddr::GetAddrDn(std::u16string* dn, std::u16string* agent_dn) const {
    *dn = qx::text::FromUtf8(std::string_view(dn_).substr(0, kKWtl_AddrTextChars));
    *agent_dn = qx::text::FromUtf8(std::string_view(agent_dn_).substr(0, kKWtl_AddrTextChars));
}

void CAddr::GetFeatureAccessCodes(char* login_code, char* logout_code) const {
    qx::text::CopyBounded(login_code, kKWtl_AddrTextChars + 1, login_code_);
    qx::text::CopyBounded(logout_code, kKWtl_AddrTextChars + 1, logout_code_);
}

// Attaching A and then B leaves B active and A held. When no call is active, the held place is
// left as it is.
DWORD CAddr::AttachCall(CCall* call) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CAddr AttachCall: lineId=%u pCall=0x%lx pActive=0x%lx", LineIdOf(line_),
               H(call), H(active_));
    if (active_) held_ = active_;
    active_ = call;
    return 0;
}

// The call is taken out but not deleted, so the caller is responsible for it afterwards.
DWORD CAddr::DetachCall(CCall* call) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CAddr DetachCall: lineId=%u pCall=0x%lx pActive=0x%lx pHeld=0x%lx",
               LineIdOf(line_), H(call), H(active_), H(held_));
    if (held_) {
        // The partner pointers are cleared while both calls are still in their places, so the one
        // that stays does not keep pointing at the one that leaves.
        if (active_) active_->SetPartnerCall(nullptr);
        held_->SetPartnerCall(nullptr);
        if (call == active_) {
            active_ = held_;
            held_ = nullptr;
        } else if (call == held_) {
            held_ = nullptr;
        } else {
            EventLog(7, kKWtl_EvInformation, kKWtl_EvIdCallTopology, 0, nullptr,
                     "Detach Active/Held Call pCall=%lx pActive=%lx pHeld=%lx", H(call), H(active_),
                     H(held_));
        }
    } else if (call == active_) {
        active_ = nullptr;
    }
    return 0;
}

void CAddr::RevertCalls() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CAddr RevertCalls: lineId=%u", LineIdOf(line_));
    // With two calls this is a plain exchange, so a second revert restores the first arrangement.
    if (active_ && held_) {
        std::swap(active_, held_);
    } else if (held_) {
        active_ = held_;
    } else if (!active_) {
        EventLog(7, kKWtl_EvInformation, kKWtl_EvIdCallTopology, 0, nullptr,
                 "CAddr Revert: invalid call topology");
        KWtl_Trace(0, kKWtl_TrcFailure, 1, "CAddr RevertCalls: Invalid Call Topology Active=0x%lx Held=0x%lx",
                   H(active_), H(held_));
    }
}

// The whole structure is reset first, including its size fields, so a caller that needs its
// dwTotalSize must save it and put it back.
void CAddr::InitializeCaps(LINEADDRESSCAPS* caps) {
    *caps = LINEADDRESSCAPS{};
    caps->dwCallInfoStates = 0x000B8300;
    caps->dwCallerIDFlags = caps->dwCalledIDFlags = caps->dwConnectedIDFlags = caps->dwRedirectingIDFlags =
        0x68;
    caps->dwRedirectionIDFlags = 0;
    caps->dwCallStates = 0xE3FB;
    caps->dwDialToneModes = 0x3F;
    caps->dwBusyModes = 0x0F;
    caps->dwSpecialInfo = 0x1F;
    caps->dwDisconnectModes = 0x1803;
    // These limits mirror the two call places: one active call, and one held call that is reported
    // as on hold pending, the way GetLineDevStatus counts it.
    caps->dwMaxNumActiveCalls = 1;
    caps->dwMaxNumOnHoldCalls = 0;
    caps->dwMaxNumOnHoldPendingCalls = 1;
    caps->dwAddrCapFlags = 0x2060;
    caps->dwCallFeatures = 0x0A0000E4;
    caps->dwTransferModes = 1;
}

// The 34-character cut matches the one for channel records, but the check for a lone code is not
// applied, so a test can set just one of them.
void CAddr::SetTextsForTesting(const std::string& dn, const std::string& agent_dn, const std::string& login,
                               const std::string& logout) {
    dn_ = dn.substr(0, kKWtl_AddrTextChars);
    agent_dn_ = agent_dn.substr(0, kKWtl_AddrTextChars);
    login_code_ = login.substr(0, kKWtl_AddrTextChars);
    logout_code_ = logout.substr(0, kKWtl_AddrTextChars);
}
