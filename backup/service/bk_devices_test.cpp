/*
 * Exercises the device side of the backup service: the check of a device definition, then listing,
 * reading, adding, editing, verifying and deleting it. Definitions live as .dev files in the
 * Devices folder, so a test seeds that folder with AddDevice or plants damaged bytes there, makes
 * a call, and compares the HRESULT, the error text and the files left behind. Errors are compared
 * as one string, the code, a '#' and the description. Records handed out are task memory, which
 * the tests free with CoTaskMemFree. The last test repeats the calls with allocation failing, for
 * specifications and applications too.
 */
#include <gtest/gtest.h>

#include <functional>

#include "backup/service/bk_service_fixture.h"

namespace {

using namespace qx::backup::service::testing;

// ---------------------------------------------------------------- devices

const char kHint[] =
    "\rBackup operation is allowed only to network shares or removable storage devices. Please define a "
    "network location using Universal Naming Convention (UNC) (\\\\servername\\sharename) name or a path on "
    "removable storage device (for example: G:\\backup\\).\r";

std::uint32_t Ip(const char* dotted) {
    return inet_addr(dotted);
}

// Runs one table of names, paths and host facts through the check. Nothing is stored between rows,
// which is why the name D1 can recur without becoming a duplicate; only the seeded device
// "Existing" can clash.
TEST_F(ServiceTest, DeviceValidationFollowsEveryRuleInOrder) {
    AddDevice(Device(u"Existing", KWbkp_cDEVICE_TAPE, u""));
    // The hint starts with a carriage return and follows the message directly, so the expected
    // text must join the two without a separator.
    const std::string fixed = std::string("41806#Backup to Quorvane fixed drives is not allowed!") + kHint;
    const std::string invalid = std::string("41806#Invalid path.") + kHint;
    // An empty expectation marks a row that must succeed; the loop branches on it.
    const std::string ok = "";
    const std::string spaces =
        "41806#Backup device name cannot consist of spaces only. Please use another name for the backup "
        "device.";
    // Two texts for illegal characters: a slash or backslash gives this one, while the characters
    // listed in the other text give that one. "a/b" meets the first, "a:b" the second.
    const std::string illegal1 =
        "41806#The device name contains illegal characters. Please use another name for the backup device.";
    const std::string illegal2 =
        "41806#The device name contains illegal characters (:*?\"<>|). Please use another name for the "
        "backup "
        "device.";
    const std::string same =
        "41806#A device with the same name already exists. Please use another name for the backup device.";
    // The rows pair up to pin down single rules. E: passes on platform 3 and is refused on
    // platform 1, while C: is refused on both. \\localhost\x is refused as a literal, but
    // \\LOCALHOST\share passes until the host itself is named "localhost"; the host's own name
    // matches in any case, as \\srv1 does for SRV1. A tape passes even with the path C:\backup.
    const struct {
        const char16_t* name;
        std::uint32_t type;
        const char16_t* path;
        // Decides whether a taken name counts: 1 refuses "existing" beside the stored "Existing",
        // while 0 and 2 let the name through.
        int mode;
        int platform;  // the platform's type; 0: not set (read as 3)
        const char* host;
        std::vector<std::uint32_t> addresses;
        std::string expected;
    } cases[] = {
        {u"D1", KWbkp_cDEVICE_DISK, u"C:\\backup", 1, 3, "SRV1", {}, fixed},
        {u"D1", KWbkp_cDEVICE_DISK, u"C:\\backup", 1, 1, "SRV1", {}, fixed},
        {u"D1", KWbkp_cDEVICE_DISK, u"E:\\backup", 1, 3, "SRV1", {}, ok},
        {u"D1", KWbkp_cDEVICE_DISK, u"E:\\backup", 1, 0, "SRV1", {}, ok},
        {u"D1", KWbkp_cDEVICE_DISK, u"e:\\backup", 1, 1, "SRV1", {}, fixed},
        {u"D1", KWbkp_cDEVICE_DISK, u"G:\\backup", 1, 1, "SRV1", {}, ok},
        {u"D1", KWbkp_cDEVICE_DISK, u"G:\\backup", 1, 3, "SRV1", {}, ok},
        {u"D1", KWbkp_cDEVICE_DISK, u"H:\\backup", 1, 3, "SRV1", {}, ok},
        {u"D1",
         KWbkp_cDEVICE_DISK,
         u"R:\\backup",
         1,
         3,
         "SRV1",
         {},
         std::string("41806#Backup operation to CD\\DVD is not supported.") + kHint},
        {u"D1", KWbkp_cDEVICE_DISK, u"Q:\\backup", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"N:\\backup", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"backup", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\server\\share\\", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\server", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\server\\share", 1, 3, "SRV1", {}, ok},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\localhost\\x", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\127.0.0.1\\x", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\.\\x", 1, 3, "SRV1", {}, invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\LOCALHOST\\share", 1, 3, "SRV1", {}, ok},
        {u"D1",
         KWbkp_cDEVICE_DISK,
         u"\\\\LOCALHOST\\share",
         1,
         3,
         "localhost",
         {},
         std::string("41806#") + kHint},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\srv1\\share", 1, 3, "SRV1", {}, std::string("41806#") + kHint},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\010.000.001.002\\s", 1, 3, "SRV1", {Ip("10.0.1.2")}, invalid},
        {u"D1",
         KWbkp_cDEVICE_DISK,
         u"\\\\10.0.1.2\\s",
         1,
         3,
         "SRV1",
         {Ip("192.168.1.1"), Ip("10.0.1.2")},
         invalid},
        {u"D1", KWbkp_cDEVICE_DISK, u"\\\\10.0.1.3\\s", 1, 3, "SRV1", {Ip("10.0.1.2")}, ok},
        {u"D1", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, ok},
        {u"D1", KWbkp_cDEVICE_TAPE, u"C:\\backup", 1, 3, "SRV1", {}, ok},
        {u"  ", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, spaces},
        {u"a/b", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, illegal1},
        {u"a\\b", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, illegal1},
        {u"a:b", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, illegal2},
        {u"a?b", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, illegal2},
        {u"Existing", KWbkp_cDEVICE_TAPE, u"", 0, 3, "SRV1", {}, ok},
        {u"existing", KWbkp_cDEVICE_TAPE, u"", 1, 3, "SRV1", {}, same},
        {u" Existing ", KWbkp_cDEVICE_TAPE, u"", 2, 3, "SRV1", {}, ok},
        {u"Fresh", KWbkp_cDEVICE_TAPE, u"", 2, 3, "SRV1", {}, ok},
    };
    const std::u16string platform_key =
        u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Base\\Configuration\\Platform";
    for (const auto& c : cases) {
        // The single row with 0 comes after rows that set the value, so there is one to delete.
        // Keep such a row away from the top of the table.
        if (c.platform == 0)
            ASSERT_TRUE(qx::reg::DeleteValue(platform_key, u"Type").ok());
        else
            ASSERT_TRUE(qx::reg::SetDword(platform_key, u"Type", static_cast<DWORD>(c.platform)).ok());
        // Both host facts are replaced for every row, so the "localhost" name or an address list
        // of one row cannot affect the next.
        host_.host_name = c.host;
        host_.addresses = c.addresses;
        const _tBackupDevice2 d = Device(c.name, c.type, c.path);
        std::uint32_t code = 0;
        BKString text;
        const HRESULT hr = Impl()->CheckBackupDevice(&d, c.mode, &code, &text);
        // Fetched before the branch because both outcomes use it: as the diagnostic when a row
        // should pass, as the value compared when it should fail.
        const std::string described = TakeError();
        const std::string where = ToUtf8(c.path) + " name=" + ToUtf8(c.name) +
                                  " mode=" + std::to_string(c.mode) +
                                  " platform=" + std::to_string(c.platform);
        if (c.expected.empty()) {
            EXPECT_EQ(hr, S_OK) << where << ": " << described;
        } else {
            EXPECT_EQ(hr, E_FAIL) << where;
            EXPECT_EQ(described, c.expected) << where;
            // The code and text handed back through the pointers must agree with the error taken
            // above. Code 41806 and "Invalid path." with the hint rebuild the very string the row
            // expects.
            EXPECT_EQ(std::to_string(code) + "#" + text.ToUtf8(), c.expected) << where;
        }
    }
    // The probe leaves no file behind.
    std::vector<std::string> names;
    // Directory order is unspecified; one expected name needs no sorting, but a second seeded
    // device would.
    for (const auto& e : fs::directory_iterator(Folder("Devices"))) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Existing.dev"});
}

// The two host lookups fail with the same code but different texts: the host name's ends after the
// number, the address list's adds a full stop.
TEST_F(ServiceTest, HostFactsThatCannotBeReadFailWithTheSocketsCode) {
    // A share path with a numeric host makes the check need both the host name and the address
    // list.
    _tBackupDevice2 d = Device(u"D1", KWbkp_cDEVICE_DISK, u"\\\\10.0.0.9\\s");
    host_.host_error = 22;
    EXPECT_EQ(Impl()->CheckBackupDevice(&d, kBkCheckNew), E_FAIL);
    EXPECT_EQ(TakeError(), "41886#Windows sockets error. rc = 22");
    // The first failure has to be cleared, or it would hide the second one.
    host_.host_error = 0;
    host_.address_error = -2;
    EXPECT_EQ(Impl()->CheckBackupDevice(&d, kBkCheckNew), E_FAIL);
    EXPECT_EQ(TakeError(), "41886#Windows sockets error. rc = -2.");
}

// Follows two good devices and one damaged file through the list and both single reads. The raw
// file is searched for the six bytes of "s3c" in UTF-16LE, as a search for plain ASCII would miss
// a password stored as wide characters.
TEST_F(ServiceTest, DevicesAreListedReadAndNeverHandOutTheirPassword) {
    ASSERT_EQ(AddDevice(Device(u"Share1", KWbkp_cDEVICE_DISK, u"\\\\nas\\backup", u"admin", u"s3cret")),
              S_OK);
    ASSERT_EQ(AddDevice(Device(u"Tape1", KWbkp_cDEVICE_TAPE, u"")), S_OK);
    // The secret is sealed in the file.
    EXPECT_EQ(Slurp(Folder("Devices") / "Share1.dev").find("s\0003\000c", 0, 6), std::string::npos);
    // Three bytes are no valid definition. The list must skip this file and still succeed, whereas
    // reading it by name fails.
    Spit(Folder("Devices") / "Corrupt.dev", "\x01\x02\x03");
    // Reset after the adds, so the count covers the list call alone.
    g_events = 0;
    LONG n = 0;
    _tBackupDevice2* list = nullptr;
    ASSERT_EQ(br_->GetBackupDeviceList(caller_.sid, &n, &list), S_OK);
    EXPECT_EQ(g_events.load(), 2);  // one event for each pass
    ASSERT_EQ(n, 2);
    EXPECT_EQ(Field(list[0].tcDeviceName), "Share1");
    EXPECT_EQ(Field(list[0].tcUserName), "admin");
    EXPECT_EQ(list[0].DeviceType, KWbkp_cDEVICE_DISK);
    EXPECT_EQ(Field(list[1].tcDeviceName), "Tape1");
    // The whole field is checked, not just its first unit, since characters left behind a leading
    // NUL would still reach the client.
    for (int i = 0; i < n; ++i)
        for (char16_t u : list[i].tcUserPassword) ASSERT_EQ(u, 0);
    // The list is one block, so a single free releases all its records.
    CoTaskMemFree(list);

    _tBackupDevice2* one = nullptr;
    Bstr share(u"Share1");
    ASSERT_EQ(br_->GetBackupDevice(caller_.sid, share, &one), S_OK);
    EXPECT_EQ(Field(one->tcDevicePath), "\\\\nas\\backup");
    for (char16_t u : one->tcUserPassword) ASSERT_EQ(u, 0);
    CoTaskMemFree(one);
    ASSERT_EQ(br_->GetBackupDeviceEx(caller_.sid, share, &n, &one), S_OK);
    EXPECT_EQ(n, 1);
    CoTaskMemFree(one);
    Bstr corrupt(u"Corrupt");
    // A read by name has no other device to fall back on, so damage is an error here, with a code
    // distinct from that of a missing file.
    EXPECT_EQ(br_->GetBackupDevice(caller_.sid, corrupt, &one), E_FAIL);
    EXPECT_EQ(TakeError(), "41821#The format of the device file is incorrect.");
    Bstr missing(u"Missing");
    EXPECT_EQ(br_->GetBackupDevice(caller_.sid, missing, &one), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#The system cannot find the specified backup device file.");
    // The pointer last held a block that is already freed; null shows that a failing call clears
    // it and leaves nothing to free twice.
    EXPECT_EQ(one, nullptr);
}

// Both cases share code 41809 and differ only in wording, so the full texts are compared.
TEST_F(ServiceTest, AnEmptyDeviceFolderAndOneOfOnlyCorruptFilesFail) {
    LONG n = 0;
    _tBackupDevice2* list = nullptr;
    EXPECT_EQ(br_->GetBackupDeviceList(caller_.sid, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#There is no backup device file on the system.");
    Spit(Folder("Devices") / "Corrupt.dev", "\x01");
    // Counts only the next call. With no good device the damaged file is reported once, not twice
    // as in the mixed folder above, and the summary makes the total 2.
    g_events = 0;
    EXPECT_EQ(br_->GetBackupDeviceList(caller_.sid, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#There are no backup device files on the system.");
    EXPECT_EQ(g_events.load(), 2);  // the file's, then the summary's
}

// Deletion is refused by name, whereas an edit that keeps the name goes through and leaves the
// file in place.
TEST_F(ServiceTest, TheSystemDeviceCannotBeDeletedButCanBeEdited) {
    ASSERT_EQ(AddDevice(Device(u"PrimaryServerTape", KWbkp_cDEVICE_TAPE, u"")), S_OK);
    // Another case must not get round the refusal, and the message still gives the name in its own
    // spelling.
    Bstr lower(u"primaryservertape");
    EXPECT_EQ(br_->DeleteBackupDevice(caller_.sid, lower), E_FAIL);
    EXPECT_EQ(TakeError(), "41806#PrimaryServerTape is a Quorvane Server system file. You cannot delete it.");
    Bstr same(u"PrimaryServerTape");
    _tBackupDevice2 d = Device(u"PrimaryServerTape", KWbkp_cDEVICE_TAPE, u"\\\\.\\Tape0");
    EXPECT_EQ(br_->EditBackupDevice(caller_.sid, same, &d), S_OK) << TakeError();
    EXPECT_TRUE(fs::exists(Folder("Devices") / "PrimaryServerTape.dev"));
    // A case change is a new name: checked in mode 1, where the file exists.
    _tBackupDevice2 renamed = Device(u"PRIMARYSERVERTAPE", KWbkp_cDEVICE_TAPE, u"");
    EXPECT_EQ(br_->EditBackupDevice(caller_.sid, same, &renamed), E_FAIL);
    EXPECT_EQ(
        TakeError(),
        "41806#A device with the same name already exists. Please use another name for the backup device.");
    // An ordinary name gets past the system device rule and fails on the absent file, with its
    // full path in the text.
    Bstr missing(u"Missing");
    EXPECT_EQ(br_->DeleteBackupDevice(caller_.sid, missing), E_FAIL);
    EXPECT_EQ(TakeError(), "41806#The backup device file " + engine_->m_strDevices.ToUtf8() +
                               "\\Missing.dev cannot be found.");
}

// An empty password in an edit means "keep the stored one". Share1 becomes Share2 with a new path,
// and the old file must go while the password moves along.
TEST_F(ServiceTest, EditKeepsTheStoredPasswordAndRenamesSafely) {
    ASSERT_EQ(AddDevice(Device(u"Share1", KWbkp_cDEVICE_DISK, u"\\\\nas\\a", u"admin", u"s3cret")), S_OK);
    // The client got no password and sends none back.
    _tBackupDevice2 edit = Device(u"Share2", KWbkp_cDEVICE_DISK, u"\\\\nas\\b", u"admin", u"");
    Bstr old_name(u"Share1");
    ASSERT_EQ(br_->EditBackupDevice(caller_.sid, old_name, &edit), S_OK) << TakeError();
    EXPECT_FALSE(fs::exists(Folder("Devices") / "Share1.dev"));
    // Loaded straight from the file, because the service's own read calls blank the password and
    // could not show what was kept.
    CKWbkp_Device stored;
    const BKString path = qx::backup::engine::JoinPath(engine_->m_strDevices, BKString(u"Share2.dev"));
    ASSERT_EQ(stored.Load(path.c_str()), 0);
    EXPECT_EQ(stored.Password().ToUtf8(), "s3cret");
    EXPECT_EQ(stored.GetPath().ToUtf8(), "\\\\nas\\b");
    // A new password replaces it.
    _tBackupDevice2 again = Device(u"Share2", KWbkp_cDEVICE_DISK, u"\\\\nas\\b", u"admin", u"n3w");
    Bstr second(u"Share2");
    ASSERT_EQ(br_->EditBackupDevice(caller_.sid, second, &again), S_OK);
    // The same object is loaded again, so the new password also shows that Load replaces what it
    // held.
    ASSERT_EQ(stored.Load(path.c_str()), 0);
    EXPECT_EQ(stored.Password().ToUtf8(), "n3w");
}

// A rename must not remove the old file before the new one is written, or a failed write would
// lose the device.
TEST_F(ServiceTest, AFailedEditWriteKeepsTheOldDefinition) {
    ASSERT_EQ(AddDevice(Device(u"Share1", KWbkp_cDEVICE_DISK, u"\\\\nas\\a", u"admin", u"s3cret")), S_OK);
    // The whole file is kept for a byte comparison, which also catches a rewrite under the old
    // name.
    const std::string before = Slurp(Folder("Devices") / "Share1.dev");
    // Without the installation's key nothing can be sealed: the write fails.
    fs::remove(root_.path() / "etc" / "backup.key");
    _tBackupDevice2 edit = Device(u"Share9", KWbkp_cDEVICE_DISK, u"\\\\nas\\b", u"admin", u"x");
    Bstr old_name(u"Share1");
    EXPECT_EQ(br_->EditBackupDevice(caller_.sid, old_name, &edit), E_FAIL);
    // Only the code and its '#' are compared, six characters; the rest of the text is left open.
    EXPECT_EQ(TakeError().substr(0, 6), "41806#");
    EXPECT_EQ(Slurp(Folder("Devices") / "Share1.dev"), before);
    EXPECT_FALSE(fs::exists(Folder("Devices") / "Share9.dev"));
    // The temporary file must be gone as well as the final one.
    EXPECT_FALSE(fs::exists(Folder("Devices") / "Share9.dev.new"));
}

TEST_F(ServiceTest, VerifyReportsAGoodDeviceOnlyWhenTheCheckPasses) {
    // Neither 0 nor 1, so both results below show that the call wrote the value itself.
    LONG good = 7;
    _tBackupDevice2 bad = Device(u"D1", KWbkp_cDEVICE_DISK, u"C:\\backup");
    EXPECT_EQ(br_->VerifyBackupDevice(caller_.sid, &bad, &good), E_FAIL);
    EXPECT_EQ(good, 0);
    // 53 characters are the six of "41806#" and the 47 of the message, which leaves out the hint
    // behind it.
    EXPECT_EQ(TakeError().substr(0, 53), "41806#Backup to Quorvane fixed drives is not allowed!");
    _tBackupDevice2 fine = Device(u"D1", KWbkp_cDEVICE_DISK, u"H:\\backup");
    EXPECT_EQ(br_->VerifyBackupDevice(caller_.sid, &fine, &good), S_OK);
    EXPECT_EQ(good, 1);
    // A verified device is not stored, even when the check passes.
    EXPECT_TRUE(fs::is_empty(Folder("Devices")));
}

TEST_F(ServiceTest, AddReportsTheChecksOwnDescription) {
    std::string error;
    EXPECT_EQ(AddDevice(Device(u"a:b", KWbkp_cDEVICE_TAPE, u""), &error), E_FAIL);
    EXPECT_EQ(error,
              "41806#The device name contains illegal characters (:*?\"<>|). Please use another name for the "
              "backup "
              "device.");
    // The trailing space is dropped before the name becomes a file name: "T1 " is stored as
    // T1.dev, and adding "T1" is then a duplicate.
    ASSERT_EQ(AddDevice(Device(u"T1 ", KWbkp_cDEVICE_TAPE, u"")), S_OK);
    EXPECT_TRUE(fs::exists(Folder("Devices") / "T1.dev"));
    EXPECT_EQ(AddDevice(Device(u"T1", KWbkp_cDEVICE_TAPE, u""), &error), E_FAIL);
    EXPECT_EQ(
        error,
        "41806#A device with the same name already exists. Please use another name for the backup device.");
}

// Each call runs twice, first with allocation failing and then with memory, so the first failure
// can only come from the missing block.
TEST_F(ServiceTest, BlocksThatCannotBeHadFailWithOutOfMemoryAndHandNothingOut) {
    // One device, specification and application must exist, or the calls would fail on an empty
    // folder or unknown name before they allocate anything.
    ASSERT_EQ(AddDevice(Device(u"T1", KWbkp_cDEVICE_TAPE, u"")), S_OK);
    AddSpec(u"App1", u"S1");
    ASSERT_EQ(AddApp(u"App1", u"One"), S_OK);
    Bstr dev(u"T1"), spec(u"S1"), app(u"App1");
    // One untyped slot serves all record types. The lambdas capture it by reference, so they see
    // the value the loop resets for each row.
    void* out = nullptr;
    LONG n = 3;
    const struct {
        const char* method;
        std::function<HRESULT()> call;
        const char* text;
    } cases[] = {
        {"GetBackupDeviceList",
         [&] { return br_->GetBackupDeviceList(caller_.sid, &n, reinterpret_cast<_tBackupDevice2**>(&out)); },
         "41805#GetBackupDeviceList: Memory allocation failure."},
        {"GetBackupDevice",
         [&] { return br_->GetBackupDevice(caller_.sid, dev, reinterpret_cast<_tBackupDevice2**>(&out)); },
         "41805#Calling the function GetBackupDevice failed due to out of memory"},
        {"GetBackupDeviceEx",
         [&] {
             return br_->GetBackupDeviceEx(caller_.sid, dev, &n, reinterpret_cast<_tBackupDevice2**>(&out));
         },
         "41805#Calling the function GetBackupDeviceEx failed due to out of memory"},
        {"GetBackupSpecificationList",
         [&] {
             return br_->GetBackupSpecificationList(caller_.sid, nullptr, &n,
                                                    reinterpret_cast<_tBackupSpecification**>(&out));
         },
         "41805#Out of memory."},
        {"GetBackupSpecification",
         [&] {
             return br_->GetBackupSpecification(caller_.sid, spec,
                                                reinterpret_cast<_tBackupSpecification**>(&out));
         },
         "41805#Calling the function GetBackupSpecification failed due to out of memory"},
        {"GetBackupSpecificationEx",
         [&] {
             return br_->GetBackupSpecificationEx(caller_.sid, spec, &n,
                                                  reinterpret_cast<_tBackupSpecification**>(&out));
         },
         "41805#Calling the function GetBackupSpecificationEx failed due to out of memory"},
        {"GetBackupApplicationList",
         [&] {
             return br_->GetBackupApplicationList(caller_.sid, &n,
                                                  reinterpret_cast<_tBackupApplication**>(&out));
         },
         "41805#Calling the function GetBackupApplicationList failed due to out of memory"},
        {"GetBackupApplication",
         [&] {
             return br_->GetBackupApplication(caller_.sid, app,
                                              reinterpret_cast<_tBackupApplication**>(&out));
         },
         "41805#Calling the function GetBackupApplication failed due to out of memory"},
    };
    for (const auto& c : cases) {
        // Taken anew for each row as the baseline for the leak check after the failed call.
        const long blocks = qx::com::OutstandingTaskBlocksForTest();
        // An invalid non-null address: finding null afterwards proves that the failed call cleared
        // the pointer.
        out = reinterpret_cast<void*>(1);
        n = 3;
        qx::com::FailTaskAllocForTest(1);
        EXPECT_EQ(c.call(), E_FAIL) << c.method;
        // Switched off at once, so that fetching the error and the repeated call work with normal
        // allocation.
        qx::com::FailTaskAllocForTest(0);
        EXPECT_EQ(TakeError(), c.text) << c.method;
        EXPECT_EQ(out, nullptr) << c.method;
        // An unchanged count shows that the failed call left no block behind that nobody could
        // free.
        EXPECT_EQ(qx::com::OutstandingTaskBlocksForTest(), blocks) << c.method;
        // And with memory the same call hands out its block.
        ASSERT_EQ(c.call(), S_OK) << c.method << ": " << TakeError();
        EXPECT_NE(out, nullptr) << c.method;
        CoTaskMemFree(out);
    }
}

}  // namespace
