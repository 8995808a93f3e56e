// The simulated board behind kwhal.h: devices from the configuration, bits
// and settings kept per device, events queued by the test controls and run
// inside KWhal_stiRtWaitEvent.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/kwhal/kwhal.h"
#include "platform/kwhal/kwhal_sim.h"

namespace {

// Keeps one process-wide board behind a single mutex and plays both sides of it: the library calls
// a provider makes and the controls a test drives. A device call turns its handle into a device id
// and then a device, takes any injected failure, and records its settings for the test to read
// back. Controls change a device and queue events, which the waiting thread takes as a batch and
// runs with the mutex released. Devices are loaded on first use unless a test has configured them.
constexpr KWhal_Iface kIface = 0x4B57;  // the one interface handle
constexpr KWhal_Dev kFirstHandle = 1000;
constexpr std::size_t kMaxConfigLine = 256;
constexpr std::size_t kMaxQueued = 4096;  // a flooding test cannot exhaust memory

// Holds the handle, not a device pointer, so an event whose device closes before delivery finds no
// device and is dropped.
struct Event {
    KWhal_Dev dev;
    int type;
    unsigned char data[8];
};

struct Dev {
    KWhalSim_Device pub;
    std::uint32_t span_id = 0;
    int last_error = 0;
    int last_errno = 0;
    std::string name, message;
    // The types here are mirrored in pub.handlers, which tests can see; enable, disable and close
    // must change both.
    std::map<int, KWhal_Handler> callbacks;
};

struct Board {
    std::mutex mu;
    std::condition_variable cv;
    bool configured = false;
    bool acquired = false;
    bool hold = false;
    std::map<std::uint32_t, Dev> devs;  // by device id
    // Open devices only, one handle each. Whatever replaces devs must clear this too, because Find
    // assumes that each id here exists there.
    std::map<KWhal_Dev, std::uint32_t> handles;
    KWhal_Dev next_handle = kFirstHandle;
    std::deque<Event> queue;
    // Holds one pending failure per function; injecting again before the call replaces it.
    std::map<std::string, std::pair<int, int>> fail_next;  // function -> code, errno
    std::map<std::string, int> calls;
};

Board& B() {
    static Board* b = new Board;  // never destroyed: a stuck waiter may outlive exit handlers
    return *b;
}

// Points at the event on the stack of the thread running its callback. Being thread-local, it
// keeps concurrent waiters apart, and other threads read the "no event" values.
thread_local const Event* t_current = nullptr;

// Builds into a local map and moves it out only at the end, so a rejected text leaves *out as it
// was.
bool Parse(const std::string& text, std::map<std::uint32_t, Dev>* out) {
    std::map<std::uint32_t, Dev> devs;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The length is checked before the comment is cut, so an overlong comment also rejects the
        // text.
        if (line.size() > kMaxConfigLine) return false;
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind)) continue;
        if (kind == "volume") continue;  // the volume weights (kwhal_cfg.cpp)
        unsigned long id = 0;
        // Spans and channels share one id space: "span 1 T1" followed by "channel 1 1" is rejected
        // as a duplicate.
        if (!(words >> id) || id > 0xFFFFFFFFul || devs.count(static_cast<std::uint32_t>(id))) return false;
        Dev d;
        d.pub.known = true;
        if (kind == "span") {
            std::string type;
            if (!(words >> type)) return false;
            if (type == "T1" || type == "E1") {
                d.pub.trunk_type = type == "T1" ? 1 : 2;
            } else if (type.size() <= 3 && type.find_first_not_of("0123456789") == std::string::npos) {
                // At most three digits reach std::stoi, so it cannot overflow. The limit of 255 is
                // there because KWhal_stiGetCtInfo reports the type in one byte.
                d.pub.trunk_type = std::stoi(type);  // a board type the provider may not know
                if (d.pub.trunk_type > 255) return false;
            } else {
                return false;
            }
            d.pub.span = true;
            d.span_id = static_cast<std::uint32_t>(id);
        } else if (kind == "channel") {
            unsigned long span = 0;
            if (!(words >> span)) return false;
            // The span must already have been read, so its line has to come before those of its
            // channels.
            auto it = devs.find(static_cast<std::uint32_t>(span));
            if (it == devs.end() || !it->second.pub.span) return false;
            d.span_id = static_cast<std::uint32_t>(span);
            d.pub.trunk_type = it->second.pub.trunk_type;
            d.pub.sent = 0x2;  // idle: A 0, B 1
            d.pub.received = 0x2;
        } else {
            return false;
        }
        std::string extra;
        if (words >> extra) return false;
        d.name = (d.pub.span ? "span" : "channel") + std::to_string(id);
        devs[static_cast<std::uint32_t>(id)] = d;
    }
    *out = std::move(devs);
    return true;
}

constexpr const char* kDemoSite = "span 1 T1\nchannel 101 1\nchannel 102 1\nchannel 103 1\nchannel 104 1\n";

// The caller holds b.mu. An existing but empty file parses as no devices; the demo site serves
// only when the file cannot be opened or is malformed.
void EnsureConfigured(Board& b) {
    if (b.configured) return;
    std::string text = kDemoSite;
    if (const char* root = std::getenv("QX_ROOT")) {
        std::ifstream f(std::string(root) + "/etc/kwhal.conf");
        if (f) {
            std::ostringstream all;
            all << f.rdbuf();
            text = all.str();
        }
    }
    // The second parse relies on the first having left b.devs untouched when it failed.
    if (!Parse(text, &b.devs)) Parse(kDemoSite, &b.devs);
    b.configured = true;
}

// Counts the call and takes an injected failure. Returns 0 or the code.
int Enter(Board& b, const char* function, Dev* d) {
    // Counted before the failure check, so injected failures are included in KWhalSim_Calls.
    ++b.calls[function];
    auto it = b.fail_next.find(function);
    if (it == b.fail_next.end()) return 0;
    auto [code, err] = it->second;
    // Each injection is used up by one call; the next call of that function proceeds normally.
    b.fail_next.erase(it);
    // Without a device the code is still returned, but there is nowhere to keep it for
    // KWhal_stiGetLastError.
    if (d) {
        d->last_error = code;
        d->last_errno = err;
        d->message = std::string(function) + " failed (injected)";
    }
    return code;
}

Dev* Find(Board& b, KWhal_Dev dev) {
    auto it = b.handles.find(dev);
    return it == b.handles.end() ? nullptr : &b.devs[it->second];
}

void Queue(Board& b, Dev& d, int type, const void* data, std::size_t n) {
    // Events are filtered when queued: one raised before its handler is enabled is lost, not
    // delivered later. The event masks play no part in this.
    if (!d.pub.open || !d.callbacks.count(type) || b.queue.size() >= kMaxQueued) return;
    Event e{};
    e.dev = -1;
    // The handle map runs from handle to id, so the reverse lookup is a scan; an open device has
    // exactly one match.
    for (auto& [h, id] : b.handles)
        if (&b.devs[id] == &d) e.dev = h;
    e.type = type;
    // Copies at most the 8 bytes an event holds; shorter data is followed by zeros from the
    // initialiser.
    std::memcpy(e.data, data, n < sizeof e.data ? n : sizeof e.data);
    b.queue.push_back(e);
    b.cv.notify_all();
}

// The common shape of a call on an open device.
template <class F>
int OnDev(const char* function, KWhal_Dev dev, F f) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    // The lookup comes before Enter so that an injected failure is recorded on the device. Enter's
    // code also wins over a bad handle. "f" runs with the mutex held, so it must not call the
    // library again.
    Dev* d = Find(b, dev);
    if (int rc = Enter(b, function, d)) return rc;
    if (!d) return kKWhal_ErrBadDevice;
    return f(*d);
}

}  // namespace

extern "C" {

KWhal_Iface KWhal_stiAcquireInterface(int, int) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    // An injected failure shows up only as handle 0; its code is not passed on.
    if (Enter(b, "KWhal_stiAcquireInterface", nullptr)) return 0;
    EnsureConfigured(b);
    b.acquired = true;
    return kIface;
}

int KWhal_stiReleaseInterface(KWhal_Iface h) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    if (int rc = Enter(b, "KWhal_stiReleaseInterface", nullptr)) return rc;
    if (h != kIface) return kKWhal_ErrBadArg;
    // Open devices and queued events are left in place.
    b.acquired = false;
    return 0;
}

int KWhal_stiOpen(KWhal_Iface, std::uint32_t id, KWhal_Dev* dev) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    // Opening also loads the configuration, so it works without a prior acquire.
    EnsureConfigured(b);
    auto it = b.devs.find(id);
    if (int rc = Enter(b, "KWhal_stiOpen", it == b.devs.end() ? nullptr : &it->second)) return rc;
    if (!dev) return kKWhal_ErrBadArg;
    // A device that is already open gives the same code as an unknown id.
    if (it == b.devs.end() || it->second.pub.open) return kKWhal_ErrNoDevice;
    it->second.pub.open = true;
    *dev = b.next_handle++;
    b.handles[*dev] = id;
    return 0;
}

int KWhal_stiClose(KWhal_Iface, KWhal_Dev dev) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    if (int rc = Enter(b, "KWhal_stiClose", d)) return rc;
    if (!d) return kKWhal_ErrBadDevice;
    // Only the open state and handlers go. Recorded parameters, patterns and dialled digits stay
    // readable by tests and carry over to the next open.
    d->pub.open = false;
    d->callbacks.clear();
    d->pub.handlers.clear();
    b.handles.erase(dev);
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
    // errno is set in the calling thread, and only for the two codes that promise it; other codes
    // leave it alone.
    if (d->last_error == kKWhal_ErrSystem || d->last_error == kKWhal_ErrSystem2) errno = d->last_errno;
    return d->last_error;
}

const char* KWhal_stiGetErrorMessage(KWhal_Iface, KWhal_Dev dev) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    Dev* d = Find(b, dev);
    return d ? d->message.c_str() : "bad device";
}

int KWhal_stiGetCtInfo(KWhal_Iface, KWhal_Dev dev, KWhal_CtInfo* info) {
    return OnDev("KWhal_stiGetCtInfo", dev, [&](Dev& d) {
        if (!info) return kKWhal_ErrBadArg;
        std::memset(info, 0, sizeof *info);
        info->bytes[kKWhal_CtInfoTrunkType] = static_cast<std::uint8_t>(d.pub.trunk_type);
        return 0;
    });
}

int KWhal_stiSetAlarm(KWhal_Iface, KWhal_Dev board, int on) {
    return OnDev("KWhal_stiSetAlarm", board, [&](Dev& d) {
        d.pub.alarm = on;
        return 0;
    });
}

int KWhal_stiSetParam(KWhal_Iface, KWhal_Dev board, int id, const void* value) {
    return OnDev("KWhal_stiSetParam", board, [&](Dev& d) {
        if (!value) return kKWhal_ErrBadArg;
        if (id == kKWhal_ParmT1Block) {
            d.pub.block.assign(kKWhal_T1BlockWords, 0);
            std::memcpy(d.pub.block.data(), value, kKWhal_T1BlockWords * sizeof(std::uint32_t));
            // The block's words are kept apart; this entry with value 0 keeps its place in the
            // order of parameter calls.
            d.pub.params.emplace_back(id, 0);
        } else {
            std::uint32_t v;
            std::memcpy(&v, value, sizeof v);
            d.pub.params.emplace_back(id, v);
        }
        return 0;
    });
}

int KWhal_stiSetEventMask(KWhal_Iface, KWhal_Dev dev, int group, unsigned bits, int action) {
    return OnDev("KWhal_stiSetEventMask", dev, [&](Dev& d) {
        if (group < kKWhal_MaskAlarm || group > kKWhal_MaskDial) return kKWhal_ErrBadArg;
        // With mask 0x1, adding 0x4 gives 0x5 and setting 0x4 gives 0x4; zero bits clear the group
        // under either action.
        d.pub.masks[group] = (action == 1 && bits) ? (d.pub.masks[group] | bits) : bits;
        return 0;
    });
}

int KWhal_stiRtEnableHandler(KWhal_Iface, KWhal_Dev dev, int type, KWhal_Handler cb) {
    return OnDev("KWhal_stiRtEnableHandler", dev, [&](Dev& d) {
        if (!cb) return kKWhal_ErrBadArg;
        // One callback per type: enabling again replaces the earlier one.
        d.callbacks[type] = cb;
        d.pub.handlers.insert(type);
        return 0;
    });
}

int KWhal_stiRtDisableHandler(KWhal_Iface, KWhal_Dev dev, int type, KWhal_Handler) {
    return OnDev("KWhal_stiRtDisableHandler", dev, [&](Dev& d) {
        // The callback argument is ignored; whatever is registered for the type is removed.
        d.callbacks.erase(type);
        d.pub.handlers.erase(type);
        return 0;
    });
}

int KWhal_stiRtSetParam(KWhal_Iface, int, const void* value) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    if (int rc = Enter(b, "KWhal_stiRtSetParam", nullptr)) return rc;
    return value ? 0 : kKWhal_ErrBadArg;
}

int KWhal_stiRtWaitEvent(KWhal_Iface, int ms) {
    Board& b = B();
    std::unique_lock lk(b.mu);
    if (int rc = Enter(b, "KWhal_stiRtWaitEvent", nullptr)) return rc;
    // The deadline is fixed before any hold, so time spent held counts against "ms". Zero or a
    // negative value polls.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    while (b.hold) b.cv.wait(lk);
    // A hold raised during the wait also ends it, so that the loop below can park the thread
    // before it takes any events.
    b.cv.wait_until(lk, until, [&] { return !b.queue.empty() || b.hold; });
    while (b.hold) b.cv.wait(lk);
    std::deque<Event> events;
    // Takes the whole batch at once; events queued while its callbacks run wait for the next call.
    events.swap(b.queue);
    while (!events.empty()) {
        Event e = events.front();
        events.pop_front();
        // Looked up afresh for each event, since an earlier callback or another thread may have
        // closed the device or disabled the handler while the mutex was free.
        Dev* d = Find(b, e.dev);
        if (!d) continue;
        auto it = d->callbacks.find(e.type);
        if (it == d->callbacks.end()) continue;
        KWhal_Handler cb = it->second;
        // Callbacks call back into the library, which would deadlock on this non-recursive mutex
        // if it were still held.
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
    return OnDev("KWhal_stiSetSignalMode", dev, [&](Dev& d) {
        d.pub.signal_mode = mode;
        return 0;
    });
}

int KWhal_stiGetSignalBit(KWhal_Iface, KWhal_Dev dev, std::uint16_t* word) {
    // An idle channel, with 0x2 sent and 0x2 received, reads as 0x22.
    return OnDev("KWhal_stiGetSignalBit", dev, [&](Dev& d) {
        if (!word) return kKWhal_ErrBadArg;
        *word = static_cast<std::uint16_t>((d.pub.sent & 0xF) | ((d.pub.received & 0xF) << 4));
        return 0;
    });
}

int KWhal_stiSetSignalBit(KWhal_Iface, KWhal_Dev dev, std::uint16_t pattern) {
    return OnDev("KWhal_stiSetSignalBit", dev, [&](Dev& d) {
        d.pub.patterns.push_back(pattern);
        // Replaces A and B and keeps C and D; the list above keeps the pattern as passed, higher
        // bits included.
        d.pub.sent = static_cast<std::uint16_t>((d.pub.sent & 0xC) | (pattern & 0x3));
        return 0;
    });
}

int KWhal_stiSetIdle(KWhal_Iface, KWhal_Dev dev, int on) {
    return OnDev("KWhal_stiSetIdle", dev, [&](Dev& d) {
        d.pub.idle = on;
        return 0;
    });
}

int KWhal_stiDial(KWhal_Iface, KWhal_Dev dev, const char* digits, int) {
    return OnDev("KWhal_stiDial", dev, [&](Dev& d) {
        if (!digits) return kKWhal_ErrBadArg;
        // No completion is queued here; the test sends it with KWhalSim_CompleteDial.
        d.pub.dialled.emplace_back(digits);
        return 0;
    });
}

int KWhal_stiListen(KWhal_Iface, KWhal_Dev dev, std::uint16_t timeslot) {
    return OnDev("KWhal_stiListen", dev, [&](Dev& d) {
        d.pub.listen = timeslot;
        return 0;
    });
}

int KWhal_stiUnlisten(KWhal_Iface, KWhal_Dev dev) {
    return OnDev("KWhal_stiUnlisten", dev, [&](Dev& d) {
        d.pub.listen = -1;
        return 0;
    });
}

int KWhal_stiGetTxTimeslot(KWhal_Iface, KWhal_Dev dev, std::int32_t* timeslot) {
    return OnDev("KWhal_stiGetTxTimeslot", dev, [&](Dev& d) {
        if (!timeslot) return kKWhal_ErrBadArg;
        *timeslot = d.pub.tx_timeslot;
        return 0;
    });
}

}  // extern "C"

void KWhalSim_Reset() {
    Board& b = B();
    std::lock_guard lk(b.mu);
    // Clearing "configured" makes the next acquire, open or KWhalSim_Get read the configuration
    // again, under whatever QX_ROOT then says.
    b.configured = b.acquired = b.hold = false;
    b.devs.clear();
    b.handles.clear();
    b.queue.clear();
    b.fail_next.clear();
    b.calls.clear();
    b.next_handle = kFirstHandle;
    // Wakes a held waiter, which now sees the hold lifted.
    b.cv.notify_all();
}

bool KWhalSim_Configure(const std::string& text) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    std::map<std::uint32_t, Dev> devs;
    if (!Parse(text, &devs)) return false;
    b.devs = std::move(devs);
    // Old handles and events refer to the replaced devices. next_handle keeps counting, so a stale
    // handle does not match a newly opened device. Call counts and pending failures survive.
    b.handles.clear();
    b.queue.clear();
    b.configured = true;
    return true;
}

void KWhalSim_SetRxBits(std::uint32_t id, int a, int b_bit) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    auto it = b.devs.find(id);
    if (it == b.devs.end()) return;
    Dev& d = it->second;
    // "a" and "b_bit" must be 0 or 1, since they are compared with single bits.
    int a0 = d.pub.received & 1, b0 = (d.pub.received >> 1) & 1;
    std::uint16_t w = 0;
    // Rises and falls set different bits: going from idle (A 0, B 1) to A 1, B 0 gives 0x11 |
    // 0x220 = 0x231.
    if (a != a0) w |= a ? 0x11 : 0x110;
    if (b_bit != b0) w |= b_bit ? 0x22 : 0x220;
    // Stored before the event is queued, and even if the device is closed, so a callback reading
    // the signal bits sees the new state.
    d.pub.received = static_cast<std::uint16_t>((d.pub.received & 0xC) | (a ? 1 : 0) | (b_bit ? 2 : 0));
    if (w) Queue(b, d, kKWhal_EvSignal, &w, sizeof w);
}

void KWhalSim_RaiseAlarm(std::uint32_t span_id, std::uint32_t code) {
    // KWhalSim_PostEvent takes the mutex itself, so it must not be held here.
    KWhalSim_PostEvent(span_id, kKWhal_EvSpanAlarm, code);
}

void KWhalSim_CompleteDial(std::uint32_t id) {
    KWhalSim_PostEvent(id, kKWhal_EvDialDone, 0);
}

void KWhalSim_PostEvent(std::uint32_t id, int type, std::uint32_t data) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    auto it = b.devs.find(id);
    if (it != b.devs.end()) Queue(b, it->second, type, &data, sizeof data);
}

void KWhalSim_FailNext(const std::string& function, int code, int errno_value) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    // The name must match the string the call passes to Enter. The name, last-error and message
    // getters do not go through Enter, so they cannot be made to fail.
    b.fail_next[function] = {code, errno_value};
}

int KWhalSim_Calls(const std::string& function) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    auto it = b.calls.find(function);
    return it == b.calls.end() ? 0 : it->second;
}

KWhalSim_Device KWhalSim_Get(std::uint32_t id) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    EnsureConfigured(b);
    auto it = b.devs.find(id);
    // Returns a copy, a snapshot that later calls do not change; an unknown id gives a default
    // device.
    return it == b.devs.end() ? KWhalSim_Device{} : it->second.pub;
}

void KWhalSim_HoldWait(bool hold) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    // Holds back batches not yet taken, while events go on queueing; callbacks of a batch already
    // taken keep running.
    b.hold = hold;
    b.cv.notify_all();
}

std::int32_t KWhalSim_Handle(std::uint32_t id) {
    Board& b = B();
    std::lock_guard lk(b.mu);
    for (auto& [h, dev_id] : b.handles)
        if (dev_id == id) return h;
    return -1;
}
