// Tests of the error record and the error catalogue.
#include "directory/backend/error_str.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <vector>

#include "directory/backend/error_code_map.h"

namespace {

// A log that keeps its lines.
class RecordingLog : public CQXldpLog {
  public:
    void Log0(const char* format, ...) override QX_PRINTF(2, 3) {
        char buf[2048];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        lines.emplace_back(buf);
    }
    std::vector<std::string> lines;
};

TEST(ErrorStr, EntriesAreWrittenEscapedAndReadBack) {
    CQXldpErrorStr rec;
    rec.SetError(60605, 0, "cosstoragelimit", "", "");
    rec.SetUserError(2, "", "Bad scope", "");
    EXPECT_EQ(rec.Text(), "60605,0,cosstoragelimit,,#2,0,,Bad scope,#");
    rec.SetError(60606, 1, "a,b", "x#y", "back\\slash");
    EXPECT_EQ(rec.UserErrorCount(), 2);
    EXPECT_EQ(rec.AppErrorCount(), 1);
    EXPECT_NE(rec.Text().find("60606,1,a\\,b,x\\#y,back\\\\slash#"), std::string::npos);

    long code = 0;
    int level = -1;
    std::string a, t1, t2;
    ASSERT_EQ(rec.ReadRecord(&code, &level, &a, &t1, &t2), 0);
    EXPECT_EQ(code, 60605);
    EXPECT_EQ(a, "cosstoragelimit");
    ASSERT_EQ(rec.ReadRecord(&code, &level, &a, &t1, &t2), 0);
    EXPECT_EQ(t1, "Bad scope");
    ASSERT_EQ(rec.ReadRecord(&code, &level, &a, &t1, &t2), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(a, "a,b");
    EXPECT_EQ(t1, "x#y");
    EXPECT_EQ(t2, "back\\slash");
    EXPECT_EQ(rec.ReadRecord(&code, &level, &a, &t1, &t2), 1);
}

TEST(ErrorStr, WideTextsAndSchemaForms) {
    CQXldpErrorStr rec;
    rec.SetErrorW(60606, 0, "surname", u"M\u00fcller, #1", u"");
    rec.SetApiErrorS(89, "x", "y", "z");
    rec.SetAppErrorCode(60656);
    rec.SetErrorByEntry(60605, 0, nullptr, "t", "");
    EXPECT_EQ(rec.Text(), "60606,0,surname,M\xc3\xbcller\\, \\#1,#89,0,x,y,z#60656,1,,,#60605,0,,t,#");
}

TEST(ErrorStr, MalformedEntriesAreReported) {
    const std::pair<const char*, const char*> kCases[] = {
        {"level 2", "60605,2,a,b,c#"},        {"no digits", ",0,a,b,c#"},
        {"no comma after code", "60605"},     {"letters in code", "6x,0,a,b,c#"},
        {"no terminator", "60605,0,a,b,c"},   {"missing text 2", "60605,0,a,b#"},
        {"escape at end", "60605,0,a,b,c\\"}, {"huge code", "99999999999999999999,0,,,#"},
    };
    for (const auto& [name, raw] : kCases) {
        SCOPED_TRACE(name);
        CQXldpErrorStr rec;
        rec.AssignText(std::string("1,0,,,#") + raw);
        long code;
        int level;
        std::string a, t1, t2;
        ASSERT_EQ(rec.ReadRecord(&code, &level, &a, &t1, &t2), 0);
        EXPECT_EQ(rec.ReadRecord(&code, &level, &a, &t1, &t2), 2);
        EXPECT_EQ(rec.ReadRecord(&code, &level, &a, &t1, &t2), 2);  // the position stays
    }
}

TEST(ErrorStr, EmptyRecordSendsNothingAndTracesNothing) {
    RecordingLog log;
    CQXldpErrorStr rec(&log);
    EXPECT_EQ(rec.Text(), "");
    rec.Dump();
    EXPECT_TRUE(log.lines.empty());
    CQXldpErrorStr silent;  // no log at all
    silent.SetUserErrorCode(2);
    silent.Dump();
}

TEST(ErrorStr, DumpTracesFourLinesPerEntryBetweenBlankLines) {
    RecordingLog own, other;
    CQXldpErrorStr rec(&own);
    rec.SetError(53, 1, "attr", "one", "two");
    rec.SetError(54722, 0, "", "", "");
    rec.Dump(&other);
    EXPECT_TRUE(own.lines.empty());
    ASSERT_EQ(other.lines.size(), 10u);
    EXPECT_EQ(other.lines[0], "\n");
    EXPECT_EQ(other.lines[1], "\tA: LDAP.SDK.SERVER 53 (LDAP UNWILLING TO PERFORM.)\n");
    EXPECT_EQ(other.lines[2], "\t\tAttr  = attr\n");
    EXPECT_EQ(other.lines[3], "\t\tText1 = one\n");
    EXPECT_EQ(other.lines[4], "\t\tText2 = two\n");
    EXPECT_EQ(other.lines[5], "\tU: LDAP.MAP 54722 (Object class not found in map.)\n");
    EXPECT_EQ(other.lines[9], "\n");
    rec.Rewind();
    rec.Dump();
    EXPECT_EQ(own.lines.size(), 10u);
}

TEST(ErrorStr, RenderingFillsTheTemplate) {
    std::string out;
    CQXldpErrorStr::FormatMessage(out, 60605, 0, "cosstoragelimit", "", "");
    EXPECT_EQ(out.rfind("U: LDAP.BE  60605 (", 0), 0u) << out;
    EXPECT_NE(out.find("'cosstoragelimit' attribute cannot be null or must be defined."), std::string::npos);
    EXPECT_NE(out.find(", Attr = cosstoragelimit, Text1 = , Text2 = "), std::string::npos);

    out.clear();
    CQXldpErrorStr::FormatMessage(out, 60619, 1, "COSID", "4000", "{text1}");
    EXPECT_NE(out.find("(The number specified for 'Mailbox Class ID' conflicts with an SDL number '4000' on "
                       "location '{text1}'.)"),
              std::string::npos)
        << out;
    out.clear();
    CQXldpErrorStr::FormatMessage(out, 12345, 0, "", "", "");
    EXPECT_EQ(out, "U: ????.??? 12345 (), Attr = , Text1 = , Text2 = ");
}

TEST(ErrorStr, FacilitiesByCodeRange) {
    struct Case {
        long code;
        const char* fac;
        const char* sub;
    };
    for (const Case& c :
         {Case{0, "LDAP", "SDK.SERVER"}, Case{79, "LDAP", "SDK.SERVER"}, Case{80, "LDAP", "SDK.API"},
          Case{99, "LDAP", "SDK.API"}, Case{100, "????", "???"}, Case{60600, "LDAP", "BE"},
          Case{60898, "LDAP", "BE"}, Case{60899, "????", "???"}, Case{54750, "LDAP", "SQL"},
          Case{54798, "LDAP", "SQL"}, Case{54720, "LDAP", "MAP"}, Case{54729, "LDAP", "MAP"},
          Case{54730, "????", "???"}, Case{55500, "OBJ", "ADD"}, Case{55300, "OBJ", "MSG"}}) {
        SCOPED_TRACE(c.code);
        const char *fac, *sub;
        CQXldpErrorStr::Facility(c.code, &fac, &sub);
        EXPECT_STREQ(fac, c.fac);
        EXPECT_STREQ(sub, c.sub);
    }
}

TEST(ErrorStr, FormattedApplicationErrorsAreCut) {
    CQXldpErrorStr rec;
    std::string big(2000, 'x');
    CQXldpErrorStr::AppError(&rec, 60610, "backend.cpp", 42, "failed: %s", big.c_str());
    CQXldpErrorStr::AppErrorW(&rec, 60610, std::string(300, 'f').c_str(), 7, "%s", big.c_str());
    long code;
    int level;
    std::string a, t1, t2;
    ASSERT_EQ(rec.ReadRecord(&code, &level, &a, &t1, &t2), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(a, "backend.cpp.42");
    EXPECT_EQ(t1.size(), 1023u);
    EXPECT_EQ(t1.rfind("failed: xxx", 0), 0u);
    EXPECT_EQ(t2, "");
    ASSERT_EQ(rec.ReadRecord(&code, &level, &a, &t1, &t2), 0);
    EXPECT_EQ(a.size(), 259u);
    EXPECT_EQ(t1.size(), 1023u);
}

TEST(ErrorCodeMap, NamesTemplatesAndDisplayNames) {
    EXPECT_EQ(CQXldpErrorCodeMap::CodeNameCount(), 367u);
    EXPECT_EQ(CQXldpErrorCodeMap::CodeTextCount(), 280u);
    EXPECT_EQ(CQXldpErrorCodeMap::AttrDisplayCount(), 415u);
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeName(53), "LDAP_UNWILLING_TO_PERFORM");
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeName(54722), "QXldap_MAP_eOBJECT_CLASS_NOT_FOUND");
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeName(12345), "");
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeName(7), "LDAP_STRONG_AUTH_NOT_SUPPORTED");
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeName(54762), "");
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeText(54762), "SQL Null Data error.");
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeText(54709), "MMFS access - Invalid Attribute.");
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeText(54710), "MMFS access - Unsupported DN.");
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeText(53), "LDAP UNWILLING TO PERFORM.");
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeText(91), "LDAP CONNECT ERROR.");
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeName(91), "");
    for (int none : {0, 11, 13, 14, 60, 80}) EXPECT_EQ(CQXldpErrorCodeMap::GetCodeText(none), "") << none;
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeName(55301), "QXmsg_eFAILED");
    EXPECT_EQ(CQXldpErrorCodeMap::GetCodeText(55301), "");
    EXPECT_EQ(CQXldpErrorCodeMap::GetAttrDisplayName("COSID"), "Mailbox Class ID");
    EXPECT_EQ(CQXldpErrorCodeMap::GetAttrDisplayName("sn"), "EntryName");
    EXPECT_EQ(CQXldpErrorCodeMap::GetAttrDisplayName("nosuchattribute"), "");
}

}  // namespace
