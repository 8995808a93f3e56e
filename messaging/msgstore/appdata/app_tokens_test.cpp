// Application-data tokens at their limits, the GR identifier of a message, the
// search by it, and tombstone removal with the partner's name checked.
#include <gtest/gtest.h>

#include <cstring>

#include "messaging/msgstore/appdata/app_tokens.h"
#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/parts.h"

namespace qx::msgstore::testing {
namespace {

// The header is value-initialised, so the area starts as an empty string with length 0. Text()
// reads at most 127 UTF-16 characters, which is the full 254-byte capacity.
struct Area {
    QXmsg_tHeader h{};
    std::string Text() const { return NarrowAt(h.appData, 127); }
};

class TokensTest : public CoreTest {};

TEST_F(TokensTest, AddFindReadAndRemove) {
    Area a;
    // The length counts bytes without a terminator: "#CTg5" is 5 characters, hence 10.
    ASSERT_EQ(QXmsg_AddPrefixNum(a.h.appData, &a.h.appDataLength, u"#CTg", 5), 0);
    EXPECT_EQ(a.Text(), "#CTg5");
    EXPECT_EQ(a.h.appDataLength, 10);
    // The second add returns 0 although 9 is not stored, so a result of 0 does not tell the caller
    // that its own number is in the area.
    ASSERT_EQ(QXmsg_AddPrefixNum(a.h.appData, &a.h.appDataLength, u"#CTg", 9), 0);
    EXPECT_EQ(a.Text(), "#CTg5") << "a present prefix is left alone";
    std::uint32_t n = 0;
    ASSERT_EQ(QXmsg_GetPrefixNum(a.h.appData, u"#CTg", &n), 0);
    EXPECT_EQ(n, 5u);
    // Two failures are kept apart: a well-formed prefix that is absent gives QXmsg_eINVALID_TAG,
    // while one without the leading '#' gives QXmsg_eFAILED.
    EXPECT_EQ(QXmsg_GetPrefixNum(a.h.appData, u"#XX", &n), QXmsg_eINVALID_TAG);
    EXPECT_EQ(QXmsg_GetPrefixNum(a.h.appData, u"CTg", &n), QXmsg_eFAILED);
    ASSERT_EQ(QXmsg_AddPrefix(a.h.appData, &a.h.appDataLength, u"#Q"), 0);
    EXPECT_EQ(QXmsg_GetPrefixNum(a.h.appData, u"#Q", &n), QXmsg_eFAILED) << "no number after the prefix";
    ASSERT_EQ(QXmsg_AddStrToFront(a.h.appData, &a.h.appDataLength, u"#GIz"), 0);
    EXPECT_EQ(a.Text(), "#GIz#CTg5#Q");
    std::uint8_t found = 0;
    // "#GI" is found although the token in the area is "#GIz": the search compares the start of a
    // token, not the whole of it.
    ASSERT_EQ(QXmsg_FindPrefix(a.h.appData, u"#GI", &found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(QXmsg_FindPrefix(a.h.appData, u"GI", &found), QXmsg_eFAILED);
    struct Removal {
        const char16_t* prefix;
        const char* left;
        std::int32_t rc;
    };
    // The rows build on each other, since the area is not reset between them. A removal takes the
    // token up to the next '#', so "#GIz#CTg5#Q" without "#CTg" is "#GIz#Q". The repeated "#Q"
    // fails and leaves text and length as they were.
    for (Removal r : {Removal{u"#CTg", "#GIz#Q", 0}, Removal{u"#Q", "#GIz", 0},
                      Removal{u"#Q", "#GIz", QXmsg_eFAILED}, Removal{u"#GI", "", 0}}) {
        SCOPED_TRACE(Narrow(r.prefix));
        EXPECT_EQ(QXmsg_RemovePrefix(a.h.appData, &a.h.appDataLength, r.prefix), r.rc);
        EXPECT_EQ(a.Text(), r.left);
        EXPECT_EQ(a.h.appDataLength, 2 * std::strlen(r.left));
    }
}

TEST_F(TokensTest, GRTextTokensOnlyWhenConfigured) {
    Area a;
    ForceGR(0);
    // With GR off the call reports success but writes nothing, so the length stays 0.
    ASSERT_EQ(QXmsg_AddPrefixTcs(a.h.appData, &a.h.appDataLength, u"#GI", u"abc"), 0);
    EXPECT_EQ(a.h.appDataLength, 0);
    ForceGR(1);
    ASSERT_EQ(QXmsg_AddPrefixTcs(a.h.appData, &a.h.appDataLength, u"#GI", u"abc"), 0);
    // A repeated text token is refused, unlike a repeated number token, which returns 0.
    EXPECT_EQ(QXmsg_AddPrefixTcs(a.h.appData, &a.h.appDataLength, u"#GI", u"d"), QXmsg_eFAILED);
    // A '#' inside the value would start a new token when the area is read back, so it is refused.
    EXPECT_EQ(QXmsg_AddPrefixTcs(a.h.appData, &a.h.appDataLength, u"#X", u"a#b"), QXmsg_eFAILED);
    char16_t out[128] = u"untouched";
    ASSERT_EQ(QXmsg_GetPrefixTcs(a.h.appData, u"#GI", out), 0);
    EXPECT_EQ(Narrow(out), "abc");
    EXPECT_EQ(QXmsg_GetPrefixTcs(a.h.appData, u"#NO", out), QXmsg_eFAILED);
    ForceGR(0);
    // 20 bytes are the 9 characters of "untouched" and their terminator. The token is still in the
    // area, but with GR off the read returns 0 and leaves the output buffer alone, so callers must
    // preset it.
    std::memcpy(out, u"untouched", 20);
    ASSERT_EQ(QXmsg_GetPrefixTcs(a.h.appData, u"#GI", out), 0);
    EXPECT_EQ(Narrow(out), "untouched");
}

TEST_F(TokensTest, TheAreaHoldsExactly254BytesAndItsLengthByte) {
    Area a;
    // The 0x55 fill surrounds the cleared area with known bytes, and the 'N' marks the field
    // checked below for a write that runs too far.
    std::memset(&a.h, 0x55, sizeof a.h);
    a.h.appDataLength = 0;
    std::memset(a.h.appData, 0, sizeof a.h.appData);
    a.h.narrowText[0] = 'N';
    std::u16string text = u"#" + std::u16string(125, u'x');  // 126 characters
    ASSERT_EQ(QXmsg_AddStrToFront(a.h.appData, &a.h.appDataLength, text.c_str()), 0);
    // 126 characters take 252 bytes; this one brings the area to 127 characters and 254 bytes, the
    // most it holds.
    ASSERT_EQ(QXmsg_AddStrToFront(a.h.appData, &a.h.appDataLength, u"y"), 0);
    EXPECT_EQ(a.h.appDataLength, 254) << "127 characters are storable";
    EXPECT_EQ(a.h.narrowText[0], 'N') << "nothing written past the length byte";
    EXPECT_EQ(a.h.appData[254], 0);
    // With the area full, the three ways of adding below fail and the length stays at 254, so a
    // refused add leaves no partial token.
    EXPECT_EQ(QXmsg_AddStrToFront(a.h.appData, &a.h.appDataLength, u"z"), QXmsg_eFAILED);
    EXPECT_EQ(QXmsg_AddPrefix(a.h.appData, &a.h.appDataLength, u"#new"), QXmsg_eFAILED);
    EXPECT_EQ(QXmsg_AddPrefixNum(a.h.appData, &a.h.appDataLength, u"#N", 1), QXmsg_eFAILED);
    EXPECT_EQ(a.h.appDataLength, 254);
    std::uint8_t found = 0;
    ASSERT_EQ(QXmsg_FindPrefix(a.h.appData, u"#xxx", &found), 0);
    EXPECT_EQ(found, 1);
    // The long token starts after the 'y' and has no '#' behind it, so its removal cuts to the end
    // of the text and keeps the leading 'y'.
    ASSERT_EQ(QXmsg_RemovePrefix(a.h.appData, &a.h.appDataLength, u"#x"), 0);
    EXPECT_EQ(a.Text(), "y");
    // The target starts with 9 bytes of old text, so the copy must replace the length and also end
    // the shorter text; otherwise part of the 'q' bytes would show in the result.
    QXmsg_tHeader copy{};
    copy.appDataLength = 9;
    std::memset(copy.appData, 'q', 9);
    ASSERT_EQ(QXmsg_CopyAppData(&copy, &a.h), 0);
    EXPECT_EQ(copy.appDataLength, 2);
    EXPECT_EQ(NarrowAt(copy.appData, 127), "y");
}

TEST_F(TokensTest, GRIdentifierOnceAndTheSearchByIt) {
    ForceGR(1);
    QXmsg_tFolderHandle* f = Folder("grid");
    // The path is copied out because the search below runs by path after the folder has been
    // closed.
    std::u16string path(f->path);
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_CreateMessage(f, name, 1, 0, &m), 0);
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    ASSERT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 2, &d, &p), 0);
    QXmsg_tHeader h{};
    ASSERT_EQ(QXmsg_GetHeader(p, &h), 0);
    ASSERT_EQ(QXmsg_CheckGrId(m, p, &h, 1), 0);
    std::string first = NarrowAt(h.appData, 127);
    // The token is the 3 characters "#GI" followed by an 18-character identifier, 21 in all.
    ASSERT_EQ(first.size(), 3u + 18u);
    EXPECT_EQ(first.substr(0, 3), "#GI");
    ASSERT_EQ(QXmsg_CheckGrId(m, p, &h, 1), 0);
    EXPECT_EQ(NarrowAt(h.appData, 127), first) << "written once";
    ASSERT_EQ(QXmsg_ClosePart(&p), 0);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    // Another message without an identifier.
    char16_t other[QXmsg_kNameChars] = {};
    ASSERT_EQ(QXmsg_CreateMessage(f, other, 1, 0, &m), 0);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    QXmsg_CloseFolder(&f);

    QXmsg_tMsgData found{};
    // The search takes the bare identifier, so the "#GI" in front is cut off.
    std::u16string id = U(first.substr(3).c_str());
    ASSERT_EQ(QXmsg_FindMsgByGrId(path.c_str(), id.c_str(), &found), 0);
    EXPECT_EQ(Narrow(found.name), Narrow(name));
    // An identifier that no message carries and a null folder path give different codes, so a
    // caller can tell "not found" from a bad call.
    EXPECT_EQ(QXmsg_FindMsgByGrId(path.c_str(), u"000000000000000000", &found), QXmsg_eINVALID_MESSAGE);
    EXPECT_EQ(QXmsg_FindMsgByGrId(nullptr, id.c_str(), &found), QXmsg_eFAILED);
    ForceGR(0);
}

TEST_F(TokensTest, TombstoneNamesNameOneEntryOnly) {
    QXmsg_tFolderHandle* f = Folder("stones");
    std::u16string dir(f->path);
    char16_t name[QXmsg_kNameChars] = u"stone1";
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_CreateMessage(f, name, 1, 0, &m), 0);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    QXmsg_CloseFolder(&f);
    KWosa_tFileHandle file = 0;
    std::u16string stone = dir + u"\\stone1";
    struct Case {
        const char16_t* name;
        std::int32_t rc;
    };
    // A name holding either kind of slash is refused, so a partner's name cannot lead to another
    // directory. A plain name with no entry behind it counts as success, which makes a repeated
    // removal harmless.
    for (Case c : {Case{u"..\\stone1", QXmsg_eFAILED}, Case{u"a/b", QXmsg_eFAILED},
                   Case{u"x\\y", QXmsg_eFAILED}, Case{u"missing", 0}}) {
        SCOPED_TRACE(Narrow(c.name));
        EXPECT_EQ(QXmsg_DeleteTombstone(dir.c_str(), c.name), c.rc);
    }
    ASSERT_EQ(KWosa_FileOpen(stone.c_str(), KWosa_kAccessRead, 0, &file), 0) << "nothing touched so far";
    KWosa_FileClose(file, 0);
    EXPECT_EQ(QXmsg_DeleteTombstone(dir.c_str(), u"stone1"), 0);
    EXPECT_EQ(KWosa_FileOpen(stone.c_str(), KWosa_kAccessRead, 0, &file), KWosa_eFILE_NOT_FOUND);
}

}  // namespace
}  // namespace qx::msgstore::testing
