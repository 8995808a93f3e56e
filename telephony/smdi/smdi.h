// An SMDI link to the switch: the serial port, the parser of the call details
// and message-waiting refusals the switch sends, the map from message desk and
// terminal to line, the message-waiting work queue, the worker thread that runs
// all serial I/O, and the link audit that tells whether the link is up.
//
// Thread-safety: Init and Shutdown run on the provider's thread; LoginLine,
// LogoutLine, FindLine and SetMwi on any thread (the line map has its lock, the
// work queue is a completion port); everything else on the worker thread, in
// whose alertable waits the serial completion routines run.
// Ownership: the object owns its port, queue, map, thread and the loaded
// maintenance library; lines in the map are borrowed between login and logout.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win/alertable/serial_port.h"
#include "platform/win/library.h"
#include "platform/win/win_types.h"
#include "telephony/provider_hooks.h"

// Named limits.
inline constexpr DWORD kKWtl_SmdiIoBytes = 1024;    // one serial transfer
inline constexpr DWORD kKWtl_SmdiCharGapMs = 50;    // a pause that ends a read
inline constexpr DWORD kKWtl_SmdiWaitMs = 30000;    // one wait of the worker
inline constexpr DWORD kKWtl_SmdiStopMs = 30000;    // how long Shutdown waits for the worker
inline constexpr DWORD kKWtl_SmdiNumberChars = 10;  // dial characters of one SMDI number
inline constexpr DWORD kKWtl_SmdiMwiBytes = 128;    // one message-waiting command and its number
inline constexpr DWORD kKWtl_SmdiAuditMisses = 5;   // unanswered audits tolerated before the link is down
inline constexpr DWORD kKWtl_SmdiDefaultAuditMs = 5000;
inline constexpr BYTE kKWtl_SmdiDefaultAuditLimit = 5;
inline constexpr DWORD kKWtl_SmdiMaxDesk = 999;
inline constexpr DWORD kKWtl_SmdiMaxTerminal = 9999;
inline constexpr DWORD kKWtl_SmdiReportEvery = 8;     // unforced status reports skipped in between
inline constexpr LONG kKWtl_SmdiMaxWork = 999999999;  // the work semaphore's maximum

// Result codes.
inline constexpr DWORD kSmdiOk = 0;
inline constexpr DWORD kSmdiUnknownException = 17;
inline constexpr DWORD kSmdiNoMemory = 19;
inline constexpr DWORD kSmdiTimerFailed = 20;
inline constexpr DWORD kSmdiSemaphoreFailed = 21;
inline constexpr DWORD kSmdiEventFailed = 22;
inline constexpr DWORD kSmdiThreadFailed = 23;
inline constexpr DWORD kSmdiSetTimerFailed = 24;
inline constexpr DWORD kSmdiSetEventFailed = 25;
inline constexpr DWORD kSmdiReleaseFailed = 26;
inline constexpr DWORD kSmdiWaitFailed = 27;
inline constexpr DWORD kSmdiWaitMultipleFailed = 28;
inline constexpr DWORD kSmdiOpenFailed = 29;
inline constexpr DWORD kSmdiReadFailed = 30;
inline constexpr DWORD kSmdiWriteFailed = 31;
inline constexpr DWORD kSmdiIoError = 32;
inline constexpr DWORD kSmdiPortFailed = 34;
inline constexpr DWORD kSmdiPostFailed = 35;
inline constexpr DWORD kSmdiGetFailed = 36;
inline constexpr DWORD kSmdiFindLineFailed = 37;
inline constexpr DWORD kSmdiNotInitialized = 39;
inline constexpr DWORD kSmdiInvalidPacket = 40;
inline constexpr DWORD kSmdiInvalidDesk = 43;
inline constexpr DWORD kSmdiInvalidTerminal = 44;
inline constexpr DWORD kSmdiGetStateFailed = 45;
inline constexpr DWORD kSmdiSetStateFailed = 46;
inline constexpr DWORD kSmdiGetTimeoutsFailed = 47;
inline constexpr DWORD kSmdiSetTimeoutsFailed = 48;

// Maintenance states of the link.
inline constexpr DWORD kKWtl_MntUp = 2;
inline constexpr DWORD kKWtl_MntDown = 10;

// Message kinds of the parser.
enum KWtl_SmdiKind : DWORD {
    kSmdiNone = 0,
    kSmdiFwdWithCalling = 1,
    kSmdiFwdNoCalling = 2,
    kSmdiDirect = 3,
    kSmdiMwiInvalid = 4,
    kSmdiMwiBlocked = 5,
};

// Where a link reads its configuration: device id, 160 bytes of transport data
// and 16 of hardware data of SMDI transport "index". Returns 0, or a nonzero
// code when the entry cannot be read. The default reads the directory tables.
using KWtl_SmdiInfoSource = DWORD (*)(DWORD index, DWORD* dev_id, BYTE* data, BYTE* hw);
void KWtl_SetSmdiInfoSource(KWtl_SmdiInfoSource source);

class KWtl_CSmdi;
struct KWtl_SmdiIoBlock;  // one serial transfer

// Message desk and terminal -> line. Any thread.
class CSmdiLineMap {
  public:
    static DWORD BuildKey(DWORD desk, DWORD term) { return desk * 65536 + term; }
    static DWORD CheckCallInfo(DWORD desk, DWORD term);
    // 0 or the check's code; an existing entry for the pair is kept (17 then).
    DWORD AddEntry(DWORD desk, DWORD term, CLine* line);
    // Erases the pair's entry only when it names "line", so a refused second
    // login cannot unmap the line that holds the pair.
    DWORD DelEntry(DWORD desk, DWORD term, CLine* line);
    DWORD Find(DWORD desk, DWORD term, CLine** line);
    void Clear();
    DWORD count();

  private:
    std::mutex mu_;
    std::map<DWORD, CLine*> map_;
};

class CSmdiLink {
  public:
    explicit CSmdiLink(KWtl_CSmdi* owner) : owner_(owner) {}
    ~CSmdiLink();
    DWORD Open();
    void Close();
    // Ends the calling thread's pending transfers (their blocks are freed in
    // its next alertable wait).
    void CancelIo();
    DWORD AsynchRead(DWORD n);
    DWORD AsynchWrite(const char* text, DWORD n);

    std::string port_name = "COM2";
    DWORD baud = 1200;
    BYTE parity = 2;
    BYTE data_bits = 7;
    BYTE stop_bits = 0;
    std::string padding = "0000000";
    std::string audit_number = "5551212";

  private:
    static void ReadCallback(DWORD error, DWORD bytes, OVERLAPPED* ov);
    static void WriteCallback(DWORD error, DWORD bytes, OVERLAPPED* ov);
    bool StartWrite(KWtl_SmdiIoBlock* b);
    KWtl_CSmdi* owner_;
    // A port takes one write at a time: later ones wait here, in order, and
    // each completion starts the next (worker thread only).
    std::deque<KWtl_SmdiIoBlock*> writes_;
    bool writing_ = false;
    std::unique_ptr<qx::win::SerialPort> port_;
};

class KWtl_CSmdi {
  public:
    explicit KWtl_CSmdi(DWORD index = 0);
    virtual ~KWtl_CSmdi();
    KWtl_CSmdi(const KWtl_CSmdi&) = delete;
    KWtl_CSmdi& operator=(const KWtl_CSmdi&) = delete;

    // Returns 0 or the failing step's code, with every step undone.
    virtual DWORD Init();
    // Stops everything (also from the destructor).
    virtual void Shutdown() { Stop(); }
    // Shutdown with its code: 39 when not initialised.
    DWORD Stop();

    // Maps the pair to "line". Returns 0, or the map's code: 43/44 for a desk or
    // terminal out of range, 17 when the pair belongs to another line (logged).
    DWORD LoginLine(DWORD desk, DWORD term, CLine* line);
    void LogoutLine(DWORD desk, DWORD term, CLine* line);
    DWORD FindLine(DWORD desk, DWORD term, CLine** line);
    // Queues turning the indicator of "dn" on or off; the TAPI request
    // "req_id" (0: none) is answered when its command is started.
    DWORD SetMwi(const char* dn, DWORD activate, DWORD req_id);

    // Feeds received bytes to the parser (worker thread, or a test).
    void ParseSmdiMsg(const BYTE* bytes, DWORD count);
    // Builds "OP:MWI ..." or "RMV:MWI ..." for "dn". OUT: buf, *len. 17 on failure.
    DWORD PackageMwiMessage(const char* dn, bool padding, char* buf, DWORD activate, DWORD* len);

    DWORD link_status() const { return link_status_; }
    DWORD device_id() const { return device_id_; }
    CSmdiLink* link() { return link_.get(); }

  private:
    friend class CSmdiLink;
    struct Parser {
        DWORD state = 1;
        DWORD desk = 0, term = 0, reason = 0x400, kind = kSmdiNone, index = 0, space = 0;
        char digits[11] = {}, fwd[11] = {}, calling[11] = {}, mwi[11] = {};
    };
    void ResetParserState();
    bool Step(BYTE c);  // false: invalid
    void ProcessSmdiMsg();
    void SignOfLife();

    DWORD EnqueueWork(const char* dn, DWORD activate, DWORD req_id);
    DWORD DequeueWork(char* dn, DWORD* activate, DWORD* req_id);
    void HandlePendingMwiRequests();
    DWORD SignalWorkAvailable(LONG n);
    DWORD HandleMwiRequest();
    void DoLinkAudit();
    DWORD ResetAuditTimer();
    void ReportLinkStatus(DWORD status);
    void PeriodicReportLinkStatus(bool force);
    static DWORD SmdiWorkThread(void* arg);
    void Undo();

    DWORD index_;
    HANDLE thread_ = nullptr;
    HANDLE work_sem_ = nullptr;
    HANDLE shutdown_ = nullptr;
    HANDLE audit_timer_ = nullptr;
    HANDLE port_ = nullptr;    // the work queue's completion port
    DWORD pending_count_ = 0;  // requests held while the link was down (worker and EnqueueWork)
    std::mutex pending_mu_;
    std::unique_ptr<CSmdiLink> link_;
    CSmdiLineMap map_;
    DWORD device_id_ = 0;
    DWORD msg_counter_ = 0;
    bool initialised_ = false;
    Parser p_;
    BYTE audit_limit_ = kKWtl_SmdiDefaultAuditLimit;
    DWORD missed_ = 0;
    DWORD audit_ms_ = kKWtl_SmdiDefaultAuditMs;
    volatile DWORD link_status_ = 1;
    bool audit_out_ = false;
    HMODULE mnt_ = nullptr;
    DWORD (*set_state_)(DWORD, DWORD, DWORD) = nullptr;
};
