/*
 * Turns numeric codes into fixed English texts. The static row tables are the source:
 * KWtl_InitCodeTexts copies each one into its own map in g_maps, and each getter passes a fixed
 * map index to Lookup, which answers with the row's text or with kUnknown. That index is the only
 * link between a table and its getter, so the Fill calls and the getters must agree on it. Lookups
 * take no lock, so nothing may change a map once other threads have begun to read.
 */
#include "telephony/code_texts.h"

#include <map>
#include <mutex>

namespace {

// One code and its text. The maps copy the pointer and not the characters, so a text has to be a
// literal or otherwise live as long as the process.
struct Row {
    std::uint32_t code;
    const char* text;
};

// Returned in place of null, so a caller can hand the result straight to a "%s" format.
constexpr const char* kUnknown = "Unknown error";

// Code 16 has no row and therefore reads as "Unknown error", while 17 has the text "Unknown
// Exception" of its own. The configuration reader (telephony/config/kwtl_cdb.cpp) defines 1, 2 and
// 49 to 56 again as constants, so renumbering a row here means changing it there too.
const Row kRcRows[] = {
    {0, "Success"},
    {1, "Memory allocation failed"},
    {2, "System error"},
    {3, "Timeout event"},
    {4, "Unexpected API Call Order"},
    {5, "Invalid Input Parameters"},
    {6, "Error from DTI API"},
    {7, "Error from NamedPipe"},
    {8, "Error from T1 Link Interface"},
    {9, "Error when there are devices still opened"},
    {10, "Channel Not Idle"},
    {11, "Channel state undetermined"},
    {12, "Channel Idle State"},
    {13, "Channel in Seize State"},
    {14, "Channel in Off-Hook State"},
    {15, "System status info is unavailable. File not mapped."},
    {17, "Unknown Exception"},
    {18, "Null Pointer"},
    {19, "Not enough memory"},
    {20, "Failed to create timer"},
    {21, "Failed to create semaphore"},
    {22, "Failed to create event"},
    {23, "Failed to create thread"},
    {24, "Failed to set timer"},
    {25, "Failed to set event"},
    {26, "Failed to release semaphore"},
    {27, "Wait for single object failed"},
    {28, "Wait for multiple objects failed"},
    {29, "Failed to open SMDI link (COM port)"},
    {30, "Async read from SMDI link failed"},
    {31, "Asynk write to SMDI link failed"},
    {32, "I/O error on SMDI link"},
    {33, "Async I/O timeout on SMDI link"},
    {34, "Failed to create I/O completion port"},
    {35, "Failed to post data to I/O completion port"},
    {36, "Failed to get data from I/O completion port"},
    {37, "Find line failed"},
    {38, "Link audit failed"},
    {39, "Link is not initialized"},
    {40, "Invalid packet received"},
    {41, "Wrong packet length"},
    {42, "Wrong packet format"},
    {43, "Invalid message desk"},
    {44, "Invalid terminal number"},
    {45, "Failed to get communication device state (COM)"},
    {46, "Failed to set communication device state (COM)"},
    {47, "Failed to get communication device timeouts (COM)"},
    {48, "Failed to set communication device timeouts (COM)"},
    {49, "Too many records turned up in the search"},
    {50, "No records were found"},
    {51, "Exception was caught"},
    {52, "Failed to connect to LDAP server"},
    {53, "Failed to search table with certain criteria"},
    {54, "Failed to get value from particular table entry"},
    {55, "Failed to get next entry of the table"},
    {56, "Failed to clear result"},
};

// The leading hex digit groups the codes: 0x1 for T1/E1 status, 0x5 for SMDI, 0x6 for timeouts.
// The numbering has gaps; 0x2009, for one, has no row and reads as "Unknown error".
const Row kEventRows[] = {
    {0x0000, "Null event"},
    {0x1001, "T1/E1 alarm status event"},
    {0x1002, "T1/E1 trunk status event"},
    {0x2001, "TAPI line device status event"},
    {0x2002, "TAPI initiates an outgoing call"},
    {0x2003, "TAPI digit outpulsing"},
    {0x2004, "TAPI answer an incoming call"},
    {0x2005, "TAPI initiates call disconnection"},
    {0x2006, "TAPI initiates consult call"},
    {0x2007, "TAPI completes a transfer"},
    {0x2008, "TAPI reverts back to the original call"},
    {0x200A, "TAPI deallocates an existing call"},
    {0x200E, "Make the SCbus timeslot connection"},
    {0x200F, "Break the SCbus timeslot connection"},
    {0x2021, "Outgoing call initiation failed"},
    {0x2031, "Maintenance busy call event"},
    {0x2032, "Maintenance rts call event"},
    {0x2036, "Maintenance pre-seize channel event"},
    {0x2037, "Maintenance signalling re-synchronization event"},
    {0x3001, "Ringing detected on the line"},
    {0x3002, "Call connection confirmation"},
    {0x3003, "Seize a channel for outgoing call"},
    {0x3004, "Far end disconnect"},
    {0x3005, "HookFlash/DP Dialing Completion"},
    {0x4001, "CPTD detected by signal detector"},
    {0x4002, "DTMF outpulsing completed by signal detector"},
    {0x5001, "SMDI link status"},
    {0x5002, "SMDI incoming call info"},
    {0x6001, "Internal timeout event for PCI/Ringing"},
    {0x6002, "Timeout event for delay async reply"},
    {0x6003, "Timeout event for seizure operation"},
};

const Row kMainteStateRows[] = {
    {0, "Initial idle state"},
    {1, "Started delay before the actual operation"},
    {2, "Delay completion: seized a channel and wait for an ack"},
    {3, "Channel seized: started CPTD and wait for dial tone"},
    {4, "Dial tone detected: Started DTMF outpulsing"},
    {5, "DTMF outpulsed: started CPTD for confirmation/silent"},
};

const Row kMainteOpRows[] = {
    {0, "Code none"},
    {1, "Code enable"},
    {2, "Code disable"},
};

// Numbering starts at 1, so code 0 reads as "Unknown error" here, whereas 0 has a text in the two
// maintenance tables above.
const Row kPipeMsgRows[] = {
    {1, "CPTD Request"},
    {2, "CPTD Event"},
    {3, "Outpulse Request"},
    {4, "Outpulse Event"},
    {5, "DTMF Detection Request"},
    {6, "DTMF Detection Event"},
    {7, "DTMF Generation Request"},
    {8, "DTMF Generation TSP Event"},
    {9, "DTMF Detection TSP Event"},
    {10, "Talk Listen DSP Information"},
    {11, "Vard New Call In Band"},
    {12, "Vard New Call Out Of Band"},
    {13, "Vard Process Incoming Voice Packets"},
};

// Decimal codes in two runs, 8264 to 8273 and 8432 to 8433. A code between the runs, such as 8300,
// has no text.
const Row kHalEventRows[] = {
    {8264, "Received a pulse digit"},
    {8265, "T1 error condition event"},
    {8266, "Successful com test"},
    {8267, "Response to data test"},
    {8268, "Pulse dial complete"},
    {8269, "Signalling event"},
    {8270, "Diagnostic complete"},
    {8271, "Wink complete"},
    {8272, "Multi-tasking function complete"},
    {8273, "Clock FallBack Event"},
    {8432, "Error condition event"},
    {8433, "Device out of Service event"},
};

// The rows come in pairs: alarm n, from 0 to 11, and its clearing at n + 16. Loss of signal is 1,
// so its restoration is 1 + 16 = 17. The order of the rows does not matter, because the map sorts
// by code.
const Row kAlarmRows[] = {
    {0, "Out of frame error; count saturation"},
    {16, "Out of frame restored"},
    {1, "Initial loss of signal detection"},
    {17, "Signal restored"},
    {2, "Driver performance monitor"},
    {18, "Driver performance monitor restored"},
    {3, "Bipolar violation count saturation"},
    {19, "Restored BPVS"},
    {4, "Error count saturation"},
    {20, "Error count saturation restored"},
    {5, "Receive yellow alarm"},
    {21, "Receive yellow alarm restored"},
    {6, "Receive carrier loss"},
    {22, "Receive carrier loss restored"},
    {7, "Frame bit error"},
    {23, "Frame bit error restored"},
    {8, "Bipolar eight zero substitution detected"},
    {24, "B8ZS recovered"},
    {9, "Receive blue alarm"},
    {25, "Receive blue alarm restored"},
    {10, "Receive loss of sync"},
    {26, "Receive loss of sync restored"},
    {11, "Got a red alarm condition"},
    {27, "Red alarm condition recovered"},
};

// Code 255 has the row text "Unknown", which differs from the "Unknown error" given for a code
// without a row, such as 0.
const Row kCptdSignalRows[] = {
    {1, "DTMF"},  {2, "Voice"},        {3, "Dialtone"},     {4, "Busy"},      {5, "Ringback"},
    {6, "Error"}, {7, "Special info"}, {8, "Confirmation"}, {255, "Unknown"},
};

// From 0x10 to 0x41 a mode divided by 8 gives its class in kCptdSignalRows: 0x19 is 25, and 25 / 8
// = 3, "Dialtone". The modes 0x00 and 0xF0 and above do not follow this rule.
const Row kCptdModeRows[] = {
    {0x00, "No Signal"},
    {0x10, "Voice Unavailable"},
    {0x11, "Human Voice"},
    {0x12, "Automated Voice"},
    {0x13, "Voice Silence"},
    {0x14, "Voice CED"},
    {0x15, "Voice Pager"},
    {0x18, "Dialtone Unavailable"},
    {0x19, "Dialtone Type 1"},
    {0x1A, "Dialtone Type 2"},
    {0x1B, "Dialtone Type 3"},
    {0x20, "Busy Unavailable"},
    {0x21, "Busy Tone"},
    {0x22, "Reorder Tone"},
    {0x28, "Ringback Unavailable"},
    {0x29, "Ringback Tone"},
    {0x30, "Error Unavailable"},
    {0x31, "Error"},
    {0x32, "Error Tone 2"},
    {0x38, "SpecialInfo: Unavailable"},
    {0x39, "SpecialInfo: Vacant Circiut"},
    {0x3A, "SpecialInfo: No Circiut"},
    {0x3B, "SpecialInfo: Intercept"},
    {0x3C, "SpecialInfo: Reorder"},
    {0x40, "Confirmation Unavailable"},
    {0x41, "Confirmation"},
    {0xF0, "CPTD: Sit No Number"},
    {0xF1, "CPTD: Human Voice"},
    {0xF2, "CPTD: Detection Off"},
    {0xF3, "CPTD: End Detection - Timeout"},
    {0xF4, "CPTD: End Detection - Voice"},
    {0xF5, "CPTD: End Detection - Silence"},
    {0xFF, "Unknown"},
};

using CodeMap = std::map<std::uint32_t, const char*>;
// Indexed by the literals in KWtl_InitCodeTexts and the getters. The maps are constructed during
// static initialization, so no other file's static initializer may fill or query them.
CodeMap g_maps[kKWtl_CodeMapCount];
std::once_flag g_once;

// Takes the array by reference so that N comes from the table itself; a row added to a table needs
// no count changed anywhere.
template <std::size_t N>
void Fill(CodeMap& map, const Row (&rows)[N]) {
    for (const Row& r : rows) map.emplace(r.code, r.text);  // a code inserted twice keeps its first text
}

// "map" is not checked here: the getters pass literals from 0 to 8, and a new caller has to stay
// in that range.
const char* Lookup(int map, std::uint32_t code) {
    // Uses find and not operator[], which would insert a missing code and so modify a map that
    // other threads may be reading.
    auto it = g_maps[map].find(code);
    return it == g_maps[map].end() ? kUnknown : it->second;
}

}  // namespace

void KWtl_InitCodeTexts() {
    // Concurrent callers wait until the first has finished. If a Fill throws for lack of memory,
    // the flag stays unset and the next call runs the whole list again; emplace then skips the
    // rows already present.
    std::call_once(g_once, [] {
        // The indexes follow the order of the getters in the header. A tenth table needs a higher
        // kKWtl_CodeMapCount as well as a Fill and a getter with the same new index.
        Fill(g_maps[0], kRcRows);
        Fill(g_maps[1], kEventRows);
        Fill(g_maps[2], kMainteStateRows);
        Fill(g_maps[3], kMainteOpRows);
        Fill(g_maps[4], kPipeMsgRows);
        Fill(g_maps[5], kHalEventRows);
        Fill(g_maps[6], kAlarmRows);
        Fill(g_maps[7], kCptdSignalRows);
        Fill(g_maps[8], kCptdModeRows);
    });
}

// Callers that log a failure pass the numeric code along with this text, since several codes can
// share "Unknown error".
const char* KWtl_GetRcText(std::uint32_t code) {
    return Lookup(0, code);
}
const char* KWtl_GetEventText(std::uint32_t code) {
    return Lookup(1, code);
}
const char* KWtl_GetMainteStateText(std::uint32_t code) {
    return Lookup(2, code);
}
const char* KWtl_GetMainteOpText(std::uint32_t code) {
    return Lookup(3, code);
}
const char* KWtl_GetPipeMsgText(std::uint32_t code) {
    return Lookup(4, code);
}
const char* KWtl_GetHalEventText(std::uint32_t code) {
    return Lookup(5, code);
}
const char* KWtl_GetAlarmText(std::uint32_t code) {
    return Lookup(6, code);
}
const char* KWtl_GetCptdSignalText(std::uint32_t code) {
    return Lookup(7, code);
}
const char* KWtl_GetCptdModeText(std::uint32_t code) {
    return Lookup(8, code);
}

// An index outside the maps gives 0 instead of reading past the array. After the maps are built,
// index 3 gives 3, the rows of kMainteOpRows, while 9 and -1 give 0; before that every index gives
// 0.
int KWtl_CodeMapSize(int map) {
    return map >= 0 && map < kKWtl_CodeMapCount ? static_cast<int>(g_maps[map].size()) : 0;
}
