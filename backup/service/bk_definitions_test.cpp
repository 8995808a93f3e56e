#include <gtest/gtest.h>

#include "backup/service/bk_service_fixture.h"

namespace {

using namespace qx::backup::service::testing;

// ---------------------------------------------------------------- definitions

TEST_F(ServiceTest, SpecificationListsReadOnlyGoodFilesAndFilterWithoutCase) {
    LONG n = 0;
    _tBackupSpecification* list = nullptr;
    EXPECT_EQ(br_->GetBackupSpecificationList(caller_.sid, nullptr, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#There is no backup specification file on the system.");

    Spit(Folder("Definitions") / "Zero.bsp", "");
    g_events = 0;
    EXPECT_EQ(br_->GetBackupSpecificationList(caller_.sid, nullptr, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError(),
              "41809#There are no backup specification files in the system or these files are corrupted.");
    EXPECT_EQ(g_events.load(), 1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0);

    AddSpec(u"ABC", u"S1");
    AddSpec(u"Other", u"S2");
    AddSpec(u"abc", u"S3", 0);
    Spit(Folder("Definitions") / "Torn.bsp", "\x05\x00");
    Bstr filter(u"abc");
    ASSERT_EQ(br_->GetBackupSpecificationList(caller_.sid, filter, &n, &list), S_OK);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(Field(list[0].tcBackupSpecificationName), "S1");
    EXPECT_EQ(Field(list[1].tcBackupSpecificationName), "S3");
    EXPECT_EQ(Field(list[1].tcBackupID), "No data for backup");
    CoTaskMemFree(list);
    ASSERT_EQ(br_->GetBackupSpecificationList(caller_.sid, nullptr, &n, &list), S_OK);
    EXPECT_EQ(n, 3);
    CoTaskMemFree(list);
}

TEST_F(ServiceTest, SpecificationsAreAddedReplacedReadAndDeleted) {
    AddSpec(u"App1", u"Nightly");
    _tBackupSpecification r{};
    BKCopyField(r.tcBackupApplicationID, u"App1");
    BKCopyField(r.tcBackupSpecificationName, u"Nightly");
    BKCopyField(r.tcBackupSpecificationDesc, u"second");
    r.nTypeFlag = 1;
    ASSERT_EQ(br_->AddBackupSpecification(caller_.sid, &r), S_OK);
    // The application's definition names it.
    ASSERT_EQ(AddApp(u"APP1", u"Application One"), S_OK);
    _tBackupSpecification* one = nullptr;
    Bstr name(u"Nightly");
    ASSERT_EQ(br_->GetBackupSpecification(caller_.sid, name, &one), S_OK);
    EXPECT_EQ(Field(one->tcBackupSpecificationDesc), "second");
    EXPECT_EQ(Field(one->tcBackupApplicationName), "Application One");
    CoTaskMemFree(one);
    LONG n = 0;
    ASSERT_EQ(br_->GetBackupSpecificationEx(caller_.sid, name, &n, &one), S_OK);
    EXPECT_EQ(n, 1);
    CoTaskMemFree(one);

    Bstr missing(u"Missing");
    EXPECT_EQ(br_->GetBackupSpecification(caller_.sid, missing, &one), E_FAIL);
    EXPECT_EQ(TakeError(), "41809#Calling GetBackupSpecification function failed. PLV error code = 41809.");
    EXPECT_EQ(br_->GetBackupSpecificationEx(caller_.sid, missing, &n, &one), E_FAIL);
    EXPECT_EQ(TakeError(),
              "41809#Cannot get a backup specification from the system. Calling the function "
              "GetBackupSpecificationEx failed. PLV error code = 41809.");
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(n, 0);

    EXPECT_EQ(br_->DeleteBackupSpecification(caller_.sid, missing), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41809#");
    ASSERT_EQ(::chmod((Folder("Definitions") / "Nightly.bsp").c_str(), 0444), 0);
    EXPECT_EQ(br_->DeleteBackupSpecification(caller_.sid, name), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 2), "5#");
    ASSERT_EQ(::chmod((Folder("Definitions") / "Nightly.bsp").c_str(), 0644), 0);
    EXPECT_EQ(br_->DeleteBackupSpecification(caller_.sid, name), S_OK);
    EXPECT_FALSE(fs::exists(Folder("Definitions") / "Nightly.bsp"));
}

TEST_F(ServiceTest, NamesThatAreNotPlainFileNamesAreRefusedBeforeAnyFileIsTouched) {
    Spit(root_.path() / "Dravik" / "Data" / "Backup" / "x.bsp", "keep");
    Spit(root_.path() / "Dravik" / "Data" / "Backup" / "b.app", "keep");
    Bstr up(u"..\\x");
    Bstr slash(u"a/b");
    _tBackupSpecification* one = nullptr;
    LONG n = 0;
    EXPECT_EQ(br_->GetBackupSpecification(caller_.sid, up, &one), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    EXPECT_EQ(br_->GetBackupSpecificationEx(caller_.sid, up, &n, &one), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    EXPECT_EQ(br_->DeleteBackupSpecification(caller_.sid, up), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    _tBackupSpecification r{};
    BKCopyField(r.tcBackupSpecificationName, u"..\\x");
    EXPECT_EQ(br_->AddBackupSpecification(caller_.sid, &r), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    EXPECT_EQ(AddApp(u"a/b", u"Slash"), E_FAIL);
    EXPECT_EQ(br_->DeleteBackupApplication(caller_.sid, slash), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    _tBackupApplication* app = nullptr;
    EXPECT_EQ(br_->GetBackupApplication(caller_.sid, slash, &app), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    Bstr dots(u"..");
    EXPECT_EQ(br_->DeleteBackupDevice(caller_.sid, dots), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41803#");
    EXPECT_EQ(Slurp(root_.path() / "Dravik" / "Data" / "Backup" / "x.bsp"), "keep");
    EXPECT_EQ(Slurp(root_.path() / "Dravik" / "Data" / "Backup" / "b.app"), "keep");
    EXPECT_TRUE(fs::is_empty(Folder("Applications")));
    EXPECT_TRUE(fs::is_empty(Folder("Definitions")));
}

TEST_F(ServiceTest, ApplicationsAreDuplicatesByNameAndIdInAnyCase) {
    std::string error;
    ASSERT_EQ(AddApp(u"MAIL", u"mail box"), S_OK);
    EXPECT_EQ(AddApp(u"Mail", u"Mail Box", &error), E_FAIL);
    EXPECT_EQ(
        error,
        "41819#This backup application already exists. Calling the function AddBackupApplication failed.");
    EXPECT_EQ(AddApp(u"Mail2", u"Mail Box"), S_OK);
    // The same id with another name replaces the definition.
    EXPECT_EQ(AddApp(u"MAIL", u"Post"), S_OK);
    _tBackupApplication* app = nullptr;
    Bstr id(u"MAIL");
    ASSERT_EQ(br_->GetBackupApplication(caller_.sid, id, &app), S_OK);
    EXPECT_EQ(Field(app->tcApplicationName), "Post");
    EXPECT_EQ(Field(app->tcPathToApplicationExecutable), "bktest1.dll");
    CoTaskMemFree(app);
    LONG n = 0;
    ASSERT_EQ(br_->GetBackupApplicationList(caller_.sid, &n, &app), S_OK);
    EXPECT_EQ(n, 2);
    CoTaskMemFree(app);

    Bstr missing(u"Nope");
    EXPECT_EQ(br_->DeleteBackupApplication(caller_.sid, missing), E_FAIL);
    EXPECT_EQ(TakeError(),
              "41809#The application file " + engine_->m_strApplications.ToUtf8() +
                  "\\Nope.app cannot be found. Calling the function DeleteBackupApplication failed.");
    EXPECT_EQ(br_->DeleteBackupApplication(caller_.sid, id), S_OK);
    EXPECT_FALSE(fs::exists(Folder("Applications") / "MAIL.app"));
}

TEST_F(ServiceTest, AnUnreadableApplicationFileFailsTheListAndEveryAdd) {
    ASSERT_EQ(AddApp(u"Good", u"Good one"), S_OK);
    Spit(Folder("Applications") / "Broken.app", "");
    std::string error;
    EXPECT_EQ(AddApp(u"New", u"New one", &error), E_FAIL);
    EXPECT_EQ(error,
              "30#Calling the function AddBackupApplication failed. Cannot serialize an object of the "
              "CKWbkp_Application class, win32 error code = 30.");
    EXPECT_FALSE(fs::exists(Folder("Applications") / "New.app"));
    LONG n = 5;
    _tBackupApplication* list = nullptr;
    EXPECT_EQ(br_->GetBackupApplicationList(caller_.sid, &n, &list), E_FAIL);
    EXPECT_EQ(TakeError().substr(0, 6), "41821#");
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(n, 0);
    fs::remove(Folder("Applications") / "Broken.app");
    EXPECT_EQ(AddApp(u"New", u"New one"), S_OK);
}

}  // namespace
