// The board calls as DAHDI ioctls, through a fake of the driver: which
// request each call makes with which values, and how the driver's events and
// span alarms come back as board events.
#include <gtest/gtest.h>

#include <dahdi/user.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/kwhal/dahdi/dahdi_sys.h"
#include "platform/kwhal/kwhal.h"
#include "tests/support/temp_root.h"

namespace {

using qx::kwhal::DahdiSys;

struct FakeChannel {
    int span = 1;
    int sigtype = DAHDI_SIG_CAS;
    int txbits = DAHDI_DBIT;  // C 0, D 1
    int rxbits = DAHDI_BBIT | DAHDI_DBIT;
    std::deque<int> events;
    int debounce = 0, flash = 0;
    dahdi_confinfo conf{};
    std::vector<std::string> dialled;
    std::vector<int> hooks;
    std::vector<int> tx_history;
};

struct FakeSpan {
    int alarms = 0;
    std::string type = "T1";
    std::string name = "WCT1/0";
    std::vector<dahdi_lineconfig> configs;
};

// The driver: /dev/dahdi/ctl and channel descriptors, the ioctls the adapter
// makes, and a request that fails once on demand.
class FakeDahdi : public DahdiSys {
  public:
    int Open(const char* path, int) override {
        const int fd = next_fd_++;
        kinds_[fd] = std::string(path) == "/dev/dahdi/ctl" ? 0 : -1;  // -1: channel not yet specified
        return fd;
    }
    int Close(int fd) override {
        ++closes;
        return kinds_.erase(fd) ? 0 : -1;
    }
    int Ioctl(int fd, unsigned long req, void* arg) override {
        requests.push_back(req);
        if (fail_request == req) {
            fail_request = 0;
            errno = fail_errno;
            return -1;
        }
        auto k = kinds_.find(fd);
        if (k == kinds_.end()) {
            errno = EBADF;
            return -1;
        }
        if (req == DAHDI_SPANSTAT) {
            auto* s = static_cast<dahdi_spaninfo*>(arg);
            auto it = spans.find(s->spanno);
            if (it == spans.end()) return Errno(EINVAL);
            s->alarms = it->second.alarms;
            std::strncpy(s->spantype, it->second.type.c_str(), sizeof s->spantype - 1);
            std::strncpy(s->name, it->second.name.c_str(), sizeof s->name - 1);
            return 0;
        }
        if (req == DAHDI_SPANCONFIG) {
            auto* lc = static_cast<dahdi_lineconfig*>(arg);
            spans[lc->span].configs.push_back(*lc);
            return 0;
        }
        if (req == DAHDI_SPECIFY) {
            const int chan = *static_cast<int*>(arg);
            if (!channels.count(chan)) return Errno(ENXIO);
            k->second = chan;
            return 0;
        }
        if (k->second <= 0) return Errno(EINVAL);
        FakeChannel& c = channels[k->second];
        if (req == DAHDI_GET_PARAMS) {
            auto* p = static_cast<dahdi_params*>(arg);
            *p = dahdi_params{};
            p->channo = k->second;
            p->spanno = c.span;
            p->sigtype = c.sigtype;
            p->txbits = c.txbits;
            p->rxbits = c.rxbits;
            p->debouncetime = c.debounce;
            p->flashtime = c.flash;
            return 0;
        }
        if (req == DAHDI_SET_PARAMS) {
            auto* p = static_cast<dahdi_params*>(arg);
            c.debounce = p->debouncetime;
            c.flash = p->flashtime;
            return 0;
        }
        if (req == DAHDI_SETTXBITS) {
            c.txbits = *static_cast<int*>(arg);
            c.tx_history.push_back(c.txbits);
            return 0;
        }
        if (req == DAHDI_GETRXBITS) {
            *static_cast<int*>(arg) = c.rxbits;
            return 0;
        }
        if (req == DAHDI_GETEVENT) {
            int ev = DAHDI_EVENT_NONE;
            if (!c.events.empty()) {
                ev = c.events.front();
                c.events.pop_front();
            }
            *static_cast<int*>(arg) = ev;
            return 0;
        }
        if (req == DAHDI_HOOK) {
            c.hooks.push_back(*static_cast<int*>(arg));
            return 0;
        }
        if (req == DAHDI_DIAL) {
            c.dialled.emplace_back(static_cast<dahdi_dialoperation*>(arg)->dialstr);
            return 0;
        }
        if (req == DAHDI_SETCONF) {
            c.conf = *static_cast<dahdi_confinfo*>(arg);
            return 0;
        }
        if (req == DAHDI_CHANNO) {
            *static_cast<int*>(arg) = k->second;
            return 0;
        }
        return Errno(ENOTTY);
    }
    int Poll(pollfd* fds, nfds_t n, int timeout_ms) override {
        timeouts.push_back(timeout_ms);
        int ready = 0;
        for (nfds_t i = 0; i < n; ++i) {
            auto k = kinds_.find(fds[i].fd);
            fds[i].revents = 0;
            if (k != kinds_.end() && k->second > 0 && !channels[k->second].events.empty()) {
                fds[i].revents = POLLPRI;
                ++ready;
            }
        }
        return ready;
    }
    int Count(unsigned long req) const {
        int n = 0;
        for (unsigned long r : requests) n += r == req;
        return n;
    }

    std::map<int, FakeChannel> channels;
    std::map<int, FakeSpan> spans;
    std::vector<unsigned long> requests;
    std::vector<int> timeouts;
    unsigned long fail_request = 0;
    int fail_errno = EIO;
    int closes = 0;

  private:
    static int Errno(int e) {
        errno = e;
        return -1;
    }
    int next_fd_ = 100;
    std::map<int, int> kinds_;  // fd -> 0 ctl, -1 unspecified channel, else the channel number
};

struct Got {
    KWhal_Dev dev;
    int type;
    std::uint32_t word;
};
std::vector<Got> g_got;
KWhal_Iface g_h = 0;
int Record() {
    std::uint32_t w = 0;
    std::memcpy(&w, KWhal_stiRtGetEventData(g_h), sizeof w);
    g_got.push_back({KWhal_stiRtGetEventDevice(g_h), KWhal_stiRtGetEventType(g_h), w});
    return 0;
}

class Dahdi : public ::testing::Test {
  protected:
    void SetUp() override {
        g_got.clear();
        fake.spans[1] = FakeSpan{};
        fake.spans[2] = FakeSpan{0, "E1", "TE2/0", {}};
        for (int c : {1, 2}) fake.channels[c] = FakeChannel{};
        fake.channels[40] = FakeChannel{};
        fake.channels[40].span = 2;
        qx::kwhal::DahdiSetSysForTesting(&fake);
        ASSERT_TRUE(qx::kwhal::DahdiConfigureForTesting(
            "span 1 1   # T1\nspan 2 2 0\nchannel 101 1\nchannel 102 2\nchannel 201 40\nchannel 999 77\n"));
        g_h = h = KWhal_stiAcquireInterface(0, 0);
        ASSERT_NE(h, 0u);
    }
    void TearDown() override { qx::kwhal::DahdiSetSysForTesting(nullptr); }
    KWhal_Dev Open(std::uint32_t id) {
        KWhal_Dev d = -1;
        EXPECT_EQ(KWhal_stiOpen(h, id, &d), 0) << id;
        return d;
    }
    FakeDahdi fake;
    KWhal_Iface h = 0;
};

TEST(DahdiConfig, BadLinesAreRefusedAndKeepThePrevious) {
    for (const char* bad : {"span 1", "span x 1", "channel 5 0", "span 1 1\nspan 1 2", "trunk 1 1",
                            "span 1 1 300", "channel 5 1 extra"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(qx::kwhal::DahdiConfigureForTesting(bad));
    }
    EXPECT_TRUE(qx::kwhal::DahdiConfigureForTesting("# nothing\n\nspan 7 3 2\n"));
}

// The runtime root's etc/kwhal_dahdi.conf names the devices; a bad file none.
TEST(DahdiConfigFile, TheRootsFileNamesTheDevicesAndABadOneNone) {
    qx::testing::TempRoot root;
    std::filesystem::create_directories(root.path() / "etc");
    FakeDahdi fake;
    fake.channels[3] = FakeChannel{};
    for (const char* text : {"channel 77 3\n", "channel 77 3 9\n", ""}) {
        SCOPED_TRACE(text);
        if (*text) {
            std::ofstream(root.path() / "etc" / "kwhal_dahdi.conf") << text;
        } else {
            std::filesystem::remove(root.path() / "etc" / "kwhal_dahdi.conf");
        }
        qx::kwhal::DahdiSetSysForTesting(&fake);  // forgets the configuration: read again
        KWhal_Iface h = KWhal_stiAcquireInterface(0, 0);
        KWhal_Dev d = -1;
        const bool good = std::string(text) == "channel 77 3\n";
        EXPECT_EQ(KWhal_stiOpen(h, 77, &d), good ? 0 : kKWhal_ErrNoDevice);
    }
    qx::kwhal::DahdiSetSysForTesting(nullptr);
}

TEST_F(Dahdi, OpenSpecifiesTheChannelAndReadsTheSpan) {
    KWhal_Dev d = -1;
    EXPECT_EQ(KWhal_stiOpen(h, 55, &d), kKWhal_ErrNoDevice) << "not configured";
    EXPECT_EQ(KWhal_stiOpen(h, 101, nullptr), kKWhal_ErrBadArg);
    const int closes = fake.closes;
    EXPECT_EQ(KWhal_stiOpen(h, 999, &d), kKWhal_ErrNoDevice) << "no DAHDI channel 77";
    EXPECT_EQ(fake.closes, closes + 1) << "the descriptor is closed again";

    KWhal_Dev span = Open(1), chan = Open(101);
    EXPECT_NE(span, chan);
    EXPECT_EQ(KWhal_stiOpen(h, 101, &d), kKWhal_ErrNoDevice) << "open already";
    EXPECT_STREQ(KWhal_stiGetName(h, span), "WCT1/0");
    EXPECT_STREQ(KWhal_stiGetName(h, chan), "DAHDI/1");

    KWhal_CtInfo info{};
    EXPECT_EQ(KWhal_stiGetCtInfo(h, span, &info), 0);
    EXPECT_EQ(info.bytes[kKWhal_CtInfoTrunkType], 1);
    EXPECT_EQ(KWhal_stiGetCtInfo(h, chan, &info), 0);
    EXPECT_EQ(info.bytes[kKWhal_CtInfoTrunkType], 1) << "a channel answers its span's type";
    EXPECT_EQ(KWhal_stiGetCtInfo(h, Open(2), &info), 0);
    EXPECT_EQ(info.bytes[kKWhal_CtInfoTrunkType], 2);
    fake.spans[1].type = "BRI";
    EXPECT_EQ(KWhal_stiGetCtInfo(h, span, &info), 0);
    EXPECT_EQ(info.bytes[kKWhal_CtInfoTrunkType], 0) << "a type the provider refuses";

    EXPECT_EQ(KWhal_stiClose(h, chan), 0);
    EXPECT_EQ(KWhal_stiClose(h, chan), kKWhal_ErrBadDevice);
    EXPECT_EQ(KWhal_stiOpen(h, 101, &d), 0) << "a closed device opens again";
}

TEST_F(Dahdi, SignalBitsGoOutAndComeInInDahdiOrder) {
    KWhal_Dev c = Open(101);
    ASSERT_EQ(KWhal_stiSetSignalMode(h, c, 0), 0);
    std::uint16_t w = 0;
    ASSERT_EQ(KWhal_stiGetSignalBit(h, c, &w), 0);
    EXPECT_EQ(w, 0x8 | 0xA0) << "sent D, received B and D";
    const struct {
        std::uint16_t pattern;
        int want_tx;
    } cases[] = {
        {0x0, DAHDI_DBIT},
        {0x1, DAHDI_ABIT | DAHDI_DBIT},
        {0x2, DAHDI_BBIT | DAHDI_DBIT},
        {0x3, DAHDI_ABIT | DAHDI_BBIT | DAHDI_DBIT},
        {0xFFFF, DAHDI_ABIT | DAHDI_BBIT | DAHDI_DBIT},  // only A and B are the caller's
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.pattern);
        ASSERT_EQ(KWhal_stiSetSignalBit(h, c, t.pattern), 0);
        EXPECT_EQ(fake.channels[1].txbits, t.want_tx);
    }
    fake.channels[1].rxbits = DAHDI_ABIT;
    ASSERT_EQ(KWhal_stiGetSignalBit(h, c, &w), 0);
    EXPECT_EQ(w, 0xB | 0x10);

    fake.channels[1].sigtype = DAHDI_SIG_CLEAR;
    EXPECT_EQ(KWhal_stiSetSignalMode(h, c, 0), kKWhal_ErrNoDevice);
    EXPECT_NE(std::string(KWhal_stiGetErrorMessage(h, c)).find("not configured for CAS"), std::string::npos);
    EXPECT_EQ(KWhal_stiSetSignalMode(h, c, 1), kKWhal_ErrBadArg);
}

TEST_F(Dahdi, BitChangesDialsAndFlashesComeBackAsBoardEvents) {
    KWhal_Dev c = Open(101);
    EXPECT_EQ(KWhal_stiRtEnableHandler(h, c, kKWhal_EvSignal, &Record), 0);
    EXPECT_EQ(KWhal_stiRtEnableHandler(h, c, kKWhal_EvDialDone, &Record), 0);
    // Received A 0, B 1 at open.
    const struct {
        int rx;
        std::uint32_t word;
    } changes[] = {
        {DAHDI_ABIT | DAHDI_BBIT, 0x11},  // A rises
        {DAHDI_ABIT, 0x220},              // B falls
        {DAHDI_BBIT, 0x110 | 0x22},       // A falls, B rises
        {DAHDI_BBIT | DAHDI_CBIT, 0},     // only C: no event
    };
    for (const auto& ch : changes) {
        SCOPED_TRACE(ch.word);
        g_got.clear();
        fake.channels[1].rxbits = ch.rx;
        fake.channels[1].events.push_back(DAHDI_EVENT_BITSCHANGED);
        ASSERT_EQ(KWhal_stiRtWaitEvent(h, 3000), 0);
        if (ch.word == 0) {
            EXPECT_TRUE(g_got.empty());
            continue;
        }
        ASSERT_EQ(g_got.size(), 1u);
        EXPECT_EQ(g_got[0].dev, c);
        EXPECT_EQ(g_got[0].type, kKWhal_EvSignal);
        EXPECT_EQ(g_got[0].word & 0xFFFF, ch.word);
    }
    EXPECT_EQ(fake.timeouts.back(), 3000);

    ASSERT_EQ(KWhal_stiDial(h, c, "&", 0), 0);
    EXPECT_EQ(fake.channels[1].hooks, std::vector<int>{DAHDI_FLASH}) << "a flash is a hook operation";
    ASSERT_EQ(KWhal_stiDial(h, c, "12,3*#", 0), 0);
    ASSERT_EQ(fake.channels[1].dialled.size(), 1u);
    EXPECT_EQ(fake.channels[1].dialled[0], "T12w3*#");
    EXPECT_EQ(KWhal_stiDial(h, c, "12&", 0), kKWhal_ErrBadArg);
    EXPECT_EQ(KWhal_stiDial(h, c, std::string(300, '1').c_str(), 0), kKWhal_ErrBadArg);
    EXPECT_EQ(KWhal_stiDial(h, c, nullptr, 0), kKWhal_ErrBadArg);
    EXPECT_EQ(fake.channels[1].dialled.size(), 1u);

    g_got.clear();
    fake.channels[1].events = {DAHDI_EVENT_HOOKCOMPLETE, DAHDI_EVENT_RINGOFFHOOK, DAHDI_EVENT_DIALCOMPLETE};
    ASSERT_EQ(KWhal_stiRtWaitEvent(h, 3000), 0);
    ASSERT_EQ(g_got.size(), 2u) << "the other driver events are not board events";
    EXPECT_EQ(g_got[0].type, kKWhal_EvDialDone);
    EXPECT_EQ(g_got[1].type, kKWhal_EvDialDone);

    // A flooding driver: one wait reads a bounded number per channel.
    g_got.clear();
    for (int i = 0; i < 100; ++i) fake.channels[1].events.push_back(DAHDI_EVENT_DIALCOMPLETE);
    ASSERT_EQ(KWhal_stiRtWaitEvent(h, 0), 0);
    EXPECT_EQ(g_got.size(), 32u);

    // Without a handler the channel is not even polled.
    fake.channels[1].events.clear();
    EXPECT_EQ(KWhal_stiRtDisableHandler(h, c, kKWhal_EvSignal, &Record), 0);
    EXPECT_EQ(KWhal_stiRtDisableHandler(h, c, kKWhal_EvDialDone, &Record), 0);
    g_got.clear();
    fake.channels[1].events.push_back(DAHDI_EVENT_DIALCOMPLETE);
    const int reads = fake.Count(DAHDI_GETEVENT);
    ASSERT_EQ(KWhal_stiRtWaitEvent(h, 10), 0);
    EXPECT_EQ(fake.Count(DAHDI_GETEVENT), reads);
    EXPECT_TRUE(g_got.empty());
}

TEST_F(Dahdi, SpanAlarmBitsBecomeAlarmCodesOnceAlarmsAreOn) {
    KWhal_Dev s = Open(1);
    KWhal_Dev c = Open(101);
    ASSERT_EQ(KWhal_stiRtEnableHandler(h, s, kKWhal_EvSpanAlarm, &Record), 0);
    ASSERT_EQ(KWhal_stiRtEnableHandler(h, c, kKWhal_EvSignal, &Record), 0);
    fake.spans[1].alarms = DAHDI_ALARM_RED;
    ASSERT_EQ(KWhal_stiRtWaitEvent(h, 0), 0);
    EXPECT_TRUE(g_got.empty()) << "alarms are off";
    ASSERT_EQ(KWhal_stiSetAlarm(h, s, 1), 0);
    EXPECT_EQ(KWhal_stiSetAlarm(h, c, 1), kKWhal_ErrBadArg) << "a channel has no span alarms";

    const struct {
        int alarms;
        std::vector<std::uint32_t> codes;
    } steps[] = {
        {DAHDI_ALARM_RED, {11}},  // present since before: reported at the first wait
        {DAHDI_ALARM_RED, {}},
        {DAHDI_ALARM_YELLOW, {5, 27}},
        {DAHDI_ALARM_YELLOW | DAHDI_ALARM_BLUE | DAHDI_ALARM_LOS, {1, 9}},
        {DAHDI_ALARM_LFA | DAHDI_ALARM_LOOPBACK, {17, 21, 25, 10}},
        {0, {26}},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.alarms);
        g_got.clear();
        fake.spans[1].alarms = st.alarms;
        ASSERT_EQ(KWhal_stiRtWaitEvent(h, 0), 0);
        std::vector<std::uint32_t> codes;
        for (const Got& g : g_got) {
            EXPECT_EQ(g.dev, s);
            EXPECT_EQ(g.type, kKWhal_EvSpanAlarm);
            codes.push_back(g.word);
        }
        EXPECT_EQ(codes, st.codes);
    }
    // A channel's alarm event has the span read at once.
    g_got.clear();
    fake.spans[1].alarms = DAHDI_ALARM_RED;
    fake.channels[1].events.push_back(DAHDI_EVENT_ALARM);
    ASSERT_EQ(KWhal_stiRtWaitEvent(h, 0), 0);
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0].word, 11u);
}

TEST_F(Dahdi, SpanParametersReachTheChannelsAndTheLineConfig) {
    KWhal_Dev s = Open(1);
    KWhal_Dev c1 = Open(101);
    Open(201);  // a channel of span 2
    const std::uint32_t debounce = 5, flash = 50, idle = 0x7F, cable = 3;
    ASSERT_EQ(KWhal_stiSetParam(h, s, kKWhal_ParmDebounce, &debounce), 0);
    ASSERT_EQ(KWhal_stiSetParam(h, s, kKWhal_ParmFlashTime, &flash), 0);
    EXPECT_EQ(fake.channels[1].debounce, 50) << "10 ms units become milliseconds";
    EXPECT_EQ(fake.channels[1].flash, 500);
    EXPECT_EQ(fake.channels[40].debounce, 0) << "another span's channel";
    Open(102);  // opened later: gets the span's times at open
    EXPECT_EQ(fake.channels[2].debounce, 50);
    EXPECT_EQ(fake.channels[2].flash, 500);

    const int before = static_cast<int>(fake.requests.size());
    for (int id :
         {kKWhal_ParmIdleCode, kKWhal_ParmWaitSeizure, kKWhal_ParmResponseSeizure, kKWhal_ParmCableLength})
        ASSERT_EQ(KWhal_stiSetParam(h, s, id, id == kKWhal_ParmCableLength ? &cable : &idle), 0);
    EXPECT_EQ(static_cast<int>(fake.requests.size()), before) << "kept: no DAHDI call";

    const struct {
        std::uint32_t coding, framing;
        int lineconfig;
    } blocks[] = {
        {2, 1, DAHDI_CONFIG_B8ZS | DAHDI_CONFIG_ESF},
        {1, 0, DAHDI_CONFIG_AMI | DAHDI_CONFIG_D4},
    };
    for (const auto& b : blocks) {
        std::uint32_t block[kKWhal_T1BlockWords] = {b.coding, b.framing, 0, 1, cable, debounce, flash};
        ASSERT_EQ(KWhal_stiSetParam(h, s, kKWhal_ParmT1Block, block), 0);
        const dahdi_lineconfig& lc = fake.spans[1].configs.back();
        EXPECT_EQ(lc.span, 1);
        EXPECT_EQ(lc.lbo, 3);
        EXPECT_EQ(lc.lineconfig, b.lineconfig);
        EXPECT_EQ(lc.sync, 1) << "the configured timing priority";
    }
    EXPECT_EQ(KWhal_stiSetParam(h, c1, kKWhal_ParmDebounce, &debounce), kKWhal_ErrBadArg) << "spans only";
    EXPECT_EQ(KWhal_stiSetParam(h, s, kKWhal_ParmDebounce, nullptr), kKWhal_ErrBadArg);
}

TEST_F(Dahdi, TimeslotCallsMonitorAChannelByNumber) {
    KWhal_Dev c = Open(101), other = Open(201);
    std::int32_t ts = 0;
    ASSERT_EQ(KWhal_stiGetTxTimeslot(h, other, &ts), 0);
    EXPECT_EQ(ts, 40);
    ASSERT_EQ(KWhal_stiListen(h, c, static_cast<std::uint16_t>(ts)), 0);
    EXPECT_EQ(fake.channels[1].conf.confno, 40);
    EXPECT_EQ(fake.channels[1].conf.confmode, DAHDI_CONF_DIGITALMON);
    ASSERT_EQ(KWhal_stiUnlisten(h, c), 0);
    EXPECT_EQ(fake.channels[1].conf.confmode, DAHDI_CONF_NORMAL);
    EXPECT_EQ(KWhal_stiGetTxTimeslot(h, c, nullptr), kKWhal_ErrBadArg);
}

TEST_F(Dahdi, AFailedIoctlIsASystemErrorWithItsErrno) {
    KWhal_Dev c = Open(101);
    fake.fail_request = DAHDI_SETTXBITS;
    fake.fail_errno = EBUSY;
    EXPECT_EQ(KWhal_stiSetSignalBit(h, c, 1), kKWhal_ErrSystem);
    errno = 0;
    EXPECT_EQ(KWhal_stiGetLastError(h, c), kKWhal_ErrSystem);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_NE(std::string(KWhal_stiGetErrorMessage(h, c)).find("DAHDI_SETTXBITS"), std::string::npos);
    std::uint16_t w = 0;
    ASSERT_EQ(KWhal_stiGetSignalBit(h, c, &w), 0);
    EXPECT_EQ(w & 0xF, 0x8) << "the failed pattern was not recorded as sent";
    EXPECT_EQ(KWhal_stiSetSignalBit(h, 4242, 1), kKWhal_ErrBadDevice);
    EXPECT_EQ(KWhal_stiGetLastError(h, 4242), kKWhal_ErrBadDevice);
    fake.fail_request = DAHDI_SPECIFY;
    KWhal_Dev d = -1;
    EXPECT_EQ(KWhal_stiOpen(h, 102, &d), kKWhal_ErrNoDevice);
}

}  // namespace
