// Number reading, name checks, folders and the application-file check of the
// application classes.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "directory/objectclass/appbuilder/mmfs_helpers.h"
#include "directory/objectclass/appbuilder/oc_appbuilder.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/protocol/backends/bei_entry.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/fs/files.h"

namespace {

// Helpers the application classes share: they parse numbers, check and split paths, create and
// remove folders, and copy entry attributes into an attribute map. Parts splits at backslashes and
// returns at least one part, so "a\" gives "a" and an empty part; the path checks build on it.
// AbIsApplicationFile joins them up: it checks the name, then its cabinet form, and only then
// reads the profile table.
std::vector<std::u16string> Parts(std::u16string_view s) {
    std::vector<std::u16string> out(1);
    for (char16_t c : s) {
        if (c == u'\\')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// An empty text is not a number, so a path with an empty number part does not match.
bool AllDigits(std::u16string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// "_F<volume>\MISA\<application>\<version>\<name>": a file of a version cabinet.
bool InVersionCabinet(const std::u16string& name) {
    // "_F12\MISA\100\3\run.dat" matches: five parts, with digits after "_F" and in the third and
    // fourth. "MISA" may be in either case, "_F" may not.
    const auto p = Parts(name);
    return p.size() == 5 && p[0].size() > 2 && p[0].compare(0, 2, u"_F") == 0 && AllDigits(p[0].substr(2)) &&
           qx::text::EqualsNoCase(std::u16string_view(p[1]), std::u16string_view(u"MISA")) &&
           AllDigits(p[2]) && AllDigits(p[3]) && !p[4].empty();
}

}  // namespace

// Reads leading digits and ignores what follows: " -42x" gives -42. Text without digits gives 0,
// the same as a real zero.
long AbNumber(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Checked before multiplying, so the value stays at or below 1000000009 and fits a 32-bit
        // long.
        if (value > 100000000L) return 0;  // far beyond every range the classes check
        value = value * 10 + (text[i] - u'0');
    }
    return negative ? -value : value;
}

bool AbSafeFileName(std::u16string_view name) {
    if (name.empty() || name.size() > kMmfsPathChars) return false;
    for (char16_t c : name)
        if (c < 0x20 || c == u'/') return false;
    // Only a whole part of ".." is refused; "a..b" passes.
    for (const auto& part : Parts(name))
        if (part == u"..") return false;
    return true;
}

// Returns a Windows error code, 0 for success. An existing folder also succeeds, but with "made"
// false, so a caller can tell whether the folder is its own to remove.
unsigned long AbCreateFolder(const std::u16string& path, bool* made) {
    if (made) *made = false;
    for (const auto& part : Parts(path))
        if (part == u"..") return ERROR_INVALID_NAME;
    std::string host;
    // Only the success of the mapping counts; the mapped path is not used further.
    if (DWORD rc = qx::win::fs::MapPath(path, &host); rc != ERROR_SUCCESS) return rc;
    if (CreateDirectoryW(path.c_str(), nullptr)) {
        if (made) *made = true;
        return 0;
    }
    // Read at once, before another system call can change it.
    DWORD rc = GetLastError();
    if (rc != ERROR_ALREADY_EXISTS) return rc;
    // Only a folder will do: a file of that name would take the RUN file's place.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? 0
               : ERROR_DIRECTORY;
}

// Removes only an empty folder. A failure is traced and not reported to the caller.
void AbRemoveFolder(const std::u16string& path) {
    if (!RemoveDirectoryW(path.c_str()))
        tracer(0x20000, 0, "could not remove the folder %s, error %lu", qx::text::ToUtf8(path).c_str(),
               static_cast<unsigned long>(GetLastError()));
}

// Tests the pointers alone, so even an empty add or delete list is refused.
long AbCheckReplaceOnly(RdnPairList* rdn, clBeiEntry* add, clBeiEntry* del, clBeiEntry* replace) {
    if (rdn != nullptr && add == nullptr && del == nullptr && replace != nullptr) return 0;
    tracer(2, 0, "CQXBeOcDB::Modify invalid parameters\n");
    return 60613;  // QXldap_BE_eNotSupported
}

// A missing attribute and one without values both give an empty string.
std::u16string AbValue(const CQXBeAttributeMap& map, const char* name) {
    const CQXBeAttribute* a = map.GetAttribute(name);
    return a && a->GetValueCount() > 0 ? a->GetValue() : std::u16string();
}

// Returns null on success, else the name of the first attribute the map refused. That name belongs
// to the entry and lives only as long as it. Attributes added before the refusal stay in the map.
const char* AbCollectAttributes(CQXBeAttributeMap& map, const tSchemaMapClass* cls, const clBeiEntry* entry,
                                bool skip_objectclass) {
    for (SdAttribute* a = entry ? entry->GetFirstAttr() : nullptr; a; a = a->next) {
        if (skip_objectclass &&
            qx::text::EqualsNoCase(std::string_view(a->type), std::string_view("objectclass")))
            continue;
        std::vector<std::string> values;
        // Uses the stored length, so zero bytes inside a value are kept. A null value becomes an
        // empty one.
        for (const SdValueNode* v = a->first; v; v = v->next)
            values.emplace_back(v->value && v->value->bv_val ? std::string(v->value->bv_val, v->value->bv_len)
                                                             : "");
        if (map.AddAttribute(a->type, values, cls) == nullptr) return a->type;
    }
    return nullptr;
}

void AbFillEntry(CQXBeAttributeMap& map, const tSchemaMapClass* cls, const RdnPairList& rdn) {
    map.SetObjectClass(cls);
    for (const auto& [name, value] : rdn) {
        std::string plain;
        // A value that cannot be unescaped is used as it stands.
        if (!UnescapeDnValue(value, plain)) plain = value;
        const std::string lower = qx::text::ToUtf8(qx::text::ToLower(qx::text::FromUtf8(name)));
        map.AddAttribute(lower.c_str(), qx::text::FromUtf8(plain).c_str(), cls);
    }
}

bool AbIsApplicationFile(CQXSQL* connection, const std::u16string& name) {
    if (!AbSafeFileName(name)) return false;
    if (InVersionCabinet(name)) return true;
    CQXBeOcHelperMMFSAppBuilderFile helper;
    std::u16string fid = name;
    // GetFID replaces the name in place, so "name" keeps the original for the comparison below.
    if (helper.GetFID(fid) != 0) return false;
    CQXSQLStmt stmt(connection, true, 0);
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(u"MISAFilePath");
    CQXSQLResultStr rows;
    long rc = stmt.Search(kAbProfileTable, columns, nullptr, rows, nullptr);
    // Ends at the first non-zero code, so a failed read and the end of the rows both answer false.
    for (; rc == 0; rc = rows.NextRow()) {
        std::u16string stored;
        if (rows.GetDataStr(0, stored) != 0 || stored.empty()) continue;
        // A stored path may equal the name or its FID; failing that, its own FID is compared.
        if (stored == name || stored == fid) return true;
        std::u16string stored_fid = stored;
        if (helper.GetFID(stored_fid) == 0 && stored_fid == fid) return true;
    }
    return false;
}
