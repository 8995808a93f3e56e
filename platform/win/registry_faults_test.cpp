// The registry under load and faults from outside: other processes holding the
// write lock, large imports, a kill in the middle, memory for large files, and
// enumeration of large keys.
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "platform/win/internal/registry_tree.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;
using Clock = std::chrono::steady_clock;

// Under AddressSanitizer everything runs several times slower and resident
// sizes include its shadow memory: sizes shrink there, memory is not measured.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
constexpr std::size_t Scaled(std::size_t n) {
    return kSanitized ? n / 5 : n;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A registry text of one key with "values" empty string values (the smallest
// value lines), "prefix" naming them.
std::string ManyValues(const std::string& key, std::size_t values, const std::string& prefix = "v") {
    std::string text = "QXREG 1\n[" + key + "]\n";
    text.reserve(values * 16);
    for (std::size_t i = 0; i < values; ++i) text += "\"" + prefix + std::to_string(i) + "\"=sz:\"\"\n";
    return text;
}

// Waits for "pid" with a bound; kills it when the bound passes. Returns its status.
int WaitBounded(pid_t pid, int seconds, struct rusage* usage = nullptr) {
    int status = 0;
    for (int i = 0; i < seconds * 100; ++i) {
        pid_t got = ::wait4(pid, &status, WNOHANG, usage);
        if (got == pid) return status;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::wait4(pid, &status, 0, usage);
    return status;
}

// A plain read must not wait for another process's write: the connection's
// start checks the schema with a read and takes the write lock only to make it.
TEST(RegistryConcurrencyRegression, FreshConnectionReadsWhileAnotherProcessHoldsTheWriteLock) {
    TempRoot root;
    ASSERT_TRUE(qx::reg::SetDword(u"HKLM\\SOFTWARE\\Busy", u"x", 7).ok());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root.path() / "registry.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO reg_meta VALUES('held', '1')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // A child opens a connection of its own, as a new process would.
    int rc = qx::testing::RunInChild([] {
        auto started = Clock::now();
        auto v = qx::reg::ReadDword(u"HKLM\\SOFTWARE\\Busy", u"x");
        double took = Seconds(Clock::now() - started);
        if (!v.ok()) std::fprintf(stderr, "read failed: %s\n", v.status().ToString().c_str());
        return v.ok() && *v == 7u && took < 3.0 ? 0 : 1;
    });
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(rc, 0);
}

// A store that cannot be read is an error, never "value not set".
TEST(RegistryErrorsRegression, ReadOfABrokenStoreIsAnErrorAndAMissingValueIsNotFound) {
    TempRoot root;
    ASSERT_TRUE(qx::reg::SetDword(u"HKLM\\SOFTWARE\\R", u"x", 1).ok());
    auto missing = qx::reg::ReadDword(u"HKLM\\SOFTWARE\\R", u"nothere");
    EXPECT_TRUE(missing.status().IsNotFound()) << missing.status().ToString();
    auto no_key = qx::reg::ReadString(u"HKLM\\SOFTWARE\\Nokey", u"x");
    EXPECT_TRUE(no_key.status().IsNotFound()) << no_key.status().ToString();
    TempRoot broken;
    { std::ofstream(broken.path() / "registry.db") << std::string(8192, 'x'); }
    auto v = qx::reg::ReadDword(u"HKLM\\SOFTWARE\\R", u"x");
    ASSERT_FALSE(v.ok());
    EXPECT_FALSE(v.status().IsNotFound()) << v.status().ToString();
    EXPECT_NE(v.status().message().find("registry.db"), std::string::npos) << v.status().message();
}

// Another process's write waits for at most one batch of an import, never for
// the whole file.
TEST(RegistryImportRegression, WritersOfOtherProcessesWaitAtMostOneBatch) {
    TempRoot root;
    ASSERT_TRUE(qx::reg::SetDword(u"HKLM\\SOFTWARE\\Other", u"n", 0).ok());
    const std::size_t kValues = Scaled(300000);
    const std::string text = ManyValues("HKLM\\SOFTWARE\\Big", kValues);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(60);
        std::string error;
        ::_exit(qx::win::internal::ImportRegText(text, &error) == ERROR_SUCCESS ? 0 : 1);
    }
    // Writes from this process (its connection is its own) while the import runs.
    double worst = 0;
    int writes = 0;
    auto started = Clock::now();
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0 && Seconds(Clock::now() - started) < 60) {
        auto t = Clock::now();
        ASSERT_TRUE(qx::reg::SetDword(u"HKLM\\SOFTWARE\\Other", u"n", static_cast<DWORD>(++writes)).ok());
        worst = std::max(worst, Seconds(Clock::now() - t));
        ::usleep(20000);
    }
    if (::waitpid(pid, &status, WNOHANG) == 0) status = WaitBounded(pid, 1);
    double import_took = Seconds(Clock::now() - started);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::printf("import of %zu values: %.2f s; %d writes meanwhile, the slowest %.3f s\n", kValues,
                import_took, writes, worst);
    // About 15 batches: a writer held for the whole file would wait most of the
    // import. The bound is a share of this run's import, since a loaded machine
    // stretches every batch alike (one second is always allowed).
    EXPECT_LT(worst, std::max(1.0, import_took / 3)) << "the import took " << import_took << " s";
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Big", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD values = 0;
    EXPECT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, kValues);
    RegCloseKey(k);
    // The WAL does not keep the size of the import once written back.
    ASSERT_TRUE(qx::reg::SetDword(u"HKLM\\SOFTWARE\\Other", u"n", 1).ok());
    std::error_code ec;
    auto wal = std::filesystem::file_size(root.path() / "registry.db-wal", ec);
    EXPECT_LE(ec ? 0 : wal, 8u << 20);
}

// A process killed in the middle of an import leaves a registry that opens,
// passes SQLite's integrity check, and takes the same import again.
TEST(RegistryImportRegression, ImportKilledPartWayLeavesAWorkingStore) {
    TempRoot root;
    const std::string text = ManyValues("HKLM\\SOFTWARE\\Kill", Scaled(200000));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(60);
        std::string error;
        ::_exit(qx::win::internal::ImportRegText(text, &error) == ERROR_SUCCESS ? 0 : 1);
    }
    // Kill it once its first batches are in.
    for (int i = 0; i < 3000; ++i) {
        if (qx::reg::GetString(u"HKLM\\SOFTWARE\\Kill", u"v5000")) break;
        ::usleep(2000);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root.path() / "registry.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
    std::string error;
    ASSERT_EQ(qx::win::internal::ImportRegText(text, &error), ERROR_SUCCESS) << error;
    EXPECT_EQ(qx::reg::GetString(u"HKLM\\SOFTWARE\\Kill",
                                 qx::text::FromUtf8("v" + std::to_string(Scaled(200000) - 1))),
              u"");
}

// Import and restore keep a small multiple of the file in memory, not the
// parsed entries of the whole file (many times its size).
TEST(RegistryMemoryRegression, ImportAndRestoreOfALargeFileStayWithinASmallMultipleOfIt) {
    if (kSanitized) GTEST_SKIP() << "resident sizes under AddressSanitizer include its shadow memory";
    TempRoot root;
    const std::string text = ManyValues("HKLM\\SOFTWARE\\Mem", 500000);
    const std::string hive_text = ManyValues("", 500000);
    auto file = root.path() / "big.reg";
    auto hive = root.path() / "big.hive";
    { std::ofstream(file, std::ios::binary) << text; }
    { std::ofstream(hive, std::ios::binary) << hive_text; }
    struct Run {
        const char* name;
        std::string path;
    } const kRuns[] = {{"qxreg import", file.string()}, {"RegRestoreKeyW", hive.string()}};
    for (const Run& r : kRuns) {
        SCOPED_TRACE(r.name);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(120);
            if (r.path == file.string()) {
                std::string qxreg = std::string(QX_BINARY_DIR) + "/bin/qxreg";
                ::execl(qxreg.c_str(), "qxreg", "import", r.path.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            HKEY k = nullptr;
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Hive", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &k, nullptr) != ERROR_SUCCESS)
                ::_exit(2);
            std::u16string path = qx::text::FromUtf8(r.path);
            ::_exit(RegRestoreKeyW(k, path.c_str(), 0) == ERROR_SUCCESS ? 0 : 1);
        }
        struct rusage usage {};
        int status = WaitBounded(pid, 120, &usage);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        double resident_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
        double file_mib = static_cast<double>(text.size()) / (1 << 20);
        std::printf("%s of %.1f MiB: %.1f MiB resident at most (%.1fx)\n", r.name, file_mib, resident_mib,
                    resident_mib / file_mib);
        // The text itself, one batch, SQLite's page cache and the program.
        EXPECT_LT(resident_mib, 3 * file_mib + 48);
    }
    EXPECT_EQ(qx::reg::GetString(u"HKLM\\SOFTWARE\\Mem", u"v499999"), u"");
    EXPECT_EQ(qx::reg::GetString(u"HKLM\\SOFTWARE\\Hive", u"v499999"), u"");
}

// Listing a key by index costs about what one select of its names costs, also
// when two keys are walked at once (a tree walk), not one scan per index.
TEST(RegistryEnumerationRegression, ListingManySubkeysIsLinearAlsoWhenWalksInterleave) {
    TempRoot root;
    constexpr DWORD kSubkeys = 25600;
    std::string text = "QXREG 1\n";
    for (DWORD i = 0; i < kSubkeys; ++i) {
        text += "[HKLM\\SOFTWARE\\A\\k" + std::to_string(i) + "]\n";
        text += "[HKLM\\SOFTWARE\\B\\k" + std::to_string(i) + "]\n";
    }
    std::string error;
    ASSERT_EQ(qx::win::internal::ImportRegText(text, &error), ERROR_SUCCESS) << error;

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((root.path() / "registry.db").c_str(), &db), SQLITE_OK);
    auto t0 = Clock::now();
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT name FROM reg_keys WHERE parent=(SELECT id FROM reg_keys WHERE"
                                 " name='A') ORDER BY folded",
                                 -1, &st, nullptr),
              SQLITE_OK);
    DWORD selected = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++selected;
    sqlite3_finalize(st);
    sqlite3_close(db);
    double select_s = std::max(Seconds(Clock::now() - t0), 0.005);
    ASSERT_EQ(selected, kSubkeys);

    HKEY a = nullptr, b = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\A", 0, KEY_READ, &a), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\B", 0, KEY_READ, &b), ERROR_SUCCESS);
    auto t1 = Clock::now();
    DWORD listed = 0;
    for (DWORD i = 0; i < kSubkeys + 1; ++i) {
        for (HKEY k : {a, b}) {
            char16_t name[kMaxRegKeyNameChars + 1];
            DWORD chars = kMaxRegKeyNameChars + 1;
            LSTATUS rc = RegEnumKeyExW(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_SUCCESS) ++listed;
            if (i == kSubkeys) {
                EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            }
        }
        if (Seconds(Clock::now() - t1) > 60) break;
    }
    double list_s = Seconds(Clock::now() - t1);
    RegCloseKey(a);
    RegCloseKey(b);
    EXPECT_EQ(listed, 2 * kSubkeys);
    std::printf("two interleaved listings of %u subkeys: %.3f s; one select of the names: %.4f s (%.0fx)\n",
                kSubkeys, list_s, select_s, list_s / select_s);
    // Per index a handle check and a version check; scans per index would be
    // thousands of times the select.
    EXPECT_LT(list_s / select_s, 400.0);
}

}  // namespace
