// The default filter translation of the table-mapped search: an LDAP filter
// becomes an SQL condition whose values are all FormatValue literals and whose
// substring patterns match LDAP's literal meaning of '%' and '_'.
#include <string>

#include "directory/backend/error_str.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_tree.h"
#include "directory/protocol/backends/bei_filter.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Translates a parsed LDAP filter into SQL text by recursion. BuildWhere enters filter_candidates,
// which appends to one string shared by the whole walk and calls itself for the children of And,
// Or and Not. A leaf first resolves its attribute to a Table.Column name and a column type, and
// for a comparison that type decides how the value is written. The first nonzero code ends the
// walk with the text half built, so the string is usable only after a return of 0.
constexpr long kLdapOperationsError = 1;
constexpr long kLdapNoSuchAttribute = 16;
constexpr long kLdapInappropriateMatching = 87;
constexpr long kBeConfig = 60607;
constexpr long kBeNotSupported = 60613;
// A condition that no row meets.
constexpr char16_t kNoRow[] = u"(1 = 0)";

// A component of a LIKE pattern: wildcards escaped, then quoted as a literal's inside.
long PatternPart(const char* text, int type, std::u16string& out) {
    // Escaping has to come before quoting: 5%_ first becomes 5\%\_ and only then is made fit for a
    // literal. The false leaves off the outer quotes, because the caller joins several parts
    // inside one pair.
    std::u16string part;
    (void)type;  // a pattern is text whatever the column holds
    long rc =
        FormatSQLValueW(EscapeLikeText(qx::text::FromUtf8(text ? text : "")), kSqlTypeVarChar, false, part);
    if (rc == 0) out += part;
    return rc;
}

}  // namespace

// The text is appended, so a caller wanting only the condition passes an empty string. A null err
// falls back to the handler's own error record.
long CQXBeOcDB::BuildWhere(clBeiFilter* filter, CQXBeOcHelperAttrList* list, std::u16string& where,
                           CQXldpErrorStr* err) {
    return filter_candidates(filter, list, where, err ? err : error_);
}

// Reads the type from the table's column information. A table that cannot be initialised gives 1,
// a column it does not have gives 16, and type is written only on success.
long CQXBeOcDB::GetColumnType(const tSchemaMapAttr* attr, int& type, CQXldpErrorStr* err) {
    if (err == nullptr) err = error_;
    CQXSQLTable table(connection_);
    std::u16string name = AttribTable(attr), column = AttribColumn(attr);
    long rc = table.Init(name.c_str());
    if (rc != 0) {
        CQXldpErrorStr::AppErrorW(err, rc, "DB.S", __LINE__, "%s", qx::text::ToUtf8(name).c_str());
        return kLdapOperationsError;
    }
    CQXSQLTable::ColumnInfoRec info;
    if (!table.ColumnInfo(column.c_str(), info)) {
        CQXldpErrorStr::AppError(err, kBeConfig, "DB.S", __LINE__, "Can't get info on %s.%s",
                                 qx::text::ToUtf8(name).c_str(), qx::text::ToUtf8(column).c_str());
        return kLdapNoSuchAttribute;
    }
    type = info.type;
    return 0;
}

// Turns an attribute name into what a leaf needs. The checks run before column is set, and a
// failure in the join or the type lookup can still leave column filled, so callers must test the
// code first.
long CQXBeOcDB::ResolveFilterAttrib(const char* name, std::u16string& column, int& type,
                                    CQXBeOcHelperAttrList* list, CQXldpErrorStr* err) {
    if (err == nullptr) err = error_;
    const tSchemaMapAttr* attr = nullptr;
    if (!HasAttrib(name, &attr)) {
        if (err) err->SetUserError(kLdapNoSuchAttribute, name, "", "");
        return kLdapNoSuchAttribute;
    }
    if (IsApiAttrib(attr)) {
        CQXldpErrorStr::AppError(err, kBeNotSupported, "DB.S", __LINE__,
                                 "Attr %s cannot appear in the filter", name);
        // The record gets 60613 with a message for the log and 87 with the attribute name; 87 is
        // also what the caller receives.
        if (err) err->SetUserError(kLdapInappropriateMatching, name, "", "");
        return kLdapInappropriateMatching;
    }
    column = AttribTable(attr) + u"." + AttribColumn(attr);
    // A table not yet selected joins by its descriptor; a side table switches to distinct rows.
    if (list != nullptr) {
        if (long rc = list->AddAttribTable(attr); rc != 0) return rc;
    }
    return GetColumnType(attr, type, err);
}

long CQXBeOcDB::filter_candidates(clBeiFilter* filter, CQXBeOcHelperAttrList* list, std::u16string& where,
                                  CQXldpErrorStr* err) {
    // A null filter or node appends nothing and succeeds, which leaves the search without a filter
    // condition.
    if (filter == nullptr || filter->GetNode() == nullptr) return 0;
    const ber_tag_t choice = filter->GetChoice();
    std::u16string column;
    int type = 0;
    long rc = 0;
    switch (choice) {
        case kFilterAnd:
        case kFilterOr: {
            where += u'(';
            // The walk moves this second holder. At a nested level, filter is the parent's own
            // child cursor, so moving it would make the parent lose its place among the siblings.
            clBeiFilter child(*filter);
            bool first = true;
            for (bool more = choice == kFilterAnd ? child.ToAndChild() : child.ToOrChild(); more;
                 more = child.Next(child)) {
                // The operator goes before each child but the first, so two children give (A And
                // B) and a single one gives (A).
                if (!first) where += choice == kFilterAnd ? u" And " : u" Or ";
                first = false;
                if ((rc = filter_candidates(&child, list, where, err)) != 0) return rc;
            }
            where += u')';
            return 0;
        }
        case kFilterNot: {
            where += u"( Not ";
            clBeiFilter child(*filter);
            if (child.ToNotChild() && (rc = filter_candidates(&child, list, where, err)) != 0) return rc;
            where += u')';
            return 0;
        }
        case kFilterEquality:
        case kFilterGreaterOrEqual:
        case kFilterLessOrEqual: {
            if ((rc = ResolveFilterAttrib(filter->GetAvaType(), column, type, list, err)) != 0) return rc;
            const berval* v = filter->GetAvaValue();
            // Copying by bv_len keeps an embedded NUL in the string, where the check below can
            // find it; a missing value becomes an empty string.
            std::string text = v && v->bv_val ? std::string(v->bv_val, v->bv_len) : std::string();
            const bool numeric = type == kSqlTypeInteger || type == kSqlTypeSmallInt;
            std::u16string value;
            // The value is compared whole: one with a NUL matches no stored
            // value (none holds a NUL), and must not be cut short at it. An
            // equality of a numeric column with what is no number matches no
            // row either: neither is an error of the request.
            if (text.find('\0') != std::string::npos ||
                (choice == kFilterEquality && numeric &&
                 FormatSQLValue(text.c_str(), type, true, value) != 0)) {
                tracer(2, 0, "filter_candidates: a value that no row holds\n");
                where += kNoRow;
                return 0;
            }
            // An ordering on an integer column ends here when its value is no number: fixid >= "1
            // OR 1=1" returns the formatter's code, while the same value in an equality has
            // already become kNoRow.
            if ((rc = FormatSQLValue(text.c_str(), type, true, value)) != 0) return rc;
            const char16_t* op = choice == kFilterEquality         ? u" = "
                                 : choice == kFilterGreaterOrEqual ? u" >= "
                                                                   : u" <= ";
            where += u'(';
            where += column;
            where += op;
            where += value;
            where += u')';
            return 0;
        }
        case kFilterSubstrings: {
            if ((rc = ResolveFilterAttrib(filter->GetSubType(), column, type, list, err)) != 0) return rc;
            std::u16string pattern;
            // Text before the first % ties the match to the start of the value. Without an initial
            // part the pattern begins with % and may match further in.
            if (filter->GetSubInitial() && (rc = PatternPart(filter->GetSubInitial(), type, pattern)) != 0)
                return rc;
            pattern += u'%';
            // The list ends at a null pointer and may itself be null. Each part is followed by %,
            // so initial o, any n and final e build o%, then o%n%, then o%n%e.
            for (char** any = filter->GetSubAny(); any && *any; ++any) {
                if ((rc = PatternPart(*any, type, pattern)) != 0) return rc;
                pattern += u'%';
            }
            // Nothing follows the final part, which ties it to the end of the value; without one
            // the pattern keeps its trailing %.
            if (filter->GetSubFinal() && (rc = PatternPart(filter->GetSubFinal(), type, pattern)) != 0)
                return rc;
            where += u'(';
            where += column;
            where += u" Like '";
            where += pattern;
            where += u"' ESCAPE '\\')";
            return 0;
        }
        case kFilterPresent:
            // Like '%' accepts any text, even empty, but not NULL, so presence means that the
            // column is not NULL.
            if ((rc = ResolveFilterAttrib(filter->GetPresentType(), column, type, list, err)) != 0) return rc;
            where += u'(';
            where += column;
            where += u" Like '%')";
            return 0;
        default: {
            tracer(2, 0, "<= filter_candidates: Fliter %d not implemented\n", static_cast<int>(choice));
            // The tag is written in decimal, so an approximate match is reported as op=168.
            std::string op = "op=" + std::to_string(choice);
            CQXldpErrorStr::AppError(err, kBeNotSupported, "DB.S", __LINE__, "Filter does not support %s",
                                     op.c_str());
            if (err) err->SetUserError(kLdapInappropriateMatching, op.c_str(), "", "");
            return kLdapInappropriateMatching;
        }
    }
}
