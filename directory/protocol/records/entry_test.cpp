/*
 * Exercises entries from building to freeing. The fixture gives each of its tests a zeroed heap
 * entry and destroys it afterwards, so whatever a test built also passes through entry_destroy.
 * Fixed cases pin down type matching, borrowing, value copies and the block layout, and a random
 * run compares the lists with a plain model. Further tests cover normalisation, assertion decoding
 * from good and malformed input, and entries whose memory comes from an allocation context.
 */
#include "directory/protocol/records/entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/records/attr_syntax.h"
#include "directory/protocol/records/entry_alloc.h"
#include "directory/protocol/records/records_test_util.h"

namespace {

using qxfe::testing::Encode;
using qxfe::testing::ReadElement;

// Points at the caller's text without copying it, so the text must outlive the result. The
// const_cast only fits the field's type.
berval Bv(const char* s) {
    return berval{static_cast<ber_len_t>(std::strlen(s)), const_cast<char*>(s)};
}

// Uses the stored length, not the terminator, so a value with an embedded NUL would come through
// whole.
std::vector<std::string> Values(const SdAttribute* a) {
    std::vector<std::string> out;
    for (const SdValueNode* n = a->first; n != nullptr; n = n->next)
        out.emplace_back(n->value->bv_val, n->value->bv_len);
    return out;
}

// An entry on the heap, destroyed with entry_destroy as the back end does.
class EntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Zeroed memory gives empty lists and a null context; with a context set, entry_destroy
        // would free nothing.
        entry_ = static_cast<SdEntry*>(fe_calloc(1, sizeof(SdEntry)));
        // On the heap because entry_destroy frees the DN; the text needs 9 of the 16 bytes.
        entry_->dn = static_cast<char*>(fe_malloc(16));
        std::strcpy(entry_->dn, "cn=a,o=x");
    }
    void TearDown() override { entry_destroy(entry_); }

    SdEntry* entry_ = nullptr;
};

TEST_F(EntryTest, MergeFindsTheAttributeIgnoringCaseAndLowerCasesNewTypes) {
    berval a = Bv("one"), b = Bv("two"), c = Bv("three");
    berval* first[] = {&a, nullptr};
    berval* more[] = {&b, &c, nullptr};
    ASSERT_EQ(entry_merge_attr(entry_, "cn", first), 0);
    ASSERT_EQ(entry_merge_attr(entry_, "CN", more), 0);
    ASSERT_EQ(entry_merge_attr(entry_, "Mail", first), 0);

    // Three calls but two attributes, since "CN" was merged into "cn".
    ASSERT_EQ(entry_->attr_count, 2);
    SdAttribute* cn = entry_->first_attr;
    EXPECT_STREQ(cn->type, "cn");
    EXPECT_EQ(cn->count, 3);
    // Values from both calls, in call order, although they sit in two blocks.
    EXPECT_EQ(Values(cn), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(cn->syntax, kSyntaxCaseIgnore);
    EXPECT_EQ(cn->borrowed, 0);
    SdAttribute* mail = cn->next;
    EXPECT_EQ(entry_->last_attr, mail);
    EXPECT_STREQ(mail->type, "mail");
    EXPECT_EQ(mail->next, nullptr);
}

TEST_F(EntryTest, ValuesAreCopiesWithANulBehind) {
    // The NUL in the middle shows that copying goes by bv_len; a string copy would stop after "a".
    char bytes[] = {'a', '\0', 'b'};
    berval v{3, bytes};
    ASSERT_EQ(entry_merge_attr_value(entry_, "bin", &v, 0), 0);
    const berval* stored = entry_->first_attr->first->value;
    EXPECT_NE(stored->bv_val, bytes);
    ASSERT_EQ(stored->bv_len, 3u);
    EXPECT_EQ(std::memcmp(stored->bv_val, bytes, 3), 0);
    // Index 3 is just behind the data: the copy adds a terminator that the length does not
    // include.
    EXPECT_EQ(stored->bv_val[3], '\0');
}

TEST_F(EntryTest, ValueWithoutBytesIsStoredEmpty) {
    berval none{0, nullptr};
    // Claims five bytes but has none; the stored value must be empty instead of reading through
    // null.
    berval bad{5, nullptr};
    ASSERT_EQ(entry_merge_attr_value(entry_, "cn", &none, 0), 0);
    ASSERT_EQ(entry_merge_attr_value(entry_, "cn", &bad, 0), 0);
    EXPECT_EQ(Values(entry_->first_attr), (std::vector<std::string>{"", ""}));
}

TEST_F(EntryTest, BorrowedTypeIsKeptAsGiven) {
    // Static, because the entry keeps this pointer until TearDown, when locals of the test body
    // are gone.
    static const char kType[] = "Mail";
    berval v = Bv("x");
    ASSERT_EQ(entry_merge_attr_value(entry_, kType, &v, 1), 0);
    ASSERT_EQ(entry_merge_attr_value(entry_, "telephoneNumber", &v, 0), 0);
    SdAttribute* mail = entry_->first_attr;
    // Compares addresses: the attribute must hold this very array, not an equal copy.
    EXPECT_EQ(mail->type, kType);
    EXPECT_EQ(mail->borrowed, 1);
    EXPECT_STREQ(kType, "Mail");
    EXPECT_STREQ(mail->next->type, "telephonenumber");
    EXPECT_EQ(mail->next->borrowed, 0);
    // A later merge with another spelling finds the borrowed attribute.
    ASSERT_EQ(entry_merge_attr_value(entry_, "MAIL", &v, 0), 0);
    // The merge with borrow 0 added a value but changed neither the number of attributes nor the
    // borrowed type.
    EXPECT_EQ(mail->count, 2);
    EXPECT_EQ(entry_->attr_count, 2);
}

TEST_F(EntryTest, AppendAlwaysAddsANewAttribute) {
    berval v = Bv("x"), w = Bv("y");
    ASSERT_EQ(entry_append_attr(entry_, "cn", &v, 0), 0);
    ASSERT_EQ(entry_append_attr(entry_, "CN", &w, 0), 0);
    ASSERT_EQ(entry_->attr_count, 2);
    EXPECT_STREQ(entry_->first_attr->type, "cn");
    EXPECT_STREQ(entry_->last_attr->type, "cn");
    EXPECT_EQ(Values(entry_->last_attr), (std::vector<std::string>{"y"}));
    // Finding stops at the first of the two.
    EXPECT_EQ(attr_list_find(entry_->first_attr, "Cn"), entry_->first_attr);
}

TEST_F(EntryTest, FindMatchesPointerOrTextIgnoringCase) {
    // Static for the same reason: a borrowed type has to last until the entry is destroyed.
    static const char kType[] = "Odd";
    berval v = Bv("x");
    ASSERT_EQ(entry_merge_attr_value(entry_, kType, &v, 1), 0);
    ASSERT_EQ(entry_merge_attr_value(entry_, "sn", &v, 0), 0);
    EXPECT_EQ(attr_list_find(entry_->first_attr, kType), entry_->first_attr);
    EXPECT_EQ(attr_list_find(entry_->first_attr, "ODD"), entry_->first_attr);
    EXPECT_EQ(attr_list_find(entry_->first_attr, "SN"), entry_->last_attr);
    // The start of a type is no match; the whole text has to agree.
    EXPECT_EQ(attr_list_find(entry_->first_attr, "s"), nullptr);
    EXPECT_EQ(attr_list_find(nullptr, "sn"), nullptr);
}

TEST_F(EntryTest, EmptyValueArraysAddNothing) {
    berval* none[] = {nullptr};
    ASSERT_EQ(entry_merge_attr(entry_, "cn", none), 0);
    ASSERT_EQ(entry_merge_attr(entry_, "cn", nullptr), 0);
    // The first call creates the attribute even without values, and the second finds it again.
    ASSERT_EQ(entry_->attr_count, 1);
    EXPECT_EQ(entry_->first_attr->count, 0);
    EXPECT_EQ(entry_->first_attr->first, nullptr);
}

TEST_F(EntryTest, EachCallAddsOneBlockOfExactlyItsValues) {
    berval a = Bv("a"), b = Bv("b"), c = Bv("c"), d = Bv("d");
    berval* three[] = {&a, &b, &c, nullptr};
    ASSERT_EQ(entry_merge_attr(entry_, "cn", three), 0);
    SdAttribute* cn = entry_->first_attr;
    // A separate call, so "d" gets a block of its own behind the block of three.
    ASSERT_EQ(value_add_one(cn, &d, nullptr), 0);
    ASSERT_EQ(cn->count, 4);
    SdValueNode* n0 = cn->first;
    // The first three nodes sit one after the other in one block.
    EXPECT_EQ(n0->next, n0 + 1);
    EXPECT_EQ(n0->next->next, n0 + 2);
    // The third node links to the only node of the second block, which is also the end of the
    // list.
    EXPECT_EQ(cn->last, n0[2].next);
    EXPECT_EQ(Values(cn), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Has to step from one block to the next. The emptied attribute stays in the entry and
    // TearDown destroys it.
    ASSERT_EQ(value_free(cn), 0);
    EXPECT_EQ(cn->first, nullptr);
    EXPECT_EQ(cn->last, nullptr);
    EXPECT_EQ(cn->count, 0);
}

TEST_F(EntryTest, DamagedValueListIsRefusedAndLeftIntact) {
    berval a = Bv("a"), b = Bv("b"), c = Bv("c");
    berval* three[] = {&a, &b, &c, nullptr};
    ASSERT_EQ(entry_merge_attr(entry_, "cn", three), 0);
    SdAttribute* cn = entry_->first_attr;
    // The second of three nodes. With its link cut, the block's header still says three, so the
    // check meets null before it reaches the third.
    SdValueNode* cut = cn->first->next;
    SdValueNode* saved = cut->next;
    cut->next = nullptr;  // the list now ends inside its only block
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(value_free(cn), -1);
    // The trace output is expected on stderr, which is why that stream is captured around the
    // call.
    const std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("Error while attempting to free value structure in value_free()"),
              std::string::npos);
    // The refused call must leave the count and the values that can still be reached untouched.
    EXPECT_EQ(cn->count, 3);
    EXPECT_STREQ(cn->first->value->bv_val, "a");
    EXPECT_STREQ(cn->first->next->value->bv_val, "b");
    // Repairs the list, so that this call, and later TearDown, can free everything.
    cut->next = saved;
    EXPECT_EQ(value_free(cn), 0);
}

// Random merges and appends against a model: the attribute list keeps order,
// types, values and counts, and frees cleanly.
TEST_F(EntryTest, RandomBuildsMatchAModel) {
    // Holds what one attribute should contain. The vector of these mirrors the entry's attribute
    // order, including repeated types made by appends.
    struct ModelAttr {
        std::string type;
        std::vector<std::string> values;
    };
    std::vector<ModelAttr> model;
    const char* types[] = {"cn", "CN", "Cn", "mail", "MAIL", "sn", "objectClass", "OBJECTCLASS"};
    // A fixed seed makes every run take the same steps, so a failure can be repeated.
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        // Unsigned arithmetic wraps by definition, which this generator relies on.
        seed = seed * 1103515245u + 12345u;
        // Takes the upper half because the low bits of such a generator repeat after short cycles.
        return (seed >> 16) % n;
    };
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return s;
    };
    for (int step = 0; step < 2000; ++step) {
        const std::string type = types[next(8)];
        // The step number makes each value unique, so one that lands in the wrong attribute or
        // order is noticed.
        const std::string value = "v" + std::to_string(step);
        berval v = Bv(value.c_str());
        ModelAttr* found = nullptr;
        // Stops at the first match, as attr_list_find does; after an append the same type can
        // occur more than once.
        for (auto& m : model) {
            if (m.type == lower(type)) {
                found = &m;
                break;
            }
        }
        switch (next(3)) {
            case 0: {  // merge one value
                ASSERT_EQ(entry_merge_attr_value(entry_, type.c_str(), &v, 0), 0);
                // emplace_back may move the vector's elements, so the pointer is taken from its
                // result; it is not kept beyond this step.
                if (found == nullptr) found = &model.emplace_back(ModelAttr{lower(type), {}});
                found->values.push_back(value);
                break;
            }
            case 1: {  // merge a few values at once
                const std::string second = value + "b";
                berval w = Bv(second.c_str());
                berval* vals[] = {&v, &w, nullptr};
                ASSERT_EQ(entry_merge_attr(entry_, type.c_str(), vals), 0);
                if (found == nullptr) found = &model.emplace_back(ModelAttr{lower(type), {}});
                found->values.push_back(value);
                found->values.push_back(second);
                break;
            }
            default:  // append a separate attribute (kept rare: finds stop at the first)
                // One draw in three gets here and one in ten of those goes on, so about 67 of the
                // 2000 steps append.
                if (next(10) != 0) break;
                ASSERT_EQ(entry_append_attr(entry_, type.c_str(), &v, 0), 0);
                model.push_back(ModelAttr{lower(type), {value}});
                break;
        }
    }
    ASSERT_EQ(entry_->attr_count, static_cast<int>(model.size()));
    const SdAttribute* a = entry_->first_attr;
    // Walks the model and the attribute list side by side, so order matters as well as content.
    for (const auto& m : model) {
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->type, m.type);
        EXPECT_EQ(a->count, static_cast<int>(m.values.size()));
        EXPECT_EQ(Values(a), m.values);
        if (a->next == nullptr) {
            EXPECT_EQ(entry_->last_attr, a);
        }
        a = a->next;
    }
    // Nothing may follow the last attribute the model knows.
    EXPECT_EQ(a, nullptr);
}

TEST(AttrTypeLower, LowerCasesAsciiOnly) {
    // The last two bytes lie above the ASCII range and must come back unchanged, as must the
    // hyphen.
    char type[] = "TelePhone-Number\xc3\x89";
    EXPECT_EQ(attr_type_lower(type), type);
    EXPECT_STREQ(type, "telephone-number\xc3\x89");
    EXPECT_EQ(attr_type_lower(nullptr), nullptr);
}

TEST(ValueNormalize, BySyntax) {
    struct Case {
        const char* name;
        const char* in;
        int syntax;
        const char* want;
    };
    // In the DN row, " cn = a ; o = b" first becomes "cn=a,o=b" and only then upper case. The rows
    // without the case-ignore bit show that nothing happens without it, even when another flag is
    // set.
    const Case cases[] = {
        {"case-ignore upper-cases ASCII only", "abc-Def \xc3\xa9", kSyntaxCaseIgnore, "ABC-DEF \xc3\xa9"},
        {"no case-ignore bit changes nothing", "abc", 0, "abc"},
        {"telephone drops spaces and dashes", "+1 613-555 0100", kSyntaxCaseIgnore | kSyntaxTelephone,
         "+16135550100"},
        {"telephone bit alone changes nothing", "a-b", kSyntaxTelephone, "a-b"},
        {"DN form normalises, then upper-cases", " cn = a ; o = b", kSyntaxCaseIgnore | kSyntaxDn,
         "CN=A,O=B"},
        {"empty stays empty", "", kSyntaxCaseIgnore, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A writable copy, since the function works in place. The string's size does not follow a
        // shortened text, so the comparison goes through c_str().
        std::string buf(c.in);
        value_normalize(buf.data(), c.syntax);
        EXPECT_STREQ(buf.c_str(), c.want);
    }
    // Has no result to check; the call only has to return.
    value_normalize(nullptr, kSyntaxCaseIgnore);
}

TEST(GetAva, DecodesLowerCasesTypeAndNormalisesValue) {
    ReadElement in(Encode("t{ss}", static_cast<ber_tag_t>(0xA3), "CommonName", "John Smith\xc3\xa9"));
    SdAva ava{};
    ASSERT_EQ(get_ava(in.get(), &ava), 0);
    EXPECT_STREQ(ava.type, "commonname");
    // Built with bv_len, so a wrong length would fail here as well as wrong bytes.
    EXPECT_EQ(std::string(ava.value.bv_val, ava.value.bv_len), "JOHN SMITH\xc3\xa9");
    ava_free(&ava, 0);
    EXPECT_EQ(ava.type, nullptr);
}

TEST(GetAva, MalformedAssertionsGiveProtocolError) {
    const std::string good = Encode("t{ss}", static_cast<ber_tag_t>(0xA3), "cn", "x");
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The inputs fail at different depths: no element at all, a missing value, a value one byte
    // short, and an outer length of 6 with 4 bytes behind it. The last literal is split before
    // "cn" because "c" is a hex digit and would be read as part of the escape.
    const Case cases[] = {
        {"nothing", ""},
        {"type only", Encode("t{s}", static_cast<ber_tag_t>(0xA3), "cn")},
        {"cut in the value", good.substr(0, good.size() - 1)},
        {"length past the end", std::string("\xA3\x06\x04\x02"
                                            "cn",
                                            6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadElement in(c.bytes);
        // On the heap because ava_free is told to free the record, and zeroed so that fields the
        // decoder did not reach are null.
        auto* ava = static_cast<SdAva*>(fe_calloc(1, sizeof(SdAva)));
        EXPECT_EQ(get_ava(in.get(), ava), 2);
        ava_free(ava, 1);  // whatever was decoded is released with the record
    }
}

// An arena standing in for an allocation context: everything taken from it is
// released at once, never one by one.
struct Arena {
    std::vector<void*> blocks;
    ~Arena() {
        for (void* p : blocks) std::free(p);
    }
    // Matches the allocator's function type; "ctx" is the arena itself, which notes the block for
    // its destructor.
    static void* Alloc(void* ctx, std::size_t size) {
        void* p = std::malloc(size);
        static_cast<Arena*>(ctx)->blocks.push_back(p);
        return p;
    }
};

TEST(EntryWithContext, RecordsComeFromTheContextAndDestroyLeavesThemAlone) {
    Arena arena;
    qxfe::SetRecordContextAllocator(&Arena::Alloc);
    // Two hooks are needed: the one above serves attributes, types and nodes, this one the copied
    // values.
    qx::ber::SetContextAllocator(&Arena::Alloc);
    // Lives on the stack, so entry_destroy must not pass it to free; the context set below
    // prevents that.
    SdEntry entry{};
    entry.alloc_ctx = &arena;
    berval v = Bv("x");
    ASSERT_EQ(entry_merge_attr_value(&entry, "CN", &v, 0), 0);
    EXPECT_STREQ(entry.first_attr->type, "cn");
    EXPECT_GE(arena.blocks.size(), 3u);  // attribute, type, node block (and the value)
    entry_destroy(&entry);               // must not free context memory
    // Reads through the whole chain after the destroy call, which works only if the blocks were
    // left alone.
    EXPECT_STREQ(entry.first_attr->first->value->bv_val, "x");
    // Both hooks are process-wide, so they are reset for the tests that run later.
    qxfe::SetRecordContextAllocator(nullptr);
    qx::ber::SetContextAllocator(nullptr);
}

TEST(EntryDestroy, NullIsHarmless) {
    entry_destroy(nullptr);
}

}  // namespace
