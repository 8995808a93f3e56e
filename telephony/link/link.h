// The links: KWtl_CLink (what every configured connection to the switch has:
// the logged-in and auto-logout flags, its id and the lines it owns),
// KWtl_CPcmLink (a T1/E1 span whose channels are trunk lines: login and logout
// through the trunk subsystem, red and yellow alarms that take its lines out of
// service and back, alarms held back while the system boots) and
// KWtl_CCtrlLink (no voice channels; its control lines receive link status).
//
// Thread-safety: login and logout run on TAPI's threads and at shutdown, alarm
// processing and the postponement timer's routine on the event thread; the
// flags are bytes written without a lock. Ownership: a link owns its lines;
// the provider's line table only borrows them.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "telephony/line/line.h"
#include "telephony/provider_hooks.h"
#include "telephony/smdi/smdi.h"

// Return code of a logout while one of the link's lines is open.
inline constexpr DWORD kKWtl_RcDevicesOpened = 9;
// How long a raised alarm is held back while the system boots.
inline constexpr DWORD kKWtl_LinkAlarmPostponeMs = 10000;
// Trunk status records: data word 0 the kind, data byte 4 raised (1) or cleared (0).
inline constexpr DWORD kKWtl_AlarmRed = 1;
inline constexpr DWORD kKWtl_AlarmYellow = 2;
inline constexpr std::size_t kKWtl_AlarmFlagByte = 4;
// The link-status message of LINE_DEVSPECIFIC.
inline constexpr DWORD kKWtl_MsgLinkStatus = 0x80003;
// The system state that means "booting".
inline constexpr DWORD kKWtl_SystemBooting = 0;

class KWtl_CLink : public CLink {
  public:
    // "num_lines" empty entries; logged out, auto-logout set.
    KWtl_CLink(DWORD link_id, DWORD num_lines);
    // The derived destructors have deleted the lines.
    ~KWtl_CLink() override;
    KWtl_CLink(const KWtl_CLink&) = delete;
    KWtl_CLink& operator=(const KWtl_CLink&) = delete;

    virtual bool IsAlarmed() = 0;
    virtual KWtl_CSmdi* GetSmdi() = 0;
    // 0 or the failing return code.
    virtual DWORD LinkLogin(bool auto_logout) = 0;
    virtual DWORD LinkLogout() = 0;

    DWORD GetLinkId() const override { return link_id_; }
    // Takes "line" for channel "chan_id" (1-based); ignored outside the table.
    void SetLine(DWORD chan_id, std::unique_ptr<KWtl_CLine> line);
    // The line of channel "chan_id", or null.
    KWtl_CLine* GetLine(DWORD chan_id) const;
    DWORD NumLines() const { return static_cast<DWORD>(lines_.size()); }
    bool IsLoggedIn() const { return logged_in_ != 0; }
    bool AutoLogout() const { return auto_logout_ != 0; }

  protected:
    // Whether any line of the table is open (traced with "who"); empty entries are skipped.
    bool AnyLineOpen(const char* who) const;
    // Removes every line from the provider's table and deletes it.
    void DeleteLines();

    BYTE logged_in_ = 0;
    BYTE auto_logout_ = 1;
    DWORD link_id_;
    std::vector<std::unique_ptr<KWtl_CLine>> lines_;
};

class KWtl_CPcmLink;
// Makes the trunk line of one channel (null when it cannot be made).
using KWtl_PcmLineFactory = std::function<std::unique_ptr<KWtl_CLine>(DWORD link_id, DWORD chan_id,
                                                                      DWORD line_id, KWtl_CPcmLink* link)>;

class KWtl_CPcmLink : public KWtl_CLink {
  public:
    // Makes the lines of channels 1 to "num_lines" (device ids from
    // "first_line_id") with "factory", configures each and enters it in the
    // provider's line table; a line that fails its configuration is logged and
    // left out. "smdi" may be null.
    KWtl_CPcmLink(DWORD link_id, DWORD first_line_id, DWORD num_lines, KWtl_CSmdi* smdi,
                  const KWtl_PcmLineFactory& factory);
    // Logs out when logged in, deletes the lines, closes the timer.
    ~KWtl_CPcmLink() override;

    bool IsAlarmed() override { return red_ || yellow_; }
    KWtl_CSmdi* GetSmdi() override { return smdi_; }
    DWORD LinkLogin(bool auto_logout) override;
    // 9 while a line is open, changing nothing.
    DWORD LinkLogout() override;
    void EventProcessor(DWORD* result, KWtl_Event* ev) override;
    // 2 for red, plus 1 for yellow.
    DWORD GetStatus();
    // Event thread only: trunk status records (0x1002).
    void LinkAlarmEvtProc(DWORD* result, KWtl_Event* ev);
    // The alarm kind held back while the system boots (0: none).
    DWORD PostponedAlarm() const { return postponed_alarm_; }
    bool RedAlarm() const { return red_ != 0; }
    bool YellowAlarm() const { return yellow_ != 0; }

  private:
    static void TimerCallback(void* arg, DWORD low, DWORD high);

    KWtl_CSmdi* smdi_;
    BYTE red_ = 0;
    BYTE yellow_ = 0;
    DWORD postponed_alarm_ = 0;
    HANDLE timer_ = nullptr;
};

class KWtl_CCtrlLink : public KWtl_CLink {
  public:
    // Logs in at once (nothing goes to the trunk) and makes the control lines.
    KWtl_CCtrlLink(DWORD link_id, DWORD first_line_id, DWORD num_lines);
    ~KWtl_CCtrlLink() override;

    bool IsAlarmed() override { return false; }
    KWtl_CSmdi* GetSmdi() override { return nullptr; }
    DWORD LinkLogin(bool auto_logout) override;
    DWORD LinkLogout() override;
    // Logs the record and offers it again (result 1).
    void EventProcessor(DWORD* result, KWtl_Event* ev) override;
};

// What a link asks of the trunk subsystem and the event thread, so tests can
// record it. The defaults are KWtl_TrkSSLinkLogin, KWtl_TrkSSLinkLogout,
// KWtl_TrkSSOperation and KWtl_EventSubmit.
struct KWtl_LinkServices {
    std::function<DWORD(DWORD link_id, CLink* link)> login;
    std::function<DWORD(DWORD link_id)> logout;
    std::function<DWORD(DWORD line_id, WORD op, DWORD data)> operation;
    std::function<void(const KWtl_Event&)> post;
};
// Tests only: replaces the members given (empty ones keep the defaults);
// called without links alive. Also sets the postponement (0: the default).
void KWtl_SetLinkServicesForTesting(KWtl_LinkServices services, DWORD postpone_ms = 0);
const KWtl_LinkServices& KWtl_GetLinkServices();
DWORD KWtl_LinkPostponeMs();
