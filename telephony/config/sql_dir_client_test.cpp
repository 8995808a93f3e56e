/*
 * Runs the SQL directory client on real database files, both directly and through the
 * configuration reader that sits on top of it. The fixture builds a seeded database in a temporary
 * root and installs the client factory for the whole process; after each test it unloads the
 * reader and takes the factory out again. The tests cover the values of the seed, the filter
 * shapes that are accepted, and a root without a database.
 */
#include "telephony/config/sql_dir_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text/text.h"
#include "telephony/code_texts.h"
#include "telephony/config/kwtl_cdb.h"
#include "tests/support/temp_root.h"

namespace {

// A root whose directory database holds the schema and the demo seed.
class SeededRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        KWtl_InitCodeTexts();
        std::filesystem::create_directories(root.path() / "db");
        const std::string db = (root.path() / "db" / "tarn.db").string();
        // Two shell commands joined by "&&": the seed runs only when the schema has loaded, and a
        // failure of either gives a non-zero status. Both need Python at this path and the source
        // tree at QX_SOURCE_DIR.
        const std::string make =
            "/usr/bin/python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
            "c.executescript(open(sys.argv[2]).read()); c.commit()\" '" +
            db +
            "' '" QX_SOURCE_DIR "/data/db/tarn.sql' && /usr/bin/python3 '" QX_SOURCE_DIR
            "/data/db/telephony_seed.py' '" +
            db + "'";
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(std::system(make.c_str()), 0);
        KWtl_SetDirClientFactory(KWtl_SqlDirClientFactory());
    }
    void TearDown() override {
        KWtl_CDb::UninitDb();
        KWtl_SetDirClientFactory(nullptr);
    }
    qx::testing::TempRoot root;
};

TEST_F(SeededRoot, TheDemoSiteReadsAsOneLinkOneTransportAndTheControlLink) {
    ASSERT_EQ(KWtl_CDb::InitDb(), 0u);
    ASSERT_EQ(KWtl_CDb::GetNumLinks(), 2u);
    EXPECT_EQ(KWtl_CDb::GetNumChannels(1), 4u);
    EXPECT_TRUE(KWtl_CDb::CtrlLink(2));
    ASSERT_EQ(KWtl_CDb::GetNumSmdi(), 1u);
    // Links are numbered from 1 and transports from 0, so link 1 belongs to the transport that
    // GetSmdiInfo(0) reads below.
    EXPECT_EQ(KWtl_CDb::GetAssociatedSmdi(1), 0u);
    KWtl_T1Channel ch{};
    ASSERT_EQ(KWtl_CDb::GetChannelInfo(1, 3, &ch), 0u);
    EXPECT_EQ(ch.channelId, 3);
    EXPECT_EQ(ch.devId, 103u);
    EXPECT_EQ(qx::text::ToUtf8(ch.agentDn), "5550103");
    EXPECT_EQ(qx::text::ToUtf8(ch.loginCode), "*11");
    DWORD dev = 0;
    BYTE data[kKWtl_TransportDataBytes];
    BYTE hw[kKWtl_HwDataBytes];
    ASSERT_EQ(KWtl_CDb::GetSmdiInfo(0, &dev, data, hw), 0u);
    EXPECT_EQ(dev, 2u);
    DWORD audit = 0, baud = 0;
    // The numbers are copied out because a byte array promises no alignment for a DWORD.
    std::memcpy(&audit, data, 4);
    std::memcpy(&baud, hw + 4, 4);
    EXPECT_EQ(audit, 60000u);
    // The strings start at fixed byte offsets, 6 and 90, and are read up to their terminators, so
    // a change of that layout must be made here too.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data + 6)), u"COM2");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data + 90)), u"5551212");
    EXPECT_EQ(baud, 1200u);
    EXPECT_EQ(hw[8], 2);
    EXPECT_EQ(hw[9], 7);
    KWtl_LinkInfo info{};
    KWtl_CDb::GetLinkInfo(1, &info);
    EXPECT_EQ(info.hookFlashTime, 500);
}

TEST_F(SeededRoot, OnlyTheReadersFilterShapeIsAnswered) {
    auto client = KWtl_SqlDirClientFactory()();
    ASSERT_EQ(client->Connect(), 0);
    const char16_t* attrs[] = {u"tspid", nullptr};
    // "ok" separates a refused filter from a search that finds nothing: providerid=2 has no row,
    // yet succeeds with count 0. The second case also shows that the class may be in lower case.
    const struct {
        const char16_t* filter;
        bool ok;
        DWORD count;
    } cases[] = {
        {u"(&(objectclass=TSPCONFIG)(providerid=1))", true, 1},
        {u"(&(objectclass=tspconfig)(providerid=2))", true, 0},
        {u"(&(objectclass=TSPCONFIG)(providerid=1 OR 1=1))", false, 0},
        {u"(&(objectclass=TSPCONFIG)(providerid='1'))", false, 0},
        {u"(&(objectclass=TSPCONFIG)(provider id=1))", false, 0},
        {u"(&(objectclass=QUORVANEUSER)(cosid=1))", false, 0},
        {u"(|(objectclass=TSPCONFIG)(providerid=1))", false, 0},
        {u"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.filter));
        auto result = client->NewResult();
        LONG rc = client->Search(nullptr, c.filter, attrs, result.get(), nullptr, 0, 2);
        EXPECT_EQ(rc == 0, c.ok);
        if (rc == 0) {
            EXPECT_EQ(result->GetEntrycount(), c.count);
        }
    }
    EXPECT_EQ(client->Disconnect(), 0);
}

// This test does without the fixture, so no database is built and the reader's start must fail. It
// therefore sets the texts and the factory itself, and removes the factory at the end so that
// later tests do not inherit it.
TEST(SqlDirClient, AMissingDatabaseRefusesTheConnection) {
    qx::testing::TempRoot root;
    KWtl_InitCodeTexts();
    KWtl_SetDirClientFactory(KWtl_SqlDirClientFactory());
    EXPECT_EQ(KWtl_CDb::InitDb(), 52u);
    KWtl_SetDirClientFactory(nullptr);
}

}  // namespace
