#include <gtest/gtest.h>

#include "backup/service/bk_service_fixture.h"

namespace {

using namespace qx::backup::service::testing;

// ---------------------------------------------------------------- records

TEST(Records, ABackupSpecificationCarriesNoRestoreDataAndARestoreSpecificationTheReverse) {
    for (std::uint32_t backup : {1u, 0u}) {
        CKWbkp_BSpec spec(u"App1");
        spec.header.application_id = u"App1";
        spec.header.backup_spec = backup;
        spec.header.backup_id = u"B1";
        spec.header.restore_id = u"R1";
        spec.backup_sizes.estimated = 10;
        spec.backup_sizes.actual = 11;
        spec.restore_sizes.estimated = 20;
        spec.restore_sizes.actual = 21;
        spec.backup_durations.estimated = BKTimeSpan(61);
        spec.restore_durations.estimated = BKTimeSpan(62);
        spec.backup_result.status = KWbkp_cSUCCESS;
        spec.restore_result.status = KWbkp_cFAILURE;
        spec.restore_result.error = 41806;
        _tBackupSpecification r{};
        ASSERT_EQ(BSpecToRecord(&r, &spec), 1);
        if (backup) {
            EXPECT_EQ(Field(r.tcBackupID), "B1");
            EXPECT_EQ(Field(r.tcBackupStartDate), "Monday, January 01, 1601");
            for (const char16_t* f : {r.tcRestoreID, r.tcRestoreStartDate, r.tcRestoreEndDate})
                EXPECT_EQ(Field(f), "No data for restore");
            EXPECT_EQ(r.ulEstimatedSize, 10u);
            EXPECT_EQ(r.lEstimatedTime, 61);
            EXPECT_EQ(r.ulActualBackupSize, 11u);
            EXPECT_EQ(r.BackupStatus.enStatus, KWbkp_cSUCCESS);
            EXPECT_EQ(r.RestoreStatus.enStatus, 0u);
            EXPECT_EQ(r.RestoreStatus.Error, 0);
            EXPECT_EQ(r.RestoreStatus.tExtendedErrorInfo.type, 0u);
            EXPECT_EQ(r.ulActualRestoreSize, 0u);
        } else {
            EXPECT_EQ(Field(r.tcRestoreID), "R1");
            EXPECT_EQ(Field(r.tcRestoreEndDate), "Monday, January 01, 1601");
            for (const char16_t* f : {r.tcBackupID, r.tcBackupStartDate, r.tcBackupEndDate})
                EXPECT_EQ(Field(f), "No data for backup");
            EXPECT_EQ(r.ulEstimatedSize, 20u);
            EXPECT_EQ(r.lEstimatedTime, 62);
            EXPECT_EQ(r.RestoreStatus.Error, 41806);
            EXPECT_EQ(r.BackupStatus.enStatus, 0u);
            EXPECT_EQ(r.BackupStatus.tExtendedErrorInfo.type, 0u);
            EXPECT_EQ(r.ulActualBackupSize, 0u);
        }
    }
    EXPECT_EQ(BSpecToRecord(nullptr, nullptr), 0);
    EXPECT_EQ(RecordToBSpec(nullptr, nullptr), 0);
}

TEST(Records, VersionsAndTheSystemApplicationsVersionText) {
    const struct {
        const char16_t* app;
        const char16_t* version;
        const char16_t* system_version;
        int major, minor, revision, type;
        const char* full;
    } cases[] = {
        {u"App1", u"2.02a", u"", 2, 2, 1, REVTYPE_ALPHA, "2.02a"},
        {u"App1", u"2.02.7", u"", 2, 2, 7, REVTYPE_NONE, "2.02.7"},
        {u"rvd_SYSTEM", u"1.0", u"3.04b", 3, 4, 2, REVTYPE_ALPHA, "3.04b"},
        {u"RVD_System", u"9.9", u"5.1", 5, 1, 0, REVTYPE_NONE, "5.1"},
    };
    for (const auto& c : cases) {
        CKWbkp_BSpec spec(c.app);
        spec.header.application_id = c.app;
        BKAppVersion v;
        v.SetText(BKString(c.version));
        spec.header.application_version = v;
        spec.header.system_version = c.system_version;
        _tBackupSpecification r{};
        ASSERT_EQ(BSpecToRecord(&r, &spec), 1);
        EXPECT_EQ(r.BackupApplicationVersion.nMajorVersion, c.major) << c.full;
        EXPECT_EQ(r.BackupApplicationVersion.nMinorVersion, c.minor) << c.full;
        EXPECT_EQ(r.BackupApplicationVersion.nRevision, c.revision) << c.full;
        EXPECT_EQ(r.BackupApplicationVersion.enRevisionType, c.type) << c.full;
        EXPECT_EQ(Field(r.BackupApplicationVersion.tcFullVersion), c.full);
    }
}

TEST(Records, RecordToSpecAndBackKeepsTheHeaderFieldsAndDropsTheRest) {
    _tBackupSpecification in{};
    BKCopyField(in.tcBackupApplicationID, u"App1");
    BKCopyField(in.tcBackupApplicationName, u"Application one");
    BKCopyField(in.BackupApplicationVersion.tcFullVersion, u"2.02a");
    in.BackupApplicationVersion.nMajorVersion = 99;  // never read
    BKCopyField(in.tcBackupSpecificationName, u"Nightly");
    BKCopyField(in.tcBackupSpecificationDesc, u"All of it");
    in.nTypeFlag = 1;
    in.IsMasterTemplate = 1;
    in.ulEstimatedSize = 4096;
    in.lEstimatedTime = 125;
    BKCopyField(in.tcBackupID, u"Nightly SRV1 261227 0030");
    BKCopyField(in.tcRestoreID, u"lost");
    BKCopyField(in.tcBackupStartDate, u"lost too");
    BKCopyField(in.tcBackupDeviceName, u"Disk1");
    in.ulActualBackupSize = 77;
    CKWbkp_BSpec spec(u"App1");
    spec.header.application_id = u"App1";
    ASSERT_EQ(RecordToBSpec(&spec, &in), 1);
    _tBackupSpecification out{};
    ASSERT_EQ(BSpecToRecord(&out, &spec), 1);
    EXPECT_EQ(Field(out.tcBackupApplicationID), "App1");
    EXPECT_EQ(Field(out.tcBackupApplicationName), "Application one");
    EXPECT_EQ(Field(out.BackupApplicationVersion.tcFullVersion), "2.02a");
    EXPECT_EQ(out.BackupApplicationVersion.nMajorVersion, 2);
    EXPECT_EQ(Field(out.tcBackupSpecificationName), "Nightly");
    EXPECT_EQ(Field(out.tcBackupSpecificationDesc), "All of it");
    EXPECT_EQ(out.nTypeFlag, 1);
    EXPECT_EQ(out.IsMasterTemplate, 1);
    EXPECT_EQ(out.ulEstimatedSize, 4096u);
    EXPECT_EQ(out.lEstimatedTime, 125);
    EXPECT_EQ(Field(out.tcBackupID), "Nightly SRV1 261227 0030");
    EXPECT_EQ(Field(out.tcBackupDeviceName), "Disk1");
    EXPECT_EQ(Field(out.tcBackupStartDate), "Monday, January 01, 1601");
    EXPECT_EQ(out.ulActualBackupSize, 0u);
}

TEST(Records, LongTextsAreCutToTheirFieldAndTerminated) {
    _tBackupDevice2 d{};
    const std::u16string long_path(200, u'x');
    BKCopyField(d.tcDevicePath, long_path);
    EXPECT_EQ(std::u16string(d.tcDevicePath).size(), kBkPathUnits - 1);
    EXPECT_EQ(d.tcDevicePath[kBkPathUnits - 1], 0);
    CKWbkp_Device dev;
    dev.SetName(BKString(u"D1"));
    dev.SetPassword(BKString(u"secret"));
    dev.SetUserName(BKString(u"admin"));
    _tBackupDevice2 r{};
    std::memset(&r, 0x55, sizeof r);
    DeviceToRecord(dev, &r);
    EXPECT_EQ(Field(r.tcUserName), "admin");
    for (char16_t u : r.tcUserPassword) ASSERT_EQ(u, 0);
}

TEST_F(ServiceTest, LoadBSpecByNameRefusesBadNamesAndEmptyFiles) {
    std::unique_ptr<CKWbkp_BSpec> out;
    _KWbkp_tErr err{};
    EXPECT_EQ(LoadBSpecByName(u"..\\x", &out, &err, engine_.get(), false), 41803);
    EXPECT_EQ(LoadBSpecByName(nullptr, &out, &err, engine_.get(), false), 41803);
    EXPECT_EQ(LoadBSpecByName(u"Missing", &out, &err, engine_.get(), false), 41809);
    Spit(Folder("Definitions") / "Empty.bsp", "");
    EXPECT_EQ(LoadBSpecByName(u"Empty", &out, &err, engine_.get(), false), 41821);
    EXPECT_EQ(out, nullptr);
    AddSpec(u"App1", u"Good");
    EXPECT_EQ(LoadBSpecByName(u"Good", &out, &err, engine_.get(), false), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->header.spec_name.ToUtf8(), "Good");
    EXPECT_EQ(err.type, 0u);
}

}  // namespace
