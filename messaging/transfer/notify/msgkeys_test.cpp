// The per-message crash counters and delivery statuses in the registry.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "messaging/transfer/notify/qxmta_msgkeys.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/text/text.h"

namespace {

using qx::transfer::testing::MonitoredRoot;

// The folder's backslash becomes a dot in the key name, so folder "a\b" with message "m" gives
// "...\QXMTAa.b\m": one key level for the folder and one below it for the message.
constexpr char16_t kFolder[] = u"a\\b";
constexpr char16_t kMessage[] = u"m";
constexpr char16_t kMessageKey[] = u"SOFTWARE\\Dravik\\KTRZ\\QXMTAa.b\\m";

std::u16string Sub(const std::u16string& rest) {
    return std::u16string(kMessageKey) + u"\\" + rest;
}

// The default value (or "name") of "path" as a number; -1 when missing or not a number.
long long ReadDword(const std::u16string& path, const char16_t* name = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return -1;
    // With room for four bytes, a longer value fails with ERROR_MORE_DATA and reads as -1. A text
    // value of four bytes is read without error, and the type test at the end turns it into -1.
    DWORD type = 0, size = 4, v = 0;
    LSTATUS rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(k);
    // The wide return type keeps a counter of 0xFFFFFFFF, returned as 4294967295, apart from the
    // -1 that stands for no number.
    return rc == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long long>(v) : -1;
}

// Stores the bytes as the key's default value under the given type and creates the key when it is
// missing, so a test can plant content that is not a counter. The ASSERT macros need a void
// function, and when one fails it leaves this helper but not the calling test.
void WriteRaw(const std::u16string& path, DWORD type, const std::vector<BYTE>& data) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, nullptr, 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

// An open that fails for another reason than a missing key also counts as absent.
bool KeyExists(const std::u16string& path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// Gives the class text of the subkey at position "index" below "parent", or "?" when the open or
// the enumeration fails, which differs from the class the tests expect. On success cls_chars holds
// the length without the terminator, so it sizes the string exactly.
std::u16string ClassOf(const std::u16string& parent, DWORD index) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return u"?";
    char16_t name[256], cls[64];
    DWORD chars = 256, cls_chars = 64;
    LSTATUS rc = RegEnumKeyExW(k, index, name, &chars, nullptr, cls, &cls_chars, nullptr);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::u16string(cls, cls_chars) : u"?";
}

TEST(MessageKeys, KeyNamesFollowTheBaseTextDirectlyAndCarryTheClass) {
    MonitoredRoot root;
    std::u16string name;
    ASSERT_TRUE(qx::transfer::MakeKeyNameFromFolderNameAndMsgName(kFolder, kMessage, &name));
    EXPECT_EQ(name, kMessageKey);

    // The trailing 7 is the scheduler class of method 7. A destination adds a level under the
    // status shape alone, and only when it is neither null nor empty: u"ignored" leaves no trace
    // in the NDN path, while u"host.example" ends up below "7".
    struct Case {
        std::uint32_t shape;
        const char16_t* destination;
        std::u16string want;
    } cases[] = {
        {kQXmtaShapeCrashFlag, nullptr, Sub(u"crashflag\\7")},
        {kQXmtaShapeNDNCrashFlag, u"ignored", Sub(u"NDNcrashflag\\7")},
        {kQXmtaShapeStatus, nullptr, Sub(u"7")},
        {kQXmtaShapeStatus, u"", Sub(u"7")},
        {kQXmtaShapeStatus, u"host.example", Sub(u"7\\host.example")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.want));
        HKEY k = nullptr;
        // The read mask only opens (the fourth case names the key of the third).
        if (!KeyExists(c.want)) {
            EXPECT_EQ(
                MMmta_InternalOpenRegKey(7, kFolder, kMessage, c.destination, &k, kQXmtaKeyRead, c.shape),
                ERROR_FILE_NOT_FOUND);
            EXPECT_FALSE(KeyExists(c.want));
        }
        // Any other bit creates.
        ASSERT_EQ(
            MMmta_InternalOpenRegKey(7, kFolder, kMessage, c.destination, &k, kQXmtaKeySetCreate, c.shape),
            ERROR_SUCCESS);
        RegCloseKey(k);
        EXPECT_TRUE(KeyExists(c.want));
    }
    // The folder key has "m" as its single child, so index 0 asks for the class of the message
    // key. Both lookups hit keys that were created on the way to a deeper one, which shows that
    // intermediate keys get the class too.
    EXPECT_EQ(ClassOf(u"SOFTWARE\\Dravik\\KTRZ\\QXMTAa.b", 0), u"Dravik");
    EXPECT_EQ(ClassOf(kMessageKey, 0), u"Dravik");  // "7"
}

TEST(MessageKeys, CrashCountersRiseFallAndHoldAtTheirBounds) {
    MonitoredRoot root;
    const std::u16string crash = Sub(u"crashflag\\7");
    const std::u16string ndn = Sub(u"NDNcrashflag\\6");
    // The rows run in order on the same registry, so each "want" builds on the rows before it.
    // Methods 7, 8 and 9 share the class 7 counter: two raises give 1 and 2, two lowerings give 1
    // and 0, and a third lowering stays at 0.
    struct Step {
        std::uint32_t method, ndn, set;
        std::u16string key;
        long long want;
    } steps[] = {
        {7, 0, 1, crash, 1},
        {8, 0, 1, crash, 2},
        {9, 0, 0, crash, 1},
        {7, 0, 0, crash, 0},
        {7, 0, 0, crash, 0},  // held at 0
        {5, 1, 1, ndn, 1},
        {6, 1, 0, ndn, 0},
        {6, 2, 1, Sub(u"crashflag\\6"), 1},  // 2 is not the NDN flag
    };
    for (const Step& s : steps) {
        // Lowering a counter that is already 0 still returns 0, so a caller cannot tell a held
        // counter from a changed one by the result.
        EXPECT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, s.method, s.ndn, s.set), 0u);
        EXPECT_EQ(ReadDword(s.key), s.want) << qx::text::ToUtf8(s.key);
    }

    // A counter stored as text starts afresh; one at the top stays there.
    struct Odd {
        // Unlike the steps above, these rows do not depend on each other, since the planted value
        // replaces whatever the row before left. The bytes '9', 0, 0, 0 are the UTF-16 text "9"
        // with its terminator: it counts as 0, so a raise gives 1 and not 10.
        DWORD type;
        std::vector<BYTE> data;
        std::uint32_t set;
        long long want;
    } odd[] = {
        {REG_SZ, {'9', 0, 0, 0}, 1, 1},
        {REG_SZ, {'9', 0, 0, 0}, 0, 0},
        {REG_BINARY, {1, 2, 3, 4, 5, 6}, 1, 1},
        {REG_DWORD, {0xff, 0xff, 0xff, 0xff}, 1, 0xFFFFFFFFll},
        {REG_DWORD, {0xff, 0xff, 0xff, 0xff}, 0, 0xFFFFFFFEll},
    };
    for (const Odd& o : odd) {
        WriteRaw(crash, o.type, o.data);
        EXPECT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, 7, 0, o.set), 0u);
        // At 0xFFFFFFFF a plain increment would wrap to 0 and lose all the crashes counted so far,
        // so the raise keeps the value. Lowering from there works as usual and gives 0xFFFFFFFE.
        EXPECT_EQ(ReadDword(crash), o.want);
    }
}

TEST(MessageKeys, ArgumentsAndMethodsThatDoNotConvertAreRefused) {
    MonitoredRoot root;
    // Both start at 9 so that the zeros expected further down prove that the refused call wrote
    // them.
    std::uint32_t a = 9, b = 9;
    // ConvertDeliveryMethod2Scheduler has no case for any of these numbers. 3, 12 and 13 are gaps
    // between accepted methods, the others lie outside the range 2 to 14.
    for (std::uint32_t method : {0u, 1u, 3u, 12u, 13u, 15u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, method, 0, 1), 54158u);
        EXPECT_EQ(QXmta_ulMarkRecipient(kFolder, kMessage, u"dest", method, nullptr, 4), 54158u);
    }
    EXPECT_EQ(QXmta_ulSetResetCrashFlag(u"", kMessage, 7, 0, 1), 54158u);
    EXPECT_EQ(QXmta_ulSetResetCrashFlag(kFolder, nullptr, 7, 0, 1), 54158u);
    EXPECT_EQ(NumMTACrashesCausedByThisMessage(nullptr, kMessage, &a, &b), 54158u);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
    // Method 10 converts, so here it is the empty or null destination alone that gets the call
    // refused.
    EXPECT_EQ(QXmta_ulMarkRecipient(kFolder, kMessage, u"", 10, nullptr, 4), 54158u);
    EXPECT_EQ(QXmta_ulMarkRecipient(kFolder, kMessage, nullptr, 10, nullptr, 4), 54158u);
    // The arguments are checked before the registry is written: after all these refusals not even
    // the message key exists.
    EXPECT_FALSE(KeyExists(kMessageKey));
    // The converting calls report the method.
    auto events = root.Events();
    // The first event belongs to method 0, the first number of the loop above. The events are read
    // after the other refusals, so only the one in front is looked at.
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events[0].find("ConvertDeliveryMethod2Scheduler"), std::string::npos) << events[0];
}

TEST(MessageKeys, CrashTotalsAddUpEveryClassAndReportEachRaisedCounter) {
    MonitoredRoot root;
    // The 99s make sure that the zeros below come from the call and not from the initial values.
    std::uint32_t crashes = 99, ndn = 99;
    ASSERT_EQ(NumMTACrashesCausedByThisMessage(kFolder, kMessage, &crashes, &ndn), 0u);  // no key at all
    EXPECT_EQ(crashes, 0u);
    EXPECT_EQ(ndn, 0u);
    EXPECT_TRUE(root.Events().empty());

    // Methods pick the class and the third-last argument's neighbour, the NDN flag, picks the
    // counter: 7 and 9 both raise class 7, and 14 with the flag set raises the NDN counter of
    // class 3.
    ASSERT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, 2, 0, 1), 0u);  // class 2: 1
    ASSERT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, 7, 0, 1), 0u);  // class 7: 2
    ASSERT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, 9, 0, 1), 0u);
    ASSERT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, 14, 1, 1), 0u);  // NDN class 3: 1
    ASSERT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, 4, 0, 1), 0u);   // class 4 raised and lowered
    ASSERT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, 4, 0, 0), 0u);
    WriteRaw(Sub(u"crashflag\\11"), REG_SZ, {'5', 0, 0, 0});  // not a number
    // The calls above may have left events of their own, so their number is noted and only what
    // the totalling call adds is examined.
    const std::size_t before = root.Events().size();

    ASSERT_EQ(NumMTACrashesCausedByThisMessage(kFolder, kMessage, &crashes, &ndn), 0u);
    // The total is 1 from class 2 plus 2 from class 7. Class 4 is back at 0 and adds nothing, and
    // the text stored for class 11 is left out of the sum without making the call fail.
    EXPECT_EQ(crashes, 3u);
    EXPECT_EQ(ndn, 1u);
    auto events = root.Events();
    std::vector<std::string> reports(events.begin() + static_cast<long>(before), events.end());
    // In the visiting order 6, 4, 11, 7, 2, 3: the text counter, then the raised ones.
    ASSERT_EQ(reports.size(), 4u);
    // The event text shows the folder's backslash doubled. Class 4 has a key but a count of 0, so
    // it gets no report, which is why four reports are expected and not five.
    EXPECT_NE(reports[0].find("a\\\\b, m, 11, 1, "), std::string::npos) << reports[0];
    EXPECT_NE(reports[1].find("a\\\\b, m, 7, Crash=2"), std::string::npos) << reports[1];
    EXPECT_NE(reports[2].find("a\\\\b, m, 2, Crash=1"), std::string::npos) << reports[2];
    EXPECT_NE(reports[3].find("a\\\\b, m, 3, NDNCrash=1"), std::string::npos) << reports[3];
}

TEST(MessageKeys, MarkingWritesIntoTheDestinationKeyOrTheKeyGiven) {
    MonitoredRoot root;
    // A remote method names its destination: the value lands below it.
    ASSERT_EQ(QXmta_ulMarkRecipient(kFolder, kMessage, u"Host.Example", 8, u"joe@host.example", 28), 0u);
    // A null address writes the key's default value, while a given address becomes the name of its
    // own value, so both marks live side by side in one key.
    ASSERT_EQ(QXmta_ulMarkRecipient(kFolder, kMessage, u"Host.Example", 7, nullptr, 4), 0u);
    EXPECT_EQ(ReadDword(Sub(u"7\\Host.Example"), u"joe@host.example"), 28);
    // The lower-case path reaches the key written as "Host.Example" because registry key names
    // compare without regard to case.
    EXPECT_EQ(ReadDword(Sub(u"7\\host.example")), 4);

    // A local method writes into the open key, whatever else is passed.
    HKEY k = nullptr;
    // For a local method the third argument of QXmta_ulMarkRecipient is an open key handle and not
    // a name. The key must therefore be opened with write access first and stays the caller's to
    // close.
    ASSERT_EQ(MMmta_OpenRegKey(2, kFolder, kMessage, nullptr, &k, kQXmtaKeyReadSetCreate), ERROR_SUCCESS);
    EXPECT_EQ(QXmta_ulMarkRecipient(kFolder, kMessage, k, 2, u"1000@loc1", 4), 0u);
    EXPECT_EQ(QXmta_ulMarkRecipient(kFolder, kMessage, k, 2, nullptr, 16), 0u);
    std::uint32_t status = 0;
    EXPECT_EQ(QXmta_GetDeliveryStatusInRegKey(k, u"1000@loc1", &status), 0);
    EXPECT_EQ(status, 4u);
    EXPECT_EQ(QXmta_GetDeliveryStatusInRegKey(k, nullptr, &status), 0);
    EXPECT_EQ(status, 16u);
    // Missing, too long and other-typed values read as "no status".
    EXPECT_EQ(QXmta_GetDeliveryStatusInRegKey(k, u"nobody", &status), 0);
    EXPECT_EQ(status, 2u);
    // Eight bytes do not fit a four-byte status. The "text" value below takes only four of them,
    // so its size fits and it is the type that rules it out.
    std::vector<BYTE> eight(8, 1);
    ASSERT_EQ(RegSetValueExW(k, u"wide", 0, REG_BINARY, eight.data(), 8), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, u"text", 0, REG_SZ, eight.data(), 4), ERROR_SUCCESS);
    for (const char16_t* name : {u"wide", u"text"}) {
        // Resetting to 0 keeps the 2 left by the previous lookup from passing for a fresh answer.
        status = 0;
        EXPECT_EQ(QXmta_GetDeliveryStatusInRegKey(k, name, &status), 0);
        EXPECT_EQ(status, 2u);
    }
    // A key opened for reading only refuses the write with the registry's status.
    HKEY read_only = nullptr;
    ASSERT_EQ(MMmta_OpenRegKey(2, kFolder, kMessage, nullptr, &read_only, kQXmtaKeyRead), ERROR_SUCCESS);
    EXPECT_EQ(QXmta_ulMarkRecipient(kFolder, kMessage, read_only, 14, nullptr, 4),
              static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    RegCloseKey(read_only);
    RegCloseKey(k);
}

TEST(MessageKeys, DeletingAMessageKeyRemovesItsWholeTreeAndNothingElse) {
    MonitoredRoot root;
    ASSERT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, 7, 0, 1), 0u);
    ASSERT_EQ(QXmta_ulMarkRecipient(kFolder, kMessage, u"d1", 8, u"x", 4), 0u);
    std::u16string deep = Sub(u"7\\d1");
    // Forty nested levels below the destination key check that the deletion follows the tree to
    // its end, since a registry key that still has subkeys cannot be deleted by a plain
    // RegDeleteKey.
    for (int i = 0; i < 40; ++i) deep += u"\\level" + qx::text::FormatUInt(static_cast<std::uint32_t>(i));
    WriteRaw(deep, REG_DWORD, {1, 0, 0, 0});
    // Thirty siblings check the width. Subkeys move up when one is deleted, so a loop that deletes
    // while counting its index upwards would skip some of them.
    for (int i = 0; i < 30; ++i)
        WriteRaw(Sub(u"wide\\k" + qx::text::FormatUInt(static_cast<std::uint32_t>(i))), REG_DWORD,
                 {1, 0, 0, 0});
    // Neighbours: another message of the folder, a message whose name starts alike.
    ASSERT_EQ(QXmta_ulSetResetCrashFlag(kFolder, u"m2", 7, 0, 1), 0u);
    // Folder "a\bc" has the key name "QXMTAa.bc", which begins with the name of the folder under
    // test. A deletion that matched by prefix would take it along.
    ASSERT_EQ(QXmta_ulSetResetCrashFlag(u"a\\bc", kMessage, 7, 0, 1), 0u);

    EXPECT_EQ(MyRegDeleteKey(kFolder, kMessage), 0);
    EXPECT_FALSE(KeyExists(kMessageKey));
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Dravik\\KTRZ\\QXMTAa.b\\m2\\crashflag\\7"));
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Dravik\\KTRZ\\QXMTAa.bc\\m\\crashflag\\7"));
    EXPECT_EQ(MyRegDeleteKey(kFolder, kMessage), 0);  // missing: 0
    // The helper takes a root and a path instead of folder and message, and a path that does not
    // exist is a success for it as well.
    EXPECT_EQ(MyRegDeleteKeyHelper(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing\\Here"), 0);
    // Empty names would address every message of the folder, or all of them.
    EXPECT_EQ(MyRegDeleteKey(kFolder, u""), 54158);
    EXPECT_EQ(MyRegDeleteKey(nullptr, kMessage), 54158);
    EXPECT_TRUE(KeyExists(u"SOFTWARE\\Dravik\\KTRZ\\QXMTAa.b\\m2"));
}

TEST(MessageKeys, RegistryReaderGivesTheStatusOfTheOpenOrTheRead) {
    MonitoredRoot root;
    WriteRaw(u"SOFTWARE\\Dravik\\KTRZ\\QXMTA", REG_SZ, {'x', 0, 0, 0});
    ASSERT_EQ(qx::reg::SetString(u"HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXMTA", u"ArchiveDestination",
                                 u"archive@example.com")
                  .ok(),
              true);
    char16_t buffer[512] = {};
    // The size is given in bytes, not in characters, and the result is the registry status itself,
    // with 0 for success.
    EXPECT_EQ(
        QXmta_fGetRegistry(u"SOFTWARE\\Dravik\\KTRZ\\QXMTA", u"ArchiveDestination", buffer, sizeof buffer),
        0);
    EXPECT_EQ(std::u16string(buffer), u"archive@example.com");
    EXPECT_EQ(QXmta_fGetRegistry(u"SOFTWARE\\Dravik\\KTRZ\\QXMTA", u"Missing", buffer, sizeof buffer),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(QXmta_fGetRegistry(u"SOFTWARE\\No\\Key", u"x", buffer, sizeof buffer), ERROR_FILE_NOT_FOUND);
    // The address has 19 characters and needs 40 bytes with its terminator, so a buffer size of 8
    // must give ERROR_MORE_DATA and not a shortened address.
    EXPECT_EQ(QXmta_fGetRegistry(u"SOFTWARE\\Dravik\\KTRZ\\QXMTA", u"ArchiveDestination", buffer, 8),
              ERROR_MORE_DATA);
}

// Every key below "path" with its default value, as "name=value" lines.
void Snapshot(const std::u16string& path, std::vector<std::string>* out) {
    // A key without a numeric default value is listed with -1, so keys that merely hold others
    // still show up in the comparison.
    out->push_back(qx::text::ToUtf8(path) + "=" + std::to_string(ReadDword(path)));
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
    // The names are collected and the handle is closed before going deeper, so the recursion holds
    // no open handles however deep the tree is.
    std::vector<std::u16string> names;
    char16_t name[256];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyExW overwrites this with the length of the name found, so it must be set back
        // to the full size before each call. Otherwise a longer name after a short one would fail
        // and end the loop early.
        DWORD chars = 256;
        if (RegEnumKeyExW(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, chars);
    }
    RegCloseKey(k);
    for (const std::u16string& n : names) Snapshot(path + u"\\" + n, out);
}

// Names that are not one message's own key name reach no key through any
// export: "inbox" with "\" once deleted the keys of every message of the
// folder, and "\m1" those of m1.
TEST(MessageKeysRegression, NamesThatAreNotOneMessagesKeyAreRefusedByEveryExport) {
    MonitoredRoot root;
    for (const char16_t* message : {u"m1", u"m2"}) {
        ASSERT_EQ(QXmta_ulSetResetCrashFlag(u"inbox", message, 7, 0, 1), 0u);
        ASSERT_EQ(QXmta_ulMarkRecipient(u"inbox", message, u"host.example", 8, u"joe", 4), 0u);
    }
    // This key belongs to a folder whose name has a backslash. It must outlive all the refused
    // calls and is deleted by a valid one at the end.
    ASSERT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, 7, 0, 1), 0u);
    std::vector<std::string> before;
    Snapshot(u"SOFTWARE", &before);

    // The rows cover a message with a separator in front, behind, inside or alone, and an empty,
    // null, "." or ".." name on either side. A message such as "m1\7" would otherwise address a
    // key below that of m1.
    struct Case {
        const char16_t* folder;
        const char16_t* message;
    } cases[] = {
        {u"inbox", u"\\"},    {u"inbox", u"\\\\"}, {u"inbox", u"\\m1"}, {u"inbox", u"m1\\"},
        {u"inbox", u"m1\\7"}, {u"inbox", u""},     {u"inbox", nullptr}, {u"", u"m1"},
        {nullptr, u"m1"},     {u"inbox", u"."},    {u"inbox", u".."},   {u".", u"m1"},
        {u"..", u"m1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.folder ? c.folder : u"(null)") + " | " +
                     qx::text::ToUtf8(c.message ? c.message : u"(null)"));
        EXPECT_EQ(MyRegDeleteKey(c.folder, c.message), 54158);
        // The handle starts as a non-null dummy, so finding it null afterwards proves that the
        // refused open cleared it and left nothing for a caller to close.
        HKEY k = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(MMmta_InternalOpenRegKey(7, c.folder, c.message, nullptr, &k, kQXmtaKeyReadSetCreate,
                                           kQXmtaShapeCrashFlag),
                  54158);
        EXPECT_EQ(k, nullptr);
        EXPECT_EQ(MMmta_OpenRegKey(7, c.folder, c.message, u"host.example", &k, kQXmtaKeySetCreate), 54158);
        EXPECT_EQ(QXmta_ulSetResetCrashFlag(c.folder, c.message, 7, 0, 1), 54158u);
        // Lowering is tried as well as raising, since both go through the same names and either
        // could create a key.
        EXPECT_EQ(QXmta_ulSetResetCrashFlag(c.folder, c.message, 7, 0, 0), 54158u);
        std::uint32_t crashes = 9, ndn = 9;
        EXPECT_EQ(NumMTACrashesCausedByThisMessage(c.folder, c.message, &crashes, &ndn), 54158u);
        EXPECT_EQ(crashes, 0u);
        EXPECT_EQ(ndn, 0u);
        EXPECT_EQ(QXmta_ulMarkRecipient(c.folder, c.message, u"host.example", 8, u"joe", 9), 54158u);
        EXPECT_EQ(QXmta_ulMarkRecipientHelper(c.folder, c.message, u"host.example", 7, u"joe", 9), 54158u);
    }
    std::vector<std::string> after;
    Snapshot(u"SOFTWARE", &after);
    // The two listings cover all keys below SOFTWARE, so a key that was created, deleted or
    // recounted by any refused call shows up as a difference.
    EXPECT_EQ(after, before);
    // The folder path keeps its separators: a\b is still one folder's key.
    EXPECT_EQ(MyRegDeleteKey(kFolder, kMessage), 0);
    EXPECT_FALSE(KeyExists(kMessageKey));
}

// A raise that is killed while it commits leaves the counter as it was or
// as it became: never a torn value and never a store that cannot be read.
TEST(MessageKeys, ACounterSurvivesAWriterKilledWhileItCommits) {
    MonitoredRoot root;
    ASSERT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, 7, 0, 1), 0u);
    const std::u16string crash = Sub(u"crashflag\\7");
    for (int round = 0; round < 5; ++round) {
        long long before = ReadDword(crash);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child raises the counter without end and never returns into the test framework.
            // It ends only through the SIGKILL below.
            for (;;) QXmta_ulSetResetCrashFlag(kFolder, kMessage, 7, 0, 1);
        }
        // Let it commit some, then kill it wherever it is.
        for (int waited = 0; waited < 2000 && ReadDword(crash) < before + 3; ++waited) ::usleep(1000);
        ::kill(child, SIGKILL);
        // The child is reaped before the counter is read, so no writer is left that could still
        // change it between the read and the raise that follows.
        int status = 0;
        ::waitpid(child, &status, 0);
        long long after = ReadDword(crash);
        EXPECT_GE(after, before);
        // A raise after the kill must succeed and count on from the value found: if "after" is 12,
        // the next read must give 13. This shows that the store still takes writes and is not
        // merely readable.
        ASSERT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, 7, 0, 1), 0u);
        EXPECT_EQ(ReadDword(crash), after + 1);
    }
}

}  // namespace

namespace {

// Runs the command through the shell and returns what it printed, or an empty string when it
// cannot be started. Only standard output is captured, so callers add 2>&1 to have error messages
// in the result. The exit status is dropped.
std::string Output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
    return out;
}

// What an operator sees of a message's keys: qxreg lists the key named by the
// base text directly followed by "a.b\m", with its class; the SQLite shell
// finds the same names and class in registry.db.
TEST(MessageKeys, OperatorToolsShowTheKeyNamesAndTheClass) {
    MonitoredRoot root;
    ASSERT_EQ(QXmta_ulSetResetCrashFlag(kFolder, kMessage, 7, 0, 1), 0u);
    // QX_ROOT points the tool at this test's own registry. The single quotes keep the path one
    // word for the shell, as those around the key names keep their backslashes.
    const std::string env = "QX_ROOT='" + root.path().string() + "' ";
    const std::string listed =
        Output(env + QX_BINARY_DIR + "/bin/qxreg list 'HKLM\\SOFTWARE\\Dravik\\KTRZ' 2>&1");
    EXPECT_NE(listed.find("QXMTAa.b\\ class=\"Dravik\""), std::string::npos) << listed;
    const std::string below =
        Output(env + QX_BINARY_DIR + "/bin/qxreg list 'HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXMTAa.b' 2>&1");
    // The exact comparison also shows that the folder key has no child other than "m".
    EXPECT_EQ(below, "m\\ class=\"Dravik\"\n");
    const std::string exported =
        Output(env + QX_BINARY_DIR + "/bin/qxreg export 'HKLM\\SOFTWARE\\Dravik\\KTRZ\\QXMTAa.b\\m' 2>&1");
    EXPECT_NE(exported.find("crashflag\\7]\nclass=\"Dravik\"\n\"\"=dword:0x00000001"), std::string::npos)
        << exported;

    const std::string db = (root.path() / "registry.db").string();
    // The shell opens the database read-only, so looking at it cannot alter it. The inner join
    // drops a key without a class row, and the order by id lists the keys as they were created,
    // each parent before its child.
    const std::string rows =
        Output("sqlite3 -readonly '" + db +
               "' \"SELECT k.name || '|' || c.class FROM reg_keys k JOIN reg_classes c ON c.key_id = k.id"
               " WHERE k.name LIKE 'QXMTA%' OR k.name IN ('m', 'crashflag', '7') ORDER BY k.id\" 2>&1");
    EXPECT_EQ(rows, "QXMTAa.b|Dravik\nm|Dravik\ncrashflag|Dravik\n7|Dravik\n") << rows;
}

}  // namespace
