/*
 * Checks the Win32 registry calls and the qx::reg path helpers against a store file, registry.db,
 * kept under a temporary root folder. The fixture owns that root and a list of open handles: its
 * helpers create, open, fill and list keys, and its teardown closes what they opened. Further
 * tests fork processes or start threads on one store, damage the store file, save and restore
 * hives, and compare random operations with a model in memory. QX_ROOT selects the store at run
 * time, so a test that points it elsewhere has to put it back before the fixture is used again.
 */
#include "platform/win/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/named_event.h"
#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;

// Encodes text as a REG_SZ value: two bytes per UTF-16 unit, low byte first, then one NUL unit.
// That makes 2n + 2 bytes, so u"ab" gives 61 00 62 00 00 00.
std::vector<BYTE> Str(std::u16string_view s) {
    std::vector<BYTE> out;
    for (char16_t c : s) {
        out.push_back(static_cast<BYTE>(c));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

// Gives a test its own store and closes its handles at the end. Handles from Create and Open are
// listed in open_; a test that calls the API directly has to list or close its handle itself.
class RegistryTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The results are ignored, since a test may have deleted the key behind a handle that is
        // still listed.
        for (HKEY k : open_) RegCloseKey(k);
    }
    // Makes the key with any missing parents below HKEY_LOCAL_MACHINE. It returns a handle, so it
    // can only use EXPECT: the ASSERT macros return without a value and need a void function.
    HKEY Create(const char16_t* path, REGSAM sam = KEY_ALL_ACCESS) {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, sam, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        open_.push_back(k);
        return k;
    }
    // Returns the code instead of checking it, so a test can also expect a failure. Only a handle
    // that was really opened is listed for closing.
    LSTATUS Open(const char16_t* path, HKEY* k, REGSAM sam = KEY_READ) {
        LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, sam, k);
        if (rc == ERROR_SUCCESS) open_.push_back(*k);
        return rc;
    }
    void Set(HKEY k, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
        // ASSERT here leaves only this helper; the calling test goes on after a failed write.
        ASSERT_EQ(RegSetValueExW(k, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }
    // Asks for the size first and then for the bytes. An empty result can stand for a failed size
    // query as well as for a value of no bytes, so a test that must tell them apart also checks
    // the type.
    std::vector<BYTE> Get(HKEY k, const char16_t* name, DWORD* type = nullptr) {
        DWORD bytes = 0;
        if (RegQueryValueExW(k, name, nullptr, type, nullptr, &bytes) != ERROR_SUCCESS) return {};
        std::vector<BYTE> out(bytes);
        EXPECT_EQ(RegQueryValueExW(k, name, nullptr, type, out.data(), &bytes), ERROR_SUCCESS);
        return out;
    }
    std::vector<std::u16string> SubkeyNames(HKEY k) {
        std::vector<std::u16string> out;
        for (DWORD i = 0;; ++i) {
            char16_t name[kMaxRegKeyNameChars + 1];
            // In: the buffer's room with the NUL. Out: the name's length without it. The call
            // overwrites it, so it has to be set anew for each index.
            DWORD chars = kMaxRegKeyNameChars + 1;
            LSTATUS rc = RegEnumKeyExW(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(rc, ERROR_SUCCESS);
            // The limit on i ends the walk if the enumeration never reports its end.
            if (rc != ERROR_SUCCESS || i > 1000) break;
            out.emplace_back(name, chars);
        }
        return out;
    }
    // Lists the value names in the order the store gives them. The buffer takes names of up to 255
    // characters; a longer one fails the expectation and ends the walk.
    std::vector<std::u16string> ValueNames(HKEY k) {
        std::vector<std::u16string> out;
        for (DWORD i = 0;; ++i) {
            char16_t name[256];
            DWORD chars = 256;
            LSTATUS rc = RegEnumValueW(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(rc, ERROR_SUCCESS);
            if (rc != ERROR_SUCCESS || i > 1000) break;
            out.emplace_back(name, chars);
        }
        return out;
    }

    // Declared before open_ and destroyed after TearDown has run, so the store's folder is still
    // there while the handles are closed.
    TempRoot root_;
    std::vector<HKEY> open_;
};

// A name is found under another case, also for letters such as Ä and Ö, while enumeration shows
// the spelling used when the key or value was first written.
TEST_F(RegistryTest, NamesCompareWithoutCaseIncludingLatin1AndKeepTheirSpelling) {
    HKEY k = Create(u"SOFTWARE\\Dravik\\Ärger");
    Set(k, u"Ölwert", REG_DWORD, {1, 0, 0, 0});

    HKEY again = nullptr;
    ASSERT_EQ(Open(u"software\\DRAVIK\\äRGER", &again), ERROR_SUCCESS);
    // Neither the key path nor the value name is spelled here as it was written.
    EXPECT_EQ(Get(again, u"öLWERT"), (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(ValueNames(again), std::vector<std::u16string>{u"Ölwert"});

    HKEY parent = nullptr;
    ASSERT_EQ(Open(u"Software\\dravik", &parent), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(parent), std::vector<std::u16string>{u"Ärger"});

    // Writing through another spelling changes the same value, not a second one.
    HKEY w = Create(u"SOFTWARE\\DRAVIK\\ÄRGER");
    Set(w, u"ÖLWERT", REG_DWORD, {2, 0, 0, 0});
    EXPECT_EQ(ValueNames(again), std::vector<std::u16string>{u"Ölwert"});
    EXPECT_EQ(Get(again, u"ölwert"), (std::vector<BYTE>{2, 0, 0, 0}));
}

// The store keeps bytes and type as given and repairs nothing: a REG_SZ of four bytes without a
// terminator comes back as those four bytes, and a type number unknown to the API is kept too.
TEST_F(RegistryTest, ValueTypesRoundTripByteForByte) {
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    const Case kCases[] = {
        {"sz", REG_SZ, Str(u"o=quorvane")},
        {"sz_non_ascii", REG_SZ, Str(u"Grüße \u20ac \U0001F600")},
        {"sz_without_terminator", REG_SZ, {'a', 0, 'b', 0}},
        {"empty_sz", REG_SZ, Str(u"")},
        {"expand_sz", REG_EXPAND_SZ, Str(u"%ETCDIR%\\slapd.conf")},
        {"binary", REG_BINARY, {0, 1, 2, 0xff, 0}},
        {"empty_binary", REG_BINARY, {}},
        {"dword", REG_DWORD, {0x1d, 0xa2, 0, 0}},
        {"multi_sz", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"unknown_type", 42, {9, 9}},
    };
    HKEY k = Create(u"SOFTWARE\\Types");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::u16string name = qx::text::FromUtf8(c.name);
        Set(k, name.c_str(), c.type, c.data);
        // Starts at 0, a type that no case uses, so the check below shows that the query filled it
        // in. This matters for the empty binary value, whose bytes alone would look like a failed
        // read.
        DWORD type = 0;
        EXPECT_EQ(Get(k, name.c_str(), &type), c.data);
        EXPECT_EQ(type, c.type);
    }
}

// Each refused call breaks one rule: the fixed size of a DWORD, the largest value size,
// well-formed UTF-16 in names, the longest key name. The listing at the end shows that no refused
// value was stored after all.
TEST_F(RegistryTest, BadValueWritesAreRefused) {
    HKEY k = Create(u"SOFTWARE\\Bad");
    BYTE three[3] = {1, 2, 3};
    EXPECT_EQ(RegSetValueExW(k, u"d", 0, REG_DWORD, three, 3), ERROR_INVALID_PARAMETER);
    // One byte over the limit, so the refusal is due to the size alone.
    std::vector<BYTE> big(kMaxRegValueBytes + 1);
    EXPECT_EQ(RegSetValueExW(k, u"big", 0, REG_BINARY, big.data(), static_cast<DWORD>(big.size())),
              ERROR_INVALID_PARAMETER);
    // 0xD800 is the first half of a surrogate pair. With no second half after it the name is not
    // valid UTF-16.
    const char16_t lone[] = {u'a', 0xD800, 0};
    EXPECT_EQ(RegSetValueExW(k, lone, 0, REG_BINARY, three, 3), ERROR_INVALID_PARAMETER);
    std::u16string long_key(kMaxRegKeyNameChars + 1, u'k');
    HKEY kk = nullptr;
    EXPECT_EQ(RegCreateKeyExW(k, long_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &kk, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ValueNames(k), std::vector<std::u16string>{});
}

// The size argument holds the buffer's room on the way in and the value's size on the way out.
// Callers such as the read loop behind qx::reg depend on this, and on ERROR_MORE_DATA for a buffer
// that is too short.
TEST_F(RegistryTest, QueryFollowsTheSizeProtocol) {
    HKEY k = Create(u"SOFTWARE\\Size");
    // Six letters and the NUL make seven units of two bytes.
    std::vector<BYTE> value = Str(u"abcdef");  // 14 bytes
    Set(k, u"v", REG_SZ, value);

    DWORD type = 0, bytes = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 14u);
    EXPECT_EQ(type, REG_SZ);

    BYTE small[8];
    // The fill differs from the value's first byte, 0x61 for a, so even a partial copy into the
    // short buffer would show.
    std::memset(small, 0xAA, sizeof small);
    bytes = sizeof small;
    EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, small, &bytes), ERROR_MORE_DATA);
    EXPECT_EQ(bytes, 14u);
    EXPECT_EQ(small[0], 0xAA) << "nothing is copied into a short buffer";

    BYTE exact[14];
    // The short query left 14 in bytes, so the room is stated again before the next call.
    bytes = sizeof exact;
    EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, exact, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(std::vector<BYTE>(exact, exact + 14), value);

    // A data buffer without a size is refused because its room is unknown. With both null the call
    // only asks whether the value exists and what type it has.
    EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, nullptr, exact, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(k, u"v", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(k, u"missing", nullptr, nullptr, nullptr, &bytes), ERROR_FILE_NOT_FOUND);

    // The default value: null and empty name are the same value.
    Set(k, nullptr, REG_SZ, Str(u"dflt"));
    EXPECT_EQ(Get(k, u""), Str(u"dflt"));
}

// Subkeys come in name order whatever the order of creation, while values come in the order of
// their first write. Callers that walk by index rely on both staying put.
TEST_F(RegistryTest, EnumerationOrderIsStable) {
    HKEY k = Create(u"SOFTWARE\\Order");
    for (const char16_t* name : {u"zeta", u"Alpha", u"mu", u"beta"})
        Create((std::u16string(u"SOFTWARE\\Order\\") + name).c_str());
    EXPECT_EQ(SubkeyNames(k), (std::vector<std::u16string>{u"Alpha", u"beta", u"mu", u"zeta"}));

    Set(k, u"second", REG_DWORD, {2, 0, 0, 0});
    Set(k, u"first", REG_DWORD, {1, 0, 0, 0});
    Set(k, u"third", REG_DWORD, {3, 0, 0, 0});
    Set(k, u"SECOND", REG_DWORD, {4, 0, 0, 0});  // rewritten: keeps its place
    EXPECT_EQ(ValueNames(k), (std::vector<std::u16string>{u"second", u"first", u"third"}));

    // Room for two characters and the NUL: too little for Alpha, the first subkey, and for second,
    // the first value.
    char16_t tiny[3];
    DWORD chars = 3;
    EXPECT_EQ(RegEnumKeyExW(k, 0, tiny, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    chars = 3;
    EXPECT_EQ(RegEnumValueW(k, 0, tiny, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // The name buffer is large enough for third, so only the two data bytes are too few. The call
    // then reports the four bytes needed.
    BYTE data[2];
    DWORD bytes = sizeof data;
    char16_t name[16];
    chars = 16;
    EXPECT_EQ(RegEnumValueW(k, 2, name, &chars, nullptr, nullptr, data, &bytes), ERROR_MORE_DATA);
    EXPECT_EQ(bytes, 4u);

    DWORD subkeys = 0, max_sub = 0, values = 0, max_name = 0, max_data = 0;
    EXPECT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, &max_sub, nullptr, &values, &max_name,
                               &max_data, nullptr, nullptr),
              ERROR_SUCCESS);
    // The longest names are counted without a NUL: Alpha has 5 characters and second has 6. The
    // largest value is a DWORD of 4 bytes.
    EXPECT_EQ(subkeys, 4u);
    EXPECT_EQ(max_sub, 5u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(max_name, 6u);
    EXPECT_EQ(max_data, 4u);
}

// RegDeleteKeyW removes only a key without subkeys, RegDeleteTreeW a key with all below it.
// Handles into a deleted tree report ERROR_KEY_DELETED from then on.
TEST_F(RegistryTest, DeletingKeysAndSubtrees) {
    HKEY top = Create(u"SOFTWARE\\Tree");
    // Also creates A and B on the way, which is what makes the plain delete of A fail below.
    HKEY leaf = Create(u"SOFTWARE\\Tree\\A\\B\\C");
    Set(leaf, u"v", REG_DWORD, {1, 0, 0, 0});
    Set(top, u"keep", REG_DWORD, {1, 0, 0, 0});
    Create(u"SOFTWARE\\Tree\\D");

    EXPECT_EQ(RegDeleteKeyW(top, u"A"), ERROR_ACCESS_DENIED) << "a key with subkeys stays";
    EXPECT_EQ(RegDeleteKeyW(top, u"D"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(top, u"D"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteTreeW(top, u"a"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(Open(u"SOFTWARE\\Tree\\A", &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(leaf, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(Get(top, u"keep"), (std::vector<BYTE>{1, 0, 0, 0}));

    // A new key of the same name is another key: the old handle stays dead.
    Create(u"SOFTWARE\\Tree\\A\\B\\C");
    EXPECT_EQ(RegQueryValueExW(leaf, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);

    // With a null subkey the tree call empties the key but keeps the key itself, so top still
    // answers the two listings that follow.
    EXPECT_EQ(RegDeleteTreeW(top, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(top), std::vector<std::u16string>{});
    EXPECT_EQ(ValueNames(top), std::vector<std::u16string>{});
    // On a root, an empty subkey clears everything below it, SOFTWARE included. This is the reason
    // DeleteKeyTree refuses a bare root.
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u""), ERROR_SUCCESS);
    HKEY soft = nullptr;
    EXPECT_EQ(Open(u"SOFTWARE", &soft), ERROR_FILE_NOT_FOUND);
}

// The rights asked for at open are bound to the handle: on the same key a read handle cannot write
// and a write handle cannot read. Unknown and closed handles are told apart from missing rights by
// ERROR_INVALID_HANDLE.
TEST_F(RegistryTest, HandlesAndRightsAreChecked) {
    Create(u"SOFTWARE\\Rights");
    HKEY ro = nullptr;
    ASSERT_EQ(Open(u"SOFTWARE\\Rights", &ro, KEY_READ), ERROR_SUCCESS);
    BYTE one[4] = {1, 0, 0, 0};
    EXPECT_EQ(RegSetValueExW(ro, u"v", 0, REG_DWORD, one, 4), ERROR_ACCESS_DENIED);
    HKEY wo = nullptr;
    ASSERT_EQ(Open(u"SOFTWARE\\Rights", &wo, KEY_WRITE), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(wo, u"v", 0, REG_DWORD, one, 4), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(wo, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);

    HKEY bogus = reinterpret_cast<HKEY>(std::uintptr_t{0x1234});
    EXPECT_EQ(RegQueryValueExW(bogus, u"v", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    HKEY closed = nullptr;
    // Opened without the fixture's helper, because the test closes this handle itself and the
    // helper would list it for a second close.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    // Closing a predefined root reports success and changes nothing: the create call below still
    // works on it.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    DWORD disposition = 0;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Rights", 0, nullptr, 0, KEY_READ, nullptr, &k,
                              &disposition),
              ERROR_SUCCESS);
    open_.push_back(k);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    HKEY sub = nullptr;
    // Creating a subkey needs a right that the parent handle lacks here. The rights asked for the
    // new key play no part.
    EXPECT_EQ(RegCreateKeyExW(k, u"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
}

// Two children write to one key at the same time, each under its own names and both to one common
// name. No write may fail or get lost, which the count of values shows afterwards.
TEST_F(RegistryTest, TwoProcessesWriteAtOnce) {
    constexpr int kPerChild = 150;
    Create(u"SOFTWARE\\Shared");
    pid_t kids[2];
    for (int c = 0; c < 2; ++c) {
        kids[c] = fork();
        ASSERT_GE(kids[c], 0);
        if (kids[c] == 0) {
            // A child stuck waiting for the store is ended by the signal, so the parent sees an
            // abnormal exit instead of hanging in waitpid.
            alarm(60);
            int bad = 0;
            for (int i = 0; i < kPerChild; ++i) {
                std::u16string name = qx::text::FromUtf8("c" + std::to_string(c) + "_" + std::to_string(i));
                if (!qx::reg::SetDword(u"HKLM\\SOFTWARE\\Shared", name, static_cast<DWORD>(i)).ok()) ++bad;
                if (!qx::reg::SetDword(u"HKLM\\SOFTWARE\\Shared", u"last", static_cast<DWORD>(i)).ok()) ++bad;
            }
            // Leaves without running the test framework's teardown or static destructors, which
            // belong to the parent.
            _exit(bad ? 1 : 0);
        }
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY k = nullptr;
    ASSERT_EQ(Open(u"SOFTWARE\\Shared", &k), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // 150 names from each child and the common name make 301.
    EXPECT_EQ(values, 2u * kPerChild + 1);
    EXPECT_EQ(qx::reg::GetDword(u"HKLM\\SOFTWARE\\Shared", u"c1_149"), 149u);
    // Both children end with 149 for this name, so the result holds whichever of them writes last.
    EXPECT_EQ(qx::reg::GetDword(u"HKLM\\SOFTWARE\\Shared", u"last"), static_cast<DWORD>(kPerChild - 1));
}

// Damages a new store in several ways before its first use. Opening it has to fail with a code
// that tells bad content from a file that cannot be used, with the store's path in the error text.
TEST_F(RegistryTest, BrokenStoreGivesAClearErrorAndNoCrash) {
    struct Case {
        const char* name;
        void (*damage)(const std::filesystem::path& db);
        // What the first call on the damaged store returns.
        LSTATUS want;
    };
    // Each case puts something in the store's place: plain text, only the opening words of a
    // SQLite header, a folder, or a valid database whose reg_keys table has other columns.
    const Case kCases[] = {
        {"garbage_file", [](const std::filesystem::path& db) { std::ofstream(db) << std::string(8192, 'x'); },
         ERROR_REGISTRY_CORRUPT},
        {"truncated_header", [](const std::filesystem::path& db) { std::ofstream(db) << "SQLite format 3"; },
         ERROR_REGISTRY_CORRUPT},
        {"directory_in_its_place",
         [](const std::filesystem::path& db) { std::filesystem::create_directory(db); },
         ERROR_REGISTRY_IO_FAILED},
        {"foreign_database",
         [](const std::filesystem::path& db) {
             std::string cmd = "sqlite3 '" + db.string() + "' \"CREATE TABLE reg_keys(x); \"";
             // Needs the sqlite3 command-line tool. A failed ASSERT leaves only this lambda, so
             // the case itself still runs on.
             ASSERT_EQ(std::system(cmd.c_str()), 0);
         },
         ERROR_REGISTRY_CORRUPT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so the damage of one does not reach the next or the fixture's
        // own store.
        TempRoot fresh;
        auto db = fresh.path() / "registry.db";
        c.damage(db);
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
                  c.want);
        EXPECT_EQ(k, nullptr);
        EXPECT_NE(qx::reg::LastErrorText().find("registry.db"), std::string::npos)
            << qx::reg::LastErrorText();
        auto st = qx::reg::SetDword(u"HKLM\\SOFTWARE", u"x", 1);
        EXPECT_FALSE(st.ok());
        // GetDword has no way to report the failure, so a broken store looks like a missing value
        // here; the status from SetDword above does show it.
        EXPECT_EQ(qx::reg::GetDword(u"HKLM\\SOFTWARE", u"x"), std::nullopt);
    }
    // The fixture's root is back in force and works.
    ::setenv("QX_ROOT", root_.path().c_str(), 1);
    // An earlier failure must not stick: the same process can use a good store right after the
    // broken ones.
    EXPECT_TRUE(qx::reg::SetDword(u"HKLM\\SOFTWARE", u"x", 1).ok());
}

// A missing root folder must not be reported as ERROR_FILE_NOT_FOUND. DeleteValue and
// DeleteKeyTree take that code for success, so they would claim to have deleted something from a
// store that cannot be opened.
TEST_F(RegistryTest, MissingRootFolderIsAnIoError) {
    ::setenv("QX_ROOT", (root_.path() / "no" / "such").c_str(), 1);
    HKEY k = nullptr;
    // EXPECT and not ASSERT, so that the line putting QX_ROOT back runs even when this fails.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &k), ERROR_REGISTRY_IO_FAILED);
    ::setenv("QX_ROOT", root_.path().c_str(), 1);
}

// Saves a key to a text file and restores it over another key. The content is picked to be
// awkward: a default value, a string with an odd number of bytes, a line break inside a value and
// a subkey with nothing in it.
TEST_F(RegistryTest, HiveSaveAndRestoreRoundTrip) {
    HKEY src = Create(u"SOFTWARE\\Hive");
    Set(src, u"", REG_SZ, Str(u"default"));
    Set(src, u"odd", REG_SZ, {'x', 0, 'y'});
    HKEY deep = Create(u"SOFTWARE\\Hive\\One\\Two");
    Set(deep, u"bin", REG_BINARY, {0, 0xff, 0x7f});
    Set(deep, u"multi", REG_MULTI_SZ, Str(u"a\nb"));
    Create(u"SOFTWARE\\Hive\\Empty");
    std::string file = (root_.path() / "hive.txt").string();
    std::u16string wfile = qx::text::FromUtf8(file);
    ASSERT_EQ(RegSaveKeyW(src, wfile.c_str(), nullptr), ERROR_SUCCESS);
    // Saving does not overwrite: the file from the first save is still there.
    EXPECT_EQ(RegSaveKeyW(src, wfile.c_str(), nullptr), ERROR_ALREADY_EXISTS);

    HKEY dst = Create(u"SOFTWARE\\Restored");
    // Restoring replaces the content and does not merge, so this value and the subkey after it
    // have to be gone afterwards.
    Set(dst, u"stale", REG_DWORD, {1, 0, 0, 0});
    Create(u"SOFTWARE\\Restored\\StaleKey");
    ASSERT_EQ(RegRestoreKeyW(dst, wfile.c_str(), REG_FORCE_RESTORE), ERROR_SUCCESS);

    EXPECT_EQ(ValueNames(dst), (std::vector<std::u16string>{u"", u"odd"}));
    EXPECT_EQ(SubkeyNames(dst), (std::vector<std::u16string>{u"Empty", u"One"}));
    EXPECT_EQ(Get(dst, u"odd"), (std::vector<BYTE>{'x', 0, 'y'}));
    HKEY two = nullptr;
    ASSERT_EQ(Open(u"SOFTWARE\\Restored\\One\\Two", &two), ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(Get(two, u"multi", &type), Str(u"a\nb"));
    EXPECT_EQ(type, REG_MULTI_SZ);

    // Saving the restored copy gives the same file.
    std::string again = (root_.path() / "again.txt").string();
    std::u16string wagain = qx::text::FromUtf8(again);
    ASSERT_EQ(RegSaveKeyW(dst, wagain.c_str(), nullptr), ERROR_SUCCESS);
    std::ifstream a(file), b(again);
    // The extra parentheses keep this from being read as a function declaration; the empty braces
    // are the end-of-stream iterator.
    std::string ta((std::istreambuf_iterator<char>(a)), {}), tb((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(ta, tb);

    // A damaged hive is refused and the key stays as it was.
    std::string bad = (root_.path() / "bad.txt").string();
    // Valid lines come first and the bad number last, so a restore that applied lines as it read
    // them would already have changed the key. The temporary stream closes at the end of the
    // statement, before the file is read.
    std::ofstream(bad) << ta.substr(0, ta.size() / 2) << "\n\"broken\"=dword:zz\n";
    std::u16string wbad = qx::text::FromUtf8(bad);
    EXPECT_EQ(RegRestoreKeyW(dst, wbad.c_str(), REG_FORCE_RESTORE), ERROR_REGISTRY_CORRUPT);
    // The error text has to say where in the file the problem is.
    EXPECT_NE(qx::reg::LastErrorText().find("line"), std::string::npos);
    EXPECT_EQ(SubkeyNames(dst), (std::vector<std::u16string>{u"Empty", u"One"}));
    std::u16string wmissing = qx::text::FromUtf8((root_.path() / "missing.txt").string());
    EXPECT_EQ(RegRestoreKeyW(dst, wmissing.c_str(), 0), ERROR_FILE_NOT_FOUND);
}

// In Windows .reg files a dash after the opening bracket means that the key is to be deleted. A
// hive file also puts subkey names in brackets, so this name must come back as a key and not as a
// deletion.
TEST_F(RegistryTest, HiveRestoresASubkeyWhoseNameStartsWithADash) {
    HKEY src = Create(u"SOFTWARE\\DashHive");
    HKEY dash = Create(u"SOFTWARE\\DashHive\\-Backup");
    Set(dash, u"n", REG_DWORD, {7, 0, 0, 0});
    std::u16string wfile = qx::text::FromUtf8((root_.path() / "dash_hive.txt").string());
    ASSERT_EQ(RegSaveKeyW(src, wfile.c_str(), nullptr), ERROR_SUCCESS);
    HKEY dst = Create(u"SOFTWARE\\DashRestored");
    ASSERT_EQ(RegRestoreKeyW(dst, wfile.c_str(), REG_FORCE_RESTORE), ERROR_SUCCESS)
        << qx::reg::LastErrorText();
    EXPECT_EQ(SubkeyNames(dst), (std::vector<std::u16string>{u"-Backup"}));
    HKEY restored = nullptr;
    ASSERT_EQ(Open(u"SOFTWARE\\DashRestored\\-Backup", &restored), ERROR_SUCCESS);
    EXPECT_EQ(Get(restored, u"n"), (std::vector<BYTE>{7, 0, 0, 0}));
}

// Walks through the qx::reg functions on one key: read before it exists, write, read back, delete
// twice, delete the tree. The order matters, since each step builds on what the earlier ones
// stored.
TEST_F(RegistryTest, PathHelpers) {
    const std::u16string key = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV";
    // Neither the key nor the value exists yet; the SetString after it creates the whole path.
    EXPECT_EQ(qx::reg::GetString(key, u"ConfigDll"), std::nullopt);
    ASSERT_TRUE(qx::reg::SetString(key, u"ConfigDll", u"QXLDAPCONF").ok());
    // Root, path and value name may all be spelled differently from the write, including the short
    // form of the root.
    EXPECT_EQ(qx::reg::GetString(u"hklm\\software\\dravik\\ktrz\\qxdirsrv", u"configdll"), u"QXLDAPCONF");
    EXPECT_EQ(qx::reg::GetDword(key, u"ConfigDll"), std::nullopt) << "another type is no DWORD";
    ASSERT_TRUE(qx::reg::SetDword(key, u"Idle Timeout", 900).ok());
    EXPECT_EQ(qx::reg::GetDword(key, u"Idle Timeout"), 900u);
    ASSERT_TRUE(qx::reg::SetMultiString(key, u"Volumes", {u"a", u"bc"}).ok());
    EXPECT_EQ(qx::reg::GetMultiString(key, u"Volumes"), (std::vector<std::u16string>{u"a", u"bc"}));
    // An empty entry would read as the list's end, so it is refused before the store is touched.
    EXPECT_FALSE(qx::reg::SetMultiString(key, u"Volumes", {u""}).ok());
    ASSERT_TRUE(qx::reg::DeleteValue(key, u"ConfigDll").ok());
    // The value is already gone, and that counts as success.
    EXPECT_TRUE(qx::reg::DeleteValue(key, u"ConfigDll").ok());
    EXPECT_EQ(qx::reg::GetString(key, u"ConfigDll"), std::nullopt);
    EXPECT_FALSE(qx::reg::SetDword(u"HKEY_NOWHERE\\x", u"v", 1).ok());
    ASSERT_TRUE(qx::reg::DeleteKeyTree(u"HKLM\\SOFTWARE\\Dravik").ok());
    EXPECT_EQ(qx::reg::GetDword(key, u"Idle Timeout"), std::nullopt);
    // A bare root has no subkey to delete and is refused.
    EXPECT_FALSE(qx::reg::DeleteKeyTree(u"HKLM").ok());
}

// An open SQLite connection must not be carried across a fork, so the child needs its own, while
// key handles opened by the parent must keep working there. The parent uses the store first to
// have something to inherit.
TEST_F(RegistryTest, ForkedChildUsesItsOwnConnectionAndInheritedHandles) {
    ASSERT_TRUE(qx::reg::SetDword(u"HKLM\\SOFTWARE\\Fork", u"parent", 1).ok());
    HKEY inherited = nullptr;
    ASSERT_EQ(Open(u"SOFTWARE\\Fork", &inherited), ERROR_SUCCESS);
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        alarm(30);
        DWORD v = 0, bytes = sizeof v;
        // The steps stop at the first failure, so v is compared only after a successful query.
        bool ok = qx::reg::GetDword(u"HKLM\\SOFTWARE\\Fork", u"parent") == 1u &&
                  qx::reg::SetDword(u"HKLM\\SOFTWARE\\Fork", u"child", 2).ok() &&
                  RegQueryValueExW(inherited, u"parent", nullptr, nullptr, reinterpret_cast<BYTE*>(&v),
                                   &bytes) == ERROR_SUCCESS &&
                  v == 1;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent's own connection still works and sees what the child wrote.
    EXPECT_EQ(qx::reg::GetDword(u"HKLM\\SOFTWARE\\Fork", u"child"), 2u);
}

}  // namespace

namespace {

// The parent forks before it touches the registry, so no store exists yet and the six children
// race to create it. None of them may fail or lose its write.
TEST(RegistryStartup, AFreshStoreOpenedByManyProcessesAtOnce) {
    TempRoot root;
    constexpr int kKids = 6;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t kids[kKids];
    for (int c = 0; c < kKids; ++c) {
        kids[c] = fork();
        ASSERT_GE(kids[c], 0);
        if (kids[c] == 0) {
            alarm(60);
            // The read below ends only when every copy of the write end is closed. A child that
            // kept its own copy would wait for itself until the alarm.
            close(go[1]);
            char b;
            (void)!read(go[0], &b, 1);  // all start together when the pipe closes
            auto st = qx::reg::SetDword(u"HKLM\\SOFTWARE\\Start", qx::text::FromUtf8(std::to_string(c)), 1);
            // Standard error is not buffered, so the message gets out although _exit flushes
            // nothing.
            if (!st.ok()) std::fprintf(stderr, "child %d: %s\n", c, st.ToString().c_str());
            bool ok = st.ok();
            _exit(ok ? 0 : 1);
        }
    }
    close(go[0]);
    // With the parent's copy closed too, the children waiting in read see the end of the pipe and
    // start.
    close(go[1]);
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (int c = 0; c < kKids; ++c) {
        EXPECT_EQ(qx::reg::GetDword(u"HKLM\\SOFTWARE\\Start", qx::text::FromUtf8(std::to_string(c))), 1u);
    }
}

}  // namespace

namespace {

// Opens the store and a named event, then runs another program and looks at the descriptors it
// got. Those of the store and of shared memory must be marked close-on-exec, or they would stay
// open in every program started from here.
TEST(ProcessHygiene, RegistryAndSharedObjectsDoNotLeakIntoExecutedPrograms) {
    TempRoot root;
    ASSERT_TRUE(qx::reg::SetDword(u"HKLM\\SOFTWARE\\Fd", u"v", 1).ok());
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, u"fd-check");
    ASSERT_NE(ev, nullptr);
    // popen forks and executes a shell, and /proc/self is then the ls process itself, so the
    // listing shows what survived the exec.
    FILE* p = popen("ls -l /proc/self/fd/ 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    std::string listing;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) listing += buf;
    pclose(p);
    // Without this check an empty listing would pass the two searches below.
    EXPECT_NE(listing.find("->"), std::string::npos) << "the listing works";
    EXPECT_EQ(listing.find("registry.db"), std::string::npos) << listing;
    // On Linux, POSIX shared memory objects are files in this folder.
    EXPECT_EQ(listing.find("/dev/shm"), std::string::npos) << listing;
    CloseHandle(ev);
}

}  // namespace

namespace {

// Random writes, deletions and reads against a model keyed by folded names,
// from several threads at once: every read matches the model of its thread's
// own key, and every key's enumeration matches at the end.
TEST(RegistryModel, RandomOperationsMatchAModel) {
    TempRoot root;
    constexpr int kThreads = 3, kOps = 600;
    // Eight spellings of five names: the pairs of alpha, Äpfel and gamma differ only in case, and
    // the empty name is the key's default value.
    const std::u16string kNames[] = {u"alpha", u"ALPHA", u"Äpfel", u"äPFEL",
                                     u"beta",  u"",      u"Gamma", u"gamma"};
    std::vector<std::thread> threads;
    // One slot per thread, so the threads count without a lock. The slots are read only after all
    // have been joined.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::u16string key = u"HKLM\\SOFTWARE\\Model\\T" + qx::text::FormatInt(t);
            std::map<std::u16string, std::pair<std::u16string, DWORD>>
                model;                          // folded name -> (spelling, value)
            std::vector<std::u16string> order;  // first-write order of folded names
            // A fixed seed per thread makes its sequence of operations the same in each run; only
            // the interleaving between threads differs.
            unsigned seed = 12345u + static_cast<unsigned>(t);
            // A linear congruential generator. It returns 15 bits from the upper half, 0 to 32767,
            // because the low bits of such a generator repeat after short cycles.
            auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
            for (int i = 0; i < kOps; ++i) {
                const std::u16string& name = kNames[next() % std::size(kNames)];
                std::u16string folded = qx::text::ToUpper(name);
                switch (next() % 3) {
                    case 0: {
                        DWORD v = next();
                        if (!qx::reg::SetDword(key, name, v).ok()) ++failures[t];
                        auto it = model.find(folded);
                        if (it == model.end()) {
                            model[folded] = {name, v};
                            order.push_back(folded);
                        } else {
                            // A rewrite changes only the value: the first spelling and the place
                            // in the order stay.
                            it->second.second = v;
                        }
                        break;
                    }
                    case 1:
                        if (!qx::reg::DeleteValue(key, name).ok()) ++failures[t];
                        // A deleted name loses its place and spelling, so a later write puts it at
                        // the end with the spelling used then. Deleting a missing name succeeds in
                        // the store and changes nothing in the model.
                        if (model.erase(folded)) order.erase(std::find(order.begin(), order.end(), folded));
                        break;
                    default: {
                        auto got = qx::reg::GetDword(key, name);
                        auto it = model.find(folded);
                        // True means a mismatch: a value where the model has none, or otherwise a
                        // missing or different one.
                        if (it == model.end() ? got.has_value() : got != it->second.second) ++failures[t];
                    }
                }
            }
            // Enumeration: first spellings, in first-write order.
            HKEY root_key;
            std::u16string sub;
            qx::reg::SplitPath(key, &root_key, &sub);
            HKEY k = nullptr;
            if (RegOpenKeyExW(root_key, sub.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) {
                // The key exists only once something has been written to it, so a failed open is
                // right only if the model is empty too.
                failures[t] += model.empty() ? 0 : 1;
                return;
            }
            for (DWORD i = 0;; ++i) {
                char16_t buf[64];
                DWORD chars = 64;
                LSTATUS rc = RegEnumValueW(k, i, buf, &chars, nullptr, nullptr, nullptr, nullptr);
                if (rc == ERROR_NO_MORE_ITEMS) {
                    // An enumeration that ends early is a failure as much as one with extra names.
                    if (i != order.size()) ++failures[t];
                    break;
                }
                // The bound on i is tested before order[i] is read, which covers a store that
                // lists more names than the model.
                if (rc != ERROR_SUCCESS || i >= order.size() ||
                    std::u16string(buf, chars) != model[order[i]].first) {
                    ++failures[t];
                    break;
                }
            }
            RegCloseKey(k);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace

namespace {

// Enumeration by index stays in name order whether a walk reads every index or
// deletes index 0 each time, and a change between two reads is seen.
TEST(RegistryEnumeration, IndexOrderStaysStableAcrossDeletions) {
    qx::testing::TempRoot root;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\EnumTest", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    for (const char16_t* n : {u"delta", u"Alpha", u"charlie", u"Bravo", u"echo"}) {
        HKEY sub = nullptr;
        ASSERT_EQ(RegCreateKeyExW(k, n, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(sub);
    }
    // Gives a marker for an index past the end or for another failure, so the results can be
    // compared as plain names.
    auto name_at = [&](DWORD i) {
        char16_t buf[64];
        DWORD len = 64;
        LSTATUS rc = RegEnumKeyExW(k, i, buf, &len, nullptr, nullptr, nullptr, nullptr);
        return rc == ERROR_SUCCESS ? std::u16string(buf, len) : std::u16string(u"<none>");
    };
    std::vector<std::u16string> walk;
    // Five keys and six reads: the last one has to hit the end.
    for (DWORD i = 0; i < 6; ++i) walk.push_back(name_at(i));
    EXPECT_EQ(walk,
              (std::vector<std::u16string>{u"Alpha", u"Bravo", u"charlie", u"delta", u"echo", u"<none>"}));
    // Deleting index 1 between reads: index 1 is then the next name.
    ASSERT_EQ(RegDeleteKeyW(k, u"bravo"), ERROR_SUCCESS);
    // Alpha, charlie, delta and echo are left, so charlie has moved up to index 1 and echo to
    // index 3.
    EXPECT_EQ(name_at(1), u"charlie");
    EXPECT_EQ(name_at(3), u"echo");
    std::vector<std::u16string> deleted;
    // Deleting moves the next name to index 0, so the loop reads that index each time. The bound
    // ends it should a delete have no effect.
    for (int bound = 0; bound < 10; ++bound) {
        std::u16string first = name_at(0);
        if (first == u"<none>") break;
        deleted.push_back(first);
        ASSERT_EQ(RegDeleteKeyW(k, first.c_str()), ERROR_SUCCESS);
    }
    EXPECT_EQ(deleted, (std::vector<std::u16string>{u"Alpha", u"charlie", u"delta", u"echo"}));
    RegCloseKey(k);
}

}  // namespace

namespace {

// Adds the class text of keys to the fixture: one helper creates a key with it, the other reads it
// back.
class RegistryClassTest : public RegistryTest {
  protected:
    HKEY CreateWithClass(const char16_t* path, const char16_t* key_class, DWORD* disposition = nullptr) {
        HKEY k = nullptr;
        // The API takes the class through a pointer to non-const text, so it gets a copy. A null
        // class is passed on as null and not as an empty string.
        std::u16string text = key_class ? key_class : u"";
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, key_class ? text.data() : nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, disposition),
                  ERROR_SUCCESS);
        open_.push_back(k);
        return k;
    }
    // Reads the class by enumerating the parent, so the index counts its subkeys in name order.
    std::u16string ClassOfSubkey(HKEY parent, DWORD index) {
        char16_t name[kMaxRegKeyNameChars + 1];
        DWORD chars = kMaxRegKeyNameChars + 1;
        char16_t cls[64];
        DWORD cls_chars = 64;
        EXPECT_EQ(RegEnumKeyExW(parent, index, name, &chars, nullptr, cls, &cls_chars, nullptr),
                  ERROR_SUCCESS);
        return std::u16string(cls, cls_chars);
    }
};

}  // namespace

// The class is set at creation and stays: opening the same key with another class changes nothing.
// The rest checks how its length is reported.
TEST_F(RegistryClassTest, AKeyKeepsTheClassItWasCreatedWith) {
    HKEY parent = Create(u"SOFTWARE\\Cls");
    DWORD disposition = 0;
    CreateWithClass(u"SOFTWARE\\Cls\\A", u"Dravik", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    CreateWithClass(u"SOFTWARE\\Cls\\B", nullptr);
    // Opening an existing key with another class keeps the first one.
    CreateWithClass(u"SOFTWARE\\Cls\\A", u"Other", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    EXPECT_EQ(ClassOfSubkey(parent, 0), u"Dravik");
    EXPECT_EQ(ClassOfSubkey(parent, 1), u"");

    // A class buffer too small: 234, the length given; no buffer: the length only.
    char16_t name[8], cls[4];
    DWORD chars = 8, cls_chars = 4;
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &chars, nullptr, cls, &cls_chars, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(cls_chars, 6u);
    // The failed call may have changed both counts, so they are set again.
    chars = 8;
    cls_chars = 0;
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &chars, nullptr, nullptr, &cls_chars, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(cls_chars, 6u);
}

// The class buffer needs room for the NUL: Dravik has 6 characters, so a room of 6 still fails and
// 7 works. A key without a class succeeds even with no room at all.
TEST_F(RegistryClassTest, KeyInformationWithAZeroClassBufferGives234WhenTheKeyHasAClass) {
    HKEY with = CreateWithClass(u"SOFTWARE\\Info\\With", u"Dravik");
    CreateWithClass(u"SOFTWARE\\Info\\With\\Sub1", u"Dravik");
    CreateWithClass(u"SOFTWARE\\Info\\With\\Sub22", nullptr);
    HKEY without = CreateWithClass(u"SOFTWARE\\Info\\Without", nullptr);

    struct Case {
        HKEY key;
        DWORD capacity;
        LSTATUS want;
        DWORD want_chars;
    } cases[] = {
        {with, 0, ERROR_MORE_DATA, 6},  {with, 6, ERROR_MORE_DATA, 6},  {with, 7, ERROR_SUCCESS, 6},
        {without, 0, ERROR_SUCCESS, 0}, {without, 4, ERROR_SUCCESS, 0},
    };
    for (const Case& c : cases) {
        char16_t cls[16] = {u'?'};
        // The 99 shows whether the call really filled in the count, also for the key without
        // subkeys.
        DWORD cls_chars = c.capacity, subkeys = 99, max_sub = 0, max_class = 0;
        EXPECT_EQ(RegQueryInfoKeyW(c.key, cls, &cls_chars, nullptr, &subkeys, &max_sub, &max_class, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
                  c.want);
        EXPECT_EQ(cls_chars, c.want_chars);
        if (c.want == ERROR_SUCCESS && c.want_chars) EXPECT_EQ(std::u16string(cls), u"Dravik");
        // The counts are given also with 234.
        if (c.key == with) {
            EXPECT_EQ(subkeys, 2u);
            // Sub22 is the longer of the two names.
            EXPECT_EQ(max_sub, 5u);
            // The class of Sub1 has 6 characters, so the longest class among the subkeys cannot be
            // shorter.
            EXPECT_GE(max_class, 6u);
        } else {
            EXPECT_EQ(subkeys, 0u);
        }
    }
}

// The class goes into the hive file as a line right below the key's header, where the saved key
// itself has an empty header. A restore brings the subkey's class back.
TEST_F(RegistryClassTest, HiveSaveAndRestoreKeepTheClassAndDeletingTheTreeDropsIt) {
    HKEY src = CreateWithClass(u"SOFTWARE\\ClsHive", u"Dravik");
    CreateWithClass(u"SOFTWARE\\ClsHive\\Inner", u"Inner class");
    std::string file = (root_.path() / "cls.txt").string();
    std::u16string wfile = qx::text::FromUtf8(file);
    ASSERT_EQ(RegSaveKeyW(src, wfile.c_str(), nullptr), ERROR_SUCCESS);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[]\nclass=\"Dravik\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Inner]\nclass=\"Inner class\"\n"), std::string::npos) << text;

    HKEY dst = Create(u"SOFTWARE\\ClsCopy");
    ASSERT_EQ(RegRestoreKeyW(dst, wfile.c_str(), 0), ERROR_SUCCESS);
    EXPECT_EQ(ClassOfSubkey(dst, 0), u"Inner class");

    // A deleted and re-made key has no class left over.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ClsCopy"), ERROR_SUCCESS);
    // Creates ClsCopy and Inner again without a class, so whatever the check below finds would be
    // left over from the deleted key.
    Create(u"SOFTWARE\\ClsCopy\\Inner");
    HKEY copy = nullptr;
    ASSERT_EQ(Open(u"SOFTWARE\\ClsCopy", &copy), ERROR_SUCCESS);
    EXPECT_EQ(ClassOfSubkey(copy, 0), u"");
}
