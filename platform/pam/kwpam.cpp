/*
 * Builds prompt identifiers as text and keeps customers' replacement prompts in a SQLite table.
 * The custom-prompt calls first look for an injected status, then check or compute their
 * arguments, and the two that store data go through Run, which opens a connection for one
 * statement and closes it again. No state stays in memory between calls, so threads and processes
 * meet only in the database file and the failure file. Building an identifier touches neither of
 * them.
 */
#include "platform/pam/kwpam.h"

#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/base/root.h"

#include "platform/text/text.h"

int KWpam_BuildFID(int language, int customer, int prompt_id, char16_t* out, int capacity) {
    if (out == nullptr || capacity <= 0) return kKWpamBufferTooSmall;
    // Cleared before the other checks so that each later refusal leaves an empty text.
    out[0] = u'\0';
    if (prompt_id <= 0) return kKWpamBadPromptId;
    char narrow[48];  // three ints in decimal with their letters always fit
    int n = std::snprintf(narrow, sizeof narrow, "L%d.C%d.P%d", language, customer, prompt_id);
    // snprintf's result leaves out the closing zero, hence the + 1: "L1.C0.P101" has 10 characters
    // and needs a capacity of 11.
    if (n < 0 || n + 1 > capacity) return kKWpamBufferTooSmall;
    qx::text::CopyBounded(out, static_cast<std::size_t>(capacity),
                          qx::text::FromUtf8(std::string_view(narrow, n)));
    return kKWpamOk;
}

namespace {

// Returns -1 when nothing is injected, which includes a missing file. Lines without a name and a
// number are skipped, and the first line that matches wins. Callers treat a status from 0 up as
// the answer, so an injected 0 reports success with nothing done.
int InjectedStatus(const char* call) {
    if (!qx::RootIsSet()) return -1;
    std::ifstream in(qx::RootPath("run/kwpam.fail"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        int status = 0;
        if (words >> name >> status && name == call) return status;
    }
    return -1;
}

sqlite3* OpenPrompts() {
    if (!qx::RootIsSet() || !qx::EnsureRootSubdir("db")) return nullptr;
    sqlite3* db = nullptr;
    const std::string path = qx::RootPath("db/kwpam.db").string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite can hand out a connection even when opening fails, so it is closed here too;
        // closing null does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // Waits up to ten seconds for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(db, 10000);
    if (sqlite3_exec(
            db,
            "CREATE TABLE IF NOT EXISTS KWpamCustPrompt (LangID INTEGER NOT NULL, CustID INTEGER NOT NULL,"
            " SysPromptId INTEGER NOT NULL, Path TEXT NOT NULL, Mode INTEGER NOT NULL,"
            " PRIMARY KEY (LangID, CustID, SysPromptId))",
            nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Runs "sql" with the integers and the text bound in order; OUT: *changes.
int Run(const char* sql, std::initializer_list<int> numbers, const std::string* text, int* changes) {
    sqlite3* db = OpenPrompts();
    if (db == nullptr) return kKWpamStoreFailed;
    sqlite3_stmt* st = nullptr;
    int status = kKWpamStoreFailed;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        int i = 1;
        for (int n : numbers) sqlite3_bind_int(st, i++, n);
        // The text takes the parameter after the last number: with four numbers it is ?5, which is
        // why the INSERT names Path last.
        if (text) sqlite3_bind_text(st, i, text->c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_DONE) {
            status = kKWpamOk;
            // Must be read before the connection closes, because the count belongs to the
            // connection.
            if (changes) *changes = sqlite3_changes(db);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return status;
}

bool ValidId(int id) {
    // Accepts only ids that KWpam_GetSysPromptId can produce: 100101 passes, while 100000 fails
    // because its prompt number would be 0. The largest id, 20000 * 100000 + 99999 = 2000099999,
    // still fits a 32-bit int.
    return id > 0 && id % 100000 != 0 && id / 100000 <= 20000;
}

}  // namespace

int KWpam_GetSysPromptId(int language, int prompt, int* id) {
    if (int injected = InjectedStatus("GetSysPromptId"); injected >= 0) return injected;
    if (id == nullptr || language < 0 || language > 20000 || prompt <= 0 || prompt > kKWpamMaxPrompt)
        return kKWpamNoSuchPrompt;
    *id = language * 100000 + prompt;
    return kKWpamOk;
}

int KWpam_CustomizePrompt(int language, int customer, int id, const char16_t* path, int mode) {
    if (int injected = InjectedStatus("CustomizePrompt"); injected >= 0) return injected;
    if (!ValidId(id) || path == nullptr || path[0] == 0) return kKWpamNoSuchPrompt;
    const std::string text = qx::text::ToUtf8(path);
    return Run(
        "INSERT OR REPLACE INTO KWpamCustPrompt (LangID, CustID, SysPromptId, Mode, Path)"
        " VALUES (?1, ?2, ?3, ?4, ?5)",
        {language, customer, id, mode}, &text, nullptr);
}

int KWpam_DeleteCustPrompt(int language, int customer, int id) {
    if (int injected = InjectedStatus("DeleteCustPrompt"); injected >= 0) return injected;
    int changes = 0;
    int rc = Run("DELETE FROM KWpamCustPrompt WHERE LangID = ?1 AND CustID = ?2 AND SysPromptId = ?3",
                 {language, customer, id}, nullptr, &changes);
    // A DELETE that matches no row still succeeds in SQLite, so the change count tells a missing
    // prompt from a removed one.
    return rc != 0 ? rc : changes == 0 ? kKWpamNoSuchPrompt : kKWpamOk;
}
