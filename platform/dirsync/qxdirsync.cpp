// The directory-synchronisation library on the link table.
#include "platform/dirsync/qxdirsync.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

// Keeps links between external entries and directory entries in a database table, one set per
// profile. create_sync parses the profile number, reads that profile's two key attribute names and
// hands them out in a handle; link and unlink then use those names to pick one value from each raw
// attribute array. The handle holds no database pointer, so create, link and unlink each load the
// shared one when called. QXsyncAttrs builds and frees the raw arrays that these calls read.
struct QXsyncHandle {
    long profile = 0;
    std::string source_key, target_key;
};

namespace {

std::atomic<CQXSQL*> g_db{nullptr};
std::atomic<QXsyncFaultHook> g_fault{nullptr};

// The hook is loaded once into a local, so the null check and the call see the same pointer even
// if another thread changes it. Without a hook the answer is 0, which callers take as "carry on".
long Injected(const char* call) {
    QXsyncFaultHook hook = g_fault.load();
    return hook ? hook(call) : 0;
}

char* Copy(const std::string& s) {
    // The extra byte holds the terminating NUL. The block comes from new[], so clear_raw_vals must
    // free it with delete[].
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// The first value of the attribute "name" (any case) of "raw"; false when absent.
bool FirstValue(const QXsyncAttrib* raw, const std::string& name, std::string* out) {
    for (; raw && raw->name; ++raw) {
        // A matching attribute without a value is passed over and the search goes on, but the
        // first match that has one decides the result.
        if (qx::text::EqualsNoCase(std::string_view(raw->name), std::string_view(name)) && raw->count > 0 &&
            raw->values[0]) {
            *out = raw->values[0];
            // An empty value or one over 300 bytes gives false although *out is already filled, so
            // callers must go by the return value. 300 bytes pass, 301 do not.
            return !out->empty() && out->size() <= kSyncMaxValueBytes;
        }
    }
    return false;
}

}  // namespace

void qxsync_set_database(CQXSQL* db) {
    g_db.store(db);
}

void qxsync_set_fault_hook(QXsyncFaultHook hook) {
    g_fault.store(hook);
}

QXsyncAttrs::QXsyncAttrs(QXsyncAttrib* raw) {
    for (; raw && raw->name; ++raw) {
        QXsyncAttr a;
        a.set_name(raw->name);
        // A null value becomes an empty string, which keeps the number and positions of the
        // values.
        for (int i = 0; i < raw->count; ++i) a.add_val(raw->values[i] ? raw->values[i] : "");
        attrs_.push_back(a);
    }
}

QXsyncAttrib* QXsyncAttrs::get_raw_vals() const {
    // One record more than there are attributes: the last, with a null name, is where readers and
    // clear_raw_vals stop. An empty list still yields an allocated array that must be freed.
    auto* raw = new QXsyncAttrib[attrs_.size() + 1];
    for (std::size_t i = 0; i < attrs_.size(); ++i) {
        raw[i].name = Copy(attrs_[i].name());
        raw[i].count = static_cast<int>(attrs_[i].values().size());
        // The value array also gets a spare slot for a closing null, which count leaves out.
        raw[i].values = new char*[attrs_[i].values().size() + 1];
        for (std::size_t j = 0; j < attrs_[i].values().size(); ++j)
            raw[i].values[j] = Copy(attrs_[i].values()[j]);
        raw[i].values[attrs_[i].values().size()] = nullptr;
    }
    raw[attrs_.size()] = QXsyncAttrib{nullptr, nullptr, 0};
    return raw;
}

// Takes only arrays laid out and allocated as get_raw_vals does, since each level is freed with
// delete[] and the walk relies on the null name at the end.
void QXsyncAttrs::clear_raw_vals(QXsyncAttrib* raw) {
    if (raw == nullptr) return;
    for (QXsyncAttrib* a = raw; a->name; ++a) {
        for (int j = 0; j < a->count; ++j) delete[] a->values[j];
        delete[] a->values;
        delete[] a->name;
    }
    delete[] raw;
}

long create_sync(QXsyncHandle** handle, const char* config) {
    if (handle == nullptr) return kSyncEBadArgument;
    *handle = nullptr;
    if (long rc = Injected("create_sync")) return rc;
    CQXSQL* db = g_db.load();
    if (db == nullptr) return kSyncENoDatabase;
    // "database::profile=N;..."
    const std::string text = config ? config : "";
    const std::string tag = "database::profile=";
    // compare clamps to the length of the text, so a short or empty configuration is simply
    // unequal and refused.
    if (text.compare(0, tag.size(), tag) != 0) return kSyncEBadArgument;
    // For "database::profile=7;entry_map=NULL" the tag is 18 characters, the semicolon is at 19,
    // and the number is "7". Without a semicolon the rest of the text is the number; whatever
    // follows a semicolon is not read.
    const std::size_t end = text.find(';', tag.size());
    const std::string number =
        text.substr(tag.size(), end == std::string::npos ? std::string::npos : end - tag.size());
    auto id = qx::text::ParseInt(qx::text::FromUtf8(number));
    if (!id || *id <= 0) return kSyncEUnknownProfile;
    CQXSQLStmt stmt(db, true, 0);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"SourceKey");
    cols.Pushback(u"TargetKey");
    // The condition is built from the parsed integer, not from the characters of the
    // configuration.
    std::u16string cond = u"SchemaProfID=" + qx::text::FormatInt(*id);
    CQXSQLResultStr row;
    long rc = stmt.Search(u"QXDirSyncSchemaProf", cols, cond.c_str(), row, nullptr);
    // Must come before the general test below, or a missing profile would be reported as a
    // database failure.
    if (rc == QXldap_SQL_eNoData) return kSyncEUnknownProfile;
    if (rc != 0) return kSyncEDatabase;
    auto* h = new (std::nothrow) QXsyncHandle();
    if (h == nullptr) return kSyncEDatabase;
    h->profile = static_cast<long>(*id);
    // The indexes follow the order in which the columns were pushed: 0 is SourceKey, 1 is
    // TargetKey.
    row.GetDataStrA(0, h->source_key);
    row.GetDataStrA(1, h->target_key);
    *handle = h;
    return 0;
}

void destroy_sync(QXsyncHandle* handle) {
    delete handle;
}

long get_source_key(QXsyncHandle* handle, std::vector<std::string>* names) {
    if (handle == nullptr || names == nullptr) return kSyncEBadArgument;
    if (long rc = Injected("get_source_key")) return rc;
    // A profile may lack this key; the handle is still made, and the gap shows only here, with
    // *names left as it was.
    if (handle->source_key.empty()) return kSyncENoKey;
    *names = {handle->source_key};
    return 0;
}

long get_target_key(QXsyncHandle* handle, std::vector<std::string>* names) {
    if (handle == nullptr || names == nullptr) return kSyncEBadArgument;
    if (long rc = Injected("get_target_key")) return rc;
    if (handle->target_key.empty()) return kSyncENoKey;
    *names = {handle->target_key};
    return 0;
}

long qxsync_link(QXsyncHandle* handle, const QXsyncAttrib* source, const QXsyncAttrib* target, int) {
    if (handle == nullptr) return kSyncEBadArgument;
    if (long rc = Injected("qxsync_link")) return rc;
    std::string src, dst;
    if (!FirstValue(source, handle->source_key, &src) || !FirstValue(target, handle->target_key, &dst))
        return kSyncEBadArgument;
    CQXSQL* db = g_db.load();
    if (db == nullptr) return kSyncENoDatabase;
    // One write transaction: the former links of either entry go, the new one comes.
    CQXSQLStmt stmt(db, false, 1);
    const std::u16string s = qx::text::FromUtf8(src), d = qx::text::FromUtf8(dst);
    long rows = 0;
    // Deletes by target first, then by source. With guid-a=USER1 and guid-b=USER2 stored, linking
    // guid-a to USER2 removes the guid-b row in the first pass and the guid-a row in the second,
    // leaving one new row.
    for (const auto& [column, value] :
         {std::pair<const char16_t*, std::u16string>{u"DestValues", d}, {u"SourceValues", s}}) {
        CQXSQLStmt::CAttrValueList keys;
        // Limits the delete to this profile, so equal values under another profile keep their
        // links.
        keys.Pushback(u"SchemaProfID", handle->profile);
        keys.Pushback(column, value.c_str());
        long rc = stmt.Delete(u"QXDirSyncEntryMap", keys, rows, nullptr);
        // Finding nothing to delete is the normal case for an entry that had no link.
        if (rc != 0 && rc != QXldap_SQL_eNotFound) return kSyncEDatabase;
    }
    CQXSQLStmt::CAttrValueList values;
    values.Pushback(u"SchemaProfID", handle->profile);
    values.Pushback(u"SourceValues", s.c_str());
    values.Pushback(u"DestValues", d.c_str());
    // Transact is reached only when the insert succeeded.
    if (stmt.Insert(u"QXDirSyncEntryMap", values, nullptr) != 0 || stmt.Transact(0) != 0)
        return kSyncEDatabase;
    return 0;
}

long qxsync_unlink(QXsyncHandle* handle, const QXsyncAttrib* source, int) {
    if (handle == nullptr) return kSyncEBadArgument;
    if (long rc = Injected("qxsync_unlink")) return rc;
    std::string src;
    if (!FirstValue(source, handle->source_key, &src)) return kSyncEBadArgument;
    CQXSQL* db = g_db.load();
    if (db == nullptr) return kSyncENoDatabase;
    CQXSQLStmt stmt(db, true, 1);
    CQXSQLStmt::CAttrValueList keys;
    keys.Pushback(u"SchemaProfID", handle->profile);
    keys.Pushback(u"SourceValues", qx::text::FromUtf8(src).c_str());
    long rows = 0;
    long rc = stmt.Delete(u"QXDirSyncEntryMap", keys, rows, nullptr);
    // A missing row counts as success, so an unlink can be repeated.
    return rc == 0 || rc == QXldap_SQL_eNotFound ? 0 : kSyncEDatabase;
}
