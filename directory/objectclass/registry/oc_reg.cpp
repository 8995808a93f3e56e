// Search and modify of the registry-backed classes.
#include "directory/objectclass/registry/oc_reg.h"

#include <cstring>
#include <new>
#include <optional>

#include "directory/backend/error_str.h"
#include "directory/backend/notify/change_collector.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/generic/oc_write_seam.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/objectclass/registry/reg_key.h"
#include "directory/protocol/backends/bei.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr int kLdapNoSuchAttribute = 16;
constexpr int kLdapInappropriateMatching = 18;
constexpr int kLdapFilterError = 87;
constexpr int kLdapInsufficientAccess = 50;

// The change collector reads three empty maps: a registry change has no rows.
class NoAttributes : public qx::notify::NotifyAttributes {
  public:
    const qx::notify::Values* Find(std::string_view) const override { return nullptr; }
    std::vector<std::string> Names() const override { return {}; }
    bool HasConstraint(std::string_view) const override { return false; }
    void SetValues(std::string_view, const qx::notify::Values&) override {}
};

// Anything but "yes" in some letter case counts as off, including an empty text.
bool IsYes(std::u16string_view text) {
    return qx::text::CompareNoCase(text, u"yes") == 0;
}

bool NameIs(const char* name, const char* wanted) {
    return name && qx::text::CompareNoCase(std::string_view(name), std::string_view(wanted)) == 0;
}

// Copies by bv_len, not up to a terminator, so the value need not end in a NUL. A null attribute,
// an empty list and a value without bytes all give an empty string.
std::string FirstValue(const SdAttribute* a) {
    const SdValueNode* v = a ? a->first : nullptr;
    return v && v->value && v->value->bv_val ? std::string(v->value->bv_val, v->value->bv_len)
                                             : std::string();
}

// Nodes without bytes are skipped, so the result can be shorter than the list, or empty.
std::vector<std::string> AllValues(const SdAttribute* a) {
    std::vector<std::string> out;
    for (const SdValueNode* v = a ? a->first : nullptr; v; v = v->next)
        if (v->value && v->value->bv_val) out.emplace_back(v->value->bv_val, v->value->bv_len);
    return out;
}

// The full path of the key that holds the value at "location".
std::u16string ValueKeyPath(const std::u16string& subkey) {
    std::u16string path = u"HKEY_LOCAL_MACHINE\\";
    path += kRegClassBasePath;
    if (!subkey.empty()) path += u"\\" + subkey;
    return path;
}

// A value as it stood before a modify, to be put back when a later write fails.
struct Saved {
    std::u16string subkey, name;
    std::optional<std::pair<DWORD, std::vector<BYTE>>> old;  // none: it did not exist
};

// One attribute change that has passed its checks and waits to be written. Unless multi is set,
// values holds exactly one text, which the write step relies on when it takes front(). The narrow
// text is filled only together with suffix.
struct PlannedWrite {
    const tSchemaMapAttr* attr;
    std::u16string location;
    std::vector<std::u16string> values;  // one, or the texts of "volumenum"
    bool multi;
    bool suffix;
    std::string narrow;  // the normalised suffix
};

}  // namespace

// The base class is initialised first, then modify is switched off for the search-only class,
// which makes Modify hand its requests to CQXBeOcDefault.
long CQXBeOcREG::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    long rc = CQXBeOcDefault::Init(cls, map, connection);
    if (cls && cls->GetIndex() == iOCID_RegSearchOnly) EnableModify(false);
    return rc;
}

const tSchemaMapAttr* CQXBeOcREG::GetIterSchemaAttrib(const CQXldapAttributeCursor& cursor) {
    return cursor.Current();
}

// The column name in the schema map serves as the registry location, subkey and value name in one
// text, which SplitRegLocation takes apart. A null attribute or a missing column gives an empty
// location.
std::u16string CQXBeOcREG::Location(const tSchemaMapAttr* attr) {
    const char16_t* column = attr ? SchemaMapColumnName(attr->GetColumnRef()) : nullptr;
    return column ? std::u16string(column) : std::u16string();
}

// Compares pointers, not names, so the attribute must come from the same schema map as the class.
bool CQXBeOcREG::IsNaming(const tSchemaMapAttr* attr) const {
    for (const tSchemaMapAttr* n : OcNamingAttributes(schema_map_, class_))
        if (n == attr) return true;
    return false;
}

// Decides whether the single entry, whose naming values are all "1", satisfies the filter. The
// result is an LDAP code and the answer goes to match, so a filter that is valid but does not fit
// gives 0 with match false. A missing filter matches.
int CQXBeOcREG::EvalFilter(clBeiFilter* filter, bool* match) {
    *match = true;
    if (filter == nullptr || filter->GetNode() == nullptr) return 0;
    const ber_tag_t choice = filter->GetChoice();
    if (choice == kFilterAnd) {
        clBeiFilter child(*filter);
        // The loop goes on after a child that does not match, so an unsupported or unknown
        // attribute further along is still reported as an error. The copy is what moves through
        // the children; the caller's filter stays where it is.
        for (bool more = child.ToAndChild(); more; more = child.Next(child)) {
            bool one = false;
            if (int rc = EvalFilter(&child, &one); rc != 0) return rc;
            if (!one) *match = false;
        }
        return 0;
    }
    if (choice == kFilterPresent || choice == kFilterPresent30 || choice == kFilterEquality) {
        const char* type = choice == kFilterEquality ? filter->GetAvaType() : filter->GetPresentType();
        const tSchemaMapAttr* attr = nullptr;
        if (type == nullptr || !HasAttrib(type, &attr)) return kLdapNoSuchAttribute;
        // Only naming attributes can be filtered on, because their value is known without reading
        // the registry. Presence is then true, and equality holds for exactly the one byte "1";
        // "01" does not match.
        if (!IsNaming(attr)) {
            CQXldpErrorStr::AppError(err_, kRegFilterNotSupported, "Reg", __LINE__,
                                     "Filter not supported for attribute: %s", type);
            return kLdapFilterError;
        }
        if (choice == kFilterEquality) {
            const berval* v = filter->GetAvaValue();
            *match = v && v->bv_val && v->bv_len == 1 && v->bv_val[0] == '1';
        }
        return 0;
    }
    tracer(0x10000, 0, "<= filter_candidates: Fliter %d not implemented\n", static_cast<int>(choice));
    return kLdapFilterError;
}

int CQXBeOcREG::Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit, char** attrs,
                       clBeiFilter* filter, CQXldpControlList*, CQXldpCtrlVlvReq* vlv,
                       CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls, CQXldpErrorStr* err,
                       int* sent) {
    // Set before the first return, so the caller sees 0 entries on each early exit.
    if (sent) *sent = 0;
    // EvalFilter reports through this member, so it has to be set before the filter is evaluated.
    err_ = err;
    if (!CheckObjectClassAccess(kOcOpSearch, class_, ctx)) {
        if (err) err->SetUserErrorCode(kRegSearchAccDenied);
        return kLdapInsufficientAccess;
    }
    SetLimits(request, size_limit, time_limit);
    if (int rc = CheckControl(vlv, sort, response_controls); rc != 0) return rc;
    bool match = false;
    if (int rc = EvalFilter(filter, &match); rc != 0) return rc;
    // A filter that does not match is a successful search with no entry.
    if (!match) return 0;

    CQXldapAttrTableList groups;
    GetAttribList(attrs, groups);
    const char* base = request && request->GetBackendBase() ? request->GetBackendBase() : "";
    std::string dn;
    // The DN is built, not stored: with one naming attribute cn and the base o=x it becomes
    // "cn=1,o=x".
    for (const tSchemaMapAttr* n : OcNamingAttributes(schema_map_, class_)) {
        dn += n->GetName();
        dn += "=1,";
    }
    dn += base;

    clBeiEntry entry;
    entry.Create(request ? request->AddRefAllocContext() : nullptr);
    entry.ptAddDn(dn.c_str());
    // A value that cannot be read is left out and makes the result 1; the
    // other attributes are read all the same.
    int status = 0;
    CQXRegKey key(HKEY_LOCAL_MACHINE, kRegClassBasePath);
    for (const auto& group : groups.Groups()) {
        CQXldapAttributeCursor cursor(group, true);
        // Index and cursor advance together in the loop header, so a continue in the body keeps
        // them in step.
        for (std::size_t i = 0; i < group.size(); ++i, cursor.Next()) {
            const tSchemaMapAttr* attr = GetIterSchemaAttrib(cursor);
            if (attr == nullptr) continue;
            const std::u16string location = Location(attr);
            std::u16string subkey, value_name;
            SplitRegLocation(location, subkey, value_name);
            if (IsNaming(attr)) {
                entry.ptAddById(attr, "1");
            } else if (NameIs(attr->GetName(), "ldapsuffix") ||
                       qx::text::CompareNoCase(value_name, u"LdapSuffix") == 0) {
                // The suffix is answered with the base of this request, not with the text in the
                // registry.
                entry.ptAddById(attr, base);
            } else if (NameIs(attr->GetName(), "volumenum")) {
                std::vector<std::u16string> texts;
                if (ReadRegMultiValue(key, location, texts) != 0) {
                    status = 1;
                    continue;
                }
                for (const std::u16string& t : texts) entry.ptAddWideById(attr, t.c_str());
            } else if (CheckAttribAccess(kOcOpSearch, attr, class_, ctx)) {
                std::u16string text;
                if (ReadRegValue(key, location, text) != 0) {
                    tracer(0x10000, 0, "CQXBeOcREG::Search cannot read %s\n", attr->GetName());
                    status = 1;
                    continue;
                }
                entry.ptAddWideById(attr, text.c_str());
            }
        }
    }
    // The entry goes out even when status is 1, so the client gets the attributes that could be
    // read along with the error.
    OcSendEntry(request, entry);
    if (sent) *sent = 1;
    // The entry was created on the request's allocation context, so it is released before the
    // reference taken for it is given back.
    entry.Release();
    if (request) request->ReleaseAllocContext();
    return status;
}

// Works out whether plain or SSL would still be on after the modify: it starts from the stored
// values and lays the requested ones over them. With plain "yes" and SSL "no" stored, a request
// that sets only ldapplainon to "no" is not allowed, while one that also sets ldapsslon to "yes"
// is. The return value reports only that the stored values could not be read.
long CQXBeOcREG::CheckPlainAndSSL(clBeiEntry* mods, bool* allowed) {
    *allowed = true;
    const tSchemaMapAttr* plain = nullptr;
    const tSchemaMapAttr* ssl = nullptr;
    std::u16string plain_now, ssl_now;
    CQXRegKey key(HKEY_LOCAL_MACHINE, kRegClassBasePath);
    if (!HasAttrib("ldapplainon", &plain) || !HasAttrib("ldapsslon", &ssl) ||
        ReadRegValue(key, Location(plain), plain_now) != 0 ||
        ReadRegValue(key, Location(ssl), ssl_now) != 0) {
        tracer(0x10000, 0, "CQXBeOcREG::Failed to retrieve data\n");
        return kRegConfig;
    }
    bool plain_on = IsYes(plain_now), ssl_on = IsYes(ssl_now);
    // If an attribute is listed twice, the last one counts.
    for (SdAttribute* a = mods ? mods->GetFirstAttr() : nullptr; a; a = a->next) {
        if (NameIs(a->type, "ldapplainon")) plain_on = IsYes(qx::text::FromUtf8(FirstValue(a)));
        if (NameIs(a->type, "ldapsslon")) ssl_on = IsYes(qx::text::FromUtf8(FirstValue(a)));
    }
    *allowed = plain_on || ssl_on;
    return 0;
}

// Runs in stages: access, request shape, checks that build a plan, the change collector, then the
// writes. From the shape check on, inner holds the first error and the later stages are skipped
// once it is set. Only replacement of values is supported.
int CQXBeOcREG::Modify(clLdapRequest* request, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add,
                       clBeiEntry* del, clBeiEntry* replace, CQXldpErrorStr* err, int internal) {
    if (!IsModifyEnabled())
        return CQXBeOcDefault::Modify(request, ctx, rdn, add, del, replace, err, internal);
    err_ = err;
    if (!CheckObjectClassAccess(kOcOpModify, class_, ctx)) {
        if (err) err->SetUserErrorCode(kRegModifyAccDenied);
        return kLdapInsufficientAccess;
    }
    qx::notify::CQXAdmJourNotify collector(
        2, class_->GetIndex(), dynamic_cast<const qx::notify::NotifyUserProxy*>(OcBoundUserOf(ctx)), internal,
        OcNotifierDirectory());
    long inner = 0;
    if (add != nullptr || del != nullptr || replace == nullptr) {
        tracer(0x10000, 0, "CQXBeOcREG::modify cannot work\n");
        inner = kOcLdapUnwillingToPerform;
    }
    // The class has one entry, whose naming values are "1": any other DN names nothing.
    if (inner == 0 && rdn) {
        // This leaves directly with "no such object", before anything is planned or written.
        for (const auto& pair : *rdn) {
            if (pair.second != "1") {
                if (err) err->SetUserErrorCode(kOcLdapNoSuchObject);
                return kOcLdapNoSuchObject;
            }
        }
    }
    // Here replace cannot be null, since the shape check above would have set inner.
    if (inner == 0 && class_->GetIndex() == iOCID_LdapServerSettings) {
        bool allowed = true;
        inner = CheckPlainAndSSL(replace, &allowed);
        if (inner == 0 && !allowed) inner = kRegPlainSslOff;
    }

    // Every modification is checked before the first write.
    std::vector<PlannedWrite> plan;
    // The list is touched only while inner is 0, because replace may be null otherwise.
    for (SdAttribute* a = inner == 0 ? replace->GetFirstAttr() : nullptr; a && inner == 0; a = a->next) {
        const tSchemaMapAttr* attr = nullptr;
        if (!FindAttrib(class_, a->type, &attr)) {
            inner = kLdapNoSuchAttribute;
            break;
        }
        if (!CheckAttribAccess(kOcOpModify, attr, class_, ctx)) {
            if (err) err->SetUserError(kRegModAttrAccDenied, attr->GetName(), "", "");
            inner = kLdapInsufficientAccess;
            break;
        }
        PlannedWrite w{attr, Location(attr), {}, false, false, {}};
        if (NameIs(attr->GetName(), "volumenum")) {
            w.multi = true;
            for (const std::string& v : AllValues(a)) w.values.push_back(qx::text::FromUtf8(v));
        } else {
            // A single-valued attribute takes the first value and ignores the rest; with no value
            // at all, an empty text is written.
            std::string value = FirstValue(a);
            if (NameIs(attr->GetName(), "ldapsuffix")) {
                // The DN is normalised inside the string's own buffer, which does not change the
                // string's length. The resize then cuts it at the terminator: if the terminator
                // lands at offset 5 of 8 bytes, 5 remain.
                if (bei_NormalizeDnRaw(value.data()) != 0) {
                    if (err) err->SetUserError(kRegInvalidValue, "ldapsuffix", "", "");
                    inner = MapValidationCode(kOcOpModify, kRegInvalidDnSyntax);
                    break;
                }
                value.resize(std::strlen(value.c_str()));
                w.suffix = true;
                w.narrow = value;
            }
            w.values.push_back(qx::text::FromUtf8(value));
        }
        plan.push_back(std::move(w));
    }
    NoAttributes none_request, none_naming, none_stored;
    std::vector<std::string>* names = nullptr;
    // The collector is set up ahead of the writes, so a failure here leaves the registry
    // unchanged.
    if (inner == 0 && collector.Set(&none_request, &none_naming, &none_stored, &names) != 0) inner = 1;

    // Writes, each after saving what it replaces; a failure puts back the earlier values.
    std::vector<Saved> saved;
    for (const PlannedWrite& w : inner == 0 ? plan : std::vector<PlannedWrite>{}) {
        Saved s;
        SplitRegLocation(w.location, s.subkey, s.name);
        auto old = qx::reg::ReadRaw(ValueKeyPath(s.subkey), s.name);
        // A value that does not exist yet is normal: old stays empty, and undoing the write means
        // deleting the value. With another read error there would be nothing to put back, so the
        // value is not written.
        if (!old.ok() && !old.status().IsNotFound()) {
            inner = 1;
            break;
        }
        if (old.ok()) s.old = *old;
        CQXRegKey key(HKEY_LOCAL_MACHINE, kRegClassBasePath);
        int rc = w.multi ? WriteRegMultiValue(key, w.location, w.values)
                         : WriteRegValue(key, w.location, w.values.front());
        // Saved before the result is looked at, so a write that failed part way is undone as well.
        saved.push_back(std::move(s));
        if (rc != 0) {
            inner = 1;
            break;
        }
    }
    if (inner != 0) {
        // Undone newest first, which matters when one attribute is listed twice. If a value goes
        // from A to B to C, the saved texts are A and B; restoring B and then A ends at A, while
        // the other order would leave B.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            const std::u16string path = ValueKeyPath(it->subkey);
            // The raw type and bytes are put back, so the value regains its former registry type.
            // A failed restore is traced and the remaining ones are still tried.
            qx::Status st = it->old ? qx::reg::SetRaw(path, it->name, it->old->first, it->old->second)
                                    : qx::reg::DeleteValue(path, it->name);
            if (!st.ok()) tracer(0x10000, 0, "CQXBeOcREG::modify cannot restore a value\n");
        }
        // The specific code travels in err, while the result is the general operations error for
        // failures that reach this point.
        if (err) err->SetUserErrorCode(inner);
        return kOcLdapOperationsError;
    }
    // The suffix is handed on only after all writes have succeeded, so a modify that was rolled
    // back does not change it. The change notice below follows the same rule.
    for (const PlannedWrite& w : plan)
        if (w.suffix) SetLdapSuffix(w.narrow.c_str());
    OcDeliverChange(collector);
    return 0;
}

namespace {

// Gives the factory a plain function per class to call by name. Out of memory yields null instead
// of an exception.
template <class T>
CQXBeOcInterface* Make() {
    return new (std::nothrow) T();
}

}  // namespace

// The results are added, not joined with a logical operator, so both classes are registered
// whatever the first call returns.
int RegisterOcRegistryClasses() {
    return RegisterOcCreator("CQXBeOcREG", &Make<CQXBeOcREG>) +
           RegisterOcCreator("CQXBeOcDirSyncControlTask", &Make<CQXBeOcDirSyncControlTask>);
}
