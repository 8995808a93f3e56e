/*
 * Implements what line classes share: finding addresses, keeping the line and remote in-service
 * state, filling TAPI's capability and status structures, and answering requests late. State
 * changes reach TAPI through SendLineDevState, which filters them by the mask that
 * LineSetStatusMessage builds up and calls the callback stored by SetTapiLine. The capability and
 * status queries combine this state with parts supplied by the derived class, GetDevCaps and
 * GetLineFeatures. Delayed replies travel as timer events that carry the request id and result,
 * and go straight to the provider hooks when no timer is used.
 */
#include "telephony/line/line.h"

#include <cstdio>
#include <cstring>

#include "telephony/dbg_trc.h"
#include "telephony/event.h"
#include "telephony/timer_ss.h"

namespace {

unsigned long H(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p));
}

// Appends "text" with its terminator at "*offset" of the structure at "base".
void Append(void* base, DWORD* offset, const std::string& text, DWORD* size_field, DWORD* offset_field) {
    // The size includes the terminator, so "MVX-300" takes 8 bytes. There is no room check here;
    // LineGetDevCaps compares the buffer with the full sum before the first append.
    const DWORD size = static_cast<DWORD>(text.size() + 1);
    std::memcpy(static_cast<BYTE*>(base) + *offset, text.c_str(), size);
    *size_field = size;
    *offset_field = *offset;
    *offset += size;
}

}  // namespace

KWtl_CLine::KWtl_CLine(DWORD link_id, DWORD chan_id, DWORD line_id, CLink* link, DWORD num_addresses)
    : line_id_(line_id), link_id_(link_id), chan_id_(chan_id), link_(link) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CLine CLine: lineId=%u linkId=%u chanId=%u numAddr=%u", line_id, link_id,
               chan_id, num_addresses);
    SetDefaultMediaDetection(kKWtl_DefaultMediaModes);
    // Each address id equals its index in the vector, and GetAddrPtr depends on that when it
    // indexes by id.
    for (DWORD i = 0; i < num_addresses; ++i)
        addrs_.push_back(std::make_unique<CAddr>(link_id, chan_id, i, this));
}

KWtl_CLine::~KWtl_CLine() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CLine ~CLine: lineId=%u", line_id_);
}

void KWtl_CLine::GetLinkAndChan(DWORD* link_id, DWORD* chan_id) const {
    *link_id = link_id_;
    *chan_id = chan_id_;
}

CAddr* KWtl_CLine::GetAddrPtr(DWORD address_id) {
    KWtl_Trace(0, kKWtl_TrcFlow, 3, "CLine GetAddrPtr: lineId=%u addrId=%u", line_id_, address_id);
    // The id is unsigned, so this one comparison covers the whole range; a line without addresses
    // answers null for every id.
    return address_id < addrs_.size() ? addrs_[address_id].get() : nullptr;
}

CAddr* KWtl_CLine::GetAddrPtr(const char16_t* dn) {
    KWtl_Trace(0, kKWtl_TrcFlow, 3, "CLine GetAddrPtr: lineId=%u (by number)", line_id_);
    if (!dn) return nullptr;
    for (auto& a : addrs_) {
        std::u16string number, agent;
        a->GetAddrDn(&number, &agent);
        // The stored number was cut to 34 characters, so a longer "dn" matches no address.
        if (number == dn) return a.get();
    }
    return nullptr;
}

CAddr* KWtl_CLine::GetIdleAddr() {
    KWtl_Trace(0, kKWtl_TrcFlow, 3, "CLine GetIdleAddr: lineId=%u", line_id_);
    for (auto& a : addrs_)
        if (!a->HasActiveCall()) return a.get();
    // The fallback address is busy, so a caller that needs a free one must still check
    // HasActiveCall; attaching a call to it moves its active call to the held place.
    return addrs_.empty() ? nullptr : addrs_.back().get();
}

bool KWtl_CLine::FindAddress(const char16_t* dn, DWORD* address_id) {
    CAddr* a = GetAddrPtr(dn);
    // On failure "*address_id" keeps its old value, so the caller must look at the result first.
    if (!a) return false;
    *address_id = a->GetAddressId();
    return true;
}

bool KWtl_CLine::GetAddressDn(DWORD address_id, std::u16string* dn) {
    CAddr* a = GetAddrPtr(address_id);
    if (!a) return false;
    std::u16string agent;
    a->GetAddrDn(dn, &agent);
    return true;
}

// The state is only stored, not reported to TAPI; GetLineDevStatus later reads 0 as not connected.
void KWtl_CLine::SetLineState(DWORD state) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CLine SetLineState: oldState=%u newState=%u", state_, state);
    state_ = state;
}

void KWtl_CLine::SetLineRemoteInSv(BYTE flag) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CLine SetLineRemoteInSv: lineId=%u old=%u new=%u", line_id_,
               remote_in_sv_, flag);
    // The old flag must be saved before it is overwritten. Going from 1 to 0 keeps 1 for
    // RestoreLineRemoteInSv; setting 0 a second time would make 0 the saved flag as well.
    prev_remote_in_sv_ = remote_in_sv_;
    remote_in_sv_ = flag ? 1 : 0;
    ReportRemoteInSv();
}

void KWtl_CLine::RestoreLineRemoteInSv() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CLine RestoreLineRemoteInSv: lineId=%u old=%u new=%u", line_id_,
               remote_in_sv_, prev_remote_in_sv_);
    // The saved flag is not changed, so restoring twice gives the same flag and reports it again.
    remote_in_sv_ = prev_remote_in_sv_;
    ReportRemoteInSv();
}

void KWtl_CLine::ReportRemoteInSv() {
    SendLineDevState(remote_in_sv_ ? LINEDEVSTATE_INSERVICE : LINEDEVSTATE_OUTOFSERVICE, 0, 0);
}

void KWtl_CLine::SendLineDevState(DWORD state, DWORD_PTR param2, DWORD_PTR param3) {
    // Only the requested bits remain: state 0x6 with mask 0x4 sends 0x4. The mask starts at 0, so
    // nothing is sent until LineSetStatusMessage has added bits, although the line's own fields
    // still change.
    const DWORD asked = state & line_state_mask_;
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "CLine SendLineDevState: lineId=%u state=0x%x mask=0x%x", line_id_,
               state, line_state_mask_);
    if (asked == 0 || !event_proc_) return;
    event_proc_(ht_line_, nullptr, LINE_LINEDEVSTATE, asked, param2, param3);
}

LONG KWtl_CLine::LineSetStatusMessage(DWORD line_states, DWORD /*address_states*/) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CLine LineSetStatusMessage: lineId=%u lineStates=0x%x", line_id_,
               line_states);
    line_state_mask_ |= line_states;
    return 0;
}

LONG KWtl_CLine::LineGetDevCaps(LINEDEVCAPS* caps) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CLine LineGetDevCaps: lineId=%u", line_id_);
    // The prefix has 10 characters and a 32-bit id at most 10 digits, so the name and its
    // terminator need no more than 21 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "%s%u", kKWtl_LineNamePrefix, line_id_);
    const std::string provider_info = kKWtl_ProviderInfo, switch_info = kKWtl_SwitchInfo, line_name = name;
    const DWORD needed = static_cast<DWORD>(sizeof(LINEDEVCAPS) + provider_info.size() + 1 +
                                            switch_info.size() + 1 + line_name.size() + 1);
    // A short buffer gets only dwNeededSize written, so the caller can allocate that much and ask
    // again.
    if (caps->dwTotalSize < needed) {
        caps->dwNeededSize = needed;
        return LINEERR_STRUCTURETOOSMALL;
    }
    // The caller's size is saved around GetDevCaps, which fills the fixed part and may overwrite
    // this field.
    const DWORD total = caps->dwTotalSize;
    GetDevCaps(caps);
    caps->dwTotalSize = total;
    caps->dwNeededSize = needed;
    DWORD line_base = 0, line_count = 0;
    DWORD provider_id = 0;
    if (ProviderHooks* hooks = KWtl_GetProviderHooks()) {
        hooks->GetConfigData(&line_count, &line_base);
        provider_id = hooks->GetPermanentProviderId();
    }
    caps->dwPermanentLineID = ((provider_id & 0xFFFF) << 16) | ((line_id_ - line_base) & 0xFFFF);
    // The texts follow the fixed structure back to back, and each append moves the offset on.
    // After the third it equals the needed size, which becomes dwUsedSize.
    DWORD offset = sizeof(LINEDEVCAPS);
    Append(caps, &offset, provider_info, &caps->dwProviderInfoSize, &caps->dwProviderInfoOffset);
    Append(caps, &offset, switch_info, &caps->dwSwitchInfoSize, &caps->dwSwitchInfoOffset);
    Append(caps, &offset, line_name, &caps->dwLineNameSize, &caps->dwLineNameOffset);
    caps->dwUsedSize = offset;
    return 0;
}

LONG KWtl_CLine::GetLineDevStatus(LINEDEVSTATUS* status) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CLine GetLineDevStatus: lineId=%u", line_id_);
    constexpr DWORD needed = sizeof(LINEDEVSTATUS);
    if (status->dwTotalSize < needed) {
        status->dwNeededSize = needed;
        return LINEERR_STRUCTURETOOSMALL;
    }
    // The size must be read before the clear, which covers the caller's whole buffer and not just
    // the fixed structure.
    const DWORD total = status->dwTotalSize;
    std::memset(status, 0, total);
    status->dwTotalSize = total;
    status->dwNeededSize = status->dwUsedSize = needed;
    for (auto& a : addrs_) {
        if (a->HasActiveCall()) ++status->dwNumActiveCalls;
        if (a->HasHeldCall()) ++status->dwNumOnHoldPendCalls;
    }
    status->dwLineFeatures = GetLineFeatures();
    // A line that is not open reports no flags at all, even if the remote side is marked in
    // service.
    if (state_ != 0) {
        status->dwDevStatusFlags = LINEDEVSTATUSFLAGS_CONNECTED;
        if (remote_in_sv_) status->dwDevStatusFlags |= LINEDEVSTATUSFLAGS_INSERVICE;
    }
    return 0;
}

void KWtl_CLine::DelayedAsyncReply(CCall* call, DWORD request_id, LONG result, DWORD delay_ms) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1,
               "CLine DelayedAsyncReply lineId=%u pCall=0x%lx reqId=%u result=%d time=%u", line_id_, H(call),
               request_id, static_cast<int>(result), delay_ms);
    // No request is waiting behind id 0, so neither a timer nor a reply is made.
    if (request_id == 0) return;
    ProviderHooks* hooks = KWtl_GetProviderHooks();
    if (delay_ms != 0) {
        KWtl_Event ev = KWtl_EventTemplate();
        ev.event = kKWtl_EvTimeoutAsyncReply;
        ev.pLine = this;
        // No call in the record: a call deleted before the delay ends would
        // have the record dropped, and the request would never be answered.
        ev.pCall = nullptr;
        KWtl_SetEventWord(ev, 0, request_id);
        // The cast keeps the bit pattern, so a negative error code fits into the unsigned event
        // word.
        KWtl_SetEventWord(ev, 1, static_cast<DWORD>(result));
        // A result of 0 means the timer is armed and its event will answer. Any other result falls
        // through to the immediate reply below, so the request is not answered twice.
        if (KWtl_TimerEventSubmit(line_id_, ev, delay_ms) == 0) return;
        KWtl_Trace(0, kKWtl_TrcFailure, 1, "CLine DelayedAsyncReply: no timer, replying now reqId=%u",
                   request_id);
    }
    if (hooks) hooks->AsyncReply(request_id, result);
}

void KWtl_CLine::RejectCall() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "CLine RejectCall: lineId=%u", line_id_);
}

bool KWtl_CLine::AsciiDn(const char16_t* wide, std::size_t max_chars, std::string* out) {
    out->clear();
    if (!wide) return false;
    for (std::size_t i = 0; wide[i]; ++i) {
        // The length is tested only when another character follows, so with a limit of 3 "123"
        // passes and "1234" fails at its fourth character. Clearing the output keeps a partial
        // number from being used.
        if (i >= max_chars || wide[i] > 0x7F) {
            out->clear();
            return false;
        }
        out->push_back(static_cast<char>(wide[i]));
    }
    // An empty text succeeds with empty output; ValidAsciiDn is the check that refuses empty
    // numbers.
    return true;
}

bool KWtl_CLine::ValidAsciiDn(const char* text) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        // "9,123#" passes, while "+49" or a number with spaces fails at the first character
        // outside the set.
        if (!((c >= '0' && c <= '9') || c == ',' || c == '*' || c == '#')) return false;
    }
    return true;
}
