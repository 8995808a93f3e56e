// What a call and its trunk line ask of the trunk, tone, timer and event
// subsystems, as one table of functions, so tests can record the channel's
// operations and the posted records. The defaults are KWtl_TrkSSOperation,
// KWtl_TrkSSLineLogin/Logout, KWtl_CptdRequest, KWtl_DtmfOutpulse,
// KWtl_ToneSSLineLogin/Logout, KWtl_TimerEventSubmit/Remove, KWtl_EventSubmit,
// KWtl_TrkSSGetTxConn and KWtl_ToneSSFreeConn.
//
// Thread-safety: the table is replaced by tests only, while no call or line
// uses it; afterwards any thread reads it.
#pragma once

#include <functional>

#include "platform/win/win_types.h"
#include "telephony/event.h"
#include "telephony/provider_hooks.h"

struct KWtl_CallServices {
    std::function<DWORD(DWORD line_id, WORD op, DWORD data)> operation;
    std::function<DWORD(DWORD line_id, BYTE enable, WORD mask, DWORD timeout_ms)> cptd;
    std::function<DWORD(DWORD line_id, BYTE mode, const char* digits)> outpulse;
    std::function<DWORD(DWORD line_id, const KWtl_Event& ev, DWORD ms)> timer_submit;
    std::function<DWORD(DWORD line_id)> timer_remove;
    std::function<DWORD(const KWtl_Event& ev)> post;
    std::function<DWORD(DWORD line_id, CLine* line)> trk_login;
    std::function<DWORD(DWORD line_id)> trk_logout;
    std::function<DWORD(DWORD line_id, CLine* line)> tone_login;
    std::function<DWORD(DWORD line_id)> tone_logout;
    std::function<DWORD(DWORD line_id, DWORD* timeslot)> get_tx_conn;
    std::function<DWORD(DWORD line_id)> tone_free_conn;
};

// Tests only: replaces the members given (empty ones keep the defaults).
void KWtl_SetCallServicesForTesting(KWtl_CallServices services);
const KWtl_CallServices& KWtl_GetCallServices();
