// The tone subsystem: the provider's side of the media process's tone
// detection and DTMF outpulsing. One message-mode pipe per line
// (run/kwtl/LinePipe<id> under the runtime root); requests go out, results
// come back as 0x4001 and 0x4002 event records for the line. All pipe I/O runs
// on the tone thread, whose alertable sleeps run the queued requests and the
// completion routines.
//
// Thread-safety: every KWtl_ function may be called from any thread; requests
// are handed to the tone thread as APCs. Lock order: the subsystem's lock, then
// a pipe's (re-entrant) lock.
// Ownership: the subsystem owns its pipes; lines are borrowed between login
// and logout.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/win/win_types.h"
#include "telephony/provider_hooks.h"

// Named limits.
inline constexpr DWORD kKWtl_PipeMsgBytes = 100;            // one pipe message, header included
inline constexpr DWORD kKWtl_ToneSleepMs = 3000;            // one alertable sleep of the tone thread
inline constexpr DWORD kKWtl_ToneStopMs = 6000;             // how long stop waits for the thread
inline constexpr DWORD kKWtl_MaxOutpulseDigits = 95;        // digits of one outpulse request
inline constexpr DWORD kKWtl_MaxOutpulseTimeoutMs = 65535;  // the 16-bit time-out field's largest value

// Pipe message types.
inline constexpr BYTE kKWtl_PipeCptdRequest = 1;
inline constexpr BYTE kKWtl_PipeCptdEvent = 2;
inline constexpr BYTE kKWtl_PipeOutpulseRequest = 3;
inline constexpr BYTE kKWtl_PipeOutpulseEvent = 4;

// Synthetic results for a request that could not be carried out.
inline constexpr BYTE kKWtl_CptdFailedClass = 255;
inline constexpr BYTE kKWtl_CptdFailedMode = 255;
inline constexpr BYTE kKWtl_OutpulseFailed = 6;

// Settings of the pipes: where they live and which account the media process
// runs under (only that uid may connect; the socket files get its group).
// KWtl_ToneSSBegin takes them from the installation (KWtl_ReadMediaSettings,
// telephony/install_settings.h) unless KWtl_SetToneSettings fixed them.
struct KWtl_ToneSettings {
    std::string pipe_dir;  // empty: <root>/run/kwtl
    uid_t media_uid;
    gid_t media_gid;
};
// The default installation: run/kwtl under the runtime root, the provider's
// own uid and group.
KWtl_ToneSettings KWtl_DefaultToneSettings();
// Fixes the settings of the next KWtl_ToneSSBegin instead of the
// installation's (tests, and an embedding program with settings of its own).
void KWtl_SetToneSettings(const KWtl_ToneSettings& settings);
// Back to the installation's settings.
void KWtl_ClearToneSettings();

// The outpulse time-out of "digits": 1000 ms a character, 2000 ms more a pause
// (","), plus 2000 ms, clamped to kKWtl_MaxOutpulseTimeoutMs rather than
// wrapped, so a long string never gets a short time-out.
DWORD KWtl_OutpulseTimeoutMs(const char* digits);

// Starts the subsystem with pipes for "num_lines" lines from the provider's
// line id base. 0; 4 when it runs already; 2 when the tone thread cannot start.
DWORD KWtl_ToneSSBegin(DWORD num_lines);
// Stops it (0, also when it was not running).
DWORD KWtl_ToneSSEnd();
// Requests; 0 means handed to the tone thread. 4 when not running, 5 when the
// line has no pipe (or "line" is null), 1 memory, 2 system error. A request that
// expects a result always gets one: the media process's, or the synthetic
// failure when it cannot be written, the line is not logged in or the pipe
// breaks before the result.
DWORD KWtl_CptdRequest(DWORD line_id, BYTE enable, WORD mask, DWORD timeout_ms);
DWORD KWtl_DtmfOutpulse(DWORD line_id, BYTE mode, const char* digits);
// Reconnects the line's pipe (it listens for the media process again). Called
// off the tone thread it is handed to that thread, which owns the pipe's I/O,
// and 0 means handed over.
DWORD KWtl_ToneSSFreeConn(DWORD line_id);
DWORD KWtl_ToneSSLineLogin(DWORD line_id, CLine* line);
DWORD KWtl_ToneSSLineLogout(DWORD line_id);

// How a request for a line that is not logged in finds the line its id names,
// to give it the failure result (null: none). Set before KWtl_ToneSSBegin.
void KWtl_SetToneLineLookup(std::function<CLine*(DWORD)> lookup);
