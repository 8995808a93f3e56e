// Run-time resolution through its exports, with the outside libraries either
// the platform's own layers or recording stand-ins.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/lang/kwlang.h"
#include "platform/text/text.h"
#include "prompts/qxplan.h"
#include "prompts/runtime_imports.h"
#include "prompts/template_file.h"
#include "prompts/testing/temp_dir.h"

namespace qx::plan {
namespace {

using qx::text::ToUtf8;

// Stand-in prompt library: "fid:<language>:<customer>:<prompt id>", or the
// error registered for that prompt id.
std::map<int, int> g_fid_errors;
// A registered error returns before "out" is touched, so the caller gets a code and no text.
// Language 1, customer 5 and prompt 101 give "fid:1:5:101".
int FakeBuildFid(int language, int customer, int prompt_id, char16_t* out, int capacity) {
    if (auto it = g_fid_errors.find(prompt_id); it != g_fid_errors.end()) return it->second;
    std::string s =
        "fid:" + std::to_string(language) + ":" + std::to_string(customer) + ":" + std::to_string(prompt_id);
    qx::text::CopyBounded(out, static_cast<std::size_t>(capacity), qx::text::FromUtf8(s));
    return 0;
}

// Stand-in translator: "fail" fails with 9 after making a text (which the
// library must still free); any other text becomes g_texts_per_variable texts
// "<text>/<subtype>/<i>".
int g_texts_per_variable = 2;
// Texts go into "out" from index 0 without a bounds check, so g_texts_per_variable must fit the
// array the library passes. Text "42" with subtype 3 gives "42/3/1" and "42/3/2".
int FakePlayOut(int, int, int subtype, const char16_t* text, char16_t** out) {
    std::string t = ToUtf8(text);
    auto make = [](const std::string& s) {
        std::u16string w = qx::text::FromUtf8(s);
        // The import table promises malloc memory that the caller frees, so new[] would not do
        // here. The extra unit holds the terminator that the memcpy takes along.
        auto* p = static_cast<char16_t*>(std::malloc((w.size() + 1) * sizeof(char16_t)));
        std::memcpy(p, w.c_str(), (w.size() + 1) * sizeof(char16_t));
        return p;
    };
    if (t == "fail") {
        out[0] = make("leaked?");
        return 9;
    }
    for (int i = 0; i < g_texts_per_variable; ++i) {
        out[i] = make(t + "/" + std::to_string(subtype) + "/" + std::to_string(i + 1));
    }
    return 0;
}

// The folder lookup stays real so that names lead to files below the test root; the other two
// calls give texts a test can predict. The order must match the fields of RuntimeImportTable.
const RuntimeImportTable kFakes = {KWlang_GetPath, FakeBuildFid, FakePlayOut};

// No test accumulates this many items, so room runs out only where a test passes a smaller
// capacity.
inline constexpr int kItems = 32;

class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QXplan_RTTidy();
        SetRuntimeImportsForTest(&kFakes);
        g_fid_errors.clear();
        g_texts_per_variable = 2;
        // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on
        // slot 7 having a context.
        ASSERT_EQ(QXplan_RTInitContext(kSlot), 0);
    }
    void TearDown() override {
        QXplan_RTTidyContext(kSlot);
        QXplan_RTTidy();
        SetRuntimeImportsForTest(nullptr);
        // A test may leave PRINT_VOICE set; without this line its output would turn up in later
        // tests that run in the same process.
        unsetenv("PRINT_VOICE");
    }

    struct Comp {
        // Type 0 is a fixed prompt whose value is the prompt id. Type 1 is a variable: its value
        // is the 1-based position in the caller's list, and its subtype goes to the translator.
        int type, subtype, value;
    };
    struct Tmpl {
        std::string name;
        std::vector<Comp> comps;
    };
    // Writes "<language folder>/<name>.L" through the editing interface; returns
    // the template ids in order.
    std::vector<int> MakeRuntimeFile(int language, const std::string& name,
                                     const std::vector<Tmpl>& templates) {
        std::string path = root_.LanguageFolder(language) + name + ".L";
        int h = 0;
        // An older file of this name goes first, so its templates cannot mix with the new ones.
        // When there is none, remove returns false and does not throw.
        std::filesystem::remove(path);
        // The checks here are EXPECT because gtest's ASSERT macros need a function that returns
        // void.
        EXPECT_EQ(QXplan_Open(&h, path.c_str(), 0), 0);
        std::vector<int> ids;
        for (const auto& t : templates) {
            int id = 0, index = 0;
            EXPECT_EQ(QXplan_AddTemplate(h, &id, t.name.c_str(), ""), 0);
            for (const auto& c : t.comps)
                EXPECT_EQ(QXplan_AddComponent(h, id, &index, c.type, c.subtype, c.value), 0);
            ids.push_back(id);
        }
        // The run-time side reads the file from disk, so it has to be closed before a test
        // resolves against it.
        EXPECT_EQ(QXplan_Close(h, 1), 0);
        return ids;
    }

    static std::vector<std::string> Texts(char16_t* const* items, int n) {
        std::vector<std::string> out;
        // Stops at the first null entry or after "n" entries, so a full array needs no terminator.
        // Unused entries must start out null for the count to be right.
        for (int i = 0; i < n && items[i] != nullptr; ++i) out.push_back(ToUtf8(items[i]));
        return out;
    }

    static constexpr short kSlot = 7;
    testing::ScopedRoot root_;
    char16_t* items_[kItems] = {};
    char name_[QXPLAN_TEMPLATE_NAME_BUFFER] = {};
};

using Strings = std::vector<std::string>;

// One fixed prompt, one variable with two texts and another prompt make four items. A second call
// in the same context continues after them instead of overwriting them.
TEST_F(RuntimeTest, ResolvesComponentsInOrderAndAccumulatesPerContext) {
    auto ids = MakeRuntimeFile(1, "app", {{"greet", {{0, 0, 101}, {1, 3, 1}, {0, 0, 102}}}});
    char v1[] = "42";
    char* vars[] = {v1};
    ASSERT_EQ(QXplan_RTResolve(kSlot, 1, 5, "app", ids[0], vars, 1, items_, kItems, name_), 0);
    EXPECT_EQ(Texts(items_, kItems), (Strings{"fid:1:5:101", "42/3/1", "42/3/2", "fid:1:5:102"}));
    EXPECT_STREQ(name_, "greet");
    ASSERT_EQ(QXplan_RTResolve(kSlot, 1, 5, "app", ids[0], vars, 1, items_, kItems, nullptr), 0);
    EXPECT_EQ(Texts(items_, kItems).size(), 8u) << "the second resolution fills positions 4 to 7";
    EXPECT_EQ(ToUtf8(items_[4]), "fid:1:5:101");
    EXPECT_EQ(ToUtf8(items_[7]), "fid:1:5:102");

    // The copies behind items_ belong to the old context and end with it, so from here on the test
    // reads only the fresh array.
    ASSERT_EQ(QXplan_RTInitContext(kSlot), 0);
    char16_t* fresh[kItems] = {};
    ASSERT_EQ(QXplan_RTResolve(kSlot, 1, 5, "app", ids[0], vars, 1, fresh, kItems, nullptr), 0);
    EXPECT_EQ(Texts(fresh, kItems).size(), 4u) << "a new context starts at position 0";
}

TEST_F(RuntimeTest, APromptTheLibraryCannotBuildEndsTheWalkWithItsCode) {
    // Prompt 11 is stored, 12 fails with 5 and 13 is never reached. The item appended before the
    // failure stays in the caller's array.
    auto ids = MakeRuntimeFile(1, "app", {{"two", {{0, 0, 11}, {0, 0, 12}, {0, 0, 13}}}});
    g_fid_errors[12] = 5;
    EXPECT_EQ(QXplan_RTResolve(kSlot, 1, 0, "app", ids[0], nullptr, 0, items_, kItems, nullptr), 5);
    EXPECT_EQ(Texts(items_, kItems), (Strings{"fid:1:0:11"}));
}

TEST_F(RuntimeTest, VariablesOutsideTheListOrWithoutTextAreSkipped) {
    // With a count of 2, index 1 gives two texts, while 2 (null entry), 0, 3 and -1 are each
    // reported and skipped. The closing prompt 9 shows that the walk goes on to the end.
    auto ids = MakeRuntimeFile(1, "app",
                               {{"v", {{1, 0, 1}, {1, 0, 2}, {1, 0, 0}, {1, 0, 3}, {1, 0, -1}, {0, 0, 9}}}});
    char v1[] = "one";
    // The third entry holds a real text although the count passed is 2, so only the count check
    // can reject index 3.
    char* vars[] = {v1, nullptr, v1};
    ::testing::internal::CaptureStderr();
    int rc = QXplan_RTResolve(kSlot, 1, 0, "app", ids[0], vars, 2, items_, kItems, nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Texts(items_, kItems), (Strings{"one/0/1", "one/0/2", "fid:1:0:9"}));
    const std::string kMessage =
        "\n  ***ERROR:Variable not resolved! VoiceSentence definition does not match the Template "
        "definition!\n\n";
    std::size_t n = 0;
    for (std::size_t at = err.find(kMessage); at != std::string::npos; at = err.find(kMessage, at + 1)) ++n;
    EXPECT_EQ(n, 4u) << "null entry, index 0, index beyond the count of 2, negative index";
}

TEST_F(RuntimeTest, ATranslatorFailureAddsNothingAndTheWalkGoesOn) {
    // Unlike a failing prompt, a failing variable does not end the walk: prompt 3 is still
    // appended and the call returns 0. The text made before the failure must not show up among the
    // items.
    auto ids = MakeRuntimeFile(2, "app", {{"t", {{1, 0, 1}, {0, 0, 3}}}});
    char v[] = "fail";
    char* vars[] = {v};
    setenv("PRINT_VOICE", "1", 1);
    ::testing::internal::CaptureStdout();
    int rc = QXplan_RTResolve(kSlot, 2, 4, "app", ids[0], vars, 1, items_, kItems, nullptr);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Texts(items_, kItems), (Strings{"fid:2:4:3"}));
    // The printed type is the component's subtype, 0 here; the component's own type is 1.
    EXPECT_NE(out.find("QXvtran_PlayOut: lang=2, cust=4, type=0, value=fail ... QXvtran_PlayOut,error=9\n"),
              std::string::npos)
        << out;
}

TEST_F(RuntimeTest, TheCallersArrayIsNeverWrittenPastItsCapacity) {
    // This template needs four entries: one prompt, two texts for the variable and one prompt. At
    // capacity 2 the second text finds no room, and at capacity 3 the last prompt does not.
    auto ids = MakeRuntimeFile(1, "app", {{"t", {{0, 0, 1}, {1, 0, 1}, {0, 0, 2}}}});
    char v[] = "x";
    char* vars[] = {v};
    char16_t sentinel[] = u"sentinel";
    struct Case {
        const char* name;
        int capacity;
        int want;
        std::size_t items;
    } const kCases[] = {
        {"room for all", 4, 0, 4},
        {"full inside the translator's texts", 2, QXPLAN_E_ITEMS_FULL, 2},
        {"full before the last prompt", 3, QXPLAN_E_ITEMS_FULL, 3},
        {"no room at all", 0, QXPLAN_E_ITEMS_FULL, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The item count lives in the context, so without a new one each case would start where
        // the one before it stopped.
        ASSERT_EQ(QXplan_RTInitContext(kSlot), 0);
        char16_t* items[8] = {};
        // Every entry from the capacity on gets a known pointer. The check below compares
        // addresses, so any write there is noticed even if the text were the same.
        for (int i = c.capacity; i < 8; ++i) items[i] = sentinel;
        EXPECT_EQ(QXplan_RTResolve(kSlot, 1, 0, "app", ids[0], vars, 1, items, c.capacity, nullptr), c.want);
        EXPECT_EQ(Texts(items, c.capacity).size(), c.items);
        for (int i = c.capacity; i < 8; ++i) EXPECT_EQ(items[i], sentinel) << i;
    }
    // Accumulated items count against the same capacity.
    ASSERT_EQ(QXplan_RTInitContext(kSlot), 0);
    char16_t* items[8] = {};
    // The first call takes entries 0 to 3. The second fills 4 and 5 and fails on the variable's
    // second text, so entry 6 stays null.
    EXPECT_EQ(QXplan_RTResolve(kSlot, 1, 0, "app", ids[0], vars, 1, items, 6, nullptr), 0);
    EXPECT_EQ(QXplan_RTResolve(kSlot, 1, 0, "app", ids[0], vars, 1, items, 6, nullptr), QXPLAN_E_ITEMS_FULL);
    EXPECT_EQ(items[6], nullptr);
}

TEST_F(RuntimeTest, SlotsOutsideTheTableOrWithoutContextAreRefused) {
    auto ids = MakeRuntimeFile(1, "app", {{"t", {{0, 0, 1}}}});
    // The values just outside 0 to 512 and both ends of short, where a missing check on either
    // side would index outside the table.
    for (short bad : {short(-1), short(513), short(-32768), short(32767)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(QXplan_RTInitContext(bad), QXPLAN_E_BAD_SLOT);
        EXPECT_EQ(QXplan_RTTidyContext(bad), QXPLAN_E_BAD_SLOT);
        EXPECT_EQ(QXplan_RTResolve(bad, 1, 0, "app", ids[0], nullptr, 0, items_, kItems, nullptr),
                  QXPLAN_E_BAD_SLOT);
        int id = ids[0];
        EXPECT_EQ(QXplan_RTResolveName(bad, 1, 0, "app", &id, nullptr, 0, items_, kItems, "t"),
                  QXPLAN_E_BAD_SLOT);
    }
    // A slot number within range but without a context gets the same code as one out of range, and
    // nothing is written to the items.
    ASSERT_EQ(QXplan_RTTidyContext(kSlot), 0);
    EXPECT_EQ(QXplan_RTResolve(kSlot, 1, 0, "app", ids[0], nullptr, 0, items_, kItems, nullptr),
              QXPLAN_E_BAD_SLOT);
    EXPECT_EQ(items_[0], nullptr);
    // The first and the last valid slot must work; this catches a bound that is off by one in the
    // strict direction.
    for (short edge : {short(0), short(512)}) {
        SCOPED_TRACE(edge);
        ASSERT_EQ(QXplan_RTInitContext(edge), 0);
        char16_t* items[2] = {};
        EXPECT_EQ(QXplan_RTResolve(edge, 1, 0, "app", ids[0], nullptr, 0, items, 2, nullptr), 0);
        EXPECT_EQ(QXplan_RTTidyContext(edge), 0);
    }
}

TEST_F(RuntimeTest, ResolveByNameLastMatchWinsElseTheCallersId) {
    auto ids = MakeRuntimeFile(1, "app", {{"a", {{0, 0, 1}}}, {"b", {{0, 0, 2}}}, {"c", {{0, 0, 3}}}});
    // No template here has id 99, so success shows that the name match replaced the id before the
    // lookup.
    int id = 99;
    ASSERT_EQ(QXplan_RTResolveName(kSlot, 1, 0, "app", &id, nullptr, 0, items_, kItems, "b"), 0);
    EXPECT_EQ(id, ids[1]);
    EXPECT_EQ(Texts(items_, kItems), (Strings{"fid:1:0:2"}));
    // Three templates were added and the third has id 3, so the unmatched name falls back to "c"
    // and its prompt 3.
    id = 3;
    ASSERT_EQ(QXplan_RTResolveName(kSlot, 1, 0, "app", &id, nullptr, 0, items_, kItems, "nobody"), 0);
    EXPECT_EQ(id, 3) << "no match leaves the caller's id";
    EXPECT_EQ(Texts(items_, kItems).back(), "fid:1:0:3");
    // Neither the name nor id 4 leads to a template, so the fallback fails too.
    id = 4;
    EXPECT_EQ(QXplan_RTResolveName(kSlot, 1, 0, "app", &id, nullptr, 0, items_, kItems, "nobody"),
              QXPLAN_E_NO_TEMPLATE);
    EXPECT_EQ(QXplan_RTResolve(kSlot, 1, 0, "app", 4, nullptr, 0, items_, kItems, nullptr),
              QXPLAN_E_NO_TEMPLATE);
    EXPECT_EQ(Texts(items_, kItems).size(), 2u) << "a missing template appends nothing";
}

TEST_F(RuntimeTest, ResolveByNameTakesTheLastOfTwoTemplatesOfOneName) {
    // The editing interface keeps names unique; another writer might not.
    TemplateFile file;
    file.file_header().name = "x";
    // Id 5 is added before id 2, yet 5 is expected to win, so "last" follows the ids and not the
    // order of adding. The prompts 50 and 20 show which template was resolved.
    for (int id : {5, 2}) {
        auto t = std::make_unique<Template>();
        t->set_id(id);
        t->template_header().set_name("dup");
        t->add(std::make_unique<Component>(kFixedPrompt, 0, id * 10));
        file.add(std::move(t));
    }
    auto bytes = WriteTemplateFile(file);
    ASSERT_TRUE(bytes.ok());
    testing::WriteBytes(root_.LanguageFolder(1) + "dups.L", bytes.value());
    int id = 0;
    ASSERT_EQ(QXplan_RTResolveName(kSlot, 1, 0, "dups", &id, nullptr, 0, items_, kItems, "dup"), 0);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(Texts(items_, kItems), (Strings{"fid:1:0:50"}));
}

TEST_F(RuntimeTest, LoadCachesByFullPathAndUnloadForgets) {
    // Only loading is tested, so the templates need no components.
    MakeRuntimeFile(1, "app", {{"t", {}}});
    MakeRuntimeFile(2, "app", {{"t", {}}});
    int first = 0, same = 0, other = 0;
    ASSERT_EQ(QXplan_RTLoad(&first, "app", 1, nullptr), 0);
    // With the file gone from disk, the next load can succeed only from memory.
    std::filesystem::remove(root_.LanguageFolder(1) + "app.L");
    ASSERT_EQ(QXplan_RTLoad(&same, "app", 1, nullptr), 0) << "the second load is served from the cache";
    EXPECT_EQ(same, first);
    ASSERT_EQ(QXplan_RTLoad(&other, "app", 2, nullptr), 0);
    EXPECT_NE(other, first) << "another language folder is another file";

    int missing = -7;
    EXPECT_EQ(QXplan_RTLoad(&missing, "late", 1, nullptr), QXPLAN_E_OPEN);
    // A failed load leaves the caller's handle as it was; -7 is there to make a stray write
    // visible.
    EXPECT_EQ(missing, -7);
    MakeRuntimeFile(1, "late", {{"t", {}}});
    // The earlier failure must not be remembered, or a file that appears later could never be
    // loaded.
    EXPECT_EQ(QXplan_RTLoad(&missing, "late", 1, nullptr), 0) << "once the file exists it loads";

    ASSERT_EQ(QXplan_RTUnLoad("app", 2), 0);
    int again = 0;
    ASSERT_EQ(QXplan_RTLoad(&again, "app", 2, nullptr), 0);
    // Because a handle is not given out again after an unload, an old handle cannot come to mean
    // the reloaded file.
    EXPECT_GT(again, other) << "a reloaded file gets a new, higher handle";

    MakeRuntimeFile(3, "cold", {{"t", {}}});
    EXPECT_EQ(QXplan_RTUnLoad("cold", 3), 0) << "a file that is not loaded is loaded and removed";
    EXPECT_EQ(QXplan_RTUnLoad("never", 3), QXPLAN_E_NO_FILE);
    EXPECT_EQ(QXplan_RTInit(), 0);
}

TEST_F(RuntimeTest, FilesThatDoNotFitTheirFieldsAreRefusedAtLoad) {
    const std::string folder = root_.LanguageFolder(1);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } const kCases[] = {
        {"empty", {}},
        {"product data length 513", {0, 0, 0, 0, 0x01, 0x02, 0, 0}},
        {"cut inside a string", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 'a'}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // All cases share one file name. That works only because a failed load leaves nothing in
        // the cache, which the unload at the end of the loop confirms.
        testing::WriteBytes(folder + "bad.L", c.bytes);
        int h = -7;
        // The file exists but its content is refused, which gives a different code from a file
        // that cannot be opened.
        EXPECT_EQ(QXplan_RTLoad(&h, "bad", 1, nullptr), QXPLAN_E_SAVE_OR_LOAD);
        EXPECT_EQ(h, -7);
        EXPECT_EQ(QXplan_RTResolve(kSlot, 1, 0, "bad", 1, nullptr, 0, items_, kItems, nullptr),
                  QXPLAN_E_SAVE_OR_LOAD);
        EXPECT_EQ(QXplan_RTUnLoad("bad", 1), QXPLAN_E_NO_FILE);
    }
}

int FailingGetPath(int, int, int, int, char16_t* out, int capacity) {
    // Leaves an empty, terminated string behind the error, provided there is room for the
    // terminator.
    if (capacity > 0) out[0] = u'\0';
    return kKWlangBufferTooSmall;
}

TEST_F(RuntimeTest, LoadRefusesNamesItCannotTurnIntoAFile) {
    // "app" exists, so in the case without a language folder the refusal can come only from the
    // failed folder lookup.
    MakeRuntimeFile(1, "app", {{"t", {}}});
    std::filesystem::create_directory(root_.LanguageFolder(1) + "dir.L");
    struct Case {
        const char* name;
        std::string file;
        bool folder_fails;
    } const kCases[] = {
        {"path beyond PATH_MAX", std::string(5000, 'n'), false},
        {"no language folder", "app", true},
        {"a folder, not a file", "dir", false},
    };
    // This table is a local and must not stay in use after the body ends, since TearDown still
    // calls into the run-time. The loop sets a table anew for each case, and kFakes is put back
    // after it.
    const RuntimeImportTable no_folder = {FailingGetPath, FakeBuildFid, FakePlayOut};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SetRuntimeImportsForTest(c.folder_fails ? &no_folder : &kFakes);
        int h = -7;
        EXPECT_EQ(QXplan_RTLoad(&h, c.file.c_str(), 1, nullptr), QXPLAN_E_OPEN);
        EXPECT_EQ(h, -7);
    }
    SetRuntimeImportsForTest(&kFakes);
    // A null name must be refused like a missing file, both on loading and on resolving.
    int h = -7;
    EXPECT_EQ(QXplan_RTLoad(&h, nullptr, 1, nullptr), QXPLAN_E_OPEN);
    EXPECT_EQ(QXplan_RTResolve(kSlot, 1, 0, nullptr, 1, nullptr, 0, items_, kItems, nullptr), QXPLAN_E_OPEN);
}

TEST_F(RuntimeTest, PrintVoiceReportsAFailedPrompt) {
    auto ids = MakeRuntimeFile(1, "app", {{"t", {{0, 0, 4}}}});
    g_fid_errors[4] = 5;
    // An empty value still turns the output on: what counts is that the variable is set, not what
    // it holds.
    setenv("PRINT_VOICE", "", 1);
    ::testing::internal::CaptureStdout();
    int rc = QXplan_RTResolve(kSlot, 1, 0, "app", ids[0], nullptr, 0, items_, kItems, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error=5\n");
    EXPECT_EQ(rc, 5);
    unsetenv("PRINT_VOICE");
    ::testing::internal::CaptureStdout();
    rc = QXplan_RTResolve(kSlot, 1, 0, "app", ids[0], nullptr, 0, items_, kItems, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "quiet without PRINT_VOICE";
    EXPECT_EQ(rc, 5);
}

TEST_F(RuntimeTest, SegmentListsLongerThanTheCountCanHoldAreCut) {
    // 32768 prompt ids and the closing 0 are one more than a short can count. The call stops at
    // 32767 entries and reports the limit, so out[32767] is never filled.
    std::vector<int> ids(32768, 3);
    ids.push_back(0);
    std::vector<char*> out(ids.size(), nullptr);
    short count = 0;
    EXPECT_EQ(QXplan_GetSegmentsFID(0, 1, 0, ids.data(), out.data(), &count), QXPLAN_E_LIMIT);
    EXPECT_EQ(count, 32767);
    EXPECT_EQ(out[32767], nullptr);
    // The caller owns the returned texts and releases them with free, which accepts the entries
    // that are still null.
    for (char* p : out) std::free(p);
}

TEST_F(RuntimeTest, SegmentFileIdsForAListOfPrompts) {
    g_fid_errors[12] = 7;
    char* out[3] = {};
    char keep[] = "unchanged";
    // A pointer to a local marks the second entry, so the test can tell an untouched entry from
    // one set to null.
    out[1] = keep;
    short count = -1;
    const int failing_second[] = {11, 12, 0};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QXplan_GetSegmentsFID(0, 1, 2, failing_second, out, &count), 7);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error=7 ID=12 can not be resolved!\n");
    // The count covers both ids, including the failed one, so a caller cannot take it as the
    // number of texts made.
    EXPECT_EQ(count, 2);
    ASSERT_NE(out[0], nullptr);
    EXPECT_STREQ(out[0], "fid:1:2:11");
    EXPECT_EQ(out[1], keep);
    std::free(out[0]);

    // Here the failure comes first and a success follows, and the call returns 0; above, the
    // failure came last and 7 was returned.
    const int failing_first[] = {12, 11, 0};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QXplan_GetSegmentsFID(0, 1, 2, failing_first, out, &count), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, 2);
    // The entry of the failing id 12 is left alone, so out[0] still holds the pointer freed above
    // and must not be read or freed again.
    EXPECT_STREQ(out[1], "fid:1:2:11");
    std::free(out[1]);

    const int empty[] = {0};
    EXPECT_EQ(QXplan_GetSegmentsFID(0, 1, 2, empty, out, &count), 0);
    EXPECT_EQ(count, 0);
}

// With the platform's own layers: the language folder from the root, prompt
// file ids and the translator's number texts.
TEST_F(RuntimeTest, TwoLanguagesAndACustomerWithThePlatformLayers) {
    SetRuntimeImportsForTest(nullptr);
    std::vector<Tmpl> content = {{"amount", {{0, 0, 101}, {1, 1, 1}, {0, 0, 102}}}};
    // Both files get the same content in the same order and so the same ids, which is why ids from
    // language 1 also serve for language 2.
    auto ids = MakeRuntimeFile(1, "bank", content);
    MakeRuntimeFile(2, "bank", content);
    char v[] = "21";
    char* vars[] = {v};
    ASSERT_EQ(QXplan_RTResolve(kSlot, 1, 9, "bank", ids[0], vars, 1, items_, kItems, nullptr), 0);
    ASSERT_EQ(QXplan_RTResolve(kSlot, 2, 9, "bank", ids[0], vars, 1, items_, kItems, nullptr), 0);
    // The value 21 is spoken as two texts, so each call adds four items: language 1 fills entries
    // 0 to 3 and language 2 entries 4 to 7 of the same context.
    EXPECT_EQ(Texts(items_, kItems), (Strings{"L1.C9.P101", "number_20", "number_1", "L1.C9.P102",
                                              "L2.C9.P101", "number_20", "number_1", "L2.C9.P102"}));
    short count = 0;
    char* out[2] = {};
    const int prompt_ids[] = {5, 0};
    ASSERT_EQ(QXplan_GetSegmentsFID(0, 2, 9, prompt_ids, out, &count), 0);
    EXPECT_STREQ(out[0], "L2.C9.P5");
    std::free(out[0]);
}

TEST_F(RuntimeTest, ConcurrentResolutionsOnTheirOwnSlotsMatchSerialOnes) {
    SetRuntimeImportsForTest(nullptr);
    // Template "a" uses the first variable and "b" the second, so a mix-up between threads or
    // variables changes the texts.
    std::vector<Tmpl> content = {{"a", {{0, 0, 1}, {1, 1, 1}, {0, 0, 2}}}, {"b", {{1, 0, 2}, {0, 0, 3}}}};
    auto ids = MakeRuntimeFile(1, "shared", content);
    MakeRuntimeFile(2, "shared", content);
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    // One resolution per round; language, customer and template vary by thread and round.
    auto run = [&](short slot, int thread) {
        std::vector<std::string> got;
        char v1[16], v2[16];
        // Every thread has its own values: thread 3 passes "307" and "3".
        std::snprintf(v1, sizeof v1, "%d", thread * 100 + 7);
        std::snprintf(v2, sizeof v2, "%d", thread);
        char* vars[] = {v1, v2};
        for (int round = 0; round < kRounds; ++round) {
            // Each round starts a new context, which ends the texts of the round before; by then
            // they have been copied into "got".
            if (QXplan_RTInitContext(slot) != 0) return std::vector<std::string>{"init failed"};
            char16_t* items[kItems] = {};
            // Neighbouring threads use different languages in the same round, so both files are in
            // use at once. Thread 3 starts with language 2, thread 4 with language 1.
            int language = 1 + (thread + round) % 2;
            int rc = QXplan_RTResolve(slot, language, thread, "shared", ids[round % 2], vars, 2, items,
                                      kItems, nullptr);
            got.push_back("rc=" + std::to_string(rc));
            for (const auto& t : Texts(items, kItems)) got.push_back(t);
        }
        QXplan_RTTidyContext(slot);
        return got;
    };
    std::vector<std::vector<std::string>> serial(kThreads), parallel(kThreads);
    // The serial runs use slots 100 to 107 and the threads 200 to 207, so no two runs share a
    // slot.
    for (int t = 0; t < kThreads; ++t) serial[t] = run(static_cast<short>(100 + t), t);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The loop counter is captured by value because it moves on while the thread starts. Each
        // thread writes only its own element of a vector that is already at full size, so no lock
        // is needed.
        threads.emplace_back([&, t] { parallel[t] = run(static_cast<short>(200 + t), t); });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(parallel[t], serial[t]);
        // Each round adds one return code, so 40 zeros rule out that both runs agree merely
        // because they failed alike.
        EXPECT_EQ(std::count(serial[t].begin(), serial[t].end(), "rc=0"), kRounds);
    }
}

}  // namespace
}  // namespace qx::plan
