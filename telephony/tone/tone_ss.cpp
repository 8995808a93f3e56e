#include "telephony/tone/tone_ss.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/root.h"
#include "platform/win/alertable/alertable.h"
#include "platform/win/alertable/named_pipe.h"
#include "telephony/code_texts.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/event_ss.h"
#include "telephony/install_settings.h"

namespace {

constexpr unsigned kToneTraceSlot = 3;
constexpr BYTE kPipeFill = 0xFD;

// Pending actions: what the last request written expects back.
constexpr WORD kActNone = 0;
constexpr WORD kActCptd = 1;
constexpr WORD kActOutpulse = 2;

// Pipe states.
constexpr WORD kNoPipe = 0;
constexpr WORD kPipeCreated = 1;
constexpr WORD kLoggedIn = 2;

// A request handed from a caller's thread to the tone thread, which frees it.
struct Request {
    DWORD line_id;
    BYTE msg[kKWtl_PipeMsgBytes];
};

std::mutex g_settings_mu;
std::optional<KWtl_ToneSettings> g_settings;  // guarded by g_settings_mu; none: the installation's

class CPipe;

// An overlapped record that leads back to its pipe.
struct PipeRecord {
    OVERLAPPED ov{};
    CPipe* pipe = nullptr;
};

class CPipe {
  public:
    CPipe(DWORD line_id, KWtl_ToneSettings settings) : line_id_(line_id), settings_(std::move(settings)) {
        read_.pipe = write_.pipe = connect_.pipe = this;
        KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe (): lineId=%u", line_id_);
        CreatePipe();
    }
    ~CPipe() { KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "~CPipe () lineId=%u", line_id_); }

    DWORD CreatePipe();
    DWORD LineLogin(DWORD line_id, CLine* line) {
        std::lock_guard lk(mu_);
        KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe LineLogin: lineId=%u", line_id);
        line_id_ = line_id;
        line_ = line;
        state_ = kLoggedIn;
        action_ = kActNone;
        return 0;
    }
    DWORD LineLogout(DWORD line_id) {
        std::lock_guard lk(mu_);
        KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe LineLogout: lineId=%u", line_id);
        if (state_ != kNoPipe) state_ = kPipeCreated;
        line_ = nullptr;
        return 0;
    }
    DWORD FreeConn();
    DWORD Write(const Request& req);
    void CancelAllIo() {
        KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe CancelAllIo");
        std::lock_guard lk(mu_);
        if (pipe_) pipe_->CancelIo();
    }
    static void WriteReply(DWORD error, DWORD bytes, OVERLAPPED* ov);
    static void ReadReply(DWORD error, DWORD bytes, OVERLAPPED* ov);

  private:
    DWORD ReadFromPipe();
    void CptdReply(BYTE sig_class, BYTE mode);
    void DtmfOPReply(BYTE rc);
    // The synthetic failure result of "action" for the line.
    void FailResult(WORD action);
    void Post(const KWtl_Event& ev, CLine* line);

    DWORD line_id_;
    KWtl_ToneSettings settings_;
    std::unique_ptr<qx::win::NamedPipeServer> pipe_;
    PipeRecord read_, write_, connect_;
    CLine* line_ = nullptr;
    WORD state_ = kNoPipe;
    BYTE wbuf_[kKWtl_PipeMsgBytes];
    BYTE rbuf_[kKWtl_PipeMsgBytes];
    WORD action_ = kActNone;
    // The result that the running read waits for (kActNone: none), so a pipe
    // that breaks before it comes still answers the call that asked.
    WORD awaiting_ = kActNone;
    std::recursive_mutex mu_;
};

class CToneSS;
std::mutex g_ss_mu;
CToneSS* g_ss = nullptr;  // guarded by g_ss_mu (the reference; the object has its own lock)

std::function<CLine*(DWORD)> g_lookup;  // set before Begin

class CToneSS {
  public:
    explicit CToneSS(DWORD num_lines);
    ~CToneSS();
    bool running() const { return running_; }
    DWORD Submit(DWORD line_id, const BYTE* msg, DWORD fail_event);
    DWORD FreeConn(DWORD line_id);
    DWORD LineLogin(DWORD line_id, CLine* line);
    DWORD LineLogout(DWORD line_id);
    static void WriteApc(ULONG_PTR data);
    static void FreeConnApc(ULONG_PTR data);

  private:
    static DWORD MainProc(void* arg);
    CPipe* Find(DWORD line_id) {
        auto it = index_.find(line_id);
        return it == index_.end() ? nullptr : pipes_[it->second].get();
    }

    volatile bool running_ = true;
    HANDLE thread_ = nullptr;
    DWORD thread_id_ = 0;
    std::vector<std::unique_ptr<CPipe>> pipes_;
    std::map<DWORD, WORD> index_;
    std::recursive_mutex mu_;
};

CToneSS* g_live = nullptr;  // the running subsystem, for the tone thread's routines

DWORD CPipe::CreatePipe() {
    std::string dir =
        settings_.pipe_dir.empty() ? (qx::RootDir() / "run" / "kwtl").string() : settings_.pipe_dir;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string name = dir + "/LinePipe" + std::to_string(line_id_);
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe CreatePipe: lineId=%u name=%.37s", line_id_,
               name.c_str());
    qx::win::NamedPipeAccess access;
    access.peer_uid = settings_.media_uid;
    access.group = settings_.media_gid;
    access.set_group = true;
    DWORD id = line_id_;
    access.on_refused = [id](uid_t uid) {
        EventLog(5, kKWtl_EvWarning, 0x8001A5C8, 0, nullptr, "lineId=%u refused a pipe client of uid %u", id,
                 static_cast<unsigned>(uid));
    };
    DWORD error = 0;
    pipe_ = qx::win::NamedPipeServer::Create(name, kKWtl_PipeMsgBytes, std::move(access), &error);
    if (!pipe_) {
        EventLog(5, kKWtl_EvWarning, 0x8001A5C8, 0, nullptr, "lineId=%u System Rc=%u", line_id_, error);
        state_ = kNoPipe;
        return 2;
    }
    state_ = kPipeCreated;
    return 0;
}

DWORD CPipe::FreeConn() {
    std::lock_guard lk(mu_);
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe FreeConn: lineId=%u", line_id_);
    WORD was = state_;
    if (pipe_) {
        pipe_->Disconnect();
        if (!pipe_->Connect() && GetLastError() != ERROR_IO_PENDING &&
            GetLastError() != ERROR_PIPE_CONNECTED) {
            EventLog(6, kKWtl_EvInformation, 0x4001A5C9, 0, nullptr, "lineId=%u Sysem Rc=%u", line_id_,
                     GetLastError());
            pipe_.reset();
        }
    }
    if (pipe_) return 0;
    DWORD rc = CreatePipe();
    if (rc == 0 && was != kNoPipe) state_ = was;
    return rc;
}

void CPipe::Post(const KWtl_Event& ev, CLine* line) {
    KWtl_Event e = ev;
    e.pLine = line;
    KWtl_EventSubmit(e);
}

void CPipe::CptdReply(BYTE sig_class, BYTE mode) {
    if (!line_ || state_ != kLoggedIn) return;
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcEvent, 1, "CPipe CptdReply: lineId=%u sigId=0x%x sigMode=0x%x",
               line_id_, sig_class, mode);
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = kKWtl_EvCptd;
    ev.data[0] = sig_class;
    ev.data[1] = mode;
    Post(ev, line_);
}

void CPipe::DtmfOPReply(BYTE rc) {
    if (!line_ || state_ != kLoggedIn) return;
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcEvent, 1, "CPipe DtmfOPReply: lineId=%u Rc=%u", line_id_, rc);
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = kKWtl_EvOutpulseDone;
    ev.data[0] = rc;
    Post(ev, line_);
}

void CPipe::FailResult(WORD action) {
    if (action == kActCptd) CptdReply(kKWtl_CptdFailedClass, kKWtl_CptdFailedMode);
    if (action == kActOutpulse) DtmfOPReply(kKWtl_OutpulseFailed);
}

// The action that request "msg" expects.
WORD ActionOf(const BYTE* msg) {
    if (msg[0] == kKWtl_PipeOutpulseRequest) return kActOutpulse;
    if (msg[0] == kKWtl_PipeCptdRequest) return (msg[2] | msg[3]) ? kActCptd : kActNone;
    return kActNone;
}

DWORD CPipe::Write(const Request& req) {
    std::lock_guard lk(mu_);
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe Write: lineId=%u message=%u", line_id_, req.msg[0]);
    if (state_ != kLoggedIn) {
        // Dropping it silently would leave the call that asked waiting for
        // ever: the line the id names gets the failure result instead.
        WORD act = ActionOf(req.msg);
        CLine* line = g_lookup ? g_lookup(req.line_id) : nullptr;
        if (act != kActNone && line) {
            KWtl_Event ev = KWtl_EventTemplate();
            ev.event = act == kActCptd ? kKWtl_EvCptd : kKWtl_EvOutpulseDone;
            ev.data[0] = act == kActCptd ? kKWtl_CptdFailedClass : kKWtl_OutpulseFailed;
            if (act == kActCptd) ev.data[1] = kKWtl_CptdFailedMode;
            Post(ev, line);
        }
        return 4;
    }
    DWORD len = req.msg[1];
    if (len > kKWtl_PipeMsgBytes) len = kKWtl_PipeMsgBytes;
    std::memcpy(wbuf_, req.msg, len);
    if (req.msg[0] == kKWtl_PipeOutpulseRequest || req.msg[0] == kKWtl_PipeCptdRequest)
        action_ = ActionOf(req.msg);
    if (pipe_ && pipe_->WriteEx(wbuf_, len, &write_.ov, WriteReply)) return 0;
    DWORD err = pipe_ ? GetLastError() : ERROR_INVALID_HANDLE;
    if (err == ERROR_PIPE_LISTENING || err == ERROR_NO_DATA) {
        KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe Write: LCM Closed name pipe already. lineId=%u",
                   line_id_);
        if (FreeConn() == 0) {
            KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe Write: Reconnect Namepipe done. lineId=%u",
                       line_id_);
        } else {
            KWtl_Trace(kToneTraceSlot, kKWtl_TrcFailure, 1,
                       "CPipe Write: Reconnect Namepipe Failed. lineId=%u", line_id_);
            EventLog(5, kKWtl_EvWarning, 0x8001A5CE, len, wbuf_,
                     "CPipe Write: Reconnect Namepipe Failed. lineId=%u System Rc=%u", line_id_, err);
        }
    } else if (action_ != kActNone) {
        EventLog(5, kKWtl_EvWarning, 0x8001A5CE, len, wbuf_, "lineId=%u System Rc=%u", line_id_, err);
    }
    FailResult(action_);
    action_ = kActNone;
    return 2;
}

void CPipe::WriteReply(DWORD error, DWORD /*bytes*/, OVERLAPPED* ov) {
    CPipe* p = reinterpret_cast<PipeRecord*>(ov)->pipe;
    std::lock_guard lk(p->mu_);
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe WriteReply: lineId=%u action=%u dwErrorCode=%u",
               p->line_id_, p->action_, error);
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) {
        KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1,
                   "CPipe WriteReply: LCM Closed name pipe already. lineId=%u", p->line_id_);
        if (p->FreeConn() == 0) {
            KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe WriteReply: FreeConn Done. lineId=%u",
                       p->line_id_);
            EventLog(5, kKWtl_EvWarning, 0x8001A5CF, 0, nullptr,
                     "System Failure - ERROR_BROKEN_PIPE - Pipe Recovered: lineId=%u", p->line_id_);
        }
        // The result that was expected will not come over this connection.
        p->FailResult(p->action_);
        p->action_ = kActNone;
        p->awaiting_ = kActNone;
    } else if (error == 0) {
        // A new request ends the reading that an earlier one started. Only the
        // read: a request queued after this one may be waiting to be written
        // already, and cancelling it would lose it.
        p->pipe_->CancelIoFor(&p->read_.ov);
        p->awaiting_ = kActNone;
        if (p->action_ != kActNone) {
            p->awaiting_ = p->action_;
            p->ReadFromPipe();
            p->action_ = kActNone;
        }
    } else if (error != ERROR_OPERATION_ABORTED) {
        EventLog(5, kKWtl_EvWarning, 0x8001A5CF, 0, nullptr,
                 "System Failure: lineId=%u, bytesTransfered=%u, System Error Code=%u", p->line_id_, 0u,
                 error);
    }
}

DWORD CPipe::ReadFromPipe() {
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe ReadFromPipe: lineId=%u", line_id_);
    std::memset(rbuf_, kPipeFill, sizeof rbuf_);
    if (pipe_ && pipe_->ReadEx(rbuf_, sizeof rbuf_, &read_.ov, ReadReply)) return 0;
    EventLog(5, kKWtl_EvWarning, 0x8001A5CC, 0, nullptr, "lineId=%u System Rc=%u", line_id_,
             pipe_ ? GetLastError() : ERROR_INVALID_HANDLE);
    if (FreeConn() == 0 && pipe_) pipe_->ReadEx(rbuf_, sizeof rbuf_, &read_.ov, ReadReply);
    return 2;
}

void CPipe::ReadReply(DWORD error, DWORD bytes, OVERLAPPED* ov) {
    CPipe* p = reinterpret_cast<PipeRecord*>(ov)->pipe;
    std::lock_guard lk(p->mu_);
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe ReadReply: lineId=%u dwErrorCode=%u", p->line_id_,
               error);
    if (error == ERROR_BROKEN_PIPE) {
        KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1,
                   "CPipe ReadReply: LCM Closed name pipe already. lineId=%u", p->line_id_);
        if (p->FreeConn() == 0)
            KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe ReadReply: FreeConn Done. lineId=%u",
                       p->line_id_);
        p->FailResult(p->awaiting_);
        p->awaiting_ = kActNone;
        p->action_ = kActNone;
        return;
    }
    if (error == ERROR_OPERATION_ABORTED) return;
    if (error != 0) {
        EventLog(5, kKWtl_EvWarning, 0x8001A5CD, 0, nullptr, "System Failure: lineId=%u System Error Code=%u",
                 p->line_id_, error);
        return;
    }
    BYTE type = p->rbuf_[0];
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CPipe ReadReply: lineId=%u action=%u message=%u",
               p->line_id_, p->action_, type);
    if (type == kKWtl_PipeCptdEvent) {
        if (bytes == 4) {
            p->CptdReply(p->rbuf_[2], p->rbuf_[3]);
            if (p->awaiting_ == kActCptd) p->awaiting_ = kActNone;
        } else {
            EventLog(5, kKWtl_EvWarning, 0x8001A5CD, bytes, p->rbuf_,
                     "Invalid CPTD Event length. lineId=%u Length=%u", p->line_id_, bytes);
        }
    } else if (type == kKWtl_PipeOutpulseEvent) {
        if (bytes == 3) {
            p->DtmfOPReply(p->rbuf_[2]);
            if (p->awaiting_ == kActOutpulse) p->awaiting_ = kActNone;
        } else {
            EventLog(5, kKWtl_EvWarning, 0x8001A5CD, bytes, p->rbuf_,
                     "Invalid DTMF Operation Event length. lineId=%u Length=%u", p->line_id_, bytes);
        }
    } else {
        EventLog(6, kKWtl_EvInformation, 0x8001A5CD, bytes, p->rbuf_,
                 "Unexpected NamedPipe Message. lineId=%u Message Type=%u(%s)", p->line_id_, type,
                 KWtl_GetPipeMsgText(type));
    }
    p->ReadFromPipe();
}

CToneSS::CToneSS(DWORD num_lines) {
    pipes_.resize(num_lines);
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "CToneSS (): numOfLines=%u", num_lines);
    thread_ = CreateThread(nullptr, 0, MainProc, this, 0, &thread_id_);
    running_ = thread_ != nullptr;
    if (!running_) {
        EventLog(4, kKWtl_EvError, 0xC001A5A1, 0, nullptr, "Tone SubSystem: system Rc=%u", GetLastError());
        return;
    }
    std::optional<KWtl_ToneSettings> fixed;
    {
        std::lock_guard lk(g_settings_mu);
        fixed = g_settings;
    }
    KWtl_ToneSettings settings;
    if (fixed) {
        settings = *fixed;
    } else {
        KWtl_MediaSettings installed = KWtl_ReadMediaSettings();
        settings = KWtl_ToneSettings{installed.pipe_dir, installed.media_uid, installed.media_gid};
    }
    DWORD count = 0, base = 0;
    if (ProviderHooks* h = KWtl_GetProviderHooks()) h->GetConfigData(&count, &base);
    std::lock_guard lk(mu_);
    for (DWORD i = 0; i < num_lines; ++i) {
        pipes_[i] = std::make_unique<CPipe>(base + i, settings);
        index_[base + i] = static_cast<WORD>(i);
    }
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "CPipe InitializeSharedData");
}

CToneSS::~CToneSS() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "~CToneSS ()");
    running_ = false;
    if (thread_) {
        // Wake the tone thread out of its sleep so it stops at once.
        QueueUserAPC([](ULONG_PTR) {}, thread_, 0);
        if (WaitForSingleObjectEx(thread_, kKWtl_ToneStopMs, FALSE) != WAIT_OBJECT_0)
            EventLog(6, kKWtl_EvInformation, 0x4001A5A4, 0, nullptr, "Tone SubSystem");
        CloseHandle(thread_);
    }
    std::lock_guard lk(mu_);
    pipes_.clear();
    index_.clear();
}

DWORD CToneSS::MainProc(void* arg) {
    auto* ss = static_cast<CToneSS*>(arg);
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CToneSS MainProc");
    KWtl_CDbgTrc::SetSlot(kToneTraceSlot);
    while (ss->running_) SleepEx(kKWtl_ToneSleepMs, TRUE);
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CToneSS CancelAllIo");
    {
        std::lock_guard lk(ss->mu_);
        for (auto& p : ss->pipes_)
            if (p) p->CancelAllIo();
    }
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CToneSS MainProc End");
    return 0;
}

DWORD CToneSS::Submit(DWORD line_id, const BYTE* msg, DWORD fail_event) {
    std::lock_guard lk(mu_);
    if (!Find(line_id)) return 5;
    auto* req = new (std::nothrow) Request;
    if (!req) return 1;
    req->line_id = line_id;
    std::memset(req->msg, kPipeFill, sizeof req->msg);
    std::memcpy(req->msg, msg, msg[1]);
    if (!QueueUserAPC(WriteApc, thread_, reinterpret_cast<ULONG_PTR>(req))) {
        EventLog(5, kKWtl_EvWarning, fail_event, 0, nullptr, "lineId=%u System Rc=%u", line_id,
                 GetLastError());
        delete req;
        return 2;
    }
    return 0;
}

void CToneSS::WriteApc(ULONG_PTR data) {
    std::unique_ptr<Request> req(reinterpret_cast<Request*>(data));
    KWtl_Trace(kToneTraceSlot, kKWtl_TrcFlow, 1, "CToneSS Write: lineId=%u req=%u", req->line_id,
               req->msg[0]);
    CToneSS* ss = g_live;
    if (!ss) return;
    std::lock_guard lk(ss->mu_);
    if (CPipe* p = ss->Find(req->line_id)) p->Write(*req);
}

void CToneSS::FreeConnApc(ULONG_PTR data) {
    CToneSS* ss = g_live;
    if (!ss) return;
    std::lock_guard lk(ss->mu_);
    if (CPipe* p = ss->Find(static_cast<DWORD>(data))) p->FreeConn();
}

DWORD CToneSS::FreeConn(DWORD line_id) {
    std::lock_guard lk(mu_);
    CPipe* p = Find(line_id);
    if (!p) return 5;
    // The pipe's I/O belongs to the tone thread: the reconnection runs there.
    if (GetCurrentThreadId() == thread_id_) return p->FreeConn();
    return QueueUserAPC(FreeConnApc, thread_, line_id) ? 0 : 2;
}

DWORD CToneSS::LineLogin(DWORD line_id, CLine* line) {
    std::lock_guard lk(mu_);
    CPipe* p = Find(line_id);
    return p ? p->LineLogin(line_id, line) : 5;
}

DWORD CToneSS::LineLogout(DWORD line_id) {
    std::lock_guard lk(mu_);
    CPipe* p = Find(line_id);
    return p ? p->LineLogout(line_id) : 5;
}

}  // namespace

KWtl_ToneSettings KWtl_DefaultToneSettings() {
    return KWtl_ToneSettings{"", ::getuid(), ::getgid()};
}

void KWtl_SetToneSettings(const KWtl_ToneSettings& settings) {
    std::lock_guard lk(g_settings_mu);
    g_settings = settings;
}

void KWtl_ClearToneSettings() {
    std::lock_guard lk(g_settings_mu);
    g_settings.reset();
}

void KWtl_SetToneLineLookup(std::function<CLine*(DWORD)> lookup) {
    std::lock_guard lk(g_ss_mu);
    g_lookup = std::move(lookup);
}

DWORD KWtl_OutpulseTimeoutMs(const char* digits) {
    DWORD ms = 2000;
    for (const char* c = digits; *c; ++c) {
        ms += *c == ',' ? 3000 : 1000;
        if (ms > kKWtl_MaxOutpulseTimeoutMs) return kKWtl_MaxOutpulseTimeoutMs;
    }
    return ms;
}

DWORD KWtl_ToneSSBegin(DWORD num_lines) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_ToneSSBegin: numOfLines=%u", num_lines);
    std::lock_guard lk(g_ss_mu);
    if (g_ss) return 4;
    auto ss = std::make_unique<CToneSS>(num_lines);
    if (!ss->running()) return 2;
    g_ss = g_live = ss.release();
    return 0;
}

DWORD KWtl_ToneSSEnd() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_ToneSSEnd");
    CToneSS* ss;
    {
        std::lock_guard lk(g_ss_mu);
        ss = g_ss;
        g_ss = nullptr;
    }
    delete ss;
    g_live = nullptr;
    return 0;
}

namespace {
// Runs "fn" on the running subsystem under the reference's lock, or gives 4.
template <typename Fn>
DWORD WithSS(Fn fn) {
    std::lock_guard lk(g_ss_mu);
    if (!g_ss || !g_ss->running()) return 4;
    return fn(*g_ss);
}
}  // namespace

DWORD KWtl_CptdRequest(DWORD line_id, BYTE enable, WORD mask, DWORD timeout_ms) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CptdRequest: lineId=%u enable=%u mask=0x%x timer=%u", line_id,
               enable, mask, timeout_ms);
    return WithSS([&](CToneSS& ss) {
        KWtl_Trace(0, kKWtl_TrcFlow, 1, "CToneSS CptdReqSubmit: lineId=%u enable=%u mask=0x%x timer=%u",
                   line_id, enable, mask, timeout_ms);
        WORD m = enable ? mask : 0;
        WORD t = enable ? static_cast<WORD>(timeout_ms > 0xFFFF ? 0xFFFF : timeout_ms) : 0;
        BYTE msg[6] = {kKWtl_PipeCptdRequest, 6, BYTE(m), BYTE(m >> 8), BYTE(t), BYTE(t >> 8)};
        return ss.Submit(line_id, msg, 0x4001A5C6);
    });
}

DWORD KWtl_DtmfOutpulse(DWORD line_id, BYTE /*mode*/, const char* digits) {
    if (!digits) digits = "";
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_DtmfOutpulse: lineId=%u Dn=%s", line_id, digits);
    return WithSS([&](CToneSS& ss) -> DWORD {
        KWtl_Trace(0, kKWtl_TrcFlow, 1, "CToneSS DtmfOPSubmit: lineId=%u Dn=%s", line_id, digits);
        std::size_t n = std::strlen(digits);
        if (n > kKWtl_MaxOutpulseDigits) return 5;
        DWORD t = KWtl_OutpulseTimeoutMs(digits);
        BYTE msg[kKWtl_PipeMsgBytes];
        msg[0] = kKWtl_PipeOutpulseRequest;
        msg[1] = static_cast<BYTE>(n + 4);
        msg[2] = static_cast<BYTE>(t);
        msg[3] = static_cast<BYTE>(t >> 8);
        std::memcpy(msg + 4, digits, n);
        return ss.Submit(line_id, msg, 0x4001A5C7);
    });
}

DWORD KWtl_ToneSSFreeConn(DWORD line_id) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_ToneSSFreeConn: lineId=%u", line_id);
    return WithSS([&](CToneSS& ss) { return ss.FreeConn(line_id); });
}

DWORD KWtl_ToneSSLineLogin(DWORD line_id, CLine* line) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_ToneSSLineLogin: lineId=%u", line_id);
    return WithSS([&](CToneSS& ss) { return line ? ss.LineLogin(line_id, line) : DWORD{5}; });
}

DWORD KWtl_ToneSSLineLogout(DWORD line_id) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_ToneSSLineLogout: lineId=%u", line_id);
    return WithSS([&](CToneSS& ss) { return ss.LineLogout(line_id); });
}
