// QXmta_ulGRGetManualSyncValues: the recording form and the question on the
// transfer agent's query socket.

#include <atomic>

#include "platform/base/decimal.h"
#include "platform/base/query_socket.h"
#include "platform/mta/qxmta.h"

namespace {

constexpr char kQueryName[] = "QXmta_ulGRGetManualSyncValues";
constexpr char kSocketFile[] = "mta.query";

class SocketSource : public QXmta_ManualSyncSource {
  public:
    unsigned long GetManualSyncValues(unsigned long selector, unsigned long* value) override;
};

std::atomic<QXmta_ManualSyncSource*> g_source{nullptr};  // acquire/release: installed before use

unsigned long SocketSource::GetManualSyncValues(unsigned long selector, unsigned long* value) {
    std::string answer;
    // Nobody listening and an answer that did not come through stay separate codes, so a caller
    // can tell an absent agent from one that answered badly. Only kAnswered goes on to the parser.
    switch (qx::AskQuerySocket(kSocketFile, QXmta_EncodeManualSyncQuery(selector), QXmta_kQueryTimeoutMs,
                               QXmta_kMaxAnswerBytes, &answer)) {
        case qx::QueryResult::kNobody:
            return QXmta_eNO_AGENT;
        case qx::QueryResult::kFailed:
            return QXmta_eBAD_ANSWER;
        case qx::QueryResult::kAnswered:
            break;
    }
    return QXmta_ParseManualSyncAnswer(answer, value) ? 0 : QXmta_eBAD_ANSWER;
}

}  // namespace

std::string QXmta_EncodeManualSyncQuery(unsigned long selector) {
    // The mask keeps the number within 32 bits, the range QXmta_ParseManualSyncQuery accepts.
    return std::string(kQueryName) + " " + std::to_string(selector & 0xFFFFFFFFul) + "\n";
}

bool QXmta_ParseManualSyncQuery(std::string_view line, unsigned long* selector) {
    const std::string_view name(kQueryName);
    // The shortest valid line is the name, a blank, one digit and the line feed, hence + 3. The
    // size test comes first because the later tests index into the line.
    if (line.size() < name.size() + 3 || line.substr(0, name.size()) != name || line[name.size()] != ' ' ||
        line.back() != '\n')
        return false;
    // Takes off the name, the blank and the line feed: for "... 17\n" the 29-letter name gives 33
    // - 29 - 2 = 2 digits.
    return qx::ParseDecimal32(line.substr(name.size() + 1, line.size() - name.size() - 2), selector);
}

bool QXmta_ParseManualSyncAnswer(std::string_view answer, unsigned long* value) {
    // The size test also keeps back() from being called on an empty answer.
    if (answer.size() < 2 || answer.back() != '\n') return false;
    return qx::ParseDecimal32(answer.substr(0, answer.size() - 1), value);
}

unsigned long QXmta_RecordingManualSync::GetManualSyncValues(unsigned long selector, unsigned long* value) {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the failure check, so Queries() also lists questions that failed.
    queries_.push_back(selector);
    if (fail_code_ != 0) return fail_code_;
    unsigned long v = 0;
    for (const auto& [s, set] : values_)
        if (s == selector) v = set;
    *value = v;
    return 0;
}

void QXmta_RecordingManualSync::SetValue(unsigned long selector, unsigned long value) {
    std::lock_guard<std::mutex> lock(mu_);
    // Replacing in place keeps one entry per selector, so the search in GetManualSyncValues finds
    // at most one match.
    for (auto& [s, v] : values_)
        if (s == selector) {
            v = value;
            return;
        }
    values_.emplace_back(selector, value);
}

void QXmta_RecordingManualSync::Fail(unsigned long code) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_code_ = code;
}

std::vector<unsigned long> QXmta_RecordingManualSync::Queries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queries_;
}

void QXmta_SetManualSyncSource(QXmta_ManualSyncSource* source) {
    g_source.store(source, std::memory_order_release);
}

unsigned long QXmta_ulGRGetManualSyncValues(unsigned long selector, unsigned long* value) {
    static SocketSource production;
    if (value == nullptr) return QXmta_eBAD_ANSWER;
    *value = 0;
    // The source writes into a local, so a value it leaves behind while failing never reaches the
    // caller.
    unsigned long got = 0;
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // installs a source in between.
    QXmta_ManualSyncSource* source = g_source.load(std::memory_order_acquire);
    const unsigned long rc = (source ? source : &production)->GetManualSyncValues(selector, &got);
    if (rc != 0) return rc;  // *value stays 0: a failure never reads as 2
    *value = got;
    return 0;
}
