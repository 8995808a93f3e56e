// The personal-list handler: conversion of the whole record, then the writes.
#include <atomic>
#include <limits>
#include <optional>

#include "directory/client/ldap_client.h"
#include "messaging/transfer/gr/apply/qxmta_gr_pdl.h"
#include "messaging/transfer/gr/core/qxmta_gr_fault.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/text/text.h"

namespace qx::transfer::gr {
namespace {

using qx::text::ToUtf8;

// Turns the lines of one personal-list record into GRPersonalList values and writes them through
// the installed GRPDLStore. GRReplicatePDLs checks the class and the user id, then hands the
// allowed lines to Conversion, which reads them in order: a pdlid line opens a list and the lines
// after it fill that list. A line that does not convert throws CMTAError, which becomes the
// returned status before anything is written. The writes follow one by one and stop at the first
// failure, and lists written by then stay written.
constexpr const char16_t* kFn = u"GRReplicatePDLs";

// Null until a store is set; Store() then answers with NoAddressModule. The pointer is not owned
// and nothing here deletes it.
std::atomic<GRPDLStore*> g_store{nullptr};  // acquire/release: installed before use

void Fault(QXmta_tStatus status, const char16_t* step, const std::u16string& text = {},
           unsigned long event = QXmta_kEvGRStep) {
    // The text goes in as an argument of "%s", so a percent sign in a partner's value is never
    // read as a format.
    if (text.empty())
        QXmta_vFault(QXmta_kModGeneral, event, QXmta_kSev17, status, kFn, step, nullptr);
    else
        QXmta_vFault(QXmta_kModGeneral, event, QXmta_kSev17, status, kFn, step, "%s", ToUtf8(text).c_str());
}

// A partner's text as a report may show it: controls become "?", cut at 64 units.
std::u16string Printable(std::u16string_view text) {
    std::u16string out(text.substr(0, 64));
    for (auto& c : out)
        if (c < 0x20 || c == 0x7F) c = u'?';
    return out;
}

// Digits only, so "+5" and " 5" are refused. Ten digits can still be too large: "4294967295"
// passes, "4294967296" fails the range check. Leading zeros count towards the length.
std::optional<std::uint32_t> Decimal32(const std::u16string& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    for (char16_t c : text)
        if (c < u'0' || c > u'9') return std::nullopt;
    auto v = qx::text::ParseUInt(text);
    if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// The member's type and text by its first letter; false: the member is left out.
bool Translate(char16_t letter, std::uint32_t* type) {
    // The type is set only when the result is true. Letters are case-sensitive, so "M" is left out
    // like an unknown letter.
    switch (letter) {
        case u'm':
            *type = 64;
            return true;
        case u'x':
            *type = 256;
            return true;
        case u'i':
            *type = 128;
            return true;
        case u'b':
            *type = 8192;
            return true;  // the partner's local broadcast is a GR broadcast here
        case u'z':
            *type = 8;
            return true;  // and its GR broadcast is a local one
        case u'o':
            *type = 4096;
            return true;
        // Type 0 tells Member to skip MakeAddress and keep the whole text, letter included.
        case u'n':
        case u'a':
        case u'e':
            *type = 0;
            return true;  // kept as received
        default:
            return false;
    }
}

// Converts one record. It holds references to the caller's client, store, location and owner, so
// all four must outlive it; the broadcast prefix it caches lasts for this one record.
class Conversion {
  public:
    Conversion(DirClient& client, GRPDLStore& store, const std::u16string& location,
               const std::uint8_t (&owner)[16])
        : client_(client), store_(store), location_(location), owner_(owner) {}

    // The lists of the record's lines; throws CMTAError on the first line that
    // does not convert.
    std::vector<GRPersonalList> Run(const GRRecordLines& lines) {
        std::vector<GRPersonalList> lists;
        GRPersonalList current;  // name and flag carry over to a list without them
        // The number as the partner wrote it, for SetListNumber: "007" gives list number 7, but
        // the members are numbered with "007".
        std::u16string number_text;
        bool open = false;
        // Drops a list that gathered no members. Only the members are cleared, which is what lets
        // the name and flag carry over.
        auto close = [&] {
            if (open && !current.members.empty()) lists.push_back(current);
            current.members.clear();
        };
        for (std::size_t i = 0; i < lines.names.size(); ++i) {
            const std::u16string& name = lines.names[i];
            const std::u16string& value = lines.values[i];
            if (name == u"pdlid") {
                // The list before must be stored first, while "current" still holds its number.
                close();
                auto n = Decimal32(value);
                if (!n) throw CMTAError(kGRBadValue, u"pdlid", name, Printable(value));
                current.number = *n;
                number_text = value;
                open = true;
            } else if (name == u"pdlname") {
                if (value.size() > kGRPDLNameChars)
                    throw CMTAError(kGRBadValue, u"pdlname", name, Printable(value));
                current.name = value;
            } else if (name == u"spokennamerecorded") {
                auto n = Decimal32(value);
                // Accepts 0 and 1 only; "2" refuses the whole record.
                if (!n || *n > 1) throw CMTAError(kGRBadValue, u"spokennamerecorded", name, Printable(value));
                current.spoken_name_recorded = static_cast<std::int32_t>(*n);
            } else if (name == u"memberslist") {
                // A member needs a list number, so one ahead of the first pdlid refuses the
                // record. A name or flag in that place is accepted and applies to the first list.
                if (!open) throw CMTAError(kGRBadValue, u"memberslist", u"pdlid", {});
                std::u16string member;
                // False drops this member alone and the list goes on; an exception ends the whole
                // conversion.
                if (Member(value, number_text, &member)) current.members.push_back(std::move(member));
            }
        }
        // No pdlid follows the last list, so it is stored here.
        close();
        return lists;
    }

  private:
    // Makes the address by type, then puts the list number on it. "m1234" in list 7 becomes type
    // 64 with text "1234", and the address made from that gets number "7". "*out" is set only on
    // success.
    bool Member(const std::u16string& received, const std::u16string& number, std::u16string* out) {
        std::uint32_t type = 0;
        if (received.empty() || !Translate(received[0], &type)) return false;
        std::u16string address = received;
        if (type != 0) {
            std::u16string text = received.substr(1);
            if (type == 4096) {
                auto prefix = BroadcastPrefix();
                // An empty prefix is still a prefix: the member goes on with its text unchanged.
                // With prefix "99", "o55" becomes "9955".
                if (!prefix) return false;  // no profile to read the prefix from: the member is left out
                text = *prefix + text;
                if (text.size() > kGRPDLMemberChars)
                    throw CMTAError(kGRBadValue, u"memberslist", u"memberslist", Printable(received));
            }
            // The store's own code goes into this report, while the exception carries
            // kGRMemberFailed, the status GRReplicatePDLs reports again and returns.
            if (std::uint32_t rc = store_.MakeAddress(location_, owner_, text, type, &address); rc != 0) {
                Fault(rc, u"QXadd_MakeAddress",
                      (type == 4096 ? u"Broadcast: " : u"Mbox: ") + Printable(text));
                throw CMTAError(kGRMemberFailed, u"QXadd_MakeAddress");
            }
        }
        std::u16string numbered;
        if (std::uint32_t rc = store_.SetListNumber(address, number, &numbered); rc != 0) {
            Fault(rc, u"QXadd_SetComponent", u"Mbox: " + Printable(received));
            throw CMTAError(kGRMemberFailed, u"QXadd_SetComponent");
        }
        *out = std::move(numbered);
        return true;
    }

    // The system profile's network broadcast prefix; none without exactly one profile.
    std::optional<std::u16string> BroadcastPrefix() {
        // The answer is kept even when there is no prefix, so a record with many "o" members
        // searches once.
        if (prefix_read_) return prefix_;
        std::vector<DirEntry> found;
        unsigned rc = client_.Search(u"(&(objectclass=SYSCUSTPROF))", {u"ntwkbdcstpfx"}, u"", &found);
        // A reached search limit is no error here, as the number of entries found decides below.
        if (rc != 0 && rc != kDirSearchLimitReached) {
            Fault(rc, u"objLDAPClient.Search", {}, QXmta_kEvCallFailed);
            throw CMTAError(rc, u"objLDAPClient.Search");
        }
        prefix_read_ = true;
        if (found.size() == 1) {
            const auto* v = found[0].Find(u"ntwkbdcstpfx");
            std::u16string p = v != nullptr && !v->empty() ? v->front() : std::u16string();
            // A prefix cut to the full length leaves no room, so Member refuses a broadcast with
            // any text after its letter.
            if (p.size() > kGRPDLMemberChars) p.resize(kGRPDLMemberChars);
            prefix_ = p;
        }
        return prefix_;
    }

    DirClient& client_;
    GRPDLStore& store_;
    const std::u16string& location_;
    const std::uint8_t (&owner_)[16];
    // Tells "not read yet" from "read, and there is none"; prefix_ is empty in both cases.
    bool prefix_read_ = false;
    std::optional<std::u16string> prefix_;
};

// Used while no store is installed. Every call fails, so a record with a usable member fails
// during conversion, but one whose lists come out empty still returns 0.
class NoAddressModule : public GRPDLStore {
  public:
    std::uint32_t MakeAddress(const std::u16string&, const std::uint8_t (&)[16], const std::u16string&,
                              std::uint32_t, std::u16string*) override {
        return kGRMemberFailed;
    }
    std::uint32_t SetListNumber(const std::u16string&, const std::u16string&, std::u16string*) override {
        return kGRMemberFailed;
    }
    std::uint32_t WriteList(const std::uint8_t (&)[16], const GRPersonalList&) override {
        return kGRMemberFailed;
    }
};

GRPDLStore& Store() {
    static NoAddressModule none;
    if (GRPDLStore* s = g_store.load(std::memory_order_acquire)) return *s;
    return none;
}

}  // namespace

// Null brings NoAddressModule back. The store must outlive every call that may still use it.
void SetGRPDLStore(GRPDLStore* store) {
    g_store.store(store, std::memory_order_release);
}

GRPDLStore* GetGRPDLStore() {
    return g_store.load(std::memory_order_acquire);
}

QXmta_tStatus GRReplicatePDLs(DirClient& client, const std::u16string& user_id, const std::u16string&,
                              const _QXmta_GRObjectRecord& record, std::uint32_t) {
    try {
        if (user_id.empty() || RecordText(record.attributes.szObjectClass) != u"PERSONALDISTRLIST") {
            Fault(kGRBadInput, nullptr, u"Incorrect input");
            return kGRBadInput;
        }
        // Tested after the class, so a record of another class is refused even when it has no
        // entries.
        if (record.attributes.ulEntryNum == 0) return 0;
        std::uint8_t owner[16] = {};
        const std::u16string id = user_id.substr(0, 36);
        if (CLDAPClientResult::bStringToBinary(id.c_str(), owner, sizeof owner) != 0) {
            Fault(54162, u"bStringToBinary", u"UserID: " + Printable(id), QXmta_kEvCallFailed);
            return kGRBadInput;
        }
        // Loaded once, so one record's conversion and writes use the same store even if another is
        // installed meanwhile.
        GRPDLStore& store = Store();
        const GRRecordLines lines = AllowedLines(record, kFn);
        // Needs a name of its own, because Conversion keeps a reference to it.
        const std::u16string location = RecordText(record.msglocation);
        // Every list converts before the first is written.
        const std::vector<GRPersonalList> lists = Conversion(client, store, location, owner).Run(lines);
        for (const GRPersonalList& list : lists) {
            if (std::uint32_t rc = store.WriteList(owner, list); rc != 0) {
                Fault(rc, u"QXadd_WritePDL");
                return rc;
            }
            QXmta_vTrace(QXmta_kModGeneral, "(GRReplicatePDLs) PDL has been added.");
        }
        return 0;
    } catch (const CMTAError& e) {
        Fault(e.status(), e.step().c_str(), e.ReportText(u"Failed to convert a GR personal list"));
        return e.status();
    } catch (...) {
        // Keeps any other exception from reaching the caller.
        QXmta_vFaultSendGR(QXmta_kModGeneral, QXmta_kEvGRStep, QXmta_kSev17, QXmta_eEXCEPTION, kFn, nullptr,
                           "Unexpected exception");
        return QXmta_eEXCEPTION;
    }
}

}  // namespace qx::transfer::gr
