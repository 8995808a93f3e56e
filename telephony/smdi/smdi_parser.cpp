// The SMDI parser: bytes are fed one at a time, the state survives between
// reads, and a byte the state does not expect resets it (logged with the
// bytes of the read), so a bad packet never reaches a line.
#include <algorithm>
#include <cstring>

#include "telephony/code_texts.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/event_ss.h"
#include "telephony/smdi/smdi.h"

namespace {

constexpr BYTE kCR = 13, kLF = 10, kEM = 25;
constexpr DWORD kMaxLoggedBytes = 1023;
constexpr std::size_t kCallingAt = 0;   // data bytes 0 to 34
constexpr std::size_t kForwardAt = 35;  // data bytes 35 to 69
constexpr std::size_t kNumberBytes = 35;
constexpr std::size_t kReasonWord = 18;

bool Digit(BYTE c) {
    return c >= '0' && c <= '9';
}
bool Dial(BYTE c) {
    return Digit(c) || c == '*' || c == '#';
}
// The caller passes digits only, at most four of them, so the result stays within 9999: "001"
// gives 1.
DWORD Value(const char* digits, DWORD n) {
    DWORD v = 0;
    for (DWORD i = 0; i < n; ++i) v = v * 10 + static_cast<DWORD>(digits[i] - '0');
    return v;
}
// Appends "c" to a number field; false when it already holds all it may.
bool Append(char* field, DWORD* index, BYTE c) {
    // The fields hold 11 bytes: ten characters and the NUL, so an eleventh character is refused
    // before anything is written.
    if (*index >= kKWtl_SmdiNumberChars) return false;
    field[(*index)++] = static_cast<char>(c);
    field[*index] = 0;
    return true;
}

}  // namespace

void KWtl_CSmdi::ResetParserState() {
    p_ = Parser{};
}

// Call details run through states 1 to 11 and message-waiting refusals through 1 to 4 and 12 to
// 20; both end in 21 and 22. For "MD0010002D 5551234 " the result is desk 1, terminal 2, reason 1
// and calling number 5551234. On false the caller logs and resets, so a state may leave its fields
// half changed.
bool KWtl_CSmdi::Step(BYTE c) {
    Parser& p = p_;
    switch (p.state) {
        case 1:
            // Everything before a CR is skipped without an error, which is how the parser finds
            // its place again after a bad packet.
            if (c == kCR) {
                ResetParserState();
                p.state = 2;
            }
            return true;
        case 2:
            if (c == kLF) p.state = 3;
            // A repeated CR is accepted and keeps the state, so CR CR LF still opens a message.
            return c == kLF || c == kCR;
        case 3:
            if (c != 'M') return false;
            p.state = 4;
            return true;
        case 4:
            if (c == 'D') {
                p.index = 0;
                p.state = 5;
            } else if (c == 'W') {
                p.state = 12;
            } else {
                return false;
            }
            return true;
        case 5:
        case 6: {
            if (!Digit(c)) return false;
            // The array is shared by both fields. Leftover desk digits do no harm, because Value
            // reads only the characters just written.
            p.digits[p.index++] = static_cast<char>(c);
            DWORD need = p.state == 5 ? 3 : 4;
            if (p.index == need) {
                (p.state == 5 ? p.desk : p.term) = Value(p.digits, need);
                p.index = 0;
                // Moves from 5 to 6 after three digits and from 6 to 7 after four. The fixed
                // widths bound the desk by 999 and the terminal by 9999, the limits of the line
                // map.
                ++p.state;
            }
            return true;
        }
        case 7:
            switch (c) {
                case 'D':
                    p.reason = 1;
                    break;
                case 'B':
                    p.reason = 2;
                    break;
                case 'N':
                    p.reason = 4;
                    break;
                case 'A':
                    p.reason = 8;
                    break;
                case 'U':
                    p.reason = 0x400;
                    break;
                default:
                    p.reason = 0x400;
                    return false;
            }
            p.index = 0;
            p.state = 8;
            return true;
        case 8:
            // Only reason 1 goes without a forwarding number: "D " is accepted and "N " refused,
            // while "D5" is refused and "N5" accepted.
            if (c == ' ') {
                if (p.reason != 1) return false;
                p.kind = kSmdiDirect;
                p.state = 10;
                return true;
            }
            if (!Dial(c) || p.reason == 1) return false;
            // Provisional: state 10 changes it to kSmdiFwdNoCalling when the CR comes before any
            // calling number.
            p.kind = kSmdiFwdWithCalling;
            Append(p.fwd, &p.index, c);
            p.state = 9;
            return true;
        case 9:
            if (c == ' ') {
                p.index = 0;
                p.state = 10;
                return true;
            }
            return Dial(c) && Append(p.fwd, &p.index, c);
        case 10:
            if (Dial(c)) {
                Append(p.calling, &p.index, c);
                p.state = 11;
                return true;
            }
            if (c == ' ') {
                p.space = 1;
                return true;
            }
            // The space that led here is not counted, so a message without a calling number needs
            // a second one before its CR, as in "N5678  " followed by CR.
            if (c == kCR && p.space) {
                if (p.kind != kSmdiDirect) p.kind = kSmdiFwdNoCalling;
                p.space = 0;
                p.state = 21;
                return true;
            }
            return false;
        case 11:
            if (Dial(c)) return Append(p.calling, &p.index, c);
            if (c == ' ') {
                p.space = 1;
                return true;
            }
            // The number must be followed by at least one space; "5551234" directly before the CR
            // is refused.
            if (c == kCR && p.space) {
                p.index = 0;
                p.space = 0;
                p.state = 21;
                return true;
            }
            return false;
        case 12:
            if (c != 'I') return false;
            p.index = 0;
            p.state = 13;
            return true;
        case 13:
            if (Dial(c)) {
                Append(p.mwi, &p.index, c);
                p.state = 14;
                return true;
            }
            // The number may be missing: a space right after "MWI" leaves it empty.
            if (c != ' ') return false;
            p.state = 15;
            return true;
        case 14:
            if (c == ' ') {
                p.index = 0;
                p.state = 15;
                return true;
            }
            return Dial(c) && Append(p.mwi, &p.index, c);
        case 15:
            if (c == 'I') p.state = 16;
            if (c == 'B') p.state = 17;
            return c == 'I' || c == 'B';
        case 16:
            if (c != 'N') return false;
            p.state = 18;
            return true;
        case 17:
            if (c != 'L') return false;
            p.state = 19;
            return true;
        case 18:
            if (c != 'V') return false;
            p.kind = kSmdiMwiInvalid;
            p.state = 20;
            return true;
        case 19:
            if (c != 'K') return false;
            p.kind = kSmdiMwiBlocked;
            p.state = 20;
            return true;
        case 20:
            // Unlike call details, a refusal may end without a trailing space.
            if (c == kCR) p.state = 21;
            return c == kCR || c == ' ';
        case 21:
            if (c == kLF) {
                p.state = 22;
                return true;
            }
            // A second CR in the trailer drops the message without an event and is itself taken as
            // the start of the next one.
            if (c != kCR) return false;
            ResetParserState();
            p_.state = 2;
            return true;
        case 22:
            // A CR instead of the end byte also discards the finished message; other bytes before
            // the end byte are skipped.
            if (c == kCR) {
                ResetParserState();
                p_.state = 2;
            } else if (c == kEM) {
                // Must come before the reset, since it reads its fields from p_.
                ProcessSmdiMsg();
                ResetParserState();
            }
            return true;
        default:
            return false;
    }
}

void KWtl_CSmdi::ParseSmdiMsg(const BYTE* bytes, DWORD count) {
    // Declared outside the try block so that the handler can still name the byte.
    DWORD i = 0;
    try {
        for (; i < count; ++i) {
            if (Step(bytes[i])) continue;
            EventLog(4, kKWtl_EvError, 0xC001A5AC, std::min(count, kMaxLoggedBytes), bytes,
                     "Unexpected character while parsing SMDI message. char = %u, index = %u.", bytes[i], i);
            // The refused byte is not fed again. In "MD0010002D5551234 " after CR LF, the 5 at
            // index 12 is refused, the rest is skipped up to the CR, and the end byte after the LF
            // is refused in state 3: two log entries for one packet.
            ResetParserState();
        }
    } catch (...) {
        EventLog(4, kKWtl_EvError, 0xC001A5AC, std::min(count, kMaxLoggedBytes), bytes,
                 "Unexpected exception while parsing SMDI message. char = %u, index = %u.",
                 i < count ? bytes[i] : 0, i);
        // The loop sits inside the try block, so the rest of this read is dropped.
        ResetParserState();
    }
}

// Acts on the complete message in p_: call details become an event for the mapped line, refusals
// are compared with the audit number.
void KWtl_CSmdi::ProcessSmdiMsg() {
    const Parser p = p_;
    if (p.kind == kSmdiFwdWithCalling || p.kind == kSmdiFwdNoCalling || p.kind == kSmdiDirect) {
        CLine* line = nullptr;
        DWORD rc = FindLine(p.desk, p.term, &line);
        if (rc == 0) {
            KWtl_Event ev{};
            ev.event = kKWtl_EvSmdiCallInfo;
            ev.pLine = line;
            std::memcpy(ev.data + kCallingAt, p.calling, std::min(sizeof p.calling, kNumberBytes));
            std::memcpy(ev.data + kForwardAt, p.fwd, std::min(sizeof p.fwd, kNumberBytes));
            KWtl_SetEventWord(ev, kReasonWord, p.reason);
            DWORD src = KWtl_EventSubmit(ev);
            if (src != 0)
                EventLog(4, kKWtl_EvError, 0xC001A5AB, 0, nullptr, "KWtl_EventSubmit rc = %u (%s).", src,
                         KWtl_GetRcText(src));
        } else {
            EventLog(5, kKWtl_EvWarning, 0x8001A5E4, 0, nullptr,
                     "Undefined MsgDesk/TermNo (%u/%u) pair received. rc = %u(%s)", p.desk, p.term, rc,
                     KWtl_GetRcText(rc));
        }
        // Reported for an unmapped pair too, since the message shows that the switch is talking.
        PeriodicReportLinkStatus(false);
    } else if (p.kind == kSmdiMwiInvalid) {
        // A refusal of the audit number as invalid is the expected answer to an audit, so it
        // forces a status report instead of a log entry.
        if (link_ && link_->audit_number == p.mwi)
            PeriodicReportLinkStatus(true);
        else
            EventLog(6, kKWtl_EvInformation, 0xC001A5AD, 0, nullptr, "MWI Nack - invalid DN. dn = %s.",
                     p.mwi);
    } else if (!link_ || link_->audit_number != p.mwi) {
        EventLog(6, kKWtl_EvInformation, 0xC001A5AD, 0, nullptr, "MWI Nack - blocked. dn = %s.", p.mwi);
    }
    // Reached for each complete message whatever its kind, so even a refusal for some other number
    // counts as proof that the link works.
    SignOfLife();
}

// Zero is valid for both. The terminal limit also keeps the map's keys unique: at most 9999, it
// never reaches the 65536 by which the desk is multiplied, so 1/2 gives 65538 and no other pair
// does.
DWORD CSmdiLineMap::CheckCallInfo(DWORD desk, DWORD term) {
    if (desk > kKWtl_SmdiMaxDesk) return kSmdiInvalidDesk;
    if (term > kKWtl_SmdiMaxTerminal) return kSmdiInvalidTerminal;
    return 0;
}

DWORD CSmdiLineMap::AddEntry(DWORD desk, DWORD term, CLine* line) {
    DWORD rc = CheckCallInfo(desk, term);
    if (rc) return rc;
    std::lock_guard lk(mu_);
    // emplace leaves an existing entry as it is, so a repeated login is refused even for the same
    // line.
    return map_.emplace(BuildKey(desk, term), line).second ? 0 : kSmdiUnknownException;
}

DWORD CSmdiLineMap::DelEntry(DWORD desk, DWORD term, CLine* line) {
    DWORD rc = CheckCallInfo(desk, term);
    if (rc) return rc;
    std::lock_guard lk(mu_);
    auto it = map_.find(BuildKey(desk, term));
    if (it == map_.end() || it->second != line) return kSmdiFindLineFailed;
    map_.erase(it);
    return 0;
}

// Writes *line only on success. The lock covers the lookup, not the later use of the pointer.
DWORD CSmdiLineMap::Find(DWORD desk, DWORD term, CLine** line) {
    DWORD rc = CheckCallInfo(desk, term);
    if (rc) return rc;
    std::lock_guard lk(mu_);
    auto it = map_.find(BuildKey(desk, term));
    if (it == map_.end()) {
        KWtl_Trace(0, kKWtl_TrcEvent, 1, "CSmdiLineMap - line not found. msgDesk=%u, termNo=%u.", desk, term);
        return kSmdiFindLineFailed;
    }
    *line = it->second;
    return 0;
}

void CSmdiLineMap::Clear() {
    std::lock_guard lk(mu_);
    map_.clear();
}

DWORD CSmdiLineMap::count() {
    std::lock_guard lk(mu_);
    return static_cast<DWORD>(map_.size());
}
