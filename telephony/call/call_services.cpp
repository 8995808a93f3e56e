/*
 * Keeps the one process-wide function table through which calls and lines reach the trunk, tone,
 * timer and event subsystems. Each default is a lambda that forwards to the subsystem's function.
 * Readers get a reference to the table itself, so a replacement takes effect for them at once.
 */
#include "telephony/call/call_services.h"

#include "telephony/event_ss.h"
#include "telephony/timer_ss.h"
#include "telephony/tone/tone_ss.h"
#include "telephony/trunk/trk_ss.h"

namespace {

KWtl_CallServices Defaults() {
    KWtl_CallServices s;
    s.operation = [](DWORD line, WORD op, DWORD data) { return KWtl_TrkSSOperation(line, op, data); };
    s.cptd = [](DWORD line, BYTE enable, WORD mask, DWORD ms) {
        return KWtl_CptdRequest(line, enable, mask, ms);
    };
    s.outpulse = [](DWORD line, BYTE mode, const char* digits) {
        return KWtl_DtmfOutpulse(line, mode, digits);
    };
    s.timer_submit = [](DWORD line, const KWtl_Event& ev, DWORD ms) {
        return KWtl_TimerEventSubmit(line, ev, ms);
    };
    s.timer_remove = [](DWORD line) { return KWtl_TimerEventRemove(line); };
    s.post = [](const KWtl_Event& ev) { return KWtl_EventSubmit(ev); };
    s.trk_login = [](DWORD line, CLine* l) { return KWtl_TrkSSLineLogin(line, l); };
    s.trk_logout = [](DWORD line) { return KWtl_TrkSSLineLogout(line); };
    s.tone_login = [](DWORD line, CLine* l) { return KWtl_ToneSSLineLogin(line, l); };
    s.tone_logout = [](DWORD line) { return KWtl_ToneSSLineLogout(line); };
    s.get_tx_conn = [](DWORD line, DWORD* slot) { return KWtl_TrkSSGetTxConn(line, slot); };
    s.tone_free_conn = [](DWORD line) { return KWtl_ToneSSFreeConn(line); };
    return s;
}

// Filled during static initialisation, so static initialisers in other source files cannot rely on
// it.
KWtl_CallServices g_services = Defaults();  // replaced by tests only

// An empty std::function throws when called, so an empty source falls back to the default.
template <typename F>
void Take(F& dst, F& src, const F& dflt) {
    dst = src ? std::move(src) : dflt;
}

}  // namespace

// Starts from the defaults and not from the current table: members left empty revert, and passing
// {} restores everything. A new member needs a line here and one in Defaults.
void KWtl_SetCallServicesForTesting(KWtl_CallServices s) {
    const KWtl_CallServices d = Defaults();
    Take(g_services.operation, s.operation, d.operation);
    Take(g_services.cptd, s.cptd, d.cptd);
    Take(g_services.outpulse, s.outpulse, d.outpulse);
    Take(g_services.timer_submit, s.timer_submit, d.timer_submit);
    Take(g_services.timer_remove, s.timer_remove, d.timer_remove);
    Take(g_services.post, s.post, d.post);
    Take(g_services.trk_login, s.trk_login, d.trk_login);
    Take(g_services.trk_logout, s.trk_logout, d.trk_logout);
    Take(g_services.tone_login, s.tone_login, d.tone_login);
    Take(g_services.tone_logout, s.tone_logout, d.tone_logout);
    Take(g_services.get_tx_conn, s.get_tx_conn, d.get_tx_conn);
    Take(g_services.tone_free_conn, s.tone_free_conn, d.tone_free_conn);
}

const KWtl_CallServices& KWtl_GetCallServices() {
    return g_services;
}
