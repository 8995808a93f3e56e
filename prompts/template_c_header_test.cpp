/*
 * Compares the generated header text with a literal, then the bytes of a written header with the
 * generated text. Both tests build their TemplateFile in memory.
 */
#include "prompts/template_c_header.h"

#include <gtest/gtest.h>

#include "prompts/testing/temp_dir.h"

namespace qx::plan {
namespace {

TEST(TemplateCHeaderTest, OneDefinePerTemplateInIdOrder) {
    TemplateFile f;
    f.file_header().name = "greet";
    // Ids go in as 4 then 2, yet the expected text starts with 2, so the order must come from the
    // ids. The empty comment still gives a bare "//" line.
    for (auto [id, name, comment] : {std::tuple{4, "hello", "welcome"}, std::tuple{2, "bye", ""}}) {
        auto t = std::make_unique<Template>();
        t->set_id(id);
        t->template_header().set_name(name);
        t->template_header().set_comment(comment);
        f.add(std::move(t));
    }
    EXPECT_EQ(MakeTemplateCHeader(f),
              "#ifndef HEADER_greet\n"
              "#define HEADER_greet\n\n"
              "//\n"
              "  #define \t TEMPLATE_greet_bye \t\t2\n\n"
              "//welcome\n"
              "  #define \t TEMPLATE_greet_hello \t\t4\n\n"
              "#endif\n");
}

TEST(TemplateCHeaderTest, WrittenBesideTheFile) {
    testing::TempDir dir;
    TemplateFile f;
    f.file_header().name = dir.File("empty");
    ASSERT_TRUE(WriteTemplateCHeader(f));
    auto bytes = testing::ReadBytes(dir.File("empty.H"));
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text, MakeTemplateCHeader(f));
}

}  // namespace
}  // namespace qx::plan
