// Tests of the schema map compiler and reader: round trip, lookups, storage
// kinds, and refusal of truncated and corrupted files.
#include "directory/backend/schemamap/schema_map.h"

#include <gtest/gtest.h>

#include <cstring>

#include "directory/backend/schemamap/attr_list.h"
#include "directory/backend/schemamap/schema_map_test_util.h"
#include "platform/text/text.h"

namespace {

using qx::test::Compile;
using qx::test::kSmallSchema;
using qx::test::MapFile;

// Looks a class up by name and reports a miss under that name. EXPECT is used because ASSERT
// returns without a value and so cannot stand in a function that returns one; after a miss the
// test goes on, so the caller checks the pointer where it matters.
const tSchemaMapClass* Class(const CQXldapSchemaMap& map, const char* name) {
    const tSchemaMapClass* c = nullptr;
    EXPECT_EQ(map.FindClass(name, &c), 0) << name;
    return c;
}

// Compiles the small schema, maps it and checks that each kind of source statement comes back
// through the reader: classes, naming keys, attributes, tables and their texts. Expected values
// are those written in kSmallSchema.
TEST(SchemaMap, CompiledSourceRoundTrips) {
    MapFile file;
    file.Write(Compile(kSmallSchema));
    CQXldapSchemaMap map;
    ASSERT_TRUE(CQXldapSchemaMap::IsLoaded()) << CQXldapSchemaMap::LoadStatus().message();
    EXPECT_EQ(CQXldapSchemaMap::ClassCount(), 5);

    const tSchemaMapClass* user = Class(map, "quorvaneuser");
    ASSERT_NE(user, nullptr);
    EXPECT_STREQ(user->GetName(), "QUORVANEUSER");
    EXPECT_EQ(user->GetIndex(), 2);
    EXPECT_EQ(user->GetStorageKind(), kStorageSql);
    // The kind word holds both facts: storage kind 2 with the deletable bit 0x10 gives 0x12, and
    // GetStorageKind masks it back to 2.
    EXPECT_TRUE(user->kind & kKindDeletable);
    // The source's rights=7531 is read as four hex digits, one per 4-bit field, not as a decimal
    // number.
    EXPECT_EQ(user->rights, 0x7531);
    EXPECT_EQ(user->superior, 1);

    const tSchemaMapClass* c = nullptr;
    ASSERT_EQ(map.FindClassByNaming("UserMailboxNum LocationID", &c), 0);
    EXPECT_EQ(c, user);
    ASSERT_EQ(map.FindClassByNaming("roomid", &c), 0);
    EXPECT_STREQ(c->GetName(), "CONFROOM");
    // Only the whole key matches: usermailboxnum alone is just the first half of "usermailboxnum
    // locationid".
    EXPECT_EQ(map.FindClassByNaming("usermailboxnum", &c), QXldap_MAP_eOBJECT_CLASS_NOT_FOUND);
    EXPECT_EQ(map.FindClass("nosuch", &c), QXldap_MAP_eOBJECT_CLASS_NOT_FOUND);
    // Five classes have indexes 0..4, so 5 is the first one past the end; -1 checks the lower
    // side.
    EXPECT_EQ(map.GetClassByIndex(5, &c), QXldap_MAP_eOBJECT_CLASS_NOT_FOUND);
    EXPECT_EQ(map.GetClassByIndex(-1, &c), QXldap_MAP_eOBJECT_CLASS_NOT_FOUND);
    ASSERT_EQ(map.GetClassByIndex(4, &c), 0);
    EXPECT_STREQ(c->GetName(), "CONFROOM");

    std::vector<const tSchemaMapClass*> all;
    ASSERT_EQ(map.GetObjectClasses(all), 0);
    ASSERT_EQ(all.size(), 5u);
    // The list comes in index order; by name, BASEOBJ would be ahead of TOP.
    EXPECT_STREQ(all[0]->GetName(), "TOP");
    EXPECT_STREQ(all[3]->GetName(), "LDAPSETTINGS");

    // Declared order, not name order.
    const auto& own = map.GetClassAttributes(user);
    ASSERT_EQ(own.size(), 4u);
    EXPECT_STREQ(own[0]->GetName(), "usermailboxnum");
    EXPECT_STREQ(own[1]->GetName(), "cosid");
    EXPECT_STREQ(own[2]->GetName(), "cn");
    // Declared last although its name sorts first, so a list in name order would fail here.
    EXPECT_STREQ(own[3]->GetName(), "aardvark");
    // A second call must hand out the same vector, not a rebuilt one, so the reference taken above
    // still holds after it.
    EXPECT_EQ(&map.GetClassAttributes(user), &own);

    const tSchemaMapAttr* mbx = user->FindAttribute("USERMAILBOXNUM");
    ASSERT_NE(mbx, nullptr);
    EXPECT_EQ(std::u16string(SchemaMapTableName(mbx->GetTableRef())), u"QXMBoxUser");
    EXPECT_TRUE(SchemaTableNameEquals(mbx->GetTableRef(), u"QXMBoxUser"));
    // Table names compare with case, unlike the class and attribute lookups.
    EXPECT_FALSE(SchemaTableNameEquals(mbx->GetTableRef(), u"qxmboxuser"));
    EXPECT_EQ(std::u16string(SchemaMapColumnName(mbx->GetColumnRef())), u"MailboxNum");
    EXPECT_EQ(SchemaMapConstraintText(mbx->GetConstraintRef()), u"C:16:");
    EXPECT_EQ(SchemaMapRuleText(mbx->GetRuleRef()), u"N:16+1");
    EXPECT_EQ(mbx->rights, 0x7770);
    EXPECT_EQ(mbx->ownerClass, 2);
    EXPECT_TRUE(SchemaAttrNameEquals("usermailboxnum", mbx));
    // This comparison does not fold case either: the name has to be spelled as stored, while
    // FindAttribute above accepted capitals.
    EXPECT_FALSE(SchemaAttrNameEquals("UserMailboxNum", mbx));
    EXPECT_EQ(SchemaAttrStorageKind(mbx), kStorageSql);
    // An attribute declared without a constraint has offset 0, which must read as empty text and
    // not as whatever starts the pool.
    EXPECT_EQ(SchemaMapConstraintText(user->FindAttribute("aardvark")->GetConstraintRef()), u"");

    // The class's own cn hides its superior's; sn comes from the superior.
    EXPECT_EQ(std::u16string(SchemaMapColumnName(user->FindAttribute("cn")->GetColumnRef())), u"CommonName");
    const tSchemaMapAttr* sn = nullptr;
    ASSERT_NE(user->FindAttribute("sn", &sn), nullptr);
    // The owner stays BASEOBJ (index 1) even though the search began at QUORVANEUSER: an inherited
    // attribute is the superior's own record, not a copy.
    EXPECT_EQ(sn->ownerClass, 1);
    EXPECT_EQ(user->FindAttribute("nosuch"), nullptr);

    // The last class gets its range from the closing record.
    const tSchemaMapClass* conf = Class(map, "CONFROOM");
    EXPECT_EQ(conf->attrCount, 1);
    const tSchemaMapAttr* room = conf->FindAttribute("roomid");
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(SchemaAttrStorageKind(room), kStorageConference);
    const tSchemaMapAttr* idle = Class(map, "ldapsettings")->FindAttribute("idletimeout");
    ASSERT_NE(idle, nullptr);
    // Table 150 lies in the registry range 147..156, as 160 above lies in the conference range
    // 157..164.
    EXPECT_EQ(SchemaAttrStorageKind(idle), kStorageRegistry);
    EXPECT_EQ(std::u16string(SchemaMapTableName(idle->GetTableRef())), u"SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV");
    // The quotes in the source keep the space inside a single value.
    EXPECT_EQ(std::u16string(SchemaMapColumnName(idle->GetColumnRef())), u"Idle Timeout");
}

// Tests both edges of each range: 146 is still SQL, 147 and 156 are registry, 157 and 164
// conference, and 165 is SQL again. An attribute without a table has index 0, outside both ranges,
// and counts as SQL here.
TEST(SchemaMap, StorageKindFollowsTheTableIndexRanges) {
    // Three classes are needed because the compiler refuses an attribute whose table does not fit
    // the storage kind of its class.
    std::string src =
        "table 146 A\ntable 147 R1\ntable 156 R2\ntable 157 C1\ntable 164 C2\ntable 165 B\n"
        "class 0 S kind=2\nattr a146 table=146\nattr a165 table=165\nattr none\n"
        "class 1 R kind=4\nattr a147 table=147\nattr a156 table=156\n"
        "class 2 C kind=8\nattr a157 table=157\nattr a164 table=164\n";
    MapFile file;
    file.Write(Compile(src));
    CQXldapSchemaMap map;
    ASSERT_TRUE(CQXldapSchemaMap::IsLoaded());
    struct Case {
        const char* cls;
        const char* attr;
        int kind;
        int index;
    };
    for (const Case& c : {Case{"S", "a146", 2, 146}, Case{"S", "a165", 2, 165}, Case{"S", "none", 2, 0},
                          Case{"R", "a147", 4, 147}, Case{"R", "a156", 4, 156}, Case{"C", "a157", 8, 157},
                          Case{"C", "a164", 8, 164}}) {
        SCOPED_TRACE(c.attr);
        const tSchemaMapAttr* a = Class(map, c.cls)->FindAttribute(c.attr);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(SchemaAttrStorageKind(a), c.kind);
        EXPECT_EQ(SchemaAttribTableIndex(a), c.index);
    }
}

// A missing file must not be fatal: lookups answer "class not found", and a map constructed after
// the file appears loads it. The inner block ends the first map's life before the file is written,
// so the second construction makes a fresh attempt.
TEST(SchemaMap, MissingFileLeavesEveryLookupAt54722AndLoadsLater) {
    MapFile file;  // not written
    {
        CQXldapSchemaMap map;
        EXPECT_FALSE(CQXldapSchemaMap::IsLoaded());
        // An absent file is NotFound, whereas a damaged one is reported as corruption, as the
        // truncation test below checks.
        EXPECT_TRUE(CQXldapSchemaMap::LoadStatus().IsNotFound());
        const tSchemaMapClass* c = nullptr;
        EXPECT_EQ(map.FindClass("QUORVANEUSER", &c), QXldap_MAP_eOBJECT_CLASS_NOT_FOUND);
        EXPECT_EQ(map.FindClassByNaming("roomid", &c), QXldap_MAP_eOBJECT_CLASS_NOT_FOUND);
        EXPECT_EQ(map.GetClassByIndex(0, &c), QXldap_MAP_eOBJECT_CLASS_NOT_FOUND);
        // A null class is accepted and yields an empty list.
        EXPECT_TRUE(map.GetClassAttributes(nullptr).empty());
    }
    file.Write(Compile(kSmallSchema));
    CQXldapSchemaMap map;
    EXPECT_TRUE(CQXldapSchemaMap::IsLoaded());
}

// Touches every record and text of a loaded map the way the back end does.
void WalkEverything(const CQXldapSchemaMap& map) {
    // Results of the lookups are dropped on purpose: in a damaged map a name may well not be
    // found, and only the reads themselves matter here.
    std::vector<const tSchemaMapClass*> all;
    (void)map.GetObjectClasses(all);
    for (const tSchemaMapClass* c : all) {
        const tSchemaMapClass* found = nullptr;
        (void)map.FindClass(c->GetName(), &found);
        CQXldapAttrTableList list;
        // Gathers inherited attributes too, so the superior chain is followed as well.
        c->CollectAttributes(list);
        for (const auto& g : list.Groups()) {
            CQXldapAttributeCursor cur(g, true);
            // The cap of 100 steps ends the loop even if Next keeps returning 0.
            for (int i = 0; i < 100 && cur.Next() == 0; ++i) {
                const tSchemaMapAttr* a = cur.Current();
                (void)c->FindAttribute(a->GetName());
                (void)cur.FindByName(a->GetName());
                (void)qx::text::Length(SchemaMapTableName(a->GetTableRef()));
                (void)qx::text::Length(SchemaMapColumnName(a->GetColumnRef()));
                (void)SchemaMapConstraintText(a->GetConstraintRef());
                (void)SchemaMapRuleText(a->GetRuleRef());
            }
        }
        // strlen reads up to the terminator, so a name without one would run on and be noticed by
        // a sanitizer.
        for (const tSchemaMapAttr* a : map.GetClassAttributes(c)) (void)std::strlen(a->GetName());
    }
}

// Tries each proper prefix, from the empty file to one that lacks just the last byte. The map is
// constructed anew in each round, after the write, so each length gets its own load.
TEST(SchemaMapCorruption, EveryTruncationIsRefused) {
    std::vector<std::uint8_t> good = Compile(kSmallSchema);
    MapFile file;
    for (std::size_t len = 0; len < good.size(); ++len) {
        SCOPED_TRACE(len);
        file.Write(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(len)));
        CQXldapSchemaMap map;
        ASSERT_FALSE(CQXldapSchemaMap::IsLoaded());
        EXPECT_EQ(CQXldapSchemaMap::LoadStatus().code(), qx::Status::Code::kCorruption);
    }
}

// Damages one byte at a time. Both outcomes pass, refusal or a complete walk; what fails the test
// is a crash or a sanitizer report.
TEST(SchemaMapCorruption, EveryFlippedByteIsRefusedOrReadSafely) {
    std::vector<std::uint8_t> good = Compile(kSmallSchema);
    MapFile file;
    int refused = 0;
    for (std::size_t at = 0; at < good.size(); ++at) {
        // The masks flip the lowest bit, the highest bit and all bits: a byte 0x05 becomes 0x04,
        // 0x85 and 0xFA. That gives small and large errors in offsets and counts.
        for (std::uint8_t delta : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
            std::vector<std::uint8_t> bad = good;
            bad[at] ^= delta;
            file.Write(bad);
            CQXldapSchemaMap map;
            if (!CQXldapSchemaMap::IsLoaded()) {
                ++refused;
                continue;
            }
            WalkEverything(map);  // the sanitizer run checks every read stays inside
        }
    }
    // Without this the loop would also pass if the reader accepted every damaged file.
    EXPECT_GT(refused, 0);
}

TEST(SchemaMapCorruption, TrailingGarbageIsHarmlessAndAHugeFileIsRefused) {
    std::vector<std::uint8_t> bin = Compile(kSmallSchema);
    // Offsets count from the start of the file, so bytes added at the end move nothing.
    bin.insert(bin.end(), 100, 0xAB);
    MapFile file;
    file.Write(bin);
    {
        CQXldapSchemaMap map;
        ASSERT_TRUE(CQXldapSchemaMap::IsLoaded());
        WalkEverything(map);
    }
    // One byte over the limit. The valid content in front is kept, so size is what sets this file
    // apart from the one just accepted.
    bin.resize(kMaxSchemaMapBytes + 1, 0);
    file.Write(bin);
    CQXldapSchemaMap map;
    EXPECT_FALSE(CQXldapSchemaMap::IsLoaded());
}

// Found by the fuzzer: a class-name index whose items name the wrong classes
// sent a lookup by name to another class.
TEST(SchemaMapRegression, ClassIndexThatDoesNotMatchTheClassesIsRefused) {
    std::vector<std::uint8_t> bin = Compile(kSmallSchema);
    std::uint32_t at = 0;
    // Header word 1 holds the index's byte offset and starts at byte 4. memcpy is used because the
    // byte buffer promises no alignment for a 32-bit read.
    std::memcpy(&at, bin.data() + 4 * kHdrClassIndexOffset, 4);
    // Swap the class numbers of the first two items, keys left in place.
    std::swap(bin[at + 2], bin[at + 6]);
    // An item is 4 bytes, key offset first, so the class numbers sit at bytes 2-3 and 6-7 from the
    // index start. This moves their high bytes; both halves must be swapped to exchange the whole
    // numbers.
    std::swap(bin[at + 3], bin[at + 7]);
    MapFile file;
    file.Write(bin);
    CQXldapSchemaMap map;
    EXPECT_FALSE(CQXldapSchemaMap::IsLoaded());
    // Checks the reason too, so that a refusal on other grounds does not pass for this one.
    EXPECT_NE(CQXldapSchemaMap::LoadStatus().message().find("class index does not match"), std::string::npos);
}

// Each source breaks one rule, and the message must contain the given fragment; some fragments
// include the line number.
TEST(SchemaMapCompiler, RefusesBadSourcesWithTheLine) {
    struct Case {
        const char* name;
        const char* src;
        const char* want;
    };
    // Some rows show finer rules. "A" and "a", or "x" and "X", count as the same name. In "loop",
    // A names B before B is declared, so forward references are allowed and the fault is the cycle
    // A, B, A. Table 1 under kind=4 and table 150 under kind=2 test the kind mismatch from both
    // sides. rights=12345 has five digits for four fields.
    const Case kCases[] = {
        {"order", "class 1 A kind=2\n", "line 1: classes must come in index order"},
        {"twice", "class 0 A kind=2\nclass 1 a kind=2\n", "class name used twice"},
        {"superior", "class 0 A kind=2 super=B\n", "unknown superior B"},
        {"loop", "class 0 A kind=2 super=B\nclass 1 B kind=2 super=A\n", "superior chain loops"},
        {"attr twice", "table 1 T\nclass 0 A kind=2\nattr x table=1\nattr X table=1\n", "twice in A"},
        {"no table", "class 0 A kind=2\nattr x table=3\n", "no table 3"},
        {"kind", "table 1 T\nclass 0 A kind=4\nattr x table=1\n", "does not match the class's storage kind"},
        {"sql in reg", "table 150 R\nclass 0 A kind=2\nattr x table=150\n", "does not match"},
        {"bad kind", "class 0 A kind=3\n", "kind must be"},
        {"quote", "class 0 \"A kind=2\n", "unterminated quote"},
        {"statement", "klass 0 A\n", "line 1: unknown statement klass"},
        {"naming", "class 0 A kind=2\nnaming B cn\n", "naming key for unknown class B"},
        {"naming twice", "class 0 A kind=2\nnaming A cn\nnaming A CN\n", "naming key used twice"},
        {"rights", "class 0 A kind=2 rights=12345\n", "rights must be"},
        {"attr first", "attr x\n", "attr before any class"},
        {"empty", "# nothing\n", "no classes"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bin;
        qx::Status st = CompileSchemaMap(c.src, &bin);
        // Stops at the first source that is wrongly accepted. bin is not examined, since its
        // content is unspecified after an error.
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.message().find(c.want), std::string::npos) << st.message();
    }
}

}  // namespace
