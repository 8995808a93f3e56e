// The shared library as a caller loads it: only the C interface is exported,
// and a file its editing interface saves is resolved by its run time.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "prompts/qxplan.h"
#include "prompts/testing/temp_dir.h"

namespace qx::plan {
namespace {

extern "C" int qxplan_header_check_version(int* major, int* minor);
extern "C" int qxplan_header_check_codes(void);
extern "C" int qxplan_header_check_resolve(char16_t** items);

const std::string kLibrary = std::string(QX_BINARY_DIR) + "/lib/libqxplan.so";

TEST(QXplanExportsTest, OnlyTheCInterfaceIsExported) {
    std::FILE* nm = ::popen(("nm -D --defined-only " + kLibrary + " 2>&1").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::vector<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        std::string s(line);
        std::size_t sp = s.rfind(' ');
        std::string name = s.substr(sp + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        exported.push_back(name);
    }
    ASSERT_EQ(::pclose(nm), 0);
    ASSERT_FALSE(exported.empty());
    for (const auto& name : exported) EXPECT_EQ(name.rfind("QXplan_", 0), 0u) << name;
    EXPECT_EQ(exported.size(), 32u);
}

TEST(QXplanExportsTest, HeaderServesCCallers) {
    int major = 0, minor = -1;
    EXPECT_EQ(qxplan_header_check_version(&major, &minor), 0);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(qxplan_header_check_codes(), 1);
    char16_t* items[1] = {};
    EXPECT_EQ(qxplan_header_check_resolve(items), QXPLAN_E_BAD_SLOT);
}

TEST(QXplanExportsTest, LoadedLibraryEditsAndResolves) {
    testing::ScopedRoot root;
    void* lib = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto open = reinterpret_cast<decltype(&QXplan_Open)>(::dlsym(lib, "QXplan_Open"));
    auto add_template = reinterpret_cast<decltype(&QXplan_AddTemplate)>(::dlsym(lib, "QXplan_AddTemplate"));
    auto add_component =
        reinterpret_cast<decltype(&QXplan_AddComponent)>(::dlsym(lib, "QXplan_AddComponent"));
    auto close = reinterpret_cast<decltype(&QXplan_Close)>(::dlsym(lib, "QXplan_Close"));
    auto init_context =
        reinterpret_cast<decltype(&QXplan_RTInitContext)>(::dlsym(lib, "QXplan_RTInitContext"));
    auto resolve = reinterpret_cast<decltype(&QXplan_RTResolve)>(::dlsym(lib, "QXplan_RTResolve"));
    auto tidy_context =
        reinterpret_cast<decltype(&QXplan_RTTidyContext)>(::dlsym(lib, "QXplan_RTTidyContext"));
    ASSERT_TRUE(open && add_template && add_component && close && init_context && resolve && tidy_context);

    std::string path = root.LanguageFolder(4) + "menu.L";
    int h = 0, id = 0, index = 0;
    ASSERT_EQ(open(&h, path.c_str(), 0), 0);
    ASSERT_EQ(add_template(h, &id, "main", "the main menu"), 0);
    ASSERT_EQ(add_component(h, id, &index, QXPLAN_FIXED_PROMPT, 0, 17), 0);
    ASSERT_EQ(add_component(h, id, &index, QXPLAN_SPOKEN_VARIABLE, 0, 1), 0);
    ASSERT_EQ(close(h, 1), 0);

    ASSERT_EQ(init_context(0), 0);
    char16_t* items[8] = {};
    char digits[] = "12";
    char* vars[] = {digits};
    char name[QXPLAN_TEMPLATE_NAME_BUFFER] = {};
    ASSERT_EQ(resolve(0, 4, 2, "menu", id, vars, 1, items, 8, name), 0);
    EXPECT_STREQ(name, "main");
    ASSERT_NE(items[2], nullptr);
    EXPECT_EQ(qx::text::ToUtf8(items[0]), "L4.C2.P17");
    EXPECT_EQ(qx::text::ToUtf8(items[1]), "digit_1");
    EXPECT_EQ(qx::text::ToUtf8(items[2]), "digit_2");
    EXPECT_EQ(items[3], nullptr);
    ASSERT_EQ(tidy_context(0), 0);
    ::dlclose(lib);
}

}  // namespace
}  // namespace qx::plan
