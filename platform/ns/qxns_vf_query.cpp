// QXns_QueryCounterInVF: the recording form and the query on the notification
// server's socket.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/base/decimal.h"
#include "platform/base/query_socket.h"
#include "platform/ns/qxns.h"

namespace {

constexpr char kQueryName[] = "QXns_QueryCounterInVF";
constexpr char kSocketFile[] = "ns.query";

class SocketCounter : public QXns_VFCounter {
  public:
    unsigned long CountInVF(const QXns_tVFWords& words) override;
};

std::atomic<QXns_VFCounter*> g_counter{nullptr};

// Sends "request" on the query socket. 0 with the answer's number; QXns_eNO_SERVER
// when nobody listens; QXns_eBAD_ANSWER for anything else.
unsigned long Ask(const std::string& request, unsigned long* number);

unsigned long SocketCounter::CountInVF(const QXns_tVFWords& words) {
    unsigned long count = 0;
    switch (Ask(QXns_EncodeVFQuery(words), &count)) {
        case 0:
            return count;
        case QXns_eNO_SERVER:
            return 0;  // no notification server runs: nobody is in any form
        default:
            return QXns_kCountUnknown;
    }
}

unsigned long Ask(const std::string& request, unsigned long* number) {
    // The answer is one line; anything longer than the limit is not one.
    std::string answer;
    switch (qx::AskQuerySocket(kSocketFile, request, QXns_kQueryTimeoutMs, QXns_kMaxAnswerBytes, &answer)) {
        case qx::QueryResult::kNobody:
            return QXns_eNO_SERVER;  // no socket, or nobody behind it: no notification server runs
        case qx::QueryResult::kFailed:
            return QXns_eBAD_ANSWER;
        case qx::QueryResult::kAnswered:
            break;
    }
    return QXns_ParseVFAnswer(answer, number) ? 0 : QXns_eBAD_ANSWER;
}

bool ParseHexWord(std::string_view text, std::uint32_t* word) {
    if (text.size() != 8) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    *word = v;
    return true;
}

}  // namespace

std::string QXns_EncodeVFQuery(const QXns_tVFWords& words) {
    std::string line = kQueryName;
    char hex[10];
    for (std::uint32_t w : words) {
        std::snprintf(hex, sizeof(hex), " %08X", static_cast<unsigned>(w));
        line += hex;
    }
    return line + "\n";
}

bool QXns_ParseVFQuery(std::string_view line, QXns_tVFWords* words) {
    const std::string_view name(kQueryName);
    if (line.size() != name.size() + 4 * 9 + 1 || line.substr(0, name.size()) != name || line.back() != '\n')
        return false;
    QXns_tVFWords out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = name.size() + i * 9;
        if (line[at] != ' ' || !ParseHexWord(line.substr(at + 1, 8), &out[i])) return false;
    }
    if (words) *words = out;
    return true;
}

bool QXns_ParseVFAnswer(std::string_view answer, unsigned long* count) {
    if (answer.empty() || answer.back() != '\n') return false;
    return qx::ParseDecimal32(answer.substr(0, answer.size() - 1), count);
}

unsigned long QXns_RecordingVFCounter::CountInVF(const QXns_tVFWords& words) {
    std::lock_guard<std::mutex> lock(mu_);
    queries_.push_back(words);
    for (const auto& [w, count] : counts_)
        if (w == words) return count;
    return default_count_;
}

void QXns_RecordingVFCounter::SetCount(unsigned long count) {
    std::lock_guard<std::mutex> lock(mu_);
    default_count_ = count;
}

void QXns_RecordingVFCounter::SetCount(const QXns_tVFWords& words, unsigned long count) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [w, c] : counts_)
        if (w == words) {
            c = count;
            return;
        }
    counts_.emplace_back(words, count);
}

std::vector<QXns_tVFWords> QXns_RecordingVFCounter::Queries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queries_;
}

void QXns_SetVFCounter(QXns_VFCounter* counter) {
    g_counter.store(counter);
}

unsigned long QXns_QueryCounterInVF(const QXns_tVFWords& words) {
    static SocketCounter production;
    QXns_VFCounter* counter = g_counter.load();
    return (counter ? counter : &production)->CountInVF(words);
}

std::string QXns_EncodeUserQuery(std::string_view call, const QXns_tUserId& user_id) {
    std::string line(call);
    return line + " " + QXns_IdText(user_id) + "\n";
}

namespace {
unsigned long AskUser(std::string_view call, const QXns_tUserId& user_id, std::uint32_t* answer) {
    unsigned long number = 0;
    unsigned long rc = Ask(QXns_EncodeUserQuery(call, user_id), &number);
    if (rc == 0 && answer) *answer = static_cast<std::uint32_t>(number);
    return rc;
}
}  // namespace

namespace {
std::atomic<QXns_LoginQuery*> g_login_query{nullptr};
}  // namespace

unsigned long QXns_QueryLogin(const QXns_tUserId& user_id, std::uint32_t* logged_on) {
    if (QXns_LoginQuery* query = g_login_query.load()) return query->QueryLogin(user_id, logged_on);
    return AskUser("QXns_QueryLogin", user_id, logged_on);
}

void QXns_SetLoginQuery(QXns_LoginQuery* query) {
    g_login_query.store(query);
}

unsigned long QXns_RecordingLoginQuery::QueryLogin(const QXns_tUserId& user_id, std::uint32_t* logged_on) {
    std::lock_guard<std::mutex> lock(mu_);
    queries_.push_back(user_id);
    if (status_ != 0) return status_;
    bool on = std::find(logged_on_.begin(), logged_on_.end(), user_id) != logged_on_.end();
    if (logged_on) *logged_on = on ? 1 : 0;
    return 0;
}

void QXns_RecordingLoginQuery::SetLoggedOn(const QXns_tUserId& user_id, bool logged_on) {
    std::lock_guard<std::mutex> lock(mu_);
    logged_on_.erase(std::remove(logged_on_.begin(), logged_on_.end(), user_id), logged_on_.end());
    if (logged_on) logged_on_.push_back(user_id);
}

void QXns_RecordingLoginQuery::SetStatus(unsigned long status) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
}

std::vector<QXns_tUserId> QXns_RecordingLoginQuery::Queries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queries_;
}

unsigned long QXns_QueryDesktopClient(const QXns_tUserId& user_id, std::uint32_t* registered) {
    return AskUser("QXns_QueryDesktopClient", user_id, registered);
}

unsigned long QXns_UnregisterDesktopClient(const QXns_tUserId& user_id) {
    std::uint32_t result = 0;
    unsigned long rc = AskUser("QXns_UnregisterDesktopClient", user_id, &result);
    if (rc != 0) return rc;
    return result;  // the server's own code, 0 when it unregistered the client
}
