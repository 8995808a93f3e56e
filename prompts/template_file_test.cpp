/*
 * Checks the writer and the reader against bytes laid out by hand, so that a mistake made alike in
 * both cannot hide in a round trip, and then against each other. Bytes spells out an expected or
 * damaged file, and MakeTemplate builds the model side. Write and Read wrap the two calls and turn
 * an error status into a test failure that shows its text; tests that expect a refusal call
 * ReadTemplateFile or WriteTemplateFile directly.
 */
#include "prompts/template_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qx::plan {
namespace {

// Builds file bytes by hand, field by field, as the format describes them.
class Bytes {
  public:
    // Takes an unsigned value so that packed words and negative numbers can be given as bit
    // patterns, such as 0xFFFFFFFF for -1. Returning *this lets a file be written as one chain in
    // field order.
    Bytes& I32(uint32_t v) {
        for (int s = 0; s < 32; s += 8) b_.push_back(static_cast<uint8_t>(v >> s));
        return *this;
    }
    Bytes& U8(uint8_t v) {
        b_.push_back(v);
        return *this;
    }
    // "app" becomes the length 4, three letters and a zero. No limit is checked, so over-long
    // strings can be built too.
    Bytes& Str(const std::string& s) {
        I32(static_cast<uint32_t>(s.size() + 1));
        b_.insert(b_.end(), s.begin(), s.end());
        return U8(0);
    }
    Bytes& Raw(const std::vector<uint8_t>& raw) {
        b_.insert(b_.end(), raw.begin(), raw.end());
        return *this;
    }
    const std::vector<uint8_t>& get() const { return b_; }

  private:
    std::vector<uint8_t> b_;
};

struct Spec {
    int type, subtype, value;
};

std::unique_ptr<Template> MakeTemplate(int id, const std::string& name, const std::string& comment,
                                       std::vector<Spec> comps = {}) {
    auto t = std::make_unique<Template>();
    t->set_id(id);
    t->template_header().set_name(name);
    t->template_header().set_comment(comment);
    for (const auto& c : comps) {
        // Specs hold plain ints and are narrowed here, so each value must fit: type in 8 bits,
        // subtype in 16.
        t->add(std::make_unique<Component>(static_cast<int8_t>(c.type), static_cast<int16_t>(c.subtype),
                                           c.value));
    }
    return t;
}

std::vector<uint8_t> Write(const TemplateFile& f) {
    auto bytes = WriteTemplateFile(f);
    // EXPECT is used because a fatal ASSERT needs a function returning void. The empty vector
    // returned on failure lets the calling test go on to its comparison.
    EXPECT_TRUE(bytes.ok()) << bytes.status().ToString();
    return bytes.ok() ? bytes.value() : std::vector<uint8_t>();
}

std::unique_ptr<TemplateFile> Read(const std::vector<uint8_t>& bytes) {
    auto file = ReadTemplateFile(bytes);
    EXPECT_TRUE(file.ok()) << file.status().ToString();
    // Null after a failed read, so callers check the pointer before using it.
    return file.ok() ? std::move(file).value() : nullptr;
}

TEST(TemplateFileTest, EmptyFileIsFileWordThenHeaderOnly) {
    TemplateFile f;
    f.set_id(3);
    f.file_header().name = "greet";
    f.file_header().version = 9;
    f.file_header().language = 44;
    Bytes want;
    // 0x00030000 is id 3 above a count of zero templates. Then come product length 0, version 9
    // and language 44, in that order.
    want.I32(0x00030000).I32(0).I32(9).I32(44).U8(0).Str("greet");
    EXPECT_EQ(Write(f), want.get());
}

TEST(TemplateFileTest, SingleTemplateLayoutMatchesTheFormat) {
    TemplateFile f;
    f.set_id(1);
    f.file_header().name = "app";
    f.add(MakeTemplate(1, "hello", "", {Spec{0, 0, 101}, Spec{1, -1, 2}}));
    Bytes want;
    // The first word is file id 1 with one template, the second is template id 1 with two
    // components.
    want.I32(0x00010001).I32(0x00010002);
    want.I32(0x00000000).I32(101);
    // Type 1 sits in the upper half and subtype -1 in the lower as FFFF, without touching the
    // type.
    want.I32(0x0001FFFF).I32(2);
    want.I32(0).I32(0).I32(0).U8(0).Str("app");
    want.Str("hello").Str("-");
    EXPECT_EQ(Write(f), want.get());
}

TEST(TemplateFileTest, RoundTripKeepsEveryFieldAndTheBytes) {
    TemplateFile f;
    f.set_id(2);
    TemplateFileHeader& h = f.file_header();
    h.name = "path/to/app";
    h.language = -5;
    h.version = 70000;
    h.patched = 1;
    h.product_length = 3;
    h.product_data[0] = 0xAA;
    h.product_data[1] = 0x00;
    h.product_data[2] = 0x7F;
    h.prompt_map = {{1, 2}, {3, 4}};
    // Both numbers are negative only when the sign is kept: as unsigned values the same bits are
    // 200 in 8 bits and 40000 in 16.
    f.add(MakeTemplate(7, "seven", "c7", {Spec{-56, -25536, -1}}));
    // The comment "-" is written just like an empty one, so the bytes still match after the round
    // trip although the text reads back empty.
    f.add(MakeTemplate(2, "two", "-", {}));
    f.add(MakeTemplate(5, "five", "--", {Spec{1, 3, 1}, Spec{0, 0, 5}}));
    f.add(MakeTemplate(-4, "minus", "", {}));

    std::vector<uint8_t> bytes = Write(f);
    auto back = Read(bytes);
    ASSERT_NE(back, nullptr);
    // The reader does not restore the file's id, so without this the upper half of the file word
    // would differ.
    back->set_id(2);
    back->file_header().name = h.name;  // the reader's caller sets it anyway
    EXPECT_EQ(Write(*back), bytes);

    const TemplateFileHeader& bh = back->file_header();
    EXPECT_EQ(bh.language, -5);
    EXPECT_EQ(bh.version, 70000);
    EXPECT_EQ(bh.patched, 1u);
    EXPECT_EQ(bh.product_length, 3);
    EXPECT_EQ(std::memcmp(bh.product_data.data(), "\xAA\x00\x7F", 3), 0);
    EXPECT_TRUE(bh.prompt_map.empty()) << "the map is never stored";
    // The highest id counts, not the last one added, which was -4.
    EXPECT_EQ(back->last_id(), 7);

    std::vector<int> ids;
    for (const auto& t : back->templates()) ids.push_back(t->id());
    EXPECT_EQ(ids, (std::vector<int>{-4, 2, 5, 7}));
    EXPECT_EQ(back->find(2)->template_header().comment(), "") << "a single hyphen reads back empty";
    EXPECT_EQ(back->find(5)->template_header().comment(), "--");
    EXPECT_EQ(back->find(7)->template_header().comment(), "c7");
    const Component* c = back->find(7)->find(1);
    EXPECT_EQ(c->type(), -56);
    EXPECT_EQ(c->subtype(), -25536);
    EXPECT_EQ(c->value(), -1);
}

TEST(TemplateFileTest, TemplatesAreStoredInIdOrderInBothSections) {
    TemplateFile f;
    f.file_header().name = "n";
    for (int id : {7, 2, 5}) f.add(MakeTemplate(id, "t" + std::to_string(id), ""));
    Bytes want;
    // Three templates without components, so each template word has only its id in the upper half.
    // The names below must follow the same 2, 5, 7 order.
    want.I32(0x00000003).I32(0x00020000).I32(0x00050000).I32(0x00070000);
    want.I32(0).I32(0).I32(0).U8(0).Str("n");
    want.Str("t2").Str("-").Str("t5").Str("-").Str("t7").Str("-");
    EXPECT_EQ(Write(f), want.get());
}

TEST(TemplateFileTest, ProductDataTakesExactlyItsLength) {
    TemplateFile f;
    f.file_header().name = "p";
    f.file_header().product_length = 3;
    // The whole buffer is filled while the length is 3, so a writer that ignored the length would
    // put extra 0x55 bytes in the output.
    f.file_header().product_data.fill(0x55);
    Bytes want;
    want.I32(0).I32(3).Raw({0x55, 0x55, 0x55}).I32(0).I32(0).U8(0).Str("p");
    EXPECT_EQ(Write(f), want.get());
}

// One valid file with every field at or near its limit, then the same file
// with one field pushed past it.
Bytes FileWith(int32_t product_length, const std::string& file_name, const std::string& tname,
               const std::string& comment) {
    Bytes b;
    // One template with id 1 and no components, so the product data length follows at once.
    b.I32(0x00000001).I32(0x00010000);
    b.I32(static_cast<uint32_t>(product_length));
    // A negative length gets no data; cast to std::size_t it would ask for an enormous vector.
    if (product_length > 0) b.Raw(std::vector<uint8_t>(static_cast<std::size_t>(product_length), 1));
    b.I32(1).I32(2).U8(0).Str(file_name);
    b.Str(tname).Str(comment);
    return b;
}

TEST(TemplateFileTest, FieldsAtTheirLimitsAreReadAndBeyondAreRefused) {
    // These sit exactly on the limits for file name, template name and comment; adding one "x"
    // makes the refused cases.
    const std::string n128(128, 'f'), n64(64, 't'), c256(256, 'c');
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
    } const kCases[] = {
        {"all at limits", FileWith(512, n128, n64, c256), true},
        {"product data 513", FileWith(513, "f", "t", "c"), false},
        {"negative product data length", FileWith(-1, "f", "t", "c"), false},
        {"file name 129", FileWith(0, n128 + "x", "t", "c"), false},
        {"template name 65", FileWith(0, "f", n64 + "x", "c"), false},
        {"comment 257", FileWith(0, "f", "t", c256 + "x"), false},
        {"string length 0", Bytes().I32(0).I32(0).I32(0).I32(0).U8(0).I32(0), false},
        {"string without its zero", Bytes().I32(0).I32(0).I32(0).I32(0).U8(0).I32(2).U8('a').U8('b'), false},
        {"negative string length", Bytes().I32(0).I32(0).I32(0).I32(0).U8(0).I32(0xFFFFFFFF), false},
        {"component count beyond the data", Bytes().I32(1).I32(0x0001FFFF).I32(0).I32(0), false},
        {"empty data", Bytes(), false},
        {"trailing bytes after the last field", Bytes(FileWith(0, "f", "t", "c")).U8(0xEE), true},
    };
    // The short chains stop at the field under test: file word, product length, version, language
    // and patched flag are valid zeros, then comes the bad name length. The component count case
    // claims 65535 components with 8 bytes left, room for one.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto got = ReadTemplateFile(c.bytes.get());
        EXPECT_EQ(got.ok(), c.ok) << got.status().ToString();
        if (!c.ok) {
            EXPECT_EQ(got.status().code(), Status::Code::kCorruption);
        }
    }
}

TEST(TemplateFileTest, TextUpToAnInnerZeroIsKept) {
    Bytes b;
    // Length 4 covers 'a', 0, 'b' and the final zero. That last zero passes the terminator check,
    // and the name still ends at the first one.
    b.I32(0).I32(0).I32(0).I32(0).U8(0).I32(4).U8('a').U8(0).U8('b').U8(0);
    auto f = Read(b.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->file_header().name, "a");
}

TEST(TemplateFileTest, DuplicateTemplateIdsKeepTheFirst) {
    Bytes b;
    // Two records with id 4 hold the values 11 and 22. Only one name and comment follow, because
    // the reader reads texts for the kept templates alone.
    b.I32(0x00000002).I32(0x00040001).I32(0).I32(11).I32(0x00040001).I32(0).I32(22);
    b.I32(0).I32(0).I32(0).U8(0).Str("d");
    b.Str("only").Str("-");
    auto f = Read(b.get());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->count(), 1);
    EXPECT_EQ(f->find(4)->find(1)->value(), 11);
    EXPECT_EQ(f->find(4)->template_header().name(), "only");
}

TEST(TemplateFileTest, WriterRefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* name;
        void (*spoil)(TemplateFile&);
    } const kCases[] = {
        {"product length 513", [](TemplateFile& f) { f.file_header().product_length = 513; }},
        {"file name 129", [](TemplateFile& f) { f.file_header().name.assign(129, 'x'); }},
        {"template id 32768", [](TemplateFile& f) { f.add(MakeTemplate(32768, "big", "")); }},
        {"template name 65", [](TemplateFile& f) { f.add(MakeTemplate(1, std::string(65, 'n'), "")); }},
        {"comment 257", [](TemplateFile& f) { f.add(MakeTemplate(1, "n", std::string(257, 'c'))); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh file for each case, valid until spoil changes it, so the refusal can only come
        // from that one change.
        TemplateFile f;
        f.file_header().name = "w";
        c.spoil(f);
        auto got = WriteTemplateFile(f);
        EXPECT_FALSE(got.ok());
    }
}

}  // namespace
}  // namespace qx::plan
