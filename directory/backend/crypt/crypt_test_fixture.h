// Test fixture of the password-encryption tests: a fresh root with the shipped
// schema, a settings file, the encryption-level record and a known master key,
// all from the independently computed table testdata/crypt_kat.txt.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "directory/backend/crypt/qxcrypt.h"
#include "tests/support/hex.h"
#include "tests/support/temp_root.h"

namespace qx::crypt::testing {

// These three texts satisfy the length and difference rules of LoadCryptSettingsFrom. The record
// that Level128 stores has to decrypt under kPass to kMarker128, so changing either one also calls
// for a new table entry.
inline constexpr char kPass[] = "Tk7#pQ2wZ9a";
inline constexpr char kMarker40[] = "QXLEVEL040-K";
inline constexpr char kMarker128[] = "QXLEVEL128-K";

struct Kat {
    std::string name, kind;
    unsigned long version = 0, bits = 0;
    std::string material, input, salt, want;  // bytes
};

inline std::vector<Kat> LoadKats() {
    std::vector<Kat> out;
    std::ifstream in(QX_SOURCE_DIR "/directory/backend/crypt/testdata/crypt_kat.txt");
    std::string line;
    // The columns are split at white space, where an empty one would vanish and shift the rest, so
    // "-" stands for no bytes.
    auto field = [](const std::string& s) { return s == "-" ? std::string() : qx::testing::HexToBytes(s); };
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        Kat k;
        std::string m, i, s, w;
        f >> k.name >> k.kind >> k.version >> k.bits >> m >> i >> s >> w;
        k.material = field(m);
        k.input = field(i);
        k.salt = field(s);
        k.want = field(w);
        out.push_back(k);
    }
    return out;
}

// Reads the table again on each call. An unknown name records a non-fatal failure and returns an
// empty Kat, so the test runs on with empty bytes.
inline Kat KatNamed(const std::string& name) {
    for (const Kat& k : LoadKats())
        if (k.name == name) return k;
    ADD_FAILURE() << "no known answer " << name;
    return {};
}

// The pointer borrows the string's storage: it is valid only while "s" lives unchanged.
inline const unsigned char* U(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// SetUp leaves a root with schema and settings but neither level record nor master key, so tests
// can also cover their absence. CQXCrypt reads the level in its constructor, so Level128 has to
// run before the object is made; KnownKey may follow, because keys are looked up on each use.
class CryptRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root_.path() / "db");
        std::filesystem::create_directories(root_.path() / "etc");
        db_ = (root_.path() / "db" / "tarn.db").string();
        std::ifstream in(QX_SOURCE_DIR "/data/db/tarn.sql");
        std::ostringstream sql;
        sql << in.rdbuf();
        Exec(sql.str());
        WriteSettings(kPass, kMarker40, kMarker128, 0600);
    }

    void WriteSettings(const std::string& pass, const std::string& m40, const std::string& m128,
                       mode_t mode) {
        std::string path = (root_.path() / "etc" / "crypt.conf").string();
        // Removing the old file first lets a test replace one whose mode would forbid opening it
        // for writing.
        std::filesystem::remove(path);
        std::ofstream(path) << "# test\nPassPhrase=" << pass << "\nMarker40=" << m40 << "\nMarker128=" << m128
                            << "\n";
        ::chmod(path.c_str(), mode);
    }

    // The encryption-level record for 128-bit keys, as computed apart from our code.
    void Level128() {
        Exec("INSERT INTO QXEncType (KeyName, Value, Version) VALUES ('enclevel', X'" +
             Hex(KatNamed("rc4_40_pass_marker").want) + "', 1)");
    }
    // The known master key (material 00112233445566778899 and zeros) as the latest.
    void KnownKey(const char* type = "Latest") {
        // With a type other than "Latest" the row can be found only by its KeyID, as an older key
        // would be.
        Exec(std::string("INSERT INTO QXMasterKey (KeyValue, Type, Version) VALUES (X'") +
             Hex(KatNamed("aes_master_key_bytes").want) + "', '" + type + "', 2)");
    }

    static std::string Hex(const std::string& bytes) {
        static const char* d = "0123456789ABCDEF";
        std::string out;
        // The unsigned type keeps bytes from 0x80 up from giving a negative index; 0xAF becomes
        // d[10] and d[15], "AF".
        for (unsigned char c : bytes) {
            out.push_back(d[c >> 4]);
            out.push_back(d[c & 15]);
        }
        return out;
    }

    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        // sqlite3_exec runs all statements of the text in turn, which lets SetUp pass the whole
        // schema in one call.
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
        // The message is copied and the handle closed before the assertion, because a failing
        // ASSERT returns from the function at once.
        std::string text = msg ? msg : "";
        sqlite3_free(msg);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << text << " in " << sql;
    }
    // Rows of a one-column query as text (blobs in hex).
    std::vector<std::string> Query(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        sqlite3_open(db_.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        // SQL that does not prepare gives an empty list, just as a query without rows does.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                if (sqlite3_column_type(st, 0) == SQLITE_BLOB)
                    rows.push_back(Hex(std::string(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                                                   static_cast<std::size_t>(sqlite3_column_bytes(st, 0)))));
                else
                    rows.push_back(reinterpret_cast<const char*>(
                        sqlite3_column_text(st, 0) ? sqlite3_column_text(st, 0) : (const unsigned char*)""));
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }

    qx::testing::TempRoot root_;
    std::string db_;
};

}  // namespace qx::crypt::testing
