// CQXCrypt's master-key rotation: new keys, re-encryption of every stored
// secret, removal of the oldest unreferenced key, and the e-mail-account
// rotation.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "directory/backend/crypt/crypt_cipher.h"
#include "directory/backend/crypt/crypt_sql.h"
#include "directory/backend/crypt/qxcrypt.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

using qx::crypt::ColumnBytes;
using qx::crypt::ColumnInt;
using qx::crypt::Columns;
using qx::crypt::Cond;
using qx::crypt::Wipe;

// Describes one table to ReencryptTable, so that a single routine can serve every table. A row is
// found again through row_columns, and each Triple names one secret's three columns, which have to
// change together for the value to stay decryptable.
struct CQXCrypt::Table {
    struct Triple {
        const char* value;
        const char* key_id;
        const char* version;
    };
    const char16_t* name;
    std::vector<const char*> row_columns;  // the update condition with the value read
    // Each triple gets its own search and its own updates, so a mailbox's current password and its
    // old ones can be under different keys and are handled one by one.
    std::vector<Triple> triples;
    bool any_version;  // QXEmailAccount: every version with a positive key id
    // ReencryptTable returns this code when at least one row of the table failed, which tells the
    // caller which table it was.
    long failure;
};

namespace {

// Every stored secret of the database. DO NOT CHANGE without the schema in data/db.
const CQXCrypt::Table* Tables();

// The search only asks whether a row exists. "fetched" is merely a column to select, and its value
// is not read.
struct Reference {
    const char16_t* table;
    const char* key_id;
    const char16_t* fetched;
};

// Every column that can hold a master key's id, searched before a key is deleted.
constexpr Reference kReferences[] = {
    {u"QXMBoxUser", "MBoxPsswdKeyID", u"MailboxID"},
    {u"QXMBoxUser", "OldPsswd1KeyID", u"MailboxID"},
    {u"QXMBoxUser", "OldPsswd2KeyID", u"MailboxID"},
    {u"QXMBoxUser", "OldPsswd3KeyID", u"MailboxID"},
    {u"QXMBoxUser", "OldPsswd4KeyID", u"MailboxID"},
    {u"QXMBoxUser", "OldPsswd5KeyID", u"MailboxID"},
    {u"QXEmailAccount", "KeyID", u"EmailID"},
    {u"QXEmailAccount", "LDAPSrvPsswdKeyID", u"EmailID"},
    {u"QXEmailAccount", "SMTPPsswdKeyID", u"EmailID"},
    {u"QXDirSyncServer", "KeyID", u"ServerID"},
    {u"QXMsgServer", "SMTPPasswordKeyID", u"ServerID"},
    {u"QXAppProfile", "UpdatePasswordKeyID", u"AppID"},
    {u"QXGeneralDelivery", "AuthenSMTPasswordKeyID", u"CustID"},
    {u"QXGeneralDelivery", "ICL_PasswordKeyID", u"CustID"},
    {u"QXServerConnection", "InitiatingPasswordKeyID", u"DestinationServerId"},
    {u"QXServerConnection", "RespondingPasswordKeyID", u"DestinationServerId"},
    {u"KWASDN", "AccessPasswordKeyID", u"AccessDNID"},
};

std::u16string W(const char* ascii) {
    return qx::text::U16(ascii);
}

// Formats in UTF-8 first and then widens. The text is cut to chars - 1 before the copy: with room
// for 10 characters, 9 are kept and the terminator takes the tenth. A null message or zero room is
// accepted, so callers may do without the text.
void WriteMessage(char16_t* message, std::size_t chars, const char* format, long rc) {
    if (!message || chars == 0) return;
    char buf[160];
    std::snprintf(buf, sizeof buf, format, static_cast<int>(rc));
    std::u16string w = qx::text::FromUtf8(buf);
    if (w.size() >= chars) w.resize(chars - 1);
    qx::text::CopyBounded(message, chars, w);
}

// Reads the smallest KeyID (unsigned) of the rows of type "Key" and their count.
long OldestKey(CQXSQL* connection, long* oldest, std::size_t* count) {
    CQXSQLStmt stmt(connection, true, 0);
    CQXSQLResultObM r;
    if (stmt.Search(u"QXMasterKey", Columns({u"KeyID", u"KeyValue", u"Type"}), u"type='key'", r, nullptr) !=
        0)
        return kCryptOldestKeyNotFound;
    *count = 0;
    // Starts at the largest 32-bit value so that the first row replaces it. Ids are compared as
    // unsigned 32-bit numbers: of 7, 12 and -1 the result is 7, because -1 counts as 4294967295
    // and so as the newest instead of the oldest.
    unsigned long smallest = 0xFFFFFFFFul;
    // A successful Search has already positioned the result on its first row, so the body runs
    // before the first NextRow. A plain while loop on NextRow would skip that row.
    do {
        unsigned long id = static_cast<unsigned long>(ColumnInt(r, 0, 0)) & 0xFFFFFFFFul;
        smallest = std::min(smallest, id);
        ++*count;
    } while (r.NextRow() == 0);
    *oldest = static_cast<long>(smallest);
    return 0;
}

}  // namespace

// Runs one search per entry of kReferences. A new column that stores a master key's id has to be
// added there too, or a key still in use by that column would look free for deletion.
bool CQXCrypt::IsKeyReferenced(long keyId) {
    bool referenced = false;
    for (const Reference& ref : kReferences) {
        CQXSQLStmt stmt(connection_.get(), true, 0);
        CQXSQLResultObM r;
        std::u16string cond = Cond("%s=%ld", ref.key_id, keyId);
        CQXSQLStmt::CAttrList cols;
        cols.Pushback(ref.fetched);
        // Only an explicit "no data" answer counts as unreferenced. The error is on the side of
        // keeping the key, since values under a deleted key can no longer be decrypted.
        if (stmt.Search(ref.table, cols, cond.c_str(), r, nullptr) != QXldap_SQL_eNoData) referenced = true;
    }
    return referenced;
}

// Returns the SQL layer's status, not one of the module's codes; callers translate it or ignore
// it.
long CQXCrypt::DeleteKeyRow(long keyId) {
    CQXSQLStmt stmt(connection_.get(), true, 0);
    CQXSQLStmt::CAttrValueList keys;
    keys.Pushback(u"KeyID", keyId);
    long rows = 0;
    return stmt.Delete(u"QXMasterKey", keys, rows, nullptr);
}

long CQXCrypt::LatestKeyId(long* keyId) {
    CQXSQLStmt stmt(connection_.get(), true, 0);
    CQXSQLResultObM r;
    long s =
        stmt.Search(u"QXMasterKey", Columns({u"KeyID", u"KeyValue", u"Type"}), u"type='Latest'", r, nullptr);
    // On failure "*keyId" keeps the caller's value, so the status must be checked before the id is
    // used.
    if (s == 0) *keyId = static_cast<long>(ColumnInt(r, 0, 0));
    return s;
}

// Runs up to three steps in a fixed order and stops at the first that fails. Re-encryption comes
// before removal because RemoveOldestKey keeps a key that stored values still name. The return
// code names the failed step, while the step's own code appears only in the message text.
long CQXCrypt::RotateMasterKey(int mode, char16_t* message, std::size_t messageChars) {
    try {
        // An unknown mode does nothing and still reports success.
        if (mode < 0 || mode > 5) return 0;
        // The three tables are read by column. Mode 0 does everything, 1 only creates, 2 only
        // re-encrypts, 3 only removes, 4 creates and re-encrypts, 5 creates and removes.
        static constexpr bool kCreate[] = {true, true, false, false, true, true};
        static constexpr bool kReencrypt[] = {true, false, true, false, true, false};
        static constexpr bool kRemove[] = {true, false, false, true, false, true};
        // Stays 0 when the mode makes no key. In mode 2 the re-encryption therefore does not leave
        // out values already under the latest key.
        long new_key = 0;
        long rc = 0;
        if (kCreate[mode] && (rc = CreateMasterKey(&new_key)) != 0) {
            WriteMessage(message, messageChars, "Could not create a new master key, rc = %d", rc);
            return kCryptKeyNotCreated;
        }
        if (kReencrypt[mode] && (rc = ReencryptAllTables(new_key)) != 0) {
            WriteMessage(message, messageChars,
                         "Some tables could not be updated to use the new mater key, rc = %d", rc);
            return kCryptTablesNotReencrypted;
        }
        if (kRemove[mode] && (rc = RemoveOldestKey()) != 0) {
            WriteMessage(message, messageChars, "Could not remove oldest key, rc = %d", rc);
            return kCryptOldestKeyNotDeleted;
        }
        return 0;
    } catch (...) {
        return kCryptException;
    }
}

// Draws a random key, encrypts it under the pass phrase, notes which key is the latest, inserts
// the new row and then demotes the noted one. The new key's plain bytes are never returned; later
// calls read them back through GetMasterKey.
long CQXCrypt::CreateMasterKey(long* newKeyId) {
    try {
        if (!newKeyId) return kCryptBadArgument;
        if (!connected_) return kCryptDatabase;
        std::vector<unsigned char> key(kMasterKeyMaterialBytes, 0);
        unsigned long n = kMasterKeyRandomBytes;
        if (GenerateRandom(key.data(), &n) != 0) return kCryptKeyNotCreated;
        std::vector<unsigned char> enc(80, 0);
        // Goes in as the number of key bytes, 10, and comes back as the length of the encrypted
        // form. Only that many of the 80 bytes in "enc" are stored.
        unsigned long len = kMasterKeyRandomBytes;
        long rc = Encrypt(key_length_, key.data(), &len, enc.data(), static_cast<unsigned long>(enc.size()),
                          PassPhrase(), PassPhraseLength(), default_version_);
        // Wiped before the result is tested, so that the failure return below does not leave the
        // plain key behind.
        Wipe(key.data(), key.size());
        if (rc != 0) return rc == kCryptBufferTooSmall ? kCryptTooLongForModule : kCryptPlatform;
        // An id of 0 asks GetMasterKey for the latest key and receives its id. This has to happen
        // before the insert, while the old row is still the only candidate. The key bytes
        // themselves are not needed and are wiped.
        long previous = 0;
        std::vector<unsigned char> probe(kMasterKeyMaterialBytes, 0);
        unsigned long probe_size = kMasterKeyMaterialBytes;
        bool first = false;
        if (GetMasterKey(probe.data(), &previous, &probe_size, key_length_, connection_.get()) != 0) {
            // A missing latest key is accepted only for an empty table, where this call makes the
            // very first key. If rows exist but the latest cannot be read, no new key is added on
            // top of them.
            if (IsMasterKeyTableEmpty(connection_.get()) != 1) return kCryptNoMasterKey;
            first = true;
        }
        Wipe(probe.data(), probe.size());
        // The new row goes in before the old one is demoted: there is never a
        // moment without a key of type "Latest".
        CQXSQLStmt::CAttrValueList row;
        row.Pushback(u"KeyValue", enc.data(), len);
        row.Pushback(u"Type", u"Latest");
        row.Pushback(u"Version", static_cast<long>(default_version_));
        long long inserted = 0;
        CQXSQLStmt ins(connection_.get(), true, 0);
        if (ins.Insert(u"QXMasterKey", row, inserted, nullptr) != 0) return kCryptDatabase;
        if (!first) {
            CQXSQLStmt upd(connection_.get(), true, 0);
            CQXSQLStmt::CAttrValueList keys, values;
            // Selected by id, not by type: at this point both the old row and the new one are of
            // type "Latest".
            keys.Pushback(u"KeyID", previous);
            values.Pushback(u"Type", u"Key");
            long rows = 0;
            if (upd.Modify(u"QXMasterKey", keys, values, rows, nullptr) != 0) return kCryptDatabase;
        }
        *newKeyId = static_cast<long>(inserted);
        return 0;
    } catch (...) {
        return kCryptException;
    }
}

// For each triple, finds the rows not under the new key, decrypts each value with the key and
// version stored beside it, encrypts it under the latest key and writes it back on condition that
// the row is unchanged. A failing row is counted and the loop goes on, so one bad value does not
// hold up the rest.
long CQXCrypt::ReencryptTable(const Table& table, long newKeyId) {
    try {
        std::size_t failures = 0;
        std::vector<unsigned char> plain(kReencryptMaxValueBytes), fresh(kCryptWorkBytes);
        for (const Table::Triple& t : table.triples) {
            CQXSQLStmt::CAttrList cols;
            for (const char* c : table.row_columns) cols.Pushback(W(c));
            cols.Pushback(W(t.value));
            cols.Pushback(W(t.key_id));
            cols.Pushback(W(t.version));
            // Also the result index of the secret, since the row columns are selected first.
            // QXAppProfile has three of them, so its value is column 3, its key id column 4 and
            // its version column 5.
            const int nrow = static_cast<int>(table.row_columns.size());
            // For new key 12, MBoxPsswd gives "MBoxPsswdKeyID!=12 and MBoxPsswdVersion=2", while
            // the account password gives "KeyID!=12 and KeyID>0". In SQL a NULL key id satisfies
            // neither form, so such rows are passed over.
            std::u16string cond = table.any_version
                                      ? Cond("%s!=%ld and %s>0", t.key_id, newKeyId, t.key_id)
                                      : Cond("%s!=%ld and %s=%d", t.key_id, newKeyId, t.version, 2);
            CQXSQLStmt stmt(connection_.get(), true, 0);
            CQXSQLResultObM r;
            if (stmt.Search(table.name, cols, cond.c_str(), r, nullptr) != 0) continue;
            do {
                auto value = ColumnBytes(r, nrow);
                long key_id = static_cast<long>(ColumnInt(r, nrow + 1, 0));
                unsigned long version = static_cast<unsigned long>(ColumnInt(r, nrow + 2, 0));
                // A value of 178 bytes is still processed; one of 179 counts as a failure and
                // stays as it is. The "continue" jumps to the loop's NextRow test, so it moves on
                // to the next row.
                if (!value || value->size() > kReencryptMaxValueBytes) {
                    ++failures;
                    continue;
                }
                // Cleared for each row so that nothing of a longer earlier plain text stays behind
                // a shorter one. The two lengths below are both room and result, so they have to
                // be reset each time as well.
                std::fill(plain.begin(), plain.end(), 0);
                unsigned long plain_len = static_cast<unsigned long>(plain.size());
                unsigned long fresh_len = static_cast<unsigned long>(fresh.size());
                // EncryptPassword ignores this value and overwrites it with the id of the key it
                // used. The row therefore gets the right id even when newKeyId is 0.
                long new_id = newKeyId;
                // The result takes the default version, whatever version was read. This matters
                // for QXEmailAccount, whose rows are picked up at every version.
                unsigned long new_version = default_version_;
                if (value->empty() ||
                    DecryptPassword(value->data(), static_cast<unsigned long>(value->size()), plain.data(),
                                    &plain_len, key_id, version) != 0 ||
                    EncryptPassword(plain.data(), plain_len, fresh.data(), &fresh_len, &new_id,
                                    &new_version) != 0) {
                    // The row is left untouched, so its old value still matches its old key id and
                    // version.
                    ++failures;
                    continue;
                }
                // The row is changed only while it still holds what was read:
                // a concurrent writer's new value is never overwritten, and a
                // later run picks the row up again.
                CQXSQLStmt::CAttrValueList keys, values;
                // If a row column cannot be read as an integer, the update is not sent, because a
                // condition with 0 in its place could match a different row.
                bool keyable = true;
                for (int i = 0; i < nrow; ++i) {
                    long long v = 0;
                    if (r.GetInteger(i, v) != 0) keyable = false;
                    keys.Pushback(W(table.row_columns[static_cast<std::size_t>(i)]).c_str(),
                                  static_cast<long>(v));
                }
                // The old value and key id are part of the condition too. QXDirSyncServer and
                // KWASDN list only an id as row column, so for them this is what detects a
                // concurrent change.
                keys.Pushback(W(t.value).c_str(), value->data(), value->size());
                keys.Pushback(W(t.key_id).c_str(), key_id);
                // Value, key id and version go out in one update. Written separately, a reader in
                // between could try the new value with the old key.
                values.Pushback(W(t.value).c_str(), fresh.data(), fresh_len);
                values.Pushback(W(t.key_id).c_str(), new_id);
                values.Pushback(W(t.version).c_str(), static_cast<long>(new_version));
                long rows = 0;
                CQXSQLStmt upd(connection_.get(), true, 0);
                long s = keyable ? upd.Modify(table.name, keys, values, rows, nullptr) : QXldap_SQL_eNotFound;
                // "Not found" means that the row no longer matches what was read, and it is not
                // counted as a failure.
                if (s != 0 && s != QXldap_SQL_eNotFound) ++failures;
                Wipe(value->data(), value->size());
            } while (r.NextRow() == 0);
        }
        Wipe(plain.data(), plain.size());
        Wipe(fresh.data(), fresh.size());
        return failures ? table.failure : 0;
    } catch (...) {
        return kCryptException;
    }
}

// This wrapper and the seven after it choose their table by position, so the indexes must follow
// the order of the entries in Tables(). Reordering that array without changing them would
// re-encrypt the wrong table.
long CQXCrypt::ReencryptMailboxUsers(long id) {
    return ReencryptTable(Tables()[0], id);
}
long CQXCrypt::ReencryptEmailAccounts(long id) {
    return ReencryptTable(Tables()[1], id);
}
long CQXCrypt::ReencryptDirSyncServers(long id) {
    return ReencryptTable(Tables()[2], id);
}
long CQXCrypt::ReencryptMsgServers(long id) {
    return ReencryptTable(Tables()[3], id);
}
long CQXCrypt::ReencryptAppProfiles(long id) {
    return ReencryptTable(Tables()[4], id);
}
long CQXCrypt::ReencryptGeneralDelivery(long id) {
    return ReencryptTable(Tables()[5], id);
}
long CQXCrypt::ReencryptServerConnections(long id) {
    return ReencryptTable(Tables()[6], id);
}
long CQXCrypt::ReencryptAccessDNs(long id) {
    return ReencryptTable(Tables()[7], id);
}

// Runs all eight tables even after one has failed, so as much as possible ends up under the latest
// key. The individual codes are folded into 33821; to learn which table failed, call the single
// methods.
long CQXCrypt::ReencryptAllTables(long newKeyId) {
    try {
        long any = 0;
        for (auto op : {&CQXCrypt::ReencryptMailboxUsers, &CQXCrypt::ReencryptEmailAccounts,
                        &CQXCrypt::ReencryptDirSyncServers, &CQXCrypt::ReencryptMsgServers,
                        &CQXCrypt::ReencryptAppProfiles, &CQXCrypt::ReencryptGeneralDelivery,
                        &CQXCrypt::ReencryptServerConnections, &CQXCrypt::ReencryptAccessDNs})
            if ((this->*op)(newKeyId) != 0) any = kCryptTablesNotReencrypted;
        return any;
    } catch (...) {
        return kCryptException;
    }
}

// Removes at most one key per call, so a longer backlog shrinks by one with each rotation.
long CQXCrypt::RemoveOldestKey() {
    try {
        if (!connected_) return kCryptOldestKeyNotFound;
        long oldest = 0;
        std::size_t count = 0;
        if (OldestKey(connection_.get(), &oldest, &count) != 0) return kCryptOldestKeyNotFound;
        // The row of type "Latest" is not in this count. With 9 older keys nothing happens; with
        // 10 the smallest id becomes a candidate.
        if (count < kOldKeysKept) return 0;
        // A key that any stored value still names stays; that is no failure
        // (values of version 1 are never re-encrypted, so their keys stay for good).
        if (IsKeyReferenced(oldest)) return 0;
        return DeleteKeyRow(oldest) == 0 ? 0 : kCryptOldestKeyNotDeleted;
    } catch (...) {
        return kCryptException;
    }
}

// Moves one account's Password to the latest key. It has no exception handler of its own;
// RotateEmailAccountKeys, which calls it for each account, catches what escapes.
long CQXCrypt::ReencryptEmailAccount(long emailId, unsigned long /*keyLength*/, CQXSQL* /*connection*/) {
    bool versioned = options_ & kCryptVersionedMode;
    CQXSQLStmt::CAttrList cols = Columns({u"Password", u"KeyID", u"ModNumber"});
    // The version column is touched only in versioned mode. Without it the value is taken to be of
    // the default version, and no version is written back.
    if (versioned) cols.Pushback(u"PasswordVersion");
    CQXSQLStmt stmt(connection_.get(), true, 0);
    CQXSQLResultObM r;
    std::u16string cond = Cond("EmailID=%ld", emailId);
    // An account that does not exist gives the same 33813 as a failed search.
    if (stmt.Search(u"QXEmailAccount", cols, cond.c_str(), r, nullptr) != 0) return kCryptDatabase;
    auto value = ColumnBytes(r, 0);
    if (!value) return kCryptDatabase;
    if (value->size() > kCryptWorkBytes) return kCryptTooLongForModule;
    long key_id = static_cast<long>(ColumnInt(r, 1, 0));
    long long mod = ColumnInt(r, 2, 0);
    unsigned long version = versioned ? static_cast<unsigned long>(ColumnInt(r, 3, 0)) : default_version_;
    std::vector<unsigned char> plain(kCryptWorkBytes), fresh(kCryptWorkBytes);
    unsigned long plain_len = kCryptWorkBytes, fresh_len = kCryptWorkBytes;
    long rc = DecryptPassword(value->data(), static_cast<unsigned long>(value->size()), plain.data(),
                              &plain_len, key_id, version);
    // EncryptPassword fills in the id of the key it used, and that id is stored with the new value
    // below.
    long new_id = 0;
    unsigned long new_version = default_version_;
    if (rc == 0)
        rc = EncryptPassword(plain.data(), plain_len, fresh.data(), &fresh_len, &new_id, &new_version);
    // Done before the status check so that the plain password is wiped on the failure path too.
    Wipe(plain.data(), plain.size());
    if (rc != 0) return rc;
    CQXSQLStmt::CAttrValueList keys, values;
    keys.Pushback(u"EmailID", emailId);
    // Makes the write conditional on the ModNumber read above: if someone changed the account
    // meanwhile, the condition no longer matches that row and the newer password is kept.
    keys.Pushback(u"ModNumber", static_cast<long>(mod));
    values.Pushback(u"Password", fresh.data(), fresh_len);
    values.Pushback(u"KeyID", new_id);
    if (versioned) values.Pushback(u"PasswordVersion", static_cast<long>(new_version));
    Wipe(fresh.data(), fresh.size());
    long rows = 0;
    CQXSQLStmt upd(connection_.get(), true, 0);
    return upd.Modify(u"QXEmailAccount", keys, values, rows, nullptr) == 0 ? 0 : kCryptDatabase;
}

long CQXCrypt::GenerateKeyText(char* out, unsigned long* length) {
    try {
        if (!out || !length || *length == 0) return kCryptBadArgument;
        // At most 15 digits: the text is encrypted into 25 bytes of room, which
        // holds an AES result of up to 15 bytes.
        std::uint64_t r = 0;
        if (!qx::crypt::RandomBytes({reinterpret_cast<std::uint8_t*>(&r), sizeof r})) return kCryptPlatform;
        static constexpr std::uint64_t kLimit = 1000000000000000ull;  // 10^15
        char buf[24];
        // The remainder lies between 0 and 999999999999999. For example 1234567890123456789
        // becomes the 15 digits 567890123456789, and a remainder of 42 becomes just "42", without
        // leading zeros.
        int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(r % kLimit));
        // The room must hold the digits actually drawn; a text that does not fit is refused, not
        // cut. No terminator is copied, so the caller has to use the returned length.
        if (n <= 0 || static_cast<unsigned long>(n) > *length) return kCryptBadArgument;
        std::memcpy(out, buf, static_cast<std::size_t>(n));
        Wipe(buf, sizeof buf);
        Wipe(&r, sizeof r);
        *length = static_cast<unsigned long>(n);
        return 0;
    } catch (...) {
        return kCryptException;
    }
}

// Works in two stages. While accounts remain under an older key, a call only brings those up to
// date and returns; once none is found, it retires the current key, inserts a new one and
// re-encrypts the accounts under it. Repeated calls therefore finish an interrupted rotation
// before starting another.
long CQXCrypt::RotateEmailAccountKeys(long* count) {
    try {
        if (!count) return kCryptBadArgument;
        if (!connected_) return kCryptDatabase;
        // Stops before any key is made, since without a valid key length nothing can be encrypted.
        // A bad length keeps its own code; other read failures become 33810.
        if (key_length_status_ == kCryptBadKeyLength) return kCryptBadKeyLength;
        if (key_length_status_ != 0) return kCryptBadKeyLengthStatus;
        *count = 0;
        long latest = 0;
        bool have_key = true;
        {
            std::vector<unsigned char> probe(kMasterKeyMaterialBytes, 0);
            unsigned long size = kMasterKeyMaterialBytes;
            // Checks that the latest key can really be decrypted, not just that its row exists,
            // and obtains its id. With an empty table the call goes on to make the first key.
            if (GetMasterKey(probe.data(), &latest, &size, key_length_, connection_.get()) != 0) {
                if (IsMasterKeyTableEmpty(connection_.get()) != 1) return kCryptNoMasterKey;
                have_key = false;
            }
            Wipe(probe.data(), probe.size());
        }
        // Re-encrypts the accounts of "cond"; false when the search found none.
        auto reencrypt = [&](const std::u16string& cond, long done_code, long* rc) {
            CQXSQLStmt stmt(connection_.get(), true, 0);
            CQXSQLResultObM r;
            // Only the ids are selected here. ReencryptEmailAccount reads each row afresh, so it
            // works on the value current at that moment.
            if (stmt.Search(u"QXEmailAccount", Columns({u"EmailID"}), cond.c_str(), r, nullptr) != 0)
                return false;
            // The sign of the count tells whether the run was complete. With five accounts that
            // all succeed, the count is -5 and the done code is returned; if one of them fails,
            // the count is 4 and the status is 0.
            long ok = 0, failed = 0;
            long s = 0;
            do {
                if (ReencryptEmailAccount(static_cast<long>(ColumnInt(r, 0, 0)), key_length_,
                                          connection_.get()) == 0)
                    ++ok;
                else
                    ++failed;
            } while ((s = r.NextRow()) == 0);
            // The loop must end with "no data". Another status means that the list broke off
            // early, so the call reports 33813 and "*count" stays 0.
            if (s != QXldap_SQL_eNoData) {
                *rc = kCryptDatabase;
                return true;
            }
            *count = failed ? ok : -ok;
            *rc = failed ? 0 : done_code;
            return true;
        };
        long rc = 0;
        // Accounts left from an earlier run are handled first, and the call then returns without
        // making a key.
        if (have_key && reencrypt(Cond("KeyID!=%ld", latest), kCryptEmailRotatedPending, &rc)) return rc;
        if (have_key) {
            long oldest = 0;
            // Counts only rows of type "Key", so adding the latest makes the limit 12 keys in all.
            // With 11 older keys one may go; the demotion below brings them back to 11, and the
            // insert makes 12 again. This rotation re-encrypts only Password, so the SMTP and LDAP
            // secrets may still name the oldest key, which then stays.
            std::size_t keys = 0;
            // The oldest key goes only when no stored value refers to it any more.
            if (OldestKey(connection_.get(), &oldest, &keys) == 0 && keys + 1 >= 12 &&
                !IsKeyReferenced(oldest))
                (void)DeleteKeyRow(oldest);
            long latest_row = 0;
            if (LatestKeyId(&latest_row) != 0) return kCryptNoMasterKey;
            CQXSQLStmt upd(connection_.get(), true, 0);
            CQXSQLStmt::CAttrValueList k, v;
            k.Pushback(u"KeyID", latest_row);
            v.Pushback(u"Type", u"Key");
            long rows = 0;
            if (upd.Modify(u"QXMasterKey", k, v, rows, nullptr) != 0) return kCryptDatabase;
        }
        // The key is decimal text here, unlike the raw random bytes of CreateMasterKey. Both are
        // encrypted under the pass phrase and stored in the same table.
        char text[kMasterKeyMaterialBytes];
        unsigned long text_len = sizeof text;
        if (GenerateKeyText(text, &text_len) != 0) return kCryptPlatform;
        unsigned char enc[kMasterKeyMaterialBytes] = {};
        // Passed in as the length of the digits and returned as the length of the encrypted key,
        // the number of bytes stored.
        unsigned long len = text_len;
        long e = Encrypt(key_length_, reinterpret_cast<const unsigned char*>(text), &len, enc, sizeof enc,
                         PassPhrase(), PassPhraseLength(), default_version_);
        Wipe(text, sizeof text);
        if (e != 0) return e == kCryptBufferTooSmall ? kCryptTooLongForModule : kCryptPlatform;
        CQXSQLStmt::CAttrValueList row;
        row.Pushback(u"KeyValue", enc, len);
        row.Pushback(u"Type", u"Latest");
        if (options_ & kCryptVersionedMode) row.Pushback(u"Version", static_cast<long>(default_version_));
        CQXSQLStmt ins(connection_.get(), true, 0);
        if (ins.Insert(u"QXMasterKey", row, nullptr) != 0) return kCryptDatabase;
        // With the first key there is nothing to re-encrypt, as no earlier key existed.
        if (!have_key) {
            *count = 0;
            return kCryptEmailRotatedNewKey;
        }
        // Has to follow the insert: EncryptPassword looks up the latest key itself and now finds
        // the new one.
        if (reencrypt(u"", kCryptEmailRotatedNewKey, &rc)) return rc;
        return kCryptEmailRotatedNewKey;
    } catch (...) {
        return kCryptException;
    }
}

namespace {

// Defined after the wrappers that use it, hence the declaration near the top. The array is built
// on the first call and shared by all threads afterwards; C++ guarantees that this initialization
// happens once.
const CQXCrypt::Table* Tables() {
    // Row columns have to be integer columns, because ReencryptTable reads them with GetInteger.
    // Key id columns listed here belong in kReferences as well, or RemoveOldestKey could delete a
    // key these secrets still need.
    static const CQXCrypt::Table kTables[] = {
        {u"QXMBoxUser",
         {"MailboxID", "ModifyNum"},
         {{"MBoxPsswd", "MBoxPsswdKeyID", "MBoxPsswdVersion"},
          {"OldPsswd1", "OldPsswd1KeyID", "OldPsswd1Ver"},
          {"OldPsswd2", "OldPsswd2KeyID", "OldPsswd2Ver"},
          {"OldPsswd3", "OldPsswd3KeyID", "OldPsswd3Ver"},
          {"OldPsswd4", "OldPsswd4KeyID", "OldPsswd4Ver"},
          {"OldPsswd5", "OldPsswd5KeyID", "OldPsswd5Ver"}},
         false,
         kCryptMailboxUsersFailed},
        {u"QXEmailAccount",
         {"EmailID", "ModNumber"},
         {{"Password", "KeyID", "PasswordVersion"},
          {"SMTPPsswd", "SMTPPsswdKeyID", "SMTPPsswdVer"},
          {"LDAPSrvPassword", "LDAPSrvPsswdKeyID", "LDAPSrvPasswordVer"}},
         true,
         kCryptEmailAccountsFailed},
        {u"QXDirSyncServer",
         {"ServerID"},
         {{"UserPassword", "KeyID", "UserPasswordVer"}},
         false,
         kCryptDirSyncServersFailed},
        {u"QXMsgServer",
         {"ServerID", "ModNumber"},
         {{"SMTPPassword", "SMTPPasswordKeyID", "SMTPPasswordVer"}},
         false,
         kCryptMsgServersFailed},
        {u"QXAppProfile",
         {"CustID", "AppID", "VersionNum"},
         {{"UpdatePassword", "UpdatePasswordKeyID", "UpdatePasswordVer"}},
         false,
         kCryptAppProfilesFailed},
        {u"QXGeneralDelivery",
         {"CustID", "ModNumber"},
         {{"AuthenSMTPassword", "AuthenSMTPasswordKeyID", "AuthenSMTPasswordVer"},
          {"ICL_Password", "ICL_PasswordKeyID", "ICL_PasswordVer"}},
         false,
         kCryptGeneralDeliveryFailed},
        {u"QXServerConnection",
         {"DestinationServerId", "SourceServerId", "ModNumber"},
         {{"InitiatingPassword", "InitiatingPasswordKeyID", "InitiatingPasswordVer"},
          {"RespondingPassword", "RespondingPasswordKeyID", "RespondingPasswordVer"}},
         false,
         kCryptServerConnectionsFailed},
        {u"KWASDN",
         {"AccessDNID"},
         {{"AccessPassword", "AccessPasswordKeyID", "AccessPasswordVer"}},
         false,
         kCryptAccessDNsFailed},
    };
    return kTables;
}

}  // namespace
