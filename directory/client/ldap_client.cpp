/*
 * Carries directory requests from UTF-16 callers to a connection and brings the answers back as
 * typed values. A client borrows a connection from a process-wide pool, or makes one, completes
 * entry names with the connection's suffix, and passes UTF-8 requests on. Search fills a result,
 * which keeps a current entry and one read position per attribute for the value getters. Writes
 * also record the directory's own error code. Connect must succeed before any request; after that,
 * a broken connection is replaced on the next one.
 */
#include "directory/client/ldap_client.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <type_traits>

#include "directory/client/ldap_client_connection.h"
#include "directory/client/ldap_wire.h"
#include "platform/text/text.h"

namespace {

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay as they are.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A null text becomes an empty one, which lets Search pass a null base straight to FullName.
std::string Narrow(const char16_t* text) {
    return text == nullptr ? std::string() : qx::text::ToUtf8(text);
}

// The pool of idle connections and the installed connector.
struct Pool {
    // Guards both the connector and the idle queue.
    std::mutex mu;
    LDAPClientConnector connector;  // empty: the wire connection
    std::deque<std::unique_ptr<LDAPClientConnection>> idle;
};
Pool& ThePool() {
    // Because it is never destroyed, clients that end during process exit can still give their
    // connections back.
    static Pool* pool = new Pool;  // lives to the end of the process
    return *pool;
}
// Named limit: idle connections kept; more are closed on Disconnect.
constexpr std::size_t kMaxPooled = 8;

// The full name of "name": a relative one gets ", suffix".
std::string FullName(const std::string& name, const std::string& suffix) {
    if (name.empty()) return suffix;
    if (suffix.empty()) return name;
    std::string lower = Lower(name), lower_suffix = Lower(suffix);
    if (lower.size() >= lower_suffix.size() &&
        lower.compare(lower.size() - lower_suffix.size(), lower_suffix.size(), lower_suffix) == 0)
        return name;
    // For example "cn=a" with suffix "o=x" becomes "cn=a,o=x".
    return name + "," + suffix;
}

// Attributes and their values from the caller's arrays: each name's values end
// with "%EndAttrib%" or a null entry; the last end mark is null.
bool Modifications(const char16_t* const* attrs, const char16_t* const* values,
                   std::vector<LDAPClientModification>* out) {
    if (attrs == nullptr || values == nullptr) return false;
    // This index runs through all of values and is not reset per attribute. With attrs {a, b,
    // null} and values {1, 2, mark, 3, null}, a gets 1 and 2, the index steps over the mark to 3,
    // and b gets 3. The caller must supply one end mark per attribute, or the loop reads past the
    // array.
    std::size_t v = 0;
    for (std::size_t a = 0; attrs[a] != nullptr; ++a) {
        LDAPClientModification m;
        m.type = Narrow(attrs[a]);
        for (;; ++v) {
            const char16_t* value = values[v];
            if (value == nullptr) break;
            if (std::u16string_view(value) == kLDAPEndAttrib) break;
            m.values.push_back(Narrow(value));
        }
        // An attribute whose end mark comes at once is still passed on, with no values; Update
        // uses that form to remove it.
        out->push_back(std::move(m));
        ++v;  // past the end mark
    }
    return true;
}

// Parses in the widest type of the same signedness and then checks the range of T, so "65536" is
// refused for a 16-bit target instead of wrapping to 0. The target is written only on success.
template <typename T>
bool ParseNumber(const std::string& s, T* out) {
    if (s.empty()) return false;
    // The strto functions report overflow through errno but do not reset it, so an old error would
    // look like a new one.
    errno = 0;
    char* end = nullptr;
    if constexpr (std::is_signed_v<T>) {
        long long v = std::strtoll(s.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || v < std::numeric_limits<T>::min() ||
            v > std::numeric_limits<T>::max())
            return false;
        *out = static_cast<T>(v);
    } else {
        // strtoull accepts a minus sign and negates the value in unsigned arithmetic, so "-1"
        // would otherwise come back as a huge number.
        if (s[0] == '-') return false;
        unsigned long long v = std::strtoull(s.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || v > std::numeric_limits<T>::max()) return false;
        *out = static_cast<T>(v);
    }
    return true;
}

// Returns 0 to 15, or -1 for a character that is not a hexadecimal digit.
int Hex(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

// The pointer refers into this entry and lasts only as long as its attribute list is unchanged.
const std::vector<std::string>* LDAPClientEntry::Find(std::string_view type) const {
    for (const auto& [name, values] : attributes)
        if (qx::text::EqualsNoCase(name, type)) return &values;
    return nullptr;
}

// ---- results

std::uint32_t CLDAPClientResult::GetEntrycount(std::uint32_t* count) const {
    if (count == nullptr) return kLDAPClientFailed;
    *count = static_cast<std::uint32_t>(entries_.size());
    return kLDAPClientOk;
}

std::uint32_t CLDAPClientResult::GetNextEntry() {
    // Adding to current_ rather than subtracting from the size keeps an empty result from wrapping
    // around.
    if (current_ + 1 >= entries_.size()) return kLDAPClientNoEntry;
    ++current_;
    // The read positions belong to the entry being left; kept, they would skip values of the new
    // one.
    next_value_.clear();
    return kLDAPClientOk;
}

// Common lookup behind the GetValue and GetNextvalue overloads. It sets *rc on every path and
// returns a pointer into entries_, valid until the entries are replaced or cleared.
const std::string* CLDAPClientResult::Value(const char16_t* attr, bool next, std::uint32_t* rc) {
    *rc = kLDAPClientFailed;
    if (attr == nullptr) return nullptr;
    *rc = kLDAPClientNoEntry;
    if (current_ >= entries_.size()) return nullptr;
    // The lower-cased name is the cursor key, so "CN" and "cn" share one read position.
    std::string type = Lower(Narrow(attr));
    const std::vector<std::string>* values = entries_[current_].Find(type);
    if (values == nullptr || values->empty()) return nullptr;
    // A new cursor starts at 0, so a first GetNextvalue without a GetValue returns the first
    // value. With values {a, b}, GetValue returns a and sets the cursor to 1, the next call
    // returns b and sets it to 2, and the one after finds no entry.
    std::size_t& cursor = next_value_[type];
    std::size_t at = next ? cursor : 0;
    if (at >= values->size()) return nullptr;
    cursor = at + 1;
    *rc = kLDAPClientOk;
    return &(*values)[at];
}

namespace {

// Like the converters below, passes on the lookup's status when there is no value. The length is
// checked before copying, so a text that does not fit leaves the destination untouched: "abc"
// needs chars to be at least 4.
std::uint32_t ToText(const std::string* v, std::uint32_t rc, char16_t* text, std::size_t chars) {
    if (v == nullptr) return rc;
    std::u16string wide = qx::text::FromUtf8(*v);
    if (wide.size() + 1 > chars) return kLDAPClientFailed;
    std::memcpy(text, wide.data(), wide.size() * sizeof(char16_t));
    text[wide.size()] = u'\0';
    return kLDAPClientOk;
}

template <typename T>
std::uint32_t ToNumber(const std::string* v, std::uint32_t rc, T* out) {
    if (v == nullptr) return rc;
    T parsed{};
    if (!ParseNumber(*v, &parsed)) return kLDAPClientFailed;
    *out = parsed;
    return kLDAPClientOk;
}

// Accepts these six words in any ASCII case; any other value is a failure and leaves *out alone.
std::uint32_t ToBool(const std::string* v, std::uint32_t rc, bool* out) {
    if (v == nullptr) return rc;
    std::string s = Lower(*v);
    if (s == "1" || s == "true" || s == "yes") {
        *out = true;
    } else if (s == "0" || s == "false" || s == "no") {
        *out = false;
    } else {
        return kLDAPClientFailed;
    }
    return kLDAPClientOk;
}

// The stored text must have exactly two digits per byte of size; a shorter or longer value fails.
std::uint32_t ToBytes(const std::string* v, std::uint32_t rc, std::uint8_t* bytes, std::size_t size) {
    if (v == nullptr) return rc;
    return CLDAPClientResult::bStringToBinary(qx::text::FromUtf8(*v).c_str(), bytes, size);
}

}  // namespace

// The GetValue overloads share one shape: check the destination, look up the first value, convert
// it. The lookup also moves the cursor to the second value, even when the conversion then fails.
std::uint32_t CLDAPClientResult::GetValue(const char16_t* attr, char16_t* text, std::size_t chars) {
    if (text == nullptr || chars == 0) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, false, &rc);
    return ToText(v, rc, text, chars);
}
std::uint32_t CLDAPClientResult::GetValue(const char16_t* attr, std::uint16_t* value) {
    if (value == nullptr) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, false, &rc);
    return ToNumber(v, rc, value);
}
std::uint32_t CLDAPClientResult::GetValue(const char16_t* attr, int* value) {
    if (value == nullptr) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, false, &rc);
    return ToNumber(v, rc, value);
}
std::uint32_t CLDAPClientResult::GetValue(const char16_t* attr, unsigned* value) {
    if (value == nullptr) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, false, &rc);
    return ToNumber(v, rc, value);
}
std::uint32_t CLDAPClientResult::GetValue(const char16_t* attr, long* value) {
    if (value == nullptr) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, false, &rc);
    return ToNumber(v, rc, value);
}
std::uint32_t CLDAPClientResult::GetValue(const char16_t* attr, bool* value) {
    if (value == nullptr) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, false, &rc);
    return ToBool(v, rc, value);
}
std::uint32_t CLDAPClientResult::GetValue(const char16_t* attr, std::uint8_t* bytes, std::size_t size) {
    if (bytes == nullptr) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, false, &rc);
    return ToBytes(v, rc, bytes, size);
}
// Counting leaves the cursors alone, so it can be called in the middle of a GetNextvalue loop.
std::uint32_t CLDAPClientResult::GetValuecount(const char16_t* attr, std::uint32_t* count) {
    if (attr == nullptr || count == nullptr) return kLDAPClientFailed;
    *count = 0;
    if (current_ >= entries_.size()) return kLDAPClientNoEntry;
    const std::vector<std::string>* values = entries_[current_].Find(Narrow(attr));
    *count = values == nullptr ? 0 : static_cast<std::uint32_t>(values->size());
    return kLDAPClientOk;
}
// The cursor advances before the conversion, so a value that does not fit or convert is skipped by
// the following call rather than returned again.
std::uint32_t CLDAPClientResult::GetNextvalue(const char16_t* attr, char16_t* text, std::size_t chars) {
    if (text == nullptr || chars == 0) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, true, &rc);
    return ToText(v, rc, text, chars);
}
std::uint32_t CLDAPClientResult::GetNextvalue(const char16_t* attr, std::uint16_t* value) {
    if (value == nullptr) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, true, &rc);
    return ToNumber(v, rc, value);
}
std::uint32_t CLDAPClientResult::GetNextvalue(const char16_t* attr, int* value) {
    if (value == nullptr) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, true, &rc);
    return ToNumber(v, rc, value);
}
std::uint32_t CLDAPClientResult::GetNextvalue(const char16_t* attr, unsigned* value) {
    if (value == nullptr) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, true, &rc);
    return ToNumber(v, rc, value);
}
std::uint32_t CLDAPClientResult::GetNextvalue(const char16_t* attr, long* value) {
    if (value == nullptr) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, true, &rc);
    return ToNumber(v, rc, value);
}
std::uint32_t CLDAPClientResult::GetNextvalue(const char16_t* attr, bool* value) {
    if (value == nullptr) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, true, &rc);
    return ToBool(v, rc, value);
}
std::uint32_t CLDAPClientResult::GetNextvalue(const char16_t* attr, std::uint8_t* bytes, std::size_t size) {
    if (bytes == nullptr) return kLDAPClientFailed;
    std::uint32_t rc;
    const std::string* v = Value(attr, true, &rc);
    return ToBytes(v, rc, bytes, size);
}

std::uint32_t CLDAPClientResult::BinaryToString(const std::uint8_t* bytes, std::size_t size, char16_t* text,
                                                std::size_t chars) {
    // The buffer must hold two digits per byte and the NUL: 33 characters for 16 bytes, 17 for 8.
    if (bytes == nullptr || text == nullptr || (size != 16 && size != 8) || chars < 2 * size + 1)
        return kLDAPClientFailed;
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (std::size_t i = 0; i < size; ++i) {
        // The high half of the byte comes first, so 0x3F is written as "3F".
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    text[2 * size] = u'\0';
    return kLDAPClientOk;
}

std::uint32_t CLDAPClientResult::bStringToBinary(const char16_t* text, std::uint8_t* bytes,
                                                 std::size_t size) {
    if (text == nullptr || bytes == nullptr) return kLDAPClientFailed;
    std::u16string_view t(text);
    if (t.size() != 2 * size) return kLDAPClientFailed;
    // All digits are checked before any byte is written, so a malformed text leaves the
    // destination unchanged.
    for (std::size_t i = 0; i < size; ++i) {
        int hi = Hex(t[2 * i]), lo = Hex(t[2 * i + 1]);
        if (hi < 0 || lo < 0) return kLDAPClientFailed;
    }
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(Hex(t[2 * i]) * 16 + Hex(t[2 * i + 1]));
    return kLDAPClientOk;
}

void CLDAPClientResult::ClearResult() {
    entries_.clear();
    current_ = 0;
    next_value_.clear();
}

// Replaces the whole result and rewinds it; value pointers and read positions from the old entries
// no longer apply.
void CLDAPClientResult::SetEntries(std::vector<LDAPClientEntry> entries) {
    entries_ = std::move(entries);
    current_ = 0;
    next_value_.clear();
}

// ---- the pool

LDAPClientConnector SetLDAPClientConnector(LDAPClientConnector connector) {
    Pool& pool = ThePool();
    // Declared before the lock, so it is destroyed after the lock is released and the old
    // connections close without holding up other users of the pool.
    std::deque<std::unique_ptr<LDAPClientConnection>> drop;
    std::lock_guard<std::mutex> lock(pool.mu);
    LDAPClientConnector previous = std::move(pool.connector);
    pool.connector = std::move(connector);
    // Connections made by the previous connector must not be handed out under the new one.
    drop.swap(pool.idle);
    return previous;
}

std::size_t LDAPClientPooledConnections() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mu);
    return pool.idle.size();
}

void LDAPClientDrainPool() {
    Pool& pool = ThePool();
    // As above, the order of these two declarations makes the connections close after the mutex is
    // released.
    std::deque<std::unique_ptr<LDAPClientConnection>> drop;
    std::lock_guard<std::mutex> lock(pool.mu);
    drop.swap(pool.idle);
}

// ---- the client

CLDAPClient::CLDAPClient() = default;
CLDAPClient::~CLDAPClient() {
    Disconnect();
}

std::uint32_t CLDAPClient::Connect() {
    // A second Connect keeps the connection already held, even a broken one; Usable is what
    // replaces those.
    if (connection_ != nullptr) return kLDAPClientOk;
    Pool& pool = ThePool();
    LDAPClientConnector connector;
    {
        std::lock_guard<std::mutex> lock(pool.mu);
        // Takes the most recently returned connection first. Broken ones met on the way are
        // discarded, and the loop ends with a working one or an empty queue.
        while (!pool.idle.empty()) {
            std::unique_ptr<LDAPClientConnection> c = std::move(pool.idle.back());
            pool.idle.pop_back();
            if (!c->Broken()) {
                connection_ = std::move(c);
                return kLDAPClientOk;
            }
        }
        // Copied under the lock but called after it, so a slow connect does not block other
        // threads at the pool.
        connector = pool.connector;
    }
    std::unique_ptr<LDAPClientConnection> made;
    std::uint32_t rc = connector ? connector(&made) : ConnectWire(&made);
    if (rc != kLDAPClientOk) return rc;
    // A connector may report success and still hand over nothing, which counts as a failure.
    if (made == nullptr) return kLDAPClientFailed;
    connection_ = std::move(made);
    return kLDAPClientOk;
}

// A client that was never connected, or was disconnected, gets false here; only a broken
// connection leads to a new Connect.
bool CLDAPClient::Usable() {
    if (connection_ == nullptr) return false;
    if (!connection_->Broken()) return true;
    // What the broken one left unread (an answer cut at its limit) goes with it.
    connection_.reset();
    return Connect() == kLDAPClientOk;
}

std::uint32_t CLDAPClient::Disconnect() {
    if (connection_ == nullptr) return kLDAPClientOk;
    // Taking the pointer out first leaves the client disconnected on every path below. When the
    // pool is full, c closes the connection as it goes out of scope, after the lock is released.
    std::unique_ptr<LDAPClientConnection> c = std::move(connection_);
    if (c->Broken()) return kLDAPClientOk;
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mu);
    if (pool.idle.size() < kMaxPooled) pool.idle.push_back(std::move(c));
    return kLDAPClientOk;
}

std::uint32_t CLDAPClient::SetSearchRetLimit(std::uint32_t limit) {
    limit_ = limit;
    return kLDAPClientOk;
}

std::uint32_t CLDAPClient::Search(const char16_t* base, const char16_t* filter, const char16_t* const* attrs,
                                  CLDAPClientResult* result, const char16_t* const* sort_key, int,
                                  int scope) {
    if (result == nullptr || filter == nullptr) return kLDAPClientFailed;
    // Cleared before the connection is checked, so a failed search leaves an empty result and not
    // the previous one.
    result->ClearResult();
    if (!Usable()) return kLDAPClientFailed;
    LDAPClientSearch s;
    // The suffix comes from the connection, so this must follow the Usable check, which may have
    // replaced it.
    s.base = FullName(Narrow(base), connection_->Suffix());
    s.scope = scope;
    s.filter = Narrow(filter);
    for (std::size_t i = 0; attrs != nullptr && attrs[i] != nullptr; ++i)
        s.attributes.push_back(Narrow(attrs[i]));
    if (sort_key != nullptr && sort_key[0] != nullptr) s.sort_key = Narrow(sort_key[0]);
    s.size_limit = limit_;
    std::vector<LDAPClientEntry> entries;
    std::uint32_t rc = connection_->Search(s, &entries);
    // Reaching the size limit still delivers the entries received so far, and the caller sees that
    // status instead of 0.
    if (rc != kLDAPClientOk && rc != kLDAPClientSizeLimit) return rc;
    result->SetEntries(std::move(entries));
    return rc;
}

// Reads records of the form code,level,field,field,field# one after another and returns the code
// of the first with level 0. For "7,1,a,b,c#60696,0,d,e,f#" the first record is passed over and
// 60696 is returned.
std::uint32_t LDAPClientUserErrorCode(std::string_view text) {
    std::size_t at = 0;
    // A run of 1 to 10 digits that fits 32 bits, then ",".
    auto number = [&](std::uint64_t* out) {
        std::size_t start = at;
        std::uint64_t v = 0;
        // Ten digits at most keep the 64-bit sum from overflowing; an eleventh digit then fails
        // the test for the comma.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 10)
            v = v * 10 + static_cast<unsigned>(text[at++] - '0');
        if (at == start || at >= text.size() || text[at] != ',' || v > 0xFFFFFFFFu) return false;
        ++at;
        *out = v;
        return true;
    };
    // An escaped text ended by an unescaped "end".
    auto field = [&](char end) {
        while (at < text.size()) {
            const char c = text[at++];
            // The character after a backslash is skipped unseen, so an escaped comma or "#" does
            // not end the field.
            if (c == '\\') {
                if (at >= text.size()) return false;
                ++at;
            } else if (c == end) {
                return true;
            }
        }
        return false;
    };
    while (at < text.size()) {
        std::uint64_t code = 0, level = 0;
        if (!number(&code) || !number(&level) || level > 1) return 0;
        // The fields are read even for a level 0 record, so a code counts only when its whole
        // record is well formed.
        if (!field(',') || !field(',') || !field('#')) return 0;
        if (level == 0) return static_cast<std::uint32_t>(code);
    }
    return 0;
}

// Every write passes its status through here right after the request, while the connection still
// holds the diagnostic of that request.
std::uint32_t CLDAPClient::Written(std::uint32_t status) {
    last_directory_code_ =
        status != 0 && connection_ != nullptr ? LDAPClientUserErrorCode(connection_->LastDiagnostic()) : 0;
    return status;
}

std::uint32_t CLDAPClient::Add(const char16_t* name, const char16_t* const* attrs,
                               const char16_t* const* values, std::uint32_t flag) {
    last_flag_ = flag;
    // Reset first, so a call that fails before reaching the directory does not report the code of
    // an earlier write.
    last_directory_code_ = 0;
    std::vector<LDAPClientModification> mods;
    // Usable comes last because it may open a new connection; bad arguments are refused without
    // that cost.
    if (name == nullptr || !Modifications(attrs, values, &mods) || !Usable()) return kLDAPClientFailed;
    return Written(connection_->Add(FullName(Narrow(name), connection_->Suffix()), mods, flag));
}

std::uint32_t CLDAPClient::Update(const char16_t* name, const char16_t* const* attrs,
                                  const char16_t* const* values, std::uint32_t flag) {
    last_flag_ = flag;
    last_directory_code_ = 0;
    std::vector<LDAPClientModification> mods;
    if (name == nullptr || !Modifications(attrs, values, &mods) || !Usable()) return kLDAPClientFailed;
    // Takes the same argument layout as Add, but goes out as a modification of an existing entry.
    return Written(connection_->Modify(FullName(Narrow(name), connection_->Suffix()), mods, flag));
}

std::uint32_t CLDAPClient::Delete(const char16_t* name, std::uint32_t flag) {
    last_flag_ = flag;
    last_directory_code_ = 0;
    if (name == nullptr || !Usable()) return kLDAPClientFailed;
    // An empty, non-null name would resolve to the suffix itself, as in FullName.
    return Written(connection_->Delete(FullName(Narrow(name), connection_->Suffix()), flag));
}

// ---- the shared connection

namespace {
// One client for the process with a count of its holders; mu guards all of these fields.
struct Shared {
    std::mutex mu;
    CLDAPClient* client = nullptr;
    std::size_t holders = 0;
    std::uint32_t status = kLDAPClientOk;
};
Shared& TheShared() {
    // Kept until the process ends, so holders destroyed late can still lock it.
    static Shared* shared = new Shared;
    return *shared;
}
}  // namespace

CLDAPClientAutoPtr::CLDAPClientAutoPtr(int) {
    Shared& s = TheShared();
    // Held during the connect as well, so holders arriving together wait for one attempt instead
    // of each making a client.
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.client == nullptr) {
        auto* c = new CLDAPClient;
        s.status = c->Connect();
        // After a failure no client is stored and the holder is not counted, so the next holder
        // tries to connect again.
        if (s.status != kLDAPClientOk) {
            delete c;
            status_ = s.status;
            return;
        }
        s.client = c;
    }
    ++s.holders;
    client_ = s.client;
    status_ = kLDAPClientOk;
}

CLDAPClientAutoPtr::~CLDAPClientAutoPtr() {
    // A holder whose connect failed was never counted and must not lower the count.
    if (client_ == nullptr) return;
    Shared& s = TheShared();
    std::lock_guard<std::mutex> lock(s.mu);
    if (--s.holders == 0) {
        delete s.client;  // disconnects
        s.client = nullptr;
    }
}

// ---- escapes

std::u16string EscapeFilterValue(std::u16string_view value) {
    std::u16string out;
    // Each special character becomes a backslash and its two-digit hexadecimal code, so "a*(b)"
    // turns into "a\2a\28b\29" and is matched literally instead of as a wildcard and grouping.
    for (char16_t c : value) {
        switch (c) {
            case u'*':
                out += u"\\2a";
                break;
            case u'(':
                out += u"\\28";
                break;
            case u')':
                out += u"\\29";
                break;
            case u'\\':
                out += u"\\5c";
                break;
            case u'\0':
                out += u"\\00";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::u16string EscapeDNValue(std::u16string_view value) {
    std::u16string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char16_t c = value[i];
        bool special = c == u',' || c == u'+' || c == u'"' || c == u'\\' || c == u'<' || c == u'>' ||
                       c == u';' || c == u'=';
        bool edge = (i == 0 && (c == u'#' || c == u' ')) || (i + 1 == value.size() && c == u' ');
        // A NUL cannot be written as a backslash before the character itself, so it takes the
        // hexadecimal form.
        if (c == u'\0') {
            out += u"\\00";
            continue;
        }
        if (special || edge) out += u'\\';
        out += c;
    }
    return out;
}
