/*
 * Keeps personal lists as directory entries and builds the d address that names one. Each
 * operation turns the owner's id into hex text, makes a filter or entry name from it, connects
 * through a Session and reads or changes the entry; nothing is shared between calls. Writing is a
 * search, a delete and an add, so the old values are held in memory until the new entry is in. The
 * address builder reads the list first, then looks up its owner in a second session for the
 * location, and falls back to an m address when there is no list to name.
 */
#include "address/making/qxadd_pdl.h"

#include <cstring>
#include <string>
#include <vector>

#include "address/qxadd_fault.h"
#include "directory/client/ldap_client.h"
#include "platform/text/text.h"

namespace {

constexpr char16_t kPdlClass[] = u"PERSONALDISTRLIST";
constexpr char16_t kUserClass[] = u"QUORVANEUSER";

// One directory client for one call: after a successful connect the result is
// cleared and the client disconnected however the call ends.
struct Session {
    // Declared ahead of the result, so on destruction the result goes before the client.
    CLDAPClient client;
    CLDAPClientResult result;
    bool connected = false;
    bool Connect() {
        // A failed connect leaves the flag false, and the destructor then touches neither the
        // result nor the client.
        connected = client.Connect() == kLDAPClientOk;
        return connected;
    }
    ~Session() {
        if (connected) {
            // The result is cleared while the client is still connected; keep this order.
            result.ClearResult();
            client.Disconnect();
        }
    }
};

std::string Narrow(std::u16string_view s) {
    return qx::text::ToUtf8(s);
}

// Reports the failure and returns the report's status. The callers of this overload put the
// message into "function" and pass the filter or entry name as text, so the event shows which
// entry was concerned.
QXadd_tStatus Fail(const char* function, const std::u16string& text) {
    return QXadd_FaultReport(function, Narrow(text).c_str(), QXadd_kFaultEvent, QXadd_eFAILED);
}

QXadd_tStatus Fail(const char* function, const char* text) {
    return QXadd_FaultReport(function, text, QXadd_kFaultEvent, QXadd_eFAILED);
}

// Gives the id as hex in byte order, two characters a byte plus the end mark, the form the userid
// attribute holds. This is not the dashed form used after "|u" in addresses. A failed conversion
// gives an empty text, which MakePDLAdr tests for.
std::u16string OwnerText(const UUID& owner) {
    std::uint8_t bytes[kUuidBytes];
    UuidToBytes(owner, bytes);
    char16_t text[2 * kUuidBytes + 1];
    if (CLDAPClientResult::BinaryToString(bytes, kUuidBytes, text, std::size(text)) != kLDAPClientOk)
        return {};
    return text;
}

std::u16string OwnerFilter(const std::u16string& owner) {
    return u"(&(objectclass=" + std::u16string(kPdlClass) + u")(userid=" + EscapeFilterValue(owner) + u"))";
}

// Matches one list of one owner. The owner text is escaped so that it cannot change the filter's
// structure; the number is plain digits and needs no escaping. List 5 ends the filter with
// (pdlid=5)).
std::u16string ListFilter(const std::u16string& owner, std::uint32_t number) {
    return u"(&(objectclass=" + std::u16string(kPdlClass) + u")(userid=" + EscapeFilterValue(owner) +
           u")(pdlid=" + qx::text::FormatUInt(number) + u"))";
}

// The name the directory server files a list under: owner and number make one
// name part, under the directory's root.
std::u16string EntryName(const std::u16string& owner, std::uint32_t number) {
    return u"userid=" + EscapeDNValue(owner) + u"+pdlid=" + qx::text::FormatUInt(number);
}

// Reads a text value through the client's own reader, cut to "max" characters.
std::u16string ReadText(CLDAPClientResult* result, const char16_t* attr, std::size_t max) {
    // The buffer has room for the longest member text whatever "max" is, so an overlong name is
    // read first and then cut here. A value that cannot be read gives an empty text.
    std::vector<char16_t> buffer(kQXadd_PDLMembersChars + 2, 0);
    if (result->GetValue(attr, buffer.data(), buffer.size()) != kLDAPClientOk) return {};
    std::u16string text(buffer.data());
    if (text.size() > max) text.resize(max);
    return text;
}

// A number that cannot be read counts as 0, so callers cannot tell it from a stored 0.
std::uint32_t ReadNumber(CLDAPClientResult* result, const char16_t* attr) {
    unsigned value = 0;
    if (result->GetValue(attr, &value) != kLDAPClientOk) return 0;
    return value;
}

// Copies the entry the result currently stands at. The owner is not read back, so the caller must
// have set it.
void FillRecord(CLDAPClientResult* result, QXadd_tPDL* pdl) {
    const std::u16string name = ReadText(result, u"pdlname", kQXadd_PDLNameChars);
    // Zeroing the whole field first leaves no remains of an earlier, longer name behind the new
    // one.
    std::memset(pdl->name, 0, sizeof(pdl->name));
    qx::text::CopyBounded(pdl->name, kQXadd_PDLNameUnits, name);
    pdl->number = ReadNumber(result, u"pdlid");
    pdl->spoken_name_recorded = static_cast<std::int32_t>(ReadNumber(result, u"spokennamerecorded"));
    pdl->member_count = static_cast<std::uint16_t>(ReadNumber(result, u"numberofmembers"));
}

// The values array of an Add: each attribute's value and an end mark, the last
// followed by the null end.
struct AddValues {
    // The pointers lead into these strings, so Build must run again after any change here, and the
    // object must stay in place while an Add uses them.
    std::vector<std::u16string> texts;
    std::vector<const char16_t*> pointers;
    void Build() {
        pointers.clear();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            pointers.push_back(texts[i].c_str());
            // Six texts give twelve pointers: each of the first five is followed by the end mark,
            // the sixth by null.
            pointers.push_back(i + 1 < texts.size() ? kLDAPEndAttrib : nullptr);
        }
        if (texts.empty()) pointers.push_back(nullptr);
    }
};

// Serves both as the attributes to search for and as the names for Add. Values are matched to
// names by position, so the texts of the old and the new entry must keep this order.
constexpr const char16_t* kSixAttrs[] = {
    u"pdlid", u"userid", u"pdlname", u"spokennamerecorded", u"numberofmembers", u"memberslist", nullptr};

}  // namespace

QXadd_tStatus ADD_InsertList(QXadd_tAddressList* list, std::size_t chars, std::uint16_t count,
                             const char16_t* text) {
    if (text == nullptr) return QXadd_eBAD_PARAMETER;
    if (list == nullptr) return QXadd_eINVALID_HANDLE;
    (void)count;
    // Only well-formed entries go in: no empty entry, the count the text holds.
    std::u16string_view all(text, qx::text::LengthBounded(text, chars));
    std::u16string block;
    std::uint32_t entries = 0;
    // Two members with an empty entry between them come out as two entries and one separator.
    for (std::u16string_view part : qx::text::Split(all, kQXadd_ListSeparator)) {
        if (part.empty()) continue;
        if (!block.empty()) block.push_back(kQXadd_ListSeparator);
        block.append(part);
        ++entries;
    }
    // A text without entries is a success that leaves the list untouched.
    if (entries == 0) return QXadd_eOK;
    // The count is passed on in 16 bits, where 65536 would turn into 0.
    if (entries > 0xFFFF) return QXadd_eBUFFER_SIZE;
    // The size is in bytes and leaves out the end mark: "m1@12", a separator and "m2@12" are 11
    // units, so 22 bytes.
    return QXadd_SetListInfo(list, static_cast<std::uint32_t>(block.size() * sizeof(char16_t)),
                             static_cast<std::uint16_t>(entries), block.c_str());
}

QXadd_tStatus QXadd_ReadPDLs(UUID owner, QXadd_tPDL* lists, std::uint32_t* count) {
    if (lists == nullptr || count == nullptr) return QXadd_eFAILED;
    const std::u16string text = OwnerText(owner);
    const std::u16string filter = OwnerFilter(text);
    Session s;
    if (!s.Connect()) return Fail("QXadd_ReadPDLs", "LDAP Connect failed.");
    const char16_t* attrs[] = {u"pdlid", u"pdlname", u"spokennamerecorded", u"numberofmembers", nullptr};
    const std::uint32_t rc =
        s.client.Search(nullptr, filter.c_str(), attrs, &s.result, nullptr, 0, kLDAPScopeSubtree);
    // Reaching the size limit still leaves entries to use, so it is not treated as a failure.
    if (rc != kLDAPClientOk && rc != kLDAPClientSizeLimit)
        return Fail("QXadd_ReadPDLs - LDAP search failed.", filter);
    std::uint32_t found = 0;
    s.result.GetEntrycount(&found);
    // Returns before *count is written, so with no list the caller's capacity is still in it.
    if (found == 0) return QXadd_eNOT_FOUND;
    // Saved because *count later becomes the number found, which may be larger than what was
    // filled: with room for 3 and 5 lists found, 3 records are written and *count is 5.
    const std::uint32_t capacity = *count;
    for (std::uint32_t i = 0; i < found && i < capacity; ++i) {
        lists[i] = QXadd_tPDL{};
        lists[i].owner = owner;
        FillRecord(&s.result, &lists[i]);
        if (s.result.GetNextEntry() != kLDAPClientOk) break;
    }
    *count = found;
    return QXadd_eOK;
}

QXadd_tStatus QXadd_ReadPDLByPDLNumber(std::uint32_t mode, QXadd_tAddressList* list, QXadd_tPDL* pdl) {
    if (pdl == nullptr || mode == 0) return QXadd_eFAILED;
    // Owner and number are inputs taken from *pdl, so the caller sets both even when the rest of
    // the record is to be filled.
    const std::u16string filter = ListFilter(OwnerText(pdl->owner), pdl->number);
    Session s;
    if (!s.Connect()) return Fail("QXadd_ReadPDLByPDLNumber", "LDAP Connect failed.");
    const char16_t* attrs[] = {u"pdlid",           u"pdlname",     u"spokennamerecorded",
                               u"numberofmembers", u"memberslist", nullptr};
    const std::uint32_t rc =
        s.client.Search(nullptr, filter.c_str(), attrs, &s.result, nullptr, 0, kLDAPScopeSubtree);
    if (rc != kLDAPClientOk && rc != kLDAPClientSizeLimit)
        return Fail("QXadd_ReadPDLByPDLNumber - LDAP search failed.", filter);
    std::uint32_t found = 0;
    s.result.GetEntrycount(&found);
    if (found == 0) return QXadd_eNOT_FOUND;
    // The two low bits choose what is read. A mode above 3 copies nothing and only tells whether
    // the list exists.
    if ((mode & kQXadd_PDLReadRecord) != 0 && mode <= 3) FillRecord(&s.result, pdl);
    if ((mode & kQXadd_PDLReadMembers) != 0 && mode <= 3 && list != nullptr) {
        const std::u16string members = ReadText(&s.result, u"memberslist", kQXadd_PDLMembersChars);
        const std::uint32_t n = ReadNumber(&s.result, u"numberofmembers");
        // The stored count only decides whether there is anything to append; ADD_InsertList counts
        // the members itself.
        if (n != 0 &&
            ADD_InsertList(list, members.size(), static_cast<std::uint16_t>(n), members.c_str()) != 0)
            return Fail("QXadd_ReadPDLByPDLNumber - ADD_InsertList failed.", filter);
    }
    return QXadd_eOK;
}

QXadd_tStatus QXadd_DeletePDL(UUID owner, std::uint32_t number, std::uint32_t flag) {
    const std::u16string name = EntryName(OwnerText(owner), number);
    Session s;
    if (!s.Connect()) return Fail("QXadd_DeletePDL", "LDAP Connect failed.");
    if (s.client.Delete(name.c_str(), flag) != kLDAPClientOk)
        return Fail("QXadd_DeletePDL - LDAP Delete failed.", name);
    return QXadd_eOK;
}

QXadd_tStatus QXadd_WritePDL(QXadd_tAddressList* list, QXadd_tPDL* pdl, std::uint32_t flag) {
    if (list == nullptr || pdl == nullptr) return QXadd_eFAILED;
    const std::u16string owner = OwnerText(pdl->owner);
    const std::u16string number = qx::text::FormatUInt(pdl->number);
    const std::u16string spoken = qx::text::FormatInt(pdl->spoken_name_recorded);
    const std::u16string name = EntryName(owner, pdl->number);
    const std::u16string filter = ListFilter(owner, pdl->number);
    Session s;
    if (!s.Connect()) return Fail("QXadd_WritePDL", "LDAP Connect failed.");
    // This search tells whether an entry must be replaced and fetches the values needed to restore
    // it.
    std::uint32_t rc =
        s.client.Search(nullptr, filter.c_str(), kSixAttrs, &s.result, nullptr, 0, kLDAPScopeSubtree);
    if (rc != kLDAPClientOk && rc != kLDAPClientSizeLimit)
        return Fail("QXadd_WritePDL - LDAP search failed.", filter);
    std::uint32_t found = 0;
    s.result.GetEntrycount(&found);
    const bool existed = found != 0;
    // The old entry's six values as read, to put back when the new one cannot be added.
    AddValues old;
    if (existed) {
        const LDAPClientEntry& e = s.result.Entries().front();
        for (const char16_t* const* a = kSixAttrs; *a != nullptr; ++a) {
            // The values are taken from the entry itself, without the length cut of ReadText. A
            // missing attribute becomes an empty text, which keeps the later values in line with
            // their names.
            const std::vector<std::string>* v = e.Find(Narrow(*a));
            old.texts.push_back(v != nullptr && !v->empty() ? qx::text::FromUtf8(v->front())
                                                            : std::u16string());
        }
        // Built only after the last push, because a growing vector moves its strings.
        old.Build();
        // The new entry gets the same name, and a directory refuses to add a name that exists, so
        // the old one has to go first. If this fails, nothing has been changed.
        if (s.client.Delete(name.c_str(), 0) != kLDAPClientOk)
            return Fail("QXadd_WritePDL - LDAP Delete failed.", name);
    }
    std::uint32_t bytes = 0;
    std::uint16_t count = 0;
    char16_t* buffer = nullptr;
    // The old entry is already deleted at this point, so a failure here must also put it back.
    if (QXadd_GetListInfo(list, &bytes, &count, &buffer) != 0 || buffer == nullptr) {
        QXadd_tStatus st =
            Fail("QXadd_WritePDL", existed ? "ADD_GetListInfo failed." : "ADD_GetListInfo failed (2).");
        if (existed && s.client.Add(name.c_str(), kSixAttrs, old.pointers.data(), flag) != kLDAPClientOk)
            Fail("QXadd_WritePDL - LDAP Add of the previous list failed.", name);
        return st;
    }
    // Set once the list has been read, and left so even if the Add below fails.
    pdl->member_count = count;
    AddValues fresh;
    // Same order as kSixAttrs: number, owner, name, spoken flag, count, members. The byte size is
    // halved to get UTF-16 units.
    fresh.texts = {number,
                   owner,
                   std::u16string(pdl->name, qx::text::LengthBounded(pdl->name, kQXadd_PDLNameUnits - 1)),
                   spoken,
                   qx::text::FormatUInt(count),
                   std::u16string(buffer, bytes / sizeof(char16_t))};
    fresh.Build();
    if (s.client.Add(name.c_str(), kSixAttrs, fresh.pointers.data(), flag) == kLDAPClientOk) return QXadd_eOK;
    if (!existed) return Fail("QXadd_WritePDL - LDAP Add failed (2).", name);
    // The status is kept before the restore, so the caller learns that the write failed even when
    // the old list is back.
    QXadd_tStatus st = Fail("QXadd_WritePDL - LDAP Add failed.", name);
    // The delete went through: the list read before goes back in.
    if (s.client.Add(name.c_str(), kSixAttrs, old.pointers.data(), flag) != kLDAPClientOk)
        Fail("QXadd_WritePDL - LDAP Add of the previous list failed.", name);
    else
        Fail("QXadd_WritePDL - previous list added back.", name);
    return st;
}

// A written address returns the fake-address status, not OK, so callers can tell it from a real
// one. Digits "9" at location 12 give "m9@12"; null digits or a null handle leave their part
// empty. The address buffer must not be null.
QXadd_tStatus MakeFakeMailboxAdr(const QXadd_tHandle* handle, const char16_t* digits, std::uint32_t* type,
                                 QXadd_tAddress* address) {
    std::u16string text = u"m";
    text += digits != nullptr ? digits : u"";
    text += u"@";
    if (handle != nullptr)
        text += std::u16string_view(handle->location,
                                    qx::text::LengthBounded(handle->location, kQXadd_LocationChars - 1));
    if (type != nullptr) *type = QXadd_ctMailbox;
    if (!qx::text::CopyBounded(address, kQXadd_AddressUnits, text)) {
        address[0] = 0;
        return QXadd_eBUFFER_SIZE;
    }
    return QXadd_eFAKE_ADDRESS;
}

QXadd_tStatus MakePDLAdr(const QXadd_tHandle* handle, const char16_t* keyed, bool accept_missing,
                         std::uint32_t* type, QXadd_tAddress* address) {
    if (handle == nullptr) return QXadd_eINVALID_HANDLE;
    if (keyed == nullptr || type == nullptr || address == nullptr) return QXadd_eBAD_PARAMETER;
    // An id of four zero words counts as not set, and without an owner there is no list to look
    // for.
    if ((handle->user[0] | handle->user[1] | handle->user[2] | handle->user[3]) == 0) return QXadd_eSET_UUID;
    *type = QXadd_ctPersonalList;
    // Emptied early, so the failures further down that write no fallback leave an empty address.
    address[0] = 0;
    QXadd_tPDL pdl{};
    static_assert(sizeof(handle->user) == sizeof(UUID));
    std::uint8_t user_bytes[kUuidBytes];
    std::memcpy(user_bytes, handle->user, kUuidBytes);
    pdl.owner = UuidFromBytes(std::span<const std::uint8_t, kUuidBytes>(user_bytes));
    const std::size_t keyed_len = qx::text::LengthBounded(keyed, kQXadd_AddressChars);
    unsigned long long number = 0;
    // Reads leading digits only: "5*6" gives 5, and a text that starts with another character
    // gives 0.
    for (std::size_t i = 0; i < keyed_len && keyed[i] >= u'0' && keyed[i] <= u'9'; ++i) {
        number = number * 10 + static_cast<unsigned>(keyed[i] - u'0');
        // Stopping right after the 32-bit limit is passed keeps the 64-bit sum from overflowing.
        // Such a number becomes 0 and takes the fallback.
        if (number > 0xFFFFFFFFull) break;
    }
    if (number > 0xFFFFFFFFull) number = 0;
    pdl.number = static_cast<std::uint32_t>(number);
    // List 0 takes the fallback even with accept_missing, and the fallback carries the text as
    // keyed, not the parsed number.
    if (pdl.number == 0) return MakeFakeMailboxAdr(handle, keyed, type, address);
    QXadd_tStatus rc = QXadd_ReadPDLByPDLNumber(kQXadd_PDLReadRecord, nullptr, &pdl);
    // With accept_missing a list not found goes on with the zeroed record, so the address has no
    // "|t" and ends its list part with "|r0|c0".
    if (rc == QXadd_eNOT_FOUND && !accept_missing) return MakeFakeMailboxAdr(handle, keyed, type, address);
    if (rc != 0 && rc != QXadd_eNOT_FOUND) return Fail("MakePDLAdr", "QXadd_ReadPDLByPDLNumber failed.");
    const std::u16string owner = OwnerText(pdl.owner);
    if (owner.empty()) return Fail("MakePDLAdr", "BinaryToString failed");
    const std::u16string filter = u"(&(objectclass=" + std::u16string(kUserClass) + u")(customerid=" +
                                  qx::text::FormatUInt(handle->customer) + u")(userid=" +
                                  EscapeFilterValue(owner) + u"))";
    Session s;
    if (!s.Connect()) return Fail("MakePDLAdr", "LDAP Connection failed.");
    const char16_t* attrs[] = {u"locationid", nullptr};
    rc = s.client.Search(nullptr, filter.c_str(), attrs, &s.result, nullptr, 0, kLDAPScopeSubtree);
    if (rc != kLDAPClientOk && rc != kLDAPClientSizeLimit)
        return Fail("MakePDLAdr - LDAP Search failed.", filter);
    std::uint32_t found = 0;
    s.result.GetEntrycount(&found);
    // Exactly one user entry must match, since the location in the address comes from it.
    if (found != 1) return Fail("MakePDLAdr - LDAP GetEntrycount failed.", filter);
    const std::u16string location = ReadText(&s.result, u"locationid", 30);
    // For list 5 named Friends, with a spoken name and 2 members, whose owner is at 12, the text
    // grows to "d5@12|tFriends|r1|c2|u" and the owner's dashed id.
    std::u16string text = u"d" + qx::text::FormatUInt(pdl.number) + u"@" + location;
    const std::u16string_view name(pdl.name, qx::text::LengthBounded(pdl.name, kQXadd_PDLNameUnits - 1));
    std::u16string title;
    for (char16_t ch : name)
        if (ch != u'|') title.push_back(ch);  // a value never holds the component mark
    if (!title.empty()) text += u"|t" + title;
    text += pdl.spoken_name_recorded != 0 ? u"|r1" : u"|r0";
    text += u"|c" + qx::text::FormatUInt(pdl.member_count);
    text += u"|u" + UuidTextOfBytes(user_bytes);
    // An address that does not fit is emptied, not handed out cut short.
    if (!qx::text::CopyBounded(address, kQXadd_AddressUnits, text)) {
        address[0] = 0;
        return QXadd_eBUFFER_SIZE;
    }
    return QXadd_eOK;
}
