// Literals of condition texts become bound parameters, so conditions of one
// shape share a prepared statement; everything else is copied unchanged.
#include <gtest/gtest.h>

#include "platform/sql/internal/sql_engine.h"

namespace {

using qx::sql::Literal;

TEST(SqlParametrize, LiteralsBecomeParametersAndTheRestStays) {
    struct Case {
        const char* in;
        const char* want;
        std::vector<std::string> values;  // "i:" integer, "t:" text, "b:" blob bytes as hex
    };
    const Case kCases[] = {
        {"MailboxNum='100' AND LocationID=1", "MailboxNum=?1 AND LocationID=?2", {"t:100", "i:1"}},
        {"Surname='O''Brien'", "Surname=?1", {"t:O'Brien"}},
        {"UserID=X'00FF'", "UserID=?1", {"b:00FF"}},
        {"Code1=5", "Code1=?1", {"i:5"}},
        {"Rate>1.5", "Rate>1.5", {}},
        {"a=-3", "a=-?1", {"i:3"}},
        {"\"Col 1\"='x' -- '2' stays\n AND b=2", "\"Col 1\"=?1 -- '2' stays\n AND b=?2", {"t:x", "i:2"}},
        {"a=/* 7 */8", "a=/* 7 */?1", {"i:8"}},
        {"T.c IN (1, 2)", "T.c IN (?1, ?2)", {"i:1", "i:2"}},
        {"a='open", "a='open", {}},
        {"a=X'abc'", "a=X'abc'", {}},
        {"a=99999999999999999999", "a=99999999999999999999", {}},
        {"[x 1]=1", "[x 1]=?1", {"i:1"}},
        {"tax'3'", "tax?1", {"t:3"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.in);
        std::vector<Literal> binds;
        EXPECT_EQ(qx::sql::ParametrizeCondition(c.in, 1, &binds), c.want);
        ASSERT_EQ(binds.size(), c.values.size());
        for (std::size_t i = 0; i < binds.size(); ++i) {
            const std::string& v = c.values[i];
            if (v[0] == 'i') {
                EXPECT_EQ(binds[i].kind, Literal::Kind::kInt);
                EXPECT_EQ(std::to_string(binds[i].number), v.substr(2));
            } else if (v[0] == 't') {
                EXPECT_EQ(binds[i].kind, Literal::Kind::kText);
                EXPECT_EQ(binds[i].text, v.substr(2));
            } else {
                EXPECT_EQ(binds[i].kind, Literal::Kind::kBlob);
                std::string hex;
                char buf[3];
                for (auto b : binds[i].blob) {
                    std::snprintf(buf, sizeof buf, "%02X", b);
                    hex += buf;
                }
                EXPECT_EQ(hex, v.substr(2));
            }
        }
    }
}

}  // namespace

namespace {

// Identifiers are quoted for SQLite: a quote doubles, ASCII is copied, and a
// character outside the BMP (a surrogate pair) stays one UTF-8 character.
TEST(SqlQuoteIdentifier, QuotesDoubleAndTextStaysWhole) {
    struct Case {
        const char* name;
        std::u16string in;
        std::string want;
    };
    const Case kCases[] = {
        {"plain", u"MailboxNum", "\"MailboxNum\""},
        {"empty", u"", "\"\""},
        {"quote", u"a\"b", "\"a\"\"b\""},
        {"latin", u"Stra\u00dfe",
         "\"Stra\xc3\x9f"
         "e\""},
        {"pair", u"x\U0001F600\"", "\"x\xf0\x9f\x98\x80\"\"\""},
    };
    for (const Case& c : kCases) EXPECT_EQ(qx::sql::QuoteIdentifier(c.in), c.want) << c.name;
}

}  // namespace
