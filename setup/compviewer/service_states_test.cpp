#include "setup/compviewer/service_states.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/scripted_backend.h"
#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
using qx::text::FromUtf8;

constexpr char16_t kWizardKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Quorvane\\ConfigWizard";
const char kWarnNoType[] =
    "Warning: Unable to get the state of Quorvane Server (configured/unconfigured). The state of Quorvane "
    "services has not been changed to \"Automatic\"";

// The service libraries "kw" and "qvsrvcs" as recording fakes in a folder of
// their own; every call they get is a line of Calls().
class ServiceStates : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directories(libs_);
        for (const char* name : {"libkw.so", "libqvsrvcs.so"})
            stdfs::copy_file(QX_FAKE_SERVICE_LIBRARY, libs_ / name);
        ::setenv("QX_LIB_DIR", libs_.c_str(), 1);
        ::setenv("QX_FAKE_SERVICE_LOG", log_.c_str(), 1);
        qx::ui::SetBackendForTest(&ui_);
    }
    void TearDown() override {
        for (const std::string& v : set_) ::unsetenv(v.c_str());
        for (const char* v : {"QX_LIB_DIR", "QX_FAKE_SERVICE_LOG", "QX_FAKE_SERVICE_RESULT"}) ::unsetenv(v);
        qx::ui::SetBackendForTest(nullptr);
    }
    void Answer(const std::string& key, int code) {
        const std::string name = key.empty() ? "QX_FAKE_SERVICE_RESULT" : "QX_FAKE_SERVICE_RESULT_" + key;
        ::setenv(name.c_str(), std::to_string(code).c_str(), 1);
        set_.push_back(name);
    }
    std::vector<std::string> Calls() const {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    void ClearCalls() const { stdfs::remove(log_); }
    // Loaded libraries stay mapped, so a library is taken away by pointing the
    // loader at another folder: one with "qvsrvcs" only, or one whose "kw"
    // has none of the service entries.
    void UseFolderWithoutKw(bool kwWithoutEntries = false) {
        const stdfs::path dir = root_.path() / (kwWithoutEntries ? "libs-bare-kw" : "libs-no-kw");
        if (!stdfs::exists(dir)) {
            stdfs::create_directories(dir);
            stdfs::copy_file(QX_FAKE_SERVICE_LIBRARY, dir / "libqvsrvcs.so");
            if (kwWithoutEntries) stdfs::copy_file(QX_IANDCHELPER_LIBRARY, dir / "libkw.so");
        }
        ::setenv("QX_LIB_DIR", dir.c_str(), 1);
    }
    void UseAllLibraries() const { ::setenv("QX_LIB_DIR", libs_.c_str(), 1); }
    static void SetConfigType(const char16_t* text) {
        ASSERT_TRUE(qx::reg::SetString(kWizardKey, u"ConfigType", text).ok());
    }
    // The texts of the message boxes shown, in order.
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& s : ui_.shown())
            if (s.template_id == qx::ui::kMessageBoxTemplateId)
                out.push_back(qx::text::ToUtf8(s.texts.at(qx::ui::kMessageTextId)));
        return out;
    }
    // The lines the initial-state table makes, with or without the stops and starts.
    static std::vector<std::string> TableCalls(bool withRuns) {
        std::vector<std::string> out;
        for (const InitialServiceState& row : InitialServiceStates()) {
            const std::string name = qx::text::ToUtf8(row.name);
            out.push_back("ChangeStateIndividualService libkw.so " + name + " " +
                          std::to_string(row.startType) + " 18 []");
            if (!withRuns) continue;
            out.push_back(row.stop ? "ShutDownIndividualService libkw.so " + name + " 300 300 18 []"
                                   : "StartUpIndividualService libkw.so " + name + " 300 18 []");
        }
        return out;
    }

    qx::testing::TempRoot root_;
    stdfs::path libs_ = root_.path() / "libs";
    std::string log_ = (root_.path() / "service_calls.txt").string();
    std::vector<std::string> set_;
    qx::ui::ScriptedBackend ui_;
};

TEST_F(ServiceStates, TheInitialStateTableHasItsTwentyEightRowsInOrder) {
    auto rows = InitialServiceStates();
    ASSERT_EQ(rows.size(), 28u);
    std::string names;
    for (const auto& r : rows)
        names += qx::text::ToUtf8(r.name) + ":" + std::to_string(r.startType) + std::to_string(r.stop) + " ";
    EXPECT_EQ(
        names,
        "kwsm:31 kwsm_dae:31 kwts:31 KTRZIMA:31 KTRZIMAP:31 KTRZSNT:31 KTRZMTA:31 KTRZNotif:31 kwnot:31 "
        "kwape:31 kwmdlmsp:31 kwbcrs:31 kwccr:31 kwrsrc1:41 kwrsrc2:41 kwrsrc3:41 kwrsrc4:41 kwrsrc5:41 "
        "kwrsrc6:41 kwrsrc7:41 kwrsrc8:41 kwosavs103:20 kwosavs102:20 kwosaofs:20 kwosavs:20 qxrpx:20 "
        "KTRZLDAP:20 kwhalmon:20 ");
}

// "kw" first except for a shut down; the other library only when the first
// fails, and then its answer counts.
TEST_F(ServiceStates, CallServicesTriesTheOtherLibraryOnlyAfterAFailure) {
    struct Case {
        const char* name;
        int code;
        int kwAnswer, qvAnswer;
        bool removeKw;
        std::vector<std::string> want;
        TarnStatus result;
    };
    const std::vector<Case> cases = {
        {"change, kw answers", 2, 0, 0, false, {"ChangeState libkw.so 4 18"}, 0},
        {"start, kw answers", 1, 0, 0, false, {"StartUp libkw.so 4 18"}, 0},
        {"shut down, qvsrvcs answers", 0, 0, 0, false, {"ShutDown libqvsrvcs.so 4 1 18"}, 0},
        {"kw fails", 2, 5, 0, false, {"ChangeState libkw.so 4 18", "ChangeState libqvsrvcs.so 4 18"}, 0},
        {"both fail",
         2,
         5,
         1060,
         false,
         {"ChangeState libkw.so 4 18", "ChangeState libqvsrvcs.so 4 18"},
         1060},
        {"shut down, qvsrvcs fails",
         0,
         0,
         87,
         false,
         {"ShutDown libqvsrvcs.so 4 1 18", "ShutDown libkw.so 4 1 18"},
         0},
        {"no kw", 2, 0, 0, true, {"ChangeState libqvsrvcs.so 4 18"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearCalls();
        Answer("libkw.so", c.kwAnswer);
        Answer("libqvsrvcs.so", c.qvAnswer);
        if (c.removeKw) UseFolderWithoutKw();
        EXPECT_EQ(CallServices(c.code, 4, 18, u""), c.result);
        EXPECT_EQ(Calls(), c.want);
        UseAllLibraries();
    }
}

TEST_F(ServiceStates, RestoreWalksTheWholeTableAndKeepsTheLastFailure) {
    EXPECT_EQ(RestoreServiceStates(0, 18, u""), 0);
    EXPECT_EQ(Calls(), TableCalls(true));

    // A reboot brings the services up: start types only.
    ClearCalls();
    EXPECT_EQ(RestoreServiceStates(1, 18, u""), 0);
    EXPECT_EQ(Calls(), TableCalls(false));

    // 38503 (already so) is success; a later failure replaces an earlier one,
    // and the rows after a failure are still done.
    ClearCalls();
    Answer("kwsm", 38503);
    Answer("kwts", 1060);
    Answer("qxrpx", 1053);
    EXPECT_EQ(RestoreServiceStates(0, 18, u""), 1053);
    EXPECT_EQ(Calls().size(), 56u);
    ClearCalls();
    Answer("qxrpx", 0);
    EXPECT_EQ(RestoreServiceStates(1, 18, u""), 1060);
    EXPECT_EQ(Calls().size(), 28u);
}

TEST_F(ServiceStates, RestoreWithoutKwOrItsEntriesDoesNothingAnd41935) {
    UseFolderWithoutKw();
    EXPECT_EQ(RestoreServiceStates(0, 18, u""), 41935);
    // A library without the per-service entries is no "kw" either.
    UseFolderWithoutKw(true);
    EXPECT_EQ(RestoreServiceStates(0, 18, u""), 41935);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ServiceStates, GetConfigTypeKnowsThreeWordsInAnyCase) {
    struct Case {
        const char16_t* text;  // null: no value
        int ok, type;
    };
    for (const Case& c : {Case{u"Install", 1, 0}, Case{u"UPGRADE", 1, 1}, Case{u"reconfig", 1, 2},
                          Case{u"Reconfigure", 0, 0}, Case{u"", 0, 0}, Case{u" Install", 0, 0}}) {
        SCOPED_TRACE(qx::text::ToUtf8(c.text));
        SetConfigType(c.text);
        int type = -1;
        EXPECT_EQ(GetConfigType(GetProcessHeap(), &type), c.ok);
        if (c.ok) {
            EXPECT_EQ(type, c.type);
        }
    }
    // Another value type, no value, no key.
    ASSERT_TRUE(qx::reg::SetDword(kWizardKey, u"ConfigType", 2).ok());
    int type = -1;
    EXPECT_EQ(GetConfigType(GetProcessHeap(), &type), 0);
    char16_t* text = nullptr;
    EXPECT_EQ(ReadRegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Quorvane\\ConfigWizard", u"ConfigType",
                               GetProcessHeap(), &text),
              41982);
    EXPECT_EQ(ReadRegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Quorvane\\ConfigWizard", u"Other",
                               GetProcessHeap(), &text),
              41986);
    EXPECT_EQ(ReadRegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Nowhere", u"ConfigType",
                               GetProcessHeap(), &text),
              41986);
    EXPECT_EQ(text, nullptr);
    // A heap that refuses.
    SetConfigType(u"Install");
    qx::win::sys::FailHeapAllocAt(1);
    EXPECT_EQ(ReadRegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Quorvane\\ConfigWizard", u"ConfigType",
                               GetProcessHeap(), &text),
              41980);
    qx::win::sys::FailHeapAllocAt(0);
}

TEST_F(ServiceStates, OnePackageTouchesNoService) {
    SetConfigType(u"Install");
    DisableServicesForRemoval(1);
    EXPECT_EQ(RestoreServicesAfterRemoval(1, 0, nullptr, u"DMI Viewer"), 0);
    DisableServicesForRemoval(0);
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(ui_.shown().empty());
}

// After two or more packages the configuration type decides.
TEST_F(ServiceStates, TheConfigTypeDecidesHowTheStartTypesComeBack) {
    struct Case {
        const char* name;
        const char16_t* configType;  // null: none
        int reboot;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"reconfigured", u"Reconfig", 0, {"ChangeState libkw.so 2 18"}},
        {"reconfigured, reboot", u"Reconfig", 1, {"ChangeState libkw.so 2 18"}},
        {"installed", u"Install", 0, TableCalls(true)},
        {"upgraded, reboot", u"Upgrade", 1, TableCalls(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearCalls();
        SetConfigType(c.configType);
        DisableServicesForRemoval(2);
        EXPECT_EQ(RestoreServicesAfterRemoval(2, c.reboot, nullptr, u"DMI Viewer"), 0);
        std::vector<std::string> want = {"ChangeState libkw.so 4 18"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(Calls(), want);
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ServiceStates, EachFailureIsOneWarningInTheViewersBox) {
    struct Case {
        const char* name;
        const char16_t* configType;  // null: the value is deleted
        bool removeKw;
        std::string answerKey;
        int answer;
        std::vector<std::string> boxes;
    };
    const std::vector<Case> cases = {
        {"no config type", nullptr, false, "", 0, {kWarnNoType}},
        {"another word", u"Configured", false, "", 0, {kWarnNoType}},
        {"reconfig fails in both",
         u"Reconfig",
         false,
         "",
         1060,
         {"Warning: Unable to change the state of some Quorvane services to \"Automatic\" (1060)"}},
        // Neither library at all is no warning for the "automatic" switch.
        {"restore without kw",
         u"Install",
         true,
         "",
         0,
         {"Warning: Unable to restore some Quorvane services to the initial state (41935)"}},
        {"restore fails",
         u"Upgrade",
         false,
         "kwhalmon",
         1058,
         {"Warning: Unable to restore some Quorvane services to the initial state (1058)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_.AnswerBox(IDOK);
        if (c.configType) {
            SetConfigType(c.configType);
        } else {
            SetConfigType(u"Install");
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Quorvane\\ConfigWizard", 0,
                                    KEY_ALL_ACCESS, &key),
                      ERROR_SUCCESS);
            RegDeleteValueW(key, u"ConfigType");
            RegCloseKey(key);
        }
        if (c.removeKw) UseFolderWithoutKw();
        if (!c.answerKey.empty() || c.answer) Answer(c.answerKey, c.answer);
        const size_t before = Boxes().size();
        EXPECT_EQ(RestoreServicesAfterRemoval(3, 0, nullptr, u"DMI Viewer"), 1);
        std::vector<std::string> boxes = Boxes();
        boxes.erase(boxes.begin(), boxes.begin() + static_cast<long>(before));
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(ui_.shown().back().caption, u"DMI Viewer");
        UseAllLibraries();
        for (const std::string& v : set_) ::unsetenv(v.c_str());
        set_.clear();
    }
}

}  // namespace
