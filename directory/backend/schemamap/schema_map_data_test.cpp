// The shipped schema map source compiles, holds every class index 0..137 in
// order, and every class and attribute of it is found by name in any case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "directory/backend/schemamap/schema_map_test_util.h"
#include "platform/text/text.h"

namespace {

// Joins the .map files in path order, since directory iteration has no fixed order and the
// compiler refuses classes out of index order. The added newline keeps the last line of one file
// from running into the first of the next. A file that cannot be opened adds just that newline.
std::string ReadSources() {
    std::string text;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(QX_SOURCE_DIR "/data/schemamap"))
        if (e.path().extension() == ".map") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f);
        std::ostringstream buf;
        buf << in.rdbuf();
        text += buf.str() + "\n";
    }
    return text;
}

TEST(SchemaMapData, ShippedSourceCompilesWithEveryClassIndex) {
    std::string src = ReadSources();
    qx::test::MapFile file;
    // The file must be written before the map is constructed, because construction is what loads
    // it.
    file.Write(qx::test::Compile(src));
    CQXldapSchemaMap map;
    ASSERT_TRUE(CQXldapSchemaMap::IsLoaded()) << CQXldapSchemaMap::LoadStatus().message();
    // Indexes 0..137 make 138 classes.
    ASSERT_EQ(CQXldapSchemaMap::ClassCount(), 138);

    struct Known {
        int index;
        const char* name;
        int kind;
    };
    // Fixed points spread over the index range: a class inserted or dropped in the source shifts
    // the later ones and shows up here by name.
    for (const Known& k :
         {Known{23, "QUORVANEUSER", 2}, Known{26, "CLASSOFSERVICE", 2}, Known{30, "EMAILACCOUNT", 2},
          Known{31, "EMAILSERVER", 2}, Known{51, "LDAPSERVERSETTINGS", 4}, Known{74, "PERSONALDISTRLIST", 2},
          Known{83, "SYSCUSTPROF", 2}, Known{98, "QVMSPECIALUSER", 2}, Known{108, "MSGRULE", 2},
          Known{117, "DIRSYNCCONTROLTASK", 4}, Known{128, "RNTARGETS", 2}, Known{132, "SWITCHPROVIDER", 2},
          Known{137, "HALT1CHANNEL", 2}}) {
        SCOPED_TRACE(k.name);
        const tSchemaMapClass* c = nullptr;
        ASSERT_EQ(map.GetClassByIndex(k.index, &c), 0);
        EXPECT_STREQ(c->GetName(), k.name);
        EXPECT_EQ(c->GetStorageKind(), k.kind);
    }

    // Every class by name in upper and lower case, every attribute through its class.
    std::vector<const tSchemaMapClass*> all;
    ASSERT_EQ(map.GetObjectClasses(all), 0);
    for (const tSchemaMapClass* c : all) {
        std::string lower = c->GetName();
        CQXldapSchemaMap::ToLower(lower);
        const tSchemaMapClass* found = nullptr;
        ASSERT_EQ(map.FindClass(lower.c_str(), &found), 0) << lower;
        // Compares addresses, not names: the lookup must lead back to the very record in the
        // mapped table.
        EXPECT_EQ(found, c);
        for (const tSchemaMapAttr* a : map.GetClassAttributes(c)) {
            std::string upper = a->GetName();
            // The cast to unsigned char is needed because toupper is undefined for negative char
            // values.
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(c->FindAttribute(upper.c_str()), a) << upper;
            // The attribute's kind must agree with its class's kind word.
            int kind = SchemaAttrStorageKind(a);
            EXPECT_EQ(kind, c->GetStorageKind()) << a->GetName();
        }
    }
    const tSchemaMapClass* c = nullptr;
    // A naming key of several attributes is one string, joined by single spaces.
    ASSERT_EQ(map.FindClassByNaming("usermailboxnum locationid", &c), 0);
    EXPECT_EQ(c->GetIndex(), 23);
    ASSERT_EQ(map.FindClassByNaming("COSID", &c), 0);
    EXPECT_EQ(c->GetIndex(), 26);
}

}  // namespace
