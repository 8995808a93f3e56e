// The admin journal record and its three steps.
#include "directory/backend/notify/admin_journal.h"

#include <cstring>

#include "platform/om/kwom.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace qx::notify {
namespace {

// One row ties a category to its object code and to one action code per operation. A code of 0
// means the table has none for that operation.
struct JournalKind {
    int category;
    std::uint32_t object;
    std::uint32_t add, del, mod;
    const char* name_attr;  // null: the record carries no name
};

// The action columns run add, delete, modify, so the numbers in a row are not ascending: category
// 1 has 1001, 1003, 1002. Category 19 shares object 101 and the name attribute with category 1 but
// uses 10013 for all three operations.
constexpr JournalKind kKinds[] = {
    {1, 101, 1001, 1003, 1002, "usermailboxnum"},
    {2, 102, 1004, 1006, 1005, "cosname"},
    {3, 105, 0, 0, 1012, nullptr},
    {4, 104, 0, 0, 1011, nullptr},
    {5, 109, 1018, 1020, 1019, "netwsrvname"},
    {6, 106, 0, 0, 1013, nullptr},
    {7, 110, 1021, 1023, 1022, "locationname"},
    {10, 111, 0, 0, 1026, nullptr},
    {11, 112, 1027, 1029, 1028, "custpromptid"},
    {12, 107, 0, 0, 1014, nullptr},
    {13, 108, 1015, 1017, 1016, "rplname"},
    {14, 103, 1007, 1009, 1008, "entryname"},
    {15, 115, 10016, 10018, 10017, "emailsrvfqdn"},
    {16, 113, 1030, 1032, 1031, "appname"},
    {17, 114, 3001, 3003, 3002, "serviceacdn"},
    {19, 101, 10013, 10013, 10013, "usermailboxnum"},
};

// Gives null for a category without a row, such as 8 or 18; Set and CollectChanges both trace that
// and still return 0.
const JournalKind* FindKind(int category) {
    for (const auto& k : kKinds)
        if (k.category == category) return &k;
    return nullptr;
}

// The identity journaled for changes the server makes on its own behalf.
constexpr char16_t kPlaceholderId[] = u"6B29FC40-CA47-1067-B31D-00DD010662DA";
constexpr char16_t kPlaceholderGiven[] = u"Directory";
constexpr char16_t kPlaceholderMiddle[] = u"";
constexpr char16_t kPlaceholderSurname[] = u"Server";

// Returns 0 to 15, or -1 for anything that is not a hexadecimal digit of either case.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Writes one byte per pair of digits and stops at the first bad digit, leaving the earlier bytes
// written. The caller must pass an even number of digits and a buffer of half that size.
bool DecodeHex(std::u16string_view digits, std::uint8_t* out) {
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit is the high half: 'A' and '0' give 10 << 4 | 0 = 0xA0.
        out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

}  // namespace

bool DecodeJournalUserId(std::u16string_view text, std::uint8_t out[16]) {
    std::memset(out, 0, 16);
    // Decoding goes through this scratch buffer, so a bad digit late in the text leaves the zeros
    // in out instead of half an id.
    std::uint8_t b[16];
    if (text.size() == 32) {
        if (!DecodeHex(text, b)) return false;
        std::memcpy(out, b, 16);
        return true;
    }
    // The length is tested first, which keeps the four index reads in range.
    if (text.size() != 36 || text[8] != u'-' || text[13] != u'-' || text[18] != u'-' || text[23] != u'-')
        return false;
    std::u16string digits;
    for (char16_t c : text)
        if (c != u'-') digits += c;
    // Dropping the four dashes from 36 characters leaves 32; a further dash elsewhere leaves fewer
    // and is rejected here.
    if (digits.size() != 32 || !DecodeHex(digits, b)) return false;
    // A GUID keeps Data1, Data2 and Data3 little-endian in memory.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // The first group 6B29FC40 decodes to 6B 29 FC 40 and is stored as 40 FC 29 6B; the last eight
    // bytes keep the order of the text.
    for (int i = 0; i < 16; ++i) out[i] = b[order[i]];
    return true;
}

// Writes UTF-16 low byte first, whatever the host's byte order. A 130-byte field holds 130 / 2 - 1
// = 64 units plus the terminator; longer text is cut. The field must have at least two bytes, or
// the subtraction wraps.
void CQXBeAdminJournal::PutText(std::size_t offset, std::size_t bytes, std::u16string_view text) {
    std::size_t units = std::min(text.size(), bytes / 2 - 1);  // always room for the NUL
    // Clearing the whole field supplies the terminator and removes the tail of a longer text
    // written before.
    std::memset(record_.data() + offset, 0, bytes);
    for (std::size_t i = 0; i < units; ++i) {
        record_[offset + 2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
        record_[offset + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
}

// Reverses PutText, ending at the first zero unit or at the end of the field.
std::u16string CQXBeAdminJournal::Text(std::size_t offset, std::size_t bytes) const {
    std::u16string out;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        char16_t c = static_cast<char16_t>(record_[offset + i] | record_[offset + i + 1] << 8);
        if (c == 0) break;
        out += c;
    }
    return out;
}

// Stores the low byte first: 1012 (0x3F4) becomes F4 03 00 00. Going byte by byte matters because
// offsets such as 406 and 610 are not multiples of four.
void CQXBeAdminJournal::PutU32(std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) record_[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The top byte is converted to unsigned before its shift, because a byte promoted to int and
// shifted by 24 could reach the sign bit.
static std::uint32_t GetU32(const JournalRecord& r, std::size_t offset) {
    return static_cast<std::uint32_t>(r[offset] | r[offset + 1] << 8 | r[offset + 2] << 16) |
           static_cast<std::uint32_t>(r[offset + 3]) << 24;
}

std::uint32_t CQXBeAdminJournal::object_code() const {
    return GetU32(record_, kJrObjectCode);
}
std::uint32_t CQXBeAdminJournal::action_code() const {
    return GetU32(record_, kJrAction);
}

// An operation of 0 is an add, 1 a delete and any other value a modify. The identity and operation
// are written before the category is looked up, so an unknown category still gets those, while its
// codes stay as they were (0 in a new object) and names is left alone.
int CQXBeAdminJournal::Set(const NotifyUserProxy* proxy, int category, int operation,
                           std::vector<std::string>* names) {
    std::uint8_t id[16];
    if (proxy != nullptr) {
        // The result can be ignored because a failed decode leaves id filled with zeros.
        DecodeJournalUserId(proxy->GetUserId(), id);
        PutText(kJrGivenName, kJrNameBytes, proxy->GetGivenName());
        PutText(kJrMiddleName, kJrNameBytes, proxy->GetMiddleName());
        PutText(kJrSurname, kJrNameBytes, proxy->GetSurname());
        PutText(kJrClientAddress, kJrAddressBytes, proxy->GetClientAddress());
    } else {
        DecodeJournalUserId(kPlaceholderId, id);
        PutText(kJrGivenName, kJrNameBytes, kPlaceholderGiven);
        PutText(kJrMiddleName, kJrNameBytes, kPlaceholderMiddle);
        PutText(kJrSurname, kJrNameBytes, kPlaceholderSurname);
        PutText(kJrClientAddress, kJrAddressBytes, u"");
    }
    std::memcpy(record_.data() + kJrUserId, id, 16);
    // Kept for CollectChanges, which looks the row up again from it.
    category_ = category;
    // The record numbers operations differently from the argument: 0, 1, 2 become 1, 3, 2.
    PutU32(kJrOperation, operation == 0 ? 1 : operation == 1 ? 3 : 2);
    const JournalKind* kind = FindKind(category);
    if (kind == nullptr) {
        tracer(2, 0, "CQXBeAdminJournal: There is no ObjectClassID = %d\n", category);
        return 0;
    }
    PutU32(kJrObjectCode, kind->object);
    PutU32(kJrAction, operation == 0 ? kind->add : operation == 1 ? kind->del : kind->mod);
    if (kind->name_attr != nullptr && names != nullptr) names->emplace_back(kind->name_attr);
    return 0;
}

// Must follow Set, which stores the category and the basic action code that this step may
// overwrite. The operation passed here should be the same one, since it decides whether the
// refinements run.
int CQXBeAdminJournal::CollectChanges(int operation, const NotifyAttributes& request) {
    const JournalKind* kind = FindKind(category_);
    if (kind == nullptr) {
        tracer(2, 0, "CQXBeAdminJournal: There is no ObjectClassID = %d\n", category_);
        return 0;
    }
    std::u16string name;
    // A request without the name attribute gives an empty name, not an error.
    if (kind->name_attr != nullptr) name = request.First(kind->name_attr).value_or(u"");
    PutText(kJrData, kJrNameBytes, name);
    PutText(kJrName, kJrNameBytes, name);
    PutText(kJrSecondName, kJrSecondNameBytes, u"");
    if ((category_ == 1 || category_ == 19) && operation == 2) {
        // Each later test wins over an earlier one.
        if (auto v = request.First("userlogonstatus")) {
            if (*v == u"0") PutU32(kJrAction, 10014);
            if (*v == u"1") PutU32(kJrAction, 10015);
        }
        // An empty value does not count. With userlogonstatus "1" and isadministrator "1" the code
        // goes from 10015 to 10013.
        if (auto v = request.First("isadministrator"); v && !v->empty()) PutU32(kJrAction, 10013);
        // The mere presence of the attribute selects 10011; a second value of "-1" turns that into
        // 10012.
        if (const Values* pw = request.Find("usermailboxpsswd")) {
            PutU32(kJrAction, 10011);
            if (pw->size() > 1 && (*pw)[1] == u"-1") PutU32(kJrAction, 10012);
        }
    }
    return 0;
}

int CQXBeAdminJournal::ExecuteAdminJournaling() {
    tracer(2, 0, "CQXBeAdminJournal:Start ExecuteAdminJournaling\n");
    tracer(2, 0, "CQXBeAdminJournal: The COM library was initialized successfully on the calling thread\n");
    if (KWom_Peg(kJournalPeg, KWom_GetCallID(), record_.size(), record_.data()) != 0) {
        tracer(2, 0, "CQXBeAdminJournal: KWom_Peg API Failed\n");
    } else {
        // The trace reads the values back out of the record, so it shows them as stored, after any
        // cut.
        tracer(0x40000, 0, "CQXBeAdminJournal: Object[%d] Action[%d] Name[%s %s] Data[%s]\n",
               static_cast<int>(object_code()), static_cast<int>(action_code()),
               qx::text::ToUtf8(Text(kJrGivenName, kJrNameBytes)).c_str(),
               qx::text::ToUtf8(Text(kJrSurname, kJrNameBytes)).c_str(),
               qx::text::ToUtf8(Text(kJrData, kJrNameBytes)).c_str());
    }
    tracer(2, 0, "CQXBeAdminJournal: End ExecuteAdminJournaling\n");
    return 0;
}

}  // namespace qx::notify
