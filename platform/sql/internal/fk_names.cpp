// Foreign-key names from the schema: declared names from the CREATE TABLE
// text, role names from the order of declaration.
#include "platform/sql/internal/fk_names.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "platform/text/text.h"

namespace qx::sql {

namespace {

// Foreign keys get readable names, and the key behind a blocked change is looked up from the rows
// themselves. KeysOf lists a table's keys in declaration order; NameOf then takes the name
// declared in the stored CREATE TABLE text or builds one from the parent table's name.
// ReferringForeignKey goes through the tables, asks Refers whether rows really point at the
// parent, and names the first key that fits. Column names are lowered before they serve as map
// keys, because SQLite matches identifiers without regard to case.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// SQL NULL reads as an empty text. The result is a copy, since SQLite's pointer dies with the next
// step or finalize. A key declared without a parent column has NULL as its "to" and so arrives
// here as empty.
std::string ColumnText(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? reinterpret_cast<const char*>(t) : "";
}

// Tokens of a CREATE TABLE text: names (quotes removed), punctuation, literals.
std::vector<std::string> Tokens(const std::string& sql) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n') ++i;
        } else if (c == '"' || c == '`' || c == '[' || c == '\'') {
            char end = c == '[' ? ']' : c;
            std::string t;
            // A quote that is never closed ends with the text, so the loop cannot run past it.
            for (++i; i < sql.size() && sql[i] != end; ++i) t += sql[i];
            ++i;
            // String literals keep their quotes so that they cannot pass for syntax: DEFAULT ')'
            // gives the token "')'", which does not match the ")" that ends a definition.
            out.push_back(c == '\'' ? "'" + t + "'" : t);
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i;
            while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) ++j;
            out.push_back(sql.substr(i, j - i));
            i = j;
        } else {
            out.push_back(std::string(1, c));
            ++i;
        }
    }
    return out;
}

// SQL keywords may be written in any case, hence the comparison without case.
bool Is(const std::string& token, const char* word) {
    return text::EqualsNoCase(std::string_view(token), std::string_view(word));
}

// Column (lower case) -> declared name of the key that starts at that column.
std::map<std::string, std::string> DeclaredNames(sqlite3* db, const std::string& table) {
    std::map<std::string, std::string> names;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?1 COLLATE NOCASE",
                           -1, &s, nullptr) != SQLITE_OK)
        return names;
    sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    // Without such a table the text stays empty, no tokens arise and the map comes back empty. The
    // text must be copied before the finalize below.
    std::string sql = sqlite3_step(s) == SQLITE_ROW ? ColumnText(s, 0) : "";
    sqlite3_finalize(s);
    std::vector<std::string> t = Tokens(sql);
    // Passes over CREATE TABLE and the table's name to the parenthesis that opens the definitions.
    std::size_t i = 0;
    while (i < t.size() && t[i] != "(") ++i;
    // Walk the definitions between the outer parentheses, one at a time.
    while (i < t.size()) {
        // Steps over the "(" or "," that the index stands on, so each round starts at a
        // definition's first token and the loop always moves on.
        std::size_t start = ++i;
        int depth = 0;
        // Only a comma or ")" at depth 0 ends a definition. In "price DECIMAL(10,2), b INT" the
        // comma between 10 and 2 is at depth 1 and does not split.
        while (i < t.size() && !(depth == 0 && (t[i] == "," || t[i] == ")"))) {
            if (t[i] == "(") ++depth;
            if (t[i] == ")") --depth;
            ++i;
        }
        std::size_t end = i;
        if (start >= end) continue;
        // The first token tells a table constraint from a column. The difference matters below: a
        // column's own name is that first token, while a table constraint names its column inside
        // FOREIGN KEY (...).
        bool table_constraint = Is(t[start], "CONSTRAINT") || Is(t[start], "FOREIGN") ||
                                Is(t[start], "PRIMARY") || Is(t[start], "UNIQUE") || Is(t[start], "CHECK");
        std::string pending;
        for (std::size_t k = start; k < end; ++k) {
            if (Is(t[k], "CONSTRAINT") && k + 1 < end) {
                // Holds the latest constraint name until its key is found; a later CONSTRAINT in
                // the same definition replaces it.
                pending = t[k + 1];
            } else if (table_constraint && Is(t[k], "FOREIGN") && k + 3 < end && t[k + 2] == "(") {
                // For "CONSTRAINT fk FOREIGN KEY (a) REFERENCES p", k stands on FOREIGN, k + 2 on
                // "(" and k + 3 on "a", so "a" maps to "fk".
                if (!pending.empty()) names[Lower(t[k + 3])] = pending;
                break;
            } else if (!table_constraint && Is(t[k], "REFERENCES")) {
                // For "a INT CONSTRAINT fk REFERENCES p" the column is the definition's first
                // token, so "a" maps to "fk" here too.
                if (!pending.empty()) names[Lower(t[start])] = pending;
                break;
            }
        }
        // This ")" closes the whole list; what may follow, such as WITHOUT ROWID, is not a
        // definition.
        if (end < t.size() && t[end] == ")") break;
    }
    return names;
}

// One foreign key, reduced to its first column: "from" is the column in the child table, "to" the
// one in the parent, and "id" SQLite's own number for the key.
struct Key {
    int id = 0;
    std::string parent, from, to;
};

// The keys of "table" (first column of each), ordered by declaration.
std::vector<Key> KeysOf(sqlite3* db, const std::string& table) {
    std::vector<Key> keys;
    sqlite3_stmt* s = nullptr;
    // SQLite numbers a table's keys from the last declared to the first, so descending ids give
    // declaration order. NameOf depends on that order when it counts earlier keys. seq=0 keeps one
    // row for a key of several columns.
    if (sqlite3_prepare_v2(
            db,
            "SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?1) WHERE seq=0 "
            "ORDER BY id DESC",
            -1, &s, nullptr) != SQLITE_OK)
        return keys;
    sqlite3_bind_text(s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW)
        keys.push_back({sqlite3_column_int(s, 0), ColumnText(s, 1), ColumnText(s, 2), ColumnText(s, 3)});
    sqlite3_finalize(s);
    return keys;
}

// A declared name wins. Otherwise the first key to a parent takes the parent's name and later ones
// add a three-digit count: three unnamed keys to "Address" become "Address", "Address001" and
// "Address002". Earlier keys to the same parent count even if they have declared names.
std::string NameOf(sqlite3* db, const std::string& table, const std::vector<Key>& keys, std::size_t at) {
    auto declared = DeclaredNames(db, table);
    auto it = declared.find(Lower(keys[at].from));
    if (it != declared.end()) return it->second;
    int earlier = 0;
    for (std::size_t k = 0; k < at; ++k)
        if (text::EqualsNoCase(std::string_view(keys[k].parent), std::string_view(keys[at].parent)))
            ++earlier;
    if (earlier == 0) return keys[at].parent;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%03d", earlier);
    return keys[at].parent + suffix;
}

void BindItem(sqlite3_stmt* s, int n, const Bind& b) {
    if (b.item->kind == CQXSQLStmt::CAttrValueList::Kind::kInt) {
        sqlite3_bind_int64(s, n, b.item->number);
    } else if (b.as_blob || b.item->kind == CQXSQLStmt::CAttrValueList::Kind::kBytes) {
        std::vector<std::uint8_t> bytes = b.item->bytes;
        if (b.as_blob) DecodeHex(b.item->text, bytes);
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; "bytes" is gone before the
        // statement runs. The text branch needs it for the same reason.
        sqlite3_bind_blob(s, n, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    } else {
        std::string v = text::ToUtf8(b.item->text);
        sqlite3_bind_text(s, n, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
}

// Asks whether some row of "child" holds a value in the key's column that also occurs in the
// chosen parent rows. With "binds" the parent rows are narrowed to those matching the values; with
// null, or when all items are skipped, the whole parent table counts.
bool Refers(sqlite3* db, const std::string& child, const Key& key, const std::string& parent,
            const std::vector<Bind>* binds) {
    std::string to = key.to.empty() ? "rowid" : key.to;
    // Table and column names cannot be bound as parameters, so they go into the text as quoted
    // identifiers; values are always bound.
    std::string sql = "SELECT 1 FROM " + QuoteIdentifier(text::FromUtf8(child)) + " WHERE " +
                      QuoteIdentifier(text::FromUtf8(key.from)) + " IN (SELECT " +
                      QuoteIdentifier(text::FromUtf8(to)) + " FROM " +
                      QuoteIdentifier(text::FromUtf8(parent));
    std::vector<const Bind*> used;
    if (binds) {
        for (const Bind& b : *binds) {
            // A comparison with NULL by "=" is never true, so such an item would empty the
            // subquery.
            if (b.item->exclude || b.item->kind == CQXSQLStmt::CAttrValueList::Kind::kNull) continue;
            sql += used.empty() ? " WHERE " : " AND ";
            // Numbered by the items used, not by their place in "binds": if the first item is
            // skipped, the second becomes ?1. The binding loop below counts through "used" in the
            // same way.
            sql += QuoteIdentifier(b.item->name) + "=?" + std::to_string(used.size() + 1);
            used.push_back(&b);
        }
    }
    // The parenthesis closes the subquery, so the limit applies to the child rows; one hit is
    // enough.
    sql += ") LIMIT 1";
    sqlite3_stmt* s = nullptr;
    // A query that does not compile counts as no reference, so the search goes on with the next
    // key.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
    for (std::size_t n = 0; n < used.size(); ++n) BindItem(s, static_cast<int>(n + 1), *used[n]);
    bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    return found;
}

}  // namespace

// The id is not the position in the list: with three keys, id 2 stands first. NameOf needs the
// position, hence the search. An id the table does not have gives an empty text.
std::string ForeignKeyName(sqlite3* db, const std::string& table, int id) {
    std::vector<Key> keys = KeysOf(db, table);
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (keys[k].id == id) return NameOf(db, table, keys, k);
    return "";
}

bool ReferringForeignKey(sqlite3* db, const std::string& table, const std::vector<Bind>& binds,
                         std::string* child, std::string* column, std::string* name) {
    std::vector<std::string> tables;
    sqlite3_stmt* s = nullptr;
    // The names are collected and the statement finalized before the key queries start. Sorting by
    // name makes the answer repeatable when several tables refer to the parent.
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1, &s,
                           nullptr) != SQLITE_OK)
        return false;
    while (sqlite3_step(s) == SQLITE_ROW) tables.push_back(ColumnText(s, 0));
    sqlite3_finalize(s);
    // First pass with the statement's keys, then any referring row.
    for (int pass = 0; pass < 2; ++pass) {
        // The parent is among these tables as well, so a key from a table to itself is found.
        for (const std::string& t : tables) {
            std::vector<Key> keys = KeysOf(db, t);
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (!text::EqualsNoCase(std::string_view(keys[k].parent), std::string_view(table))) continue;
                // The first pass looks only at parent rows that match the statement's values; the
                // second drops that condition and accepts a reference to any parent row.
                if (!Refers(db, t, keys[k], table, pass == 0 ? &binds : nullptr)) continue;
                *child = t;
                *column = keys[k].from;
                *name = NameOf(db, t, keys, k);
                // The outputs are written only on this path; after false they hold what the caller
                // put there.
                return true;
            }
        }
    }
    return false;
}

}  // namespace qx::sql
