// The trunk board library over DAHDI: spans through /dev/dahdi/ctl, each
// channel through its own /dev/dahdi/channel descriptor (DAHDI_SPECIFY).
// CAS bits go out with DAHDI_SETTXBITS and come in with DAHDI_GETRXBITS; the
// board events come from poll(2) (POLLPRI) and DAHDI_GETEVENT; span alarms
// from the alarm bits of DAHDI_SPANSTAT, compared with the last ones seen.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <dahdi/user.h>

#include "platform/kwhal/dahdi/dahdi_sys.h"
#include "platform/kwhal/kwhal.h"

namespace {

using qx::kwhal::DahdiSys;

constexpr KWhal_Iface kIface = 0x4B58;
constexpr KWhal_Dev kFirstHandle = 2000;
constexpr std::size_t kMaxConfigLine = 256;
constexpr std::size_t kMaxQueued = 4096;
// Named limit: events read from one channel per wait (a flooding driver
// cannot keep the event thread in one call).
constexpr int kMaxEventsPerChannel = 32;
constexpr int kDefaultTiming = 1;  // the span is the primary timing source (the switch's clock)
constexpr const char* kCtlPath = "/dev/dahdi/ctl";
constexpr const char* kChannelPath = "/dev/dahdi/channel";

// Span alarm bits and the board codes of their raise and clear.
struct AlarmCode {
    int bit;
    std::uint32_t raised, cleared;
};
constexpr AlarmCode kAlarmCodes[] = {
    {DAHDI_ALARM_LOS, 1, 17},  {DAHDI_ALARM_YELLOW, 5, 21}, {DAHDI_ALARM_BLUE, 9, 25},
    {DAHDI_ALARM_LFA, 10, 26}, {DAHDI_ALARM_RED, 11, 27},
};

struct Event {
    KWhal_Dev dev;
    int type;
    unsigned char data[8];
};

struct Dev {
    std::uint32_t id = 0;
    bool span = false;
    int number = 0;  // DAHDI span or channel number
    int timing = kDefaultTiming;
    int fd = -1;
    KWhal_Dev handle = -1;
    int span_no = 0;         // channels: the DAHDI span they belong to
    std::uint16_t sent = 0;  // A bit 0 to D bit 3
    std::uint16_t rx = 0;    // A bit 0 to D bit 3
    int alarms = 0;          // spans: the DAHDI alarm bits last seen
    bool alarm_on = false;   // spans: KWhal_stiSetAlarm
    int idle = -1;
    std::map<int, std::uint32_t> params;  // spans: by parameter id
    std::map<int, unsigned> masks;
    std::map<int, KWhal_Handler> callbacks;
    int last_error = 0, last_errno = 0;
    std::string name, message;
};

struct Board {
    std::mutex mu;
    DahdiSys* sys = nullptr;
    bool configured = false;
    std::map<std::uint32_t, Dev> devs;
    std::map<KWhal_Dev, std::uint32_t> handles;
    KWhal_Dev next_handle = kFirstHandle;
    std::deque<Event> queue;
};

Board& B() {
    static Board* b = new Board;  // never destroyed: the event thread may outlive exit handlers
    return *b;
}

DahdiSys& Sys(Board& b) {
    return b.sys ? *b.sys : qx::kwhal::RealDahdiSys();
}

thread_local const Event* t_current = nullptr;

// KWhal order (A bit 0 .. D bit 3) to DAHDI's (A bit 3 .. D bit 0) and back.
int ToDahdi(std::uint16_t bits) {
    return ((bits & 1) ? DAHDI_ABIT : 0) | ((bits & 2) ? DAHDI_BBIT : 0) | ((bits & 4) ? DAHDI_CBIT : 0) |
           ((bits & 8) ? DAHDI_DBIT : 0);
}
std::uint16_t FromDahdi(int bits) {
    return static_cast<std::uint16_t>(((bits & DAHDI_ABIT) ? 1 : 0) | ((bits & DAHDI_BBIT) ? 2 : 0) |
                                      ((bits & DAHDI_CBIT) ? 4 : 0) | ((bits & DAHDI_DBIT) ? 8 : 0));
}

bool Parse(const std::string& text, std::map<std::uint32_t, Dev>* out) {
    std::map<std::uint32_t, Dev> devs;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.size() > kMaxConfigLine) return false;
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind)) continue;
        unsigned long id = 0;
        long number = 0;
        if (!(words >> id >> number) || id > 0xFFFFFFFFul || number < 1 || number > 0xFFFF) return false;
        if (devs.count(static_cast<std::uint32_t>(id))) return false;
        if (kind != "span" && kind != "channel") return false;
        Dev d;
        d.id = static_cast<std::uint32_t>(id);
        d.span = kind == "span";
        d.number = static_cast<int>(number);
        if (d.span) {
            long timing = kDefaultTiming;
            if (words >> timing) {
                if (timing < 0 || timing > 255) return false;
            } else {
                words.clear();
            }
            d.timing = static_cast<int>(timing);
        }
        std::string extra;
        if (words >> extra) return false;
        devs[d.id] = d;
    }
    *out = std::move(devs);
    return true;
}

void EnsureConfigured(Board& b) {
    if (b.configured) return;
    b.configured = true;
    const char* root = std::getenv("QX_ROOT");
    if (!root) return;
    std::ifstream f(std::string(root) + "/etc/kwhal_dahdi.conf");
    if (!f) return;
    std::ostringstream all;
    all << f.rdbuf();
    if (!Parse(all.str(), &b.devs)) b.devs.clear();
}

Dev* Find(Board& b, KWhal_Dev dev) {
    auto it = b.handles.find(dev);
    return it == b.handles.end() ? nullptr : &b.devs[it->second];
}

// Records a failed system call on "d" and returns the library code.
int SysFail(Dev& d, const char* what) {
    d.last_error = kKWhal_ErrSystem;
    d.last_errno = errno;
    d.message = std::string(what) + ": " + std::strerror(d.last_errno);
    return kKWhal_ErrSystem;
}

int Fail(Dev& d, int code, std::string message) {
    d.last_error = code;
    d.last_errno = 0;
    d.message = std::move(message);
    return code;
}

int Ioctl(Board& b, Dev& d, unsigned long request, void* arg, const char* what) {
    return Sys(b).Ioctl(d.fd, request, arg) < 0 ? SysFail(d, what) : 0;
}

void Queue(Board& b, Dev& d, int type, const void* data, std::size_t n) {
    if (!d.callbacks.count(type) || b.queue.size() >= kMaxQueued) return;
    Event e{};
    e.dev = d.handle;
    e.type = type;
    std::memcpy(e.data, data, n < sizeof e.data ? n : sizeof e.data);
    b.queue.push_back(e);
}

// The span's DAHDI status; false (recorded on "d") when it cannot be read.
bool SpanStat(Board& b, Dev& d, int span_no, dahdi_spaninfo* info) {
    std::memset(info, 0, sizeof *info);
    info->spanno = span_no;
    return Ioctl(b, d, DAHDI_SPANSTAT, info, "DAHDI_SPANSTAT") == 0;
}

// Posts the alarm codes of every alarm bit that changed on span "d".
void CheckSpanAlarms(Board& b, Dev& d) {
    if (!d.span || !d.alarm_on || !d.callbacks.count(kKWhal_EvSpanAlarm)) return;
    dahdi_spaninfo info;
    if (!SpanStat(b, d, d.number, &info)) return;
    const int changed = info.alarms ^ d.alarms;
    for (const AlarmCode& a : kAlarmCodes) {
        if (!(changed & a.bit)) continue;
        const std::uint32_t code = (info.alarms & a.bit) ? a.raised : a.cleared;
        Queue(b, d, kKWhal_EvSpanAlarm, &code, sizeof code);
    }
    d.alarms = info.alarms;
}

Dev* SpanOf(Board& b, int span_no) {
    for (auto& [id, d] : b.devs)
        if (d.span && d.handle >= 0 && d.number == span_no) return &d;
    return nullptr;
}

// Applies a span's debounce and flash time (10 ms units) to channel "c".
int ApplySpanParams(Board& b, const Dev& span, Dev& c) {
    auto debounce = span.params.find(kKWhal_ParmDebounce);
    auto flash = span.params.find(kKWhal_ParmFlashTime);
    if (debounce == span.params.end() && flash == span.params.end()) return 0;
    dahdi_params p{};
    if (int rc = Ioctl(b, c, DAHDI_GET_PARAMS, &p, "DAHDI_GET_PARAMS")) return rc;
    if (debounce != span.params.end()) p.debouncetime = static_cast<int>(debounce->second * 10);
    if (flash != span.params.end()) p.flashtime = static_cast<int>(flash->second * 10);
    return Ioctl(b, c, DAHDI_SET_PARAMS, &p, "DAHDI_SET_PARAMS");
}

// Reads the pending events of channel "d" into the queue.
void ReadChannelEvents(Board& b, Dev& d) {
    for (int i = 0; i < kMaxEventsPerChannel; ++i) {
        int ev = DAHDI_EVENT_NONE;
        if (Sys(b).Ioctl(d.fd, DAHDI_GETEVENT, &ev) < 0 || ev == DAHDI_EVENT_NONE) return;
        if (ev == DAHDI_EVENT_BITSCHANGED) {
            int bits = 0;
            if (Sys(b).Ioctl(d.fd, DAHDI_GETRXBITS, &bits) < 0) continue;
            const std::uint16_t rx = FromDahdi(bits);
            const int a0 = d.rx & 1, b0 = (d.rx >> 1) & 1, a = rx & 1, bb = (rx >> 1) & 1;
            std::uint16_t w = 0;
            if (a != a0) w |= a ? 0x11 : 0x110;
            if (bb != b0) w |= bb ? 0x22 : 0x220;
            d.rx = rx;
            if (w) Queue(b, d, kKWhal_EvSignal, &w, sizeof w);
        } else if (ev == DAHDI_EVENT_DIALCOMPLETE || ev == DAHDI_EVENT_HOOKCOMPLETE) {
            const std::uint32_t zero = 0;
            Queue(b, d, kKWhal_EvDialDone, &zero, sizeof zero);
        } else if (ev == DAHDI_EVENT_ALARM || ev == DAHDI_EVENT_NOALARM) {
            if (Dev* span = SpanOf(b, d.span_no)) CheckSpanAlarms(b, *span);
        }
    }
}

template <class F>
int OnDev(KWhal_Dev dev, F f) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    if (!d) return kKWhal_ErrBadDevice;
    return f(*d);
}

void CloseAll(Board& b) {
    for (auto& [h, id] : b.handles) {
        Dev& d = b.devs[id];
        if (d.fd >= 0) Sys(b).Close(d.fd);
    }
    b.handles.clear();
    b.queue.clear();
    b.devs.clear();
}

}  // namespace

namespace qx::kwhal {

namespace {
class Real : public DahdiSys {
  public:
    int Open(const char* path, int flags) override { return ::open(path, flags | O_CLOEXEC); }
    int Close(int fd) override { return ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    int Poll(pollfd* fds, nfds_t count, int timeout_ms) override { return ::poll(fds, count, timeout_ms); }
};
}  // namespace

DahdiSys& RealDahdiSys() {
    static Real real;
    return real;
}

void DahdiSetSysForTesting(DahdiSys* sys) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    CloseAll(b);
    b.sys = sys;
    b.configured = false;
}

bool DahdiConfigureForTesting(const std::string& text) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    std::map<std::uint32_t, Dev> devs;
    if (!Parse(text, &devs)) return false;
    CloseAll(b);
    b.devs = std::move(devs);
    b.configured = true;
    return true;
}

}  // namespace qx::kwhal

extern "C" {

KWhal_Iface KWhal_stiAcquireInterface(int, int) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    EnsureConfigured(b);
    return kIface;
}

int KWhal_stiReleaseInterface(KWhal_Iface h) {
    return h == kIface ? 0 : kKWhal_ErrBadArg;
}

int KWhal_stiOpen(KWhal_Iface, std::uint32_t id, KWhal_Dev* dev) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    EnsureConfigured(b);
    if (!dev) return kKWhal_ErrBadArg;
    auto it = b.devs.find(id);
    if (it == b.devs.end() || it->second.handle >= 0) return kKWhal_ErrNoDevice;
    Dev& d = it->second;
    d.fd = Sys(b).Open(d.span ? kCtlPath : kChannelPath, O_RDWR | O_NONBLOCK);
    if (d.fd < 0) return SysFail(d, d.span ? kCtlPath : kChannelPath);
    auto undo = [&](int rc) {
        Sys(b).Close(d.fd);
        d.fd = -1;
        return rc;
    };
    if (d.span) {
        dahdi_spaninfo info;
        if (!SpanStat(b, d, d.number, &info)) return undo(kKWhal_ErrNoDevice);
        d.name = info.name[0] ? std::string(info.name, strnlen(info.name, sizeof info.name))
                              : "span" + std::to_string(d.number);
        d.alarms = 0;  // alarms present at open are reported at the first wait
    } else {
        int chan = d.number;
        if (Ioctl(b, d, DAHDI_SPECIFY, &chan, "DAHDI_SPECIFY")) return undo(kKWhal_ErrNoDevice);
        dahdi_params p{};
        if (Ioctl(b, d, DAHDI_GET_PARAMS, &p, "DAHDI_GET_PARAMS")) return undo(kKWhal_ErrNoDevice);
        d.span_no = p.spanno;
        d.sent = FromDahdi(p.txbits);
        d.rx = FromDahdi(p.rxbits);
        d.name = "DAHDI/" + std::to_string(d.number);
        if (Dev* span = SpanOf(b, d.span_no)) ApplySpanParams(b, *span, d);
    }
    d.handle = b.next_handle++;
    b.handles[d.handle] = id;
    *dev = d.handle;
    return 0;
}

int KWhal_stiClose(KWhal_Iface, KWhal_Dev dev) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    if (!d) return kKWhal_ErrBadDevice;
    Sys(b).Close(d->fd);
    d->fd = -1;
    d->handle = -1;
    d->callbacks.clear();
    d->masks.clear();
    d->params.clear();
    d->alarm_on = false;
    b.handles.erase(dev);
    std::erase_if(b.queue, [&](const Event& e) { return e.dev == dev; });
    return 0;
}

const char* KWhal_stiGetName(KWhal_Iface, KWhal_Dev dev) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    return d ? d->name.c_str() : "unknown";
}

int KWhal_stiGetLastError(KWhal_Iface, KWhal_Dev dev) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    if (!d) return kKWhal_ErrBadDevice;
    if (d->last_error == kKWhal_ErrSystem) errno = d->last_errno;
    return d->last_error;
}

const char* KWhal_stiGetErrorMessage(KWhal_Iface, KWhal_Dev dev) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    return d ? d->message.c_str() : "bad device";
}

int KWhal_stiGetCtInfo(KWhal_Iface, KWhal_Dev dev, KWhal_CtInfo* info) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    if (!d) return kKWhal_ErrBadDevice;
    if (!info) return kKWhal_ErrBadArg;
    dahdi_spaninfo s;
    if (!SpanStat(b, *d, d->span ? d->number : d->span_no, &s)) return d->last_error;
    const std::string type(s.spantype, strnlen(s.spantype, sizeof s.spantype));
    std::memset(info, 0, sizeof *info);
    info->bytes[kKWhal_CtInfoTrunkType] = type == "T1" || type == "J1" ? 1 : type == "E1" ? 2 : 0;
    return 0;
}

int KWhal_stiSetAlarm(KWhal_Iface, KWhal_Dev board, int on) {
    return OnDev(board, [&](Dev& d) {
        if (!d.span) return Fail(d, kKWhal_ErrBadArg, "not a span");
        d.alarm_on = on != 0;
        return 0;
    });
}

int KWhal_stiSetParam(KWhal_Iface, KWhal_Dev board, int id, const void* value) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, board);
    if (!d) return kKWhal_ErrBadDevice;
    if (!value) return kKWhal_ErrBadArg;
    if (!d->span) return Fail(*d, kKWhal_ErrBadArg, "not a span");
    if (id == kKWhal_ParmT1Block) {
        std::uint32_t w[kKWhal_T1BlockWords];
        std::memcpy(w, value, sizeof w);
        // Words: coding (2 B8ZS, else AMI), framing (1 ESF, else D4), idle
        // code, line interface, cable-length code (the line build-out), debounce, flash.
        dahdi_lineconfig lc{};
        lc.span = d->number;
        lc.lbo = static_cast<int>(w[4] & 7);
        lc.lineconfig = (w[1] == 1 ? DAHDI_CONFIG_ESF : DAHDI_CONFIG_D4) |
                        (w[0] == 2 ? DAHDI_CONFIG_B8ZS : DAHDI_CONFIG_AMI);
        lc.sync = d->timing;
        return Ioctl(b, *d, DAHDI_SPANCONFIG, &lc, "DAHDI_SPANCONFIG");
    }
    std::uint32_t v;
    std::memcpy(&v, value, sizeof v);
    d->params[id] = v;
    if (id != kKWhal_ParmDebounce && id != kKWhal_ParmFlashTime) return 0;  // kept: DAHDI has no counterpart
    for (auto& [h, cid] : b.handles) {
        Dev& c = b.devs[cid];
        if (!c.span && c.span_no == d->number)
            if (int rc = ApplySpanParams(b, *d, c)) return Fail(*d, rc, c.message);
    }
    return 0;
}

int KWhal_stiSetEventMask(KWhal_Iface, KWhal_Dev dev, int group, unsigned bits, int action) {
    return OnDev(dev, [&](Dev& d) {
        if (group < kKWhal_MaskAlarm || group > kKWhal_MaskDial) return kKWhal_ErrBadArg;
        d.masks[group] = (action == 1 && bits) ? (d.masks[group] | bits) : bits;
        return 0;
    });
}

int KWhal_stiRtEnableHandler(KWhal_Iface, KWhal_Dev dev, int type, KWhal_Handler cb) {
    return OnDev(dev, [&](Dev& d) {
        if (!cb) return kKWhal_ErrBadArg;
        d.callbacks[type] = cb;
        return 0;
    });
}

int KWhal_stiRtDisableHandler(KWhal_Iface, KWhal_Dev dev, int type, KWhal_Handler) {
    return OnDev(dev, [&](Dev& d) {
        d.callbacks.erase(type);
        return 0;
    });
}

int KWhal_stiRtSetParam(KWhal_Iface, int, const void* value) {
    return value ? 0 : kKWhal_ErrBadArg;
}

int KWhal_stiRtWaitEvent(KWhal_Iface, int ms) {
    Board& b = B();
    std::unique_lock lk(b.mu);
    std::vector<pollfd> fds;
    std::vector<KWhal_Dev> owners;
    for (auto& [h, id] : b.handles) {
        Dev& d = b.devs[id];
        if (d.span) {
            CheckSpanAlarms(b, d);
        } else if (!d.callbacks.empty()) {
            fds.push_back({d.fd, POLLPRI, 0});
            owners.push_back(h);
        }
    }
    DahdiSys& sys = Sys(b);
    const bool ready = !b.queue.empty();
    lk.unlock();
    const int n = sys.Poll(fds.data(), fds.size(), ready ? 0 : (ms < 0 ? 0 : ms));
    lk.lock();
    if (n > 0) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLPRI | POLLERR))) continue;
            if (Dev* d = Find(b, owners[i])) ReadChannelEvents(b, *d);  // it may have closed meanwhile
        }
    }
    std::deque<Event> events;
    events.swap(b.queue);
    while (!events.empty()) {
        Event e = events.front();
        events.pop_front();
        Dev* d = Find(b, e.dev);
        if (!d) continue;
        auto it = d->callbacks.find(e.type);
        if (it == d->callbacks.end()) continue;
        KWhal_Handler cb = it->second;
        lk.unlock();
        t_current = &e;
        cb();
        t_current = nullptr;
        lk.lock();
    }
    return 0;
}

KWhal_Dev KWhal_stiRtGetEventDevice(KWhal_Iface) {
    return t_current ? t_current->dev : -1;
}
int KWhal_stiRtGetEventType(KWhal_Iface) {
    return t_current ? t_current->type : 0;
}
const void* KWhal_stiRtGetEventData(KWhal_Iface) {
    static const unsigned char kNone[8] = {};
    return t_current ? t_current->data : kNone;
}

int KWhal_stiSetSignalMode(KWhal_Iface, KWhal_Dev dev, int mode) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    if (!d) return kKWhal_ErrBadDevice;
    if (d->span || mode != 0) return Fail(*d, kKWhal_ErrBadArg, "only channels and mode 0 (CAS)");
    dahdi_params p{};
    if (int rc = Ioctl(b, *d, DAHDI_GET_PARAMS, &p, "DAHDI_GET_PARAMS")) return rc;
    // The signalling type is fixed by the span's configuration (dahdi_cfg), not at run time.
    if ((p.sigtype & DAHDI_SIG_CAS) != DAHDI_SIG_CAS)
        return Fail(*d, kKWhal_ErrNoDevice, d->name + " is not configured for CAS signalling");
    return 0;
}

int KWhal_stiGetSignalBit(KWhal_Iface, KWhal_Dev dev, std::uint16_t* word) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    if (!d) return kKWhal_ErrBadDevice;
    if (!word) return kKWhal_ErrBadArg;
    int bits = 0;
    if (int rc = Ioctl(b, *d, DAHDI_GETRXBITS, &bits, "DAHDI_GETRXBITS")) return rc;
    d->rx = FromDahdi(bits);
    *word = static_cast<std::uint16_t>((d->sent & 0xF) | ((d->rx & 0xF) << 4));
    return 0;
}

int KWhal_stiSetSignalBit(KWhal_Iface, KWhal_Dev dev, std::uint16_t pattern) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    if (!d) return kKWhal_ErrBadDevice;
    const std::uint16_t sent = static_cast<std::uint16_t>((d->sent & 0xC) | (pattern & 0x3));
    int bits = ToDahdi(sent);
    if (int rc = Ioctl(b, *d, DAHDI_SETTXBITS, &bits, "DAHDI_SETTXBITS")) return rc;
    d->sent = sent;
    return 0;
}

int KWhal_stiSetIdle(KWhal_Iface, KWhal_Dev dev, int on) {
    // The idle code is the span's configuration in DAHDI: kept for the reads only.
    return OnDev(dev, [&](Dev& d) {
        d.idle = on;
        return 0;
    });
}

int KWhal_stiDial(KWhal_Iface, KWhal_Dev dev, const char* digits, int) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    if (!d) return kKWhal_ErrBadDevice;
    if (!digits) return kKWhal_ErrBadArg;
    if (std::strcmp(digits, "&") == 0) {
        int hook = DAHDI_FLASH;
        return Ioctl(b, *d, DAHDI_HOOK, &hook, "DAHDI_HOOK");
    }
    dahdi_dialoperation op{};
    op.op = DAHDI_DIAL_OP_APPEND;
    std::string s = "T";
    for (const char* p = digits; *p; ++p) {
        const char c = *p;
        if ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D')) {
            s += c;
        } else if (c == ',') {
            s += 'w';  // a pause
        } else {
            return Fail(*d, kKWhal_ErrBadArg, std::string("cannot dial '") + c + "'");
        }
        if (s.size() >= sizeof op.dialstr) return Fail(*d, kKWhal_ErrBadArg, "dial string too long");
    }
    std::memcpy(op.dialstr, s.c_str(), s.size() + 1);
    return Ioctl(b, *d, DAHDI_DIAL, &op, "DAHDI_DIAL");
}

int KWhal_stiListen(KWhal_Iface, KWhal_Dev dev, std::uint16_t timeslot) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    if (!d) return kKWhal_ErrBadDevice;
    // The receive side hears DAHDI channel "timeslot" as it is, undecoded.
    dahdi_confinfo c{0, timeslot, DAHDI_CONF_DIGITALMON};
    return Ioctl(b, *d, DAHDI_SETCONF, &c, "DAHDI_SETCONF");
}

int KWhal_stiUnlisten(KWhal_Iface, KWhal_Dev dev) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    if (!d) return kKWhal_ErrBadDevice;
    dahdi_confinfo c{0, 0, DAHDI_CONF_NORMAL};
    return Ioctl(b, *d, DAHDI_SETCONF, &c, "DAHDI_SETCONF");
}

int KWhal_stiGetTxTimeslot(KWhal_Iface, KWhal_Dev dev, std::int32_t* timeslot) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    if (!d) return kKWhal_ErrBadDevice;
    if (!timeslot) return kKWhal_ErrBadArg;
    // Another channel listens to this one by its DAHDI channel number.
    int chan = 0;
    if (int rc = Ioctl(b, *d, DAHDI_CHANNO, &chan, "DAHDI_CHANNO")) return rc;
    *timeslot = chan;
    return 0;
}

}  // extern "C"
