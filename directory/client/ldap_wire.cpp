/*
 * Carries LDAP requests over one plain TCP socket, encoding and decoding the messages with the BER
 * codec, one request and its answer at a time. The settings come from the registry and a password
 * file; Dial opens the socket, a bind follows, and the caller gets the connection only if that
 * bind succeeds. Add, Modify and Delete share one path: encode, Send, then AwaitResult, which
 * reads through Receive and ReadPdu; Search loops over Receive itself until the closing result.
 * Message ids tie answers to requests, and a flag marks the connection as broken once the byte
 * stream can no longer be relied on.
 */
#include "directory/client/ldap_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/controls/ldap_control_codes.h"
#include "directory/protocol/controls/ldap_control_raw.h"
#include "directory/protocol/controls/ldap_control_sort.h"
#include "directory/protocol/records/filter_string.h"
#include "platform/base/owner_only_settings.h"
#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace {

// Each value is a whole BER identifier octet, not just an operation number. 0x63, for example, is
// the application class 0x40, the constructed bit 0x20 and number 3. The unbind and delete
// requests lack the 0x20 bit because their bodies are primitive, so they are not opened as
// sequences.
constexpr ber_tag_t kBindRequest = 0x60;
constexpr ber_tag_t kBindResponse = 0x61;
constexpr ber_tag_t kUnbindRequest = 0x42;
constexpr ber_tag_t kSearchRequest = 0x63;
constexpr ber_tag_t kSearchEntry = 0x64;
constexpr ber_tag_t kSearchDone = 0x65;
constexpr ber_tag_t kSearchReference = 0x73;
constexpr ber_tag_t kModifyRequest = 0x66;
constexpr ber_tag_t kModifyResponse = 0x67;
constexpr ber_tag_t kAddRequest = 0x68;
constexpr ber_tag_t kAddResponse = 0x69;
constexpr ber_tag_t kDeleteRequest = 0x4A;
constexpr ber_tag_t kDeleteResponse = 0x6B;
constexpr ber_tag_t kControls = 0xA0;
constexpr ber_tag_t kSimpleAuth = 0x80;
constexpr int kModDelete = 1;
constexpr int kModReplace = 2;
constexpr int kLdapSizeLimitExceeded = 4;
constexpr std::size_t kMaxPasswordBytes = 4096;

// Keeps a missing value (nullopt) apart from an empty one. ReadLDAPClientSettings relies on this,
// since some settings accept an empty string and others do not.
std::optional<std::string> RegString(std::u16string_view key, std::u16string_view name) {
    auto v = qx::reg::GetString(key, name);
    if (!v) return std::nullopt;
    return qx::text::ToUtf8(*v);
}

// Encodes one filter node into "ber". False when the codec refuses.
bool PutFilter(BerElement* ber, const SdFilter* f) {
    // The choice value doubles as the BER tag, so it is passed to the codec unchanged.
    switch (f->choice) {
        case kFilterAnd:
        case kFilterOr:
        case kFilterNot:
            if (ber_start_seq(ber, f->choice) < 0) return false;
            // Children are written in list order inside the parent's tag. (&(cn=a)(sn=b)) becomes
            // the AND tag around two equality items. The recursion goes as deep as the filter is
            // nested.
            for (const SdFilter* c = f->first_child; c != nullptr; c = c->next)
                if (!PutFilter(ber, c)) return false;
            return ber_put_seq(ber) >= 0;
        case kFilterPresent:
            // A presence test is a single string, the attribute type, carrying the filter tag
            // itself, so no sequence is opened or closed.
            return ber_put_ostring(ber, f->present_type, std::strlen(f->present_type), kFilterPresent) >= 0;
        case kFilterEquality:
        case kFilterGreaterOrEqual:
        case kFilterLessOrEqual:
        case kFilterApproximate:
            // The type is measured with strlen, but the value goes by bv_len, so it may contain
            // zero bytes.
            return ber_start_seq(ber, f->choice) >= 0 &&
                   ber_put_ostring(ber, f->ava.type, std::strlen(f->ava.type), LBER_OCTETSTRING) >= 0 &&
                   ber_put_ostring(ber, f->ava.value.bv_val, f->ava.value.bv_len, LBER_OCTETSTRING) >= 0 &&
                   ber_put_seq(ber) >= 0;
        case kFilterSubstrings: {
            if (ber_start_seq(ber, kFilterSubstrings) < 0 ||
                ber_put_ostring(ber, f->sub.type, std::strlen(f->sub.type), LBER_OCTETSTRING) < 0 ||
                ber_start_seq(ber, LBER_SEQUENCE) < 0)
                return false;
            // The pieces must go out as initial, any, final, because their tags tell the server
            // where each one matches. cn=ab*cd*ef gives 0x80 "ab", 0x81 "cd" and 0x82 "ef"; an
            // absent piece is simply left out.
            if (f->sub.initial && ber_put_ostring(ber, f->sub.initial, std::strlen(f->sub.initial), 0x80) < 0)
                return false;
            for (char** a = f->sub.any; a != nullptr && *a != nullptr; ++a)
                if (ber_put_ostring(ber, *a, std::strlen(*a), 0x81) < 0) return false;
            if (f->sub.final && ber_put_ostring(ber, f->sub.final, std::strlen(f->sub.final), 0x82) < 0)
                return false;
            // Two closes: the list of pieces first, then the filter item around it.
            return ber_put_seq(ber) >= 0 && ber_put_seq(ber) >= 0;
        }
        // Any other kind of filter node makes the whole search fail before anything is sent.
        default:
            return false;
    }
}

// Owns the socket from construction until the destructor closes it. No lock guards the id, the
// broken flag or the diagnostic text, so an object must not be used by two threads at once.
class WireConnection : public LDAPClientConnection {
  public:
    WireConnection(int sd, std::string suffix, const LDAPClientLimits& limits)
        : suffix_(std::move(suffix)), limits_(limits) {
        qx::ber::InitConnHead(&conn_, sd);
        conn_.sb_options |= LBER_MAX_INCOMING_SIZE;
        conn_.sb_max_incoming = static_cast<ber_int_t>(limits_.max_entry_bytes);
    }
    ~WireConnection() override {
        if (conn_.sb_sd >= 0) {
            // An unbind is sent only while the stream is intact. It has no answer, so nothing is
            // awaited, and the socket is closed whether or not the send worked.
            if (!broken_) {
                BerElement* ber = ber_alloc_t(0);
                if (ber != nullptr && ber_printf(ber, "{itn}", ++id_, kUnbindRequest) >= 0)
                    Send(ber);
                else if (ber != nullptr)
                    ber_free(ber, 1);
            }
            ::close(conn_.sb_sd);
            conn_.sb_sd = -1;
        }
        qx::ber::FreeConnHead(&conn_);
    }

    // Must be the first request on a new connection that needs an identity. The result is the
    // server's own code, or kLDAPClientFailed if no valid answer came.
    std::uint32_t Bind(const std::string& dn, const std::string& password) {
        BerElement* ber = ber_alloc_t(0);
        if (ber == nullptr) return kLDAPClientFailed;
        ber_int_t id = ++id_;
        // The password is written by explicit length rather than with the "s" format, so a zero
        // byte inside it does not cut it short. The tag kSimpleAuth marks it as the simple
        // authentication choice.
        if (ber_printf(ber, "{it{is", id, kBindRequest, 2, dn.c_str()) < 0 ||
            ber_put_ostring(ber, password.data(), password.size(), kSimpleAuth) < 0 ||
            ber_printf(ber, "}}") < 0) {
            ber_free(ber, 1);
            return kLDAPClientFailed;
        }
        if (!Send(ber)) return kLDAPClientFailed;
        return AwaitResult(id, kBindResponse);
    }

    std::uint32_t Search(const LDAPClientSearch& s, std::vector<LDAPClientEntry>* entries) override {
        entries->clear();
        SdFilter* filter = nullptr;
        if (filter_from_string(s.filter.c_str(), &filter) != 0) {
            filter_destroy(filter);
            return kLDAPClientFailed;
        }
        BerElement* ber = ber_alloc_t(0);
        if (ber == nullptr) {
            filter_destroy(filter);
            return kLDAPClientFailed;
        }
        ber_int_t id = ++id_;
        // The filter has to follow the fixed fields directly, and the attribute list follows the
        // filter. The sequence opened last here stays open for the attribute names below.
        bool ok = ber_printf(ber, "{it{seeiib", id, kSearchRequest, s.base.c_str(), s.scope, 0,
                             static_cast<ber_int_t>(s.size_limit), 0, 0) >= 0 &&
                  PutFilter(ber, filter) && ber_start_seq(ber, LBER_SEQUENCE) >= 0;
        // The filter tree is no longer needed once encoded, and it is released here whether or not
        // the encoding worked.
        filter_destroy(filter);
        // After a first failure ok stays false and the remaining codec calls are skipped, so one
        // check further down frees the element. With no attributes the list is empty, which in
        // LDAP asks for all user attributes.
        for (const auto& a : s.attributes)
            ok = ok && ber_put_ostring(ber, a.data(), a.size(), LBER_OCTETSTRING) >= 0;
        ok = ok && ber_printf(ber, "}}") >= 0;
        // Controls belong to the message, not to the search request. They are therefore written
        // after "}}" has closed the attribute list and the request, and before the last "}" closes
        // the message.
        if (ok && !s.sort_key.empty()) ok = PutSortControl(ber, s.sort_key);
        ok = ok && ber_printf(ber, "}") >= 0;
        if (!ok) {
            ber_free(ber, 1);
            return kLDAPClientFailed;
        }
        if (!Send(ber)) return kLDAPClientFailed;
        // Whatever the server sends, the search holds at most the entries it
        // asked for and max_answer_bytes in all. What comes after either limit
        // is not read: the connection is dropped with the rest of its answer.
        std::size_t held = 0;
        // The size limit is the one status here that keeps the entries already read, so the caller
        // gets a partial list. The connection is marked broken because unread parts of this answer
        // may still arrive and would be taken for the next one.
        auto refuse = [&](std::uint32_t status) {
            broken_ = true;
            if (status != kLDAPClientSizeLimit) entries->clear();
            return status;
        };
        for (;;) {
            ber_tag_t op;
            std::size_t bytes = 0;
            BerElement* in = Receive(id, &op, &bytes);
            if (in == nullptr) return refuse(kLDAPClientFailed);
            if (op == kSearchEntry || op == kSearchReference) {
                // References count towards the total as well, although their content is not
                // decoded.
                held += bytes;
                // With a size limit of 2, the third entry sets this: two are already held, and the
                // third is dropped without being decoded. A limit of 0 means no limit on the
                // number.
                bool over_size = op == kSearchEntry && s.size_limit != 0 && entries->size() >= s.size_limit;
                bool read = !over_size && held <= limits_.max_answer_bytes &&
                            (op == kSearchReference || ReadEntry(in, entries));
                ber_free(in, 1);
                if (over_size) return refuse(kLDAPClientSizeLimit);
                if (!read) return refuse(kLDAPClientFailed);
                continue;
            }
            if (op != kSearchDone) {
                ber_free(in, 1);
                broken_ = true;
                return kLDAPClientFailed;
            }
            std::uint32_t rc = ReadResult(in);
            ber_free(in, 1);
            // The server kept to the limit itself and closed its answer properly, so the caller
            // sees the same status as for a local cut, but the connection stays usable.
            if (rc == kLdapSizeLimitExceeded) return kLDAPClientSizeLimit;
            return rc;
        }
    }

    std::uint32_t Add(const std::string& dn, const std::vector<LDAPClientModification>& attrs,
                      std::uint32_t) override {
        BerElement* ber = ber_alloc_t(0);
        if (ber == nullptr) return kLDAPClientFailed;
        ber_int_t id = ++id_;
        // The braces opened are the message, the request and the attribute list. "}}}" after the
        // loop closes them in reverse order.
        bool ok = ber_printf(ber, "{it{s{", id, kAddRequest, dn.c_str()) >= 0;
        for (const auto& m : attrs) {
            ok = ok && ber_printf(ber, "{s[", m.type.c_str()) >= 0;
            for (const auto& v : m.values)
                ok = ok && ber_put_ostring(ber, v.data(), v.size(), LBER_OCTETSTRING) >= 0;
            ok = ok && ber_printf(ber, "]}") >= 0;
        }
        ok = ok && ber_printf(ber, "}}}") >= 0;
        return Request(ber, ok, id, kAddResponse);
    }

    std::uint32_t Modify(const std::string& dn, const std::vector<LDAPClientModification>& attrs,
                         std::uint32_t) override {
        BerElement* ber = ber_alloc_t(0);
        if (ber == nullptr) return kLDAPClientFailed;
        ber_int_t id = ++id_;
        bool ok = ber_printf(ber, "{it{s{", id, kModifyRequest, dn.c_str()) >= 0;
        for (const auto& m : attrs) {
            // An attribute without values is emptied: a delete of every value,
            // since the directory refuses a replace without values.
            const int op = m.values.empty() ? kModDelete : kModReplace;
            // Each change is a sequence of the operation and a nested sequence with the type and
            // its set of values, one level more than in Add. That is why each change ends with
            // "]}}".
            ok = ok && ber_printf(ber, "{e{s[", op, m.type.c_str()) >= 0;
            for (const auto& v : m.values)
                ok = ok && ber_put_ostring(ber, v.data(), v.size(), LBER_OCTETSTRING) >= 0;
            ok = ok && ber_printf(ber, "]}}") >= 0;
        }
        ok = ok && ber_printf(ber, "}}}") >= 0;
        return Request(ber, ok, id, kModifyResponse);
    }

    std::uint32_t Delete(const std::string& dn, std::uint32_t) override {
        BerElement* ber = ber_alloc_t(0);
        if (ber == nullptr) return kLDAPClientFailed;
        ber_int_t id = ++id_;
        // The delete request is just the DN under the operation's own tag, with no inner sequence,
        // so a single "}" closes the message.
        bool ok = ber_printf(ber, "{i", id) >= 0 &&
                  ber_put_ostring(ber, dn.data(), dn.size(), kDeleteRequest) >= 0 &&
                  ber_printf(ber, "}") >= 0;
        return Request(ber, ok, id, kDeleteResponse);
    }

    bool Broken() const override { return broken_; }
    std::string Suffix() const override { return suffix_; }
    std::string LastDiagnostic() const override { return diagnostic_; }

  private:
    bool PutSortControl(BerElement* ber, const std::string& key) {
        SdCtrlErrorRecord record;
        LDAPSortKey k{const_cast<char*>(key.c_str()), nullptr, 0};
        LDAPSortKey* keys[] = {&k, nullptr};
        LDAPControl* control = nullptr;
        // A control that cannot be built fails the search instead of sending it unsorted.
        if (sort_ctrl_create(&record, keys, 0, &control) != 0 || control == nullptr) return false;
        // No criticality is written, and LDAP reads that as false, so a server that does not
        // support sorting may ignore the control and answer in its own order.
        bool ok = ber_start_seq(ber, kControls) >= 0 && ber_printf(ber, "{s", control->ldctl_oid) >= 0 &&
                  ber_put_ostring(ber, control->ldctl_value.bv_val, control->ldctl_value.bv_len,
                                  LBER_OCTETSTRING) >= 0 &&
                  ber_printf(ber, "}") >= 0 && ber_put_seq(ber) >= 0;
        ctrl_free(control);
        return ok;
    }

    // Common tail of Add, Modify and Delete; it takes over ber in every case. If the encoding
    // failed, nothing has been sent, so the connection is not marked broken.
    std::uint32_t Request(BerElement* ber, bool ok, ber_int_t id, ber_tag_t answer) {
        if (!ok) {
            ber_free(ber, 1);
            return kLDAPClientFailed;
        }
        if (!Send(ber)) return kLDAPClientFailed;
        return AwaitResult(id, answer);
    }

    // Writes the PDU itself rather than through ber_flush, whose dump trace
    // would show a bind password or password values.
    bool Send(BerElement* ber) {
        berval* flat = nullptr;
        bool ok = ber_flatten(ber, &flat) == 0 && flat != nullptr;
        // Send consumes the element on success and on failure alike, so callers must not free or
        // reuse it afterwards.
        ber_free(ber, 1);
        std::size_t done = 0;
        while (ok && done < flat->bv_len) {
            // The kernel may take only part of the data, hence the loop and the offset.
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the process.
            ssize_t n = ::send(conn_.sb_sd, flat->bv_val + done, flat->bv_len - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            // On a socket from Dial, a send stuck past SO_SNDTIMEO ends here with EAGAIN and
            // counts as a failure.
            if (n <= 0)
                ok = false;
            else
                done += static_cast<std::size_t>(n);
        }
        if (flat != nullptr) {
            // The flat copy can hold a bind password or password values, so it is overwritten
            // before its memory is released.
            std::memset(flat->bv_val, 0, flat->bv_len);
            ber_bvfree(flat);
        }
        // Part of a message may already be on the wire, and the server would read the next request
        // as its remainder.
        if (!ok) broken_ = true;
        return ok;
    }

    // Reads "n" bytes by "deadline". False when the peer closed, the read
    // failed or the deadline passed first.
    bool ReadFully(char* buf, std::size_t n, std::chrono::steady_clock::time_point deadline) {
        std::size_t done = 0;
        while (done < n) {
            // The time left is worked out anew on each pass, so neither signals nor a peer that
            // sends byte by byte can stretch the deadline. Less than one millisecond rounds down
            // to 0 and counts as passed.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{conn_.sb_sd, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            ssize_t got = ::recv(conn_.sb_sd, buf + done, n - done, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return false;  // closed or failed
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    // One whole LDAPMessage of at most max_entry_bytes, read here rather than
    // through ber_get_next, whose dump trace would show password values; the
    // whole PDU must arrive within the time-out. OUT *size its length.
    BerElement* ReadPdu(std::size_t* size) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(limits_.timeout_seconds);
        // Room for the tag, the first length byte and up to four further length bytes.
        unsigned char head[6];
        if (!ReadFully(reinterpret_cast<char*>(head), 2, deadline) || head[0] != LBER_SEQUENCE)
            return nullptr;
        std::size_t header = 2;
        std::uint64_t len = head[1];
        // A set high bit means the low seven bits count the length bytes that follow. For 30 82 01
        // 2C that is two bytes, giving 0x012C = 300, a header of 4 and a total of 304. A count of
        // 0 would be the indefinite form, which LDAP does not allow.
        if (head[1] & 0x80) {
            std::size_t bytes = head[1] & 0x7F;
            if (bytes == 0 || bytes > 4 || !ReadFully(reinterpret_cast<char*>(head + 2), bytes, deadline))
                return nullptr;
            len = 0;
            for (std::size_t i = 0; i < bytes; ++i) len = (len << 8) | head[2 + i];
            header += bytes;
        }
        // Checked before any of the body is read. The limit applies to the content without its
        // header.
        if (len > limits_.max_entry_bytes) return nullptr;
        const std::size_t total = header + static_cast<std::size_t>(len);
        // Grown piece by piece as the bytes come, not to the announced length.
        std::string pdu(reinterpret_cast<const char*>(head), header);
        bool whole = true;
        while (whole && pdu.size() < total) {
            const std::size_t at = pdu.size();
            const std::size_t piece = std::min(kLDAPClientReadPieceBytes, total - at);
            pdu.resize(at + piece);
            whole = ReadFully(pdu.data() + at, piece, deadline);
        }
        BerElement* ber = nullptr;
        if (whole) {
            berval bv{static_cast<ber_len_t>(pdu.size()), pdu.data()};
            ber = ber_init_v3(&bv);
            *size = total;
        }
        // Also done when the message came in only partly, since those bytes may already include
        // password values.
        std::memset(pdu.data(), 0, pdu.size());
        return ber;
    }

    // The next message of request "id". OUT *op its operation tag, *size its
    // length; null (and the connection broken) on a read failure, a time-out,
    // a PDU past the limit or another id.
    BerElement* Receive(ber_int_t id, ber_tag_t* op, std::size_t* size = nullptr) {
        std::size_t length = 0;
        BerElement* ber = ReadPdu(&length);
        if (size != nullptr) *size = length;
        if (ber == nullptr) {
            broken_ = true;
            return nullptr;
        }
        ber_len_t len = 0;
        ber_int_t got = 0;
        // Only one request is outstanding, so another id means the stream is out of step. Ids here
        // start at 1, so an unsolicited notice, which LDAP sends with id 0, is refused as well.
        if (ber_skip_tag(ber, &len) != LBER_SEQUENCE || ber_get_int(ber, &got) != LBER_INTEGER || got != id) {
            ber_free(ber, 1);
            broken_ = true;
            return nullptr;
        }
        *op = ber_peek_tag(ber, &len);
        // The operation tag was only peeked at, not consumed. The "{" in the later ber_scanf calls
        // of ReadResult and ReadEntry needs to find it there.
        return ber;
    }

    // The result code of an LDAPResult at "ber" (its operation's tag next).
    std::uint32_t ReadResult(BerElement* ber) {
        ber_int_t code = 0;
        char* matched = nullptr;
        char* text = nullptr;
        // Reads the code, the matched DN and the message text; later optional fields such as
        // referrals are left unread. Both pointers start as null so that they can be freed even if
        // the scan stops early.
        ber_tag_t rc = ber_scanf(ber, "{eaa", &code, &matched, &text);
        // Replaced by each result read, successful ones included. A call that fails before reading
        // a result leaves the earlier text in place.
        diagnostic_ = rc != LBER_ERROR && text != nullptr ? text : "";
        std::free(matched);
        std::free(text);
        if (rc == LBER_ERROR) {
            broken_ = true;
            return kLDAPClientFailed;
        }
        return static_cast<std::uint32_t>(code);
    }

    std::uint32_t AwaitResult(ber_int_t id, ber_tag_t answer) {
        ber_tag_t op;
        BerElement* in = Receive(id, &op);
        if (in == nullptr) return kLDAPClientFailed;
        std::uint32_t rc = kLDAPClientFailed;
        if (op == answer) {
            rc = ReadResult(in);
        } else {
            // An answer of the wrong kind under the right id leaves it unclear what the server
            // will send next.
            broken_ = true;
        }
        ber_free(in, 1);
        return rc;
    }

    // Decodes one entry and appends it only at the end, so a false return leaves the list as it
    // was.
    static bool ReadEntry(BerElement* ber, std::vector<LDAPClientEntry>* entries) {
        LDAPClientEntry e;
        char* dn = nullptr;
        if (ber_scanf(ber, "{a", &dn) == LBER_ERROR) {
            std::free(dn);
            return false;
        }
        e.dn = dn;
        std::free(dn);
        ber_len_t len;
        char* last = nullptr;
        for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT && t != LBER_ERROR;
             t = ber_next_element(ber, &len, last)) {
            char* type = nullptr;
            berval** values = nullptr;
            // The braces step into one attribute, a type and a set of values, and out again,
            // leaving the element ready for ber_next_element.
            if (ber_scanf(ber, "{a[V]}", &type, &values) == LBER_ERROR) {
                std::free(type);
                ber_bvecfree(values);
                return false;
            }
            std::vector<std::string> vs;
            for (berval** v = values; v != nullptr && *v != nullptr; ++v)
                vs.emplace_back((*v)->bv_val, (*v)->bv_len);
            std::string lower = type;
            // LDAP attribute names ignore case, so they are stored in lower case: "userPassword"
            // becomes "userpassword". Only A to Z are changed, independent of the locale, and
            // users of the entry must look names up in that form.
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            e.attributes.emplace_back(std::move(lower), std::move(vs));
            std::free(type);
            ber_bvecfree(values);
        }
        entries->push_back(std::move(e));
        return true;
    }

    SdConnHead conn_{-1, nullptr, {}, 0, 0, 0, nullptr, nullptr, nullptr};
    std::string suffix_;
    LDAPClientLimits limits_;
    ber_int_t id_ = 0;
    // Never reset once true. The destructor then skips the unbind, and callers learn of it through
    // Broken().
    bool broken_ = false;
    std::string diagnostic_;  // of the last result read
};

// A connected TCP socket to "server":"port" within "timeout" seconds, or -1.
int Dial(const std::string& server, int port, int timeout) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(server.c_str(), service.c_str(), &hints, &found) != 0) return -1;
    int sd = -1;
    // Tries the addresses in the order the resolver gave them and stops at the first that
    // connects. Failed sockets are closed and sd returns to -1, which keeps the loop going.
    for (addrinfo* a = found; a != nullptr && sd < 0; a = a->ai_next) {
        sd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (sd < 0) continue;
        int rc = ::connect(sd, a->ai_addr, a->ai_addrlen);
        // The socket is non-blocking so that poll can bound the wait. It also becomes writable
        // when the connect has failed, so SO_ERROR has to decide which of the two happened.
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{sd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            if (::poll(&p, 1, timeout * 1000) == 1 &&
                ::getsockopt(sd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                rc = 0;
        }
        if (rc != 0) {
            ::close(sd);
            sd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (sd < 0) return -1;
    // Back to blocking mode, because Send does not wait for writability and would treat a full
    // socket buffer as a failure.
    int flags = ::fcntl(sd, F_GETFL);
    ::fcntl(sd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{timeout, 0};
    ::setsockopt(sd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(sd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Requests are small and each waits for its answer, so they should not be held back to be
    // merged with later data.
    int one = 1;
    ::setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return sd;
}

}  // namespace

// Values that are missing or out of range leave the defaults of LDAPClientSettings in place;
// nothing is reported to the caller.
LDAPClientSettings ReadLDAPClientSettings() {
    LDAPClientSettings s;
    if (auto v = RegString(kLDAPClientKey, u"Server"); v && !v->empty()) s.server = *v;
    std::optional<std::string> port = RegString(kLDAPClientKey, u"Port");
    // The second key is consulted only if the client's own port is missing or empty. A client port
    // such as "70000" is ignored without trying the other key, and the default stays.
    if (!port || port->empty())
        port = RegString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV", u"LdapPort");
    if (port) {
        auto n = qx::text::ParseInt(qx::text::FromUtf8(*port));
        if (n && *n >= 1 && *n <= 65535) s.port = static_cast<int>(*n);
    }
    // Unlike the server name, an empty DN is accepted here and replaces the default.
    if (auto v = RegString(kLDAPClientKey, u"BindDN")) s.bind_dn = *v;
    if (auto v = RegString(kLDAPClientKey, u"TimeoutSeconds")) {
        auto n = qx::text::ParseInt(qx::text::FromUtf8(*v));
        // The upper bound also keeps the later conversion to milliseconds small: 300 seconds are
        // 300000, well within an int.
        if (n && *n >= 1 && *n <= 300) s.limits.timeout_seconds = static_cast<int>(*n);
    }
    for (auto [name, limit] : {std::pair{u"MaxEntryBytes", &s.limits.max_entry_bytes},
                               std::pair{u"MaxAnswerBytes", &s.limits.max_answer_bytes}}) {
        auto v = RegString(kLDAPClientKey, name);
        auto n = v ? qx::text::ParseInt(qx::text::FromUtf8(*v)) : std::nullopt;
        // A limit outside the range is ignored, not clamped to the nearest bound.
        if (n && *n >= static_cast<long long>(kLDAPClientMinLimitBytes) &&
            *n <= static_cast<long long>(kLDAPClientMaxLimitBytes))
            *limit = static_cast<std::size_t>(*n);
    }
    s.suffix = RegString(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXLDAPCONF", u"Suffix")
                   .value_or("o=quorvane");
    // The password is looked up in a file below the root, not in the registry. Without a root the
    // default password value stays.
    if (qx::RootIsSet()) {
        qx::ReadOwnerOnlySettings(
            qx::RootPath(kLDAPClientPasswordFile).string(), kMaxPasswordBytes,
            [&](std::string_view name, std::string_view value) {
                if (name == "Password") s.password.assign(value);
            },
            nullptr);
    }
    return s;
}

std::uint32_t ConnectWire(const LDAPClientSettings& settings,
                          std::unique_ptr<LDAPClientConnection>* connection) {
    int sd = Dial(settings.server, settings.port, settings.limits.timeout_seconds);
    if (sd < 0) return kLDAPClientFailed;
    auto wire = std::make_unique<WireConnection>(sd, settings.suffix, settings.limits);
    std::uint32_t rc = wire->Bind(settings.bind_dn, settings.password);
    // The caller's pointer is not touched on failure. The local object is destroyed on return,
    // which closes the socket.
    if (rc != kLDAPClientOk) return rc;
    *connection = std::move(wire);
    return kLDAPClientOk;
}

std::uint32_t ConnectWire(std::unique_ptr<LDAPClientConnection>* connection) {
    LDAPClientSettings settings = ReadLDAPClientSettings();
    std::uint32_t rc = ConnectWire(settings, connection);
    // Runs whether or not the connect succeeded. The other overload takes its settings as const,
    // so there the caller has to wipe the password.
    qx::WipeString(&settings.password);
    return rc;
}

std::unique_ptr<LDAPClientConnection> WireConnectionOnSocket(int sd, const std::string& suffix,
                                                             const LDAPClientLimits& limits) {
    // Takes over a socket that is already connected. No bind is sent and none of Dial's time-outs
    // or options are set, so the socket must arrive configured as needed.
    return std::make_unique<WireConnection>(sd, suffix, limits);
}
