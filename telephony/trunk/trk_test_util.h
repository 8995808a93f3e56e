// Test helpers of the trunk layer: a configuration table, a recording event
// sink, a line with a trunk place, and the root's event log.
//
// Thread-safety: the sink may be fed from the board event thread; tests read
// it through its lock. Ownership: values.
#pragma once

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kwhal/kwhal_sim.h"
#include "telephony/provider_hooks.h"
#include "telephony/trunk/trk_obj.h"
#include "tests/support/temp_root.h"

namespace trk_test {

class TableConfig : public KWtl_TrkConfig {
  public:
    std::map<DWORD, DWORD> link_dev;                 // link -> device id
    std::map<std::pair<DWORD, DWORD>, DWORD> chans;  // (link, channel) -> device id
    std::map<DWORD, KWtl_LinkInfo> info;             // absent: unreadable
    DWORD LinkDeviceId(DWORD link) override {
        auto it = link_dev.find(link);
        return it == link_dev.end() ? kKWtl_NoDevice : it->second;
    }
    DWORD ChannelDeviceId(DWORD link, DWORD chan) override {
        auto it = chans.find({link, chan});
        return it == chans.end() ? kKWtl_NoDevice : it->second;
    }
    bool LinkInfo(DWORD link, KWtl_LinkInfo* out) override {
        auto it = info.find(link);
        if (it == info.end()) return false;
        *out = it->second;
        return true;
    }
};

// A link record with sound values: coding 1, framing 1, interface 1, cable 1, debounce 30, flash 50.
inline KWtl_LinkInfo GoodInfo() {
    KWtl_LinkInfo i{};
    i.lineInterfaceType = 1;
    i.frameFormat = 1;
    i.codingFormat = 1;
    i.cableLen = 1;
    i.debounceValue = 30;
    i.hookFlashTime = 50;
    return i;
}

// The board text of span "span" (type "type") with channels span*100+1 on.
inline std::string BoardText(DWORD span, const std::string& type, DWORD channels) {
    std::string t = "span " + std::to_string(span) + " " + type + "\n";
    for (DWORD c = 1; c <= channels; ++c)
        t += "channel " + std::to_string(span * 100 + c) + " " + std::to_string(span) + "\n";
    return t;
}

inline void AddLink(TableConfig& cfg, DWORD link, DWORD span, DWORD channels) {
    cfg.link_dev[link] = span;
    for (DWORD c = 1; c <= channels; ++c) cfg.chans[{link, c}] = span * 100 + c;
    cfg.info[link] = GoodInfo();
}

class Sink {
  public:
    void Post(const KWtl_Event& ev) {
        std::lock_guard lk(mu_);
        events_.push_back(ev);
        cv_.notify_all();
    }
    std::vector<KWtl_Event> Events() {
        std::lock_guard lk(mu_);
        return events_;
    }
    void Clear() {
        std::lock_guard lk(mu_);
        events_.clear();
    }
    bool WaitCount(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, limit, [&] { return events_.size() >= n; });
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<KWtl_Event> events_;
};

class TrkLine : public CLine {
  public:
    TrkLine(DWORD id, DWORD link, DWORD chan) : id_(id), link_(link), chan_(chan) {}
    void EventProcessor(DWORD* result, KWtl_Event*) override { *result = kKWtl_NotHandled; }
    CCall* GetActiveCall() override { return nullptr; }
    DWORD GetLineId() const override { return id_; }
    DWORD GetTrkLinkId() const override { return link_; }
    DWORD GetChannelId() const override { return chan_; }

  private:
    DWORD id_, link_, chan_;
};

class TestLink : public CLink {
  public:
    void EventProcessor(DWORD* result, KWtl_Event*) override { *result = kKWtl_NotHandled; }
    DWORD GetLinkId() const override { return 1; }
};

// Lines of the root's event log that name event "id".
inline std::vector<std::string> LogLines(const qx::testing::TempRoot& root, std::uint32_t id) {
    std::ifstream in(root.path() / "log" / "events.log");
    std::vector<std::string> out;
    const std::string key = " event=" + std::to_string(id) + " ";
    for (std::string line; std::getline(in, line);)
        if (line.find(key) != std::string::npos) out.push_back(line);
    return out;
}

}  // namespace trk_test
