// The provider's seam on the directory client, over the client's fake: the
// values in the seam's forms, text cut to the caller's size, binary values.
#include "telephony/config/ldap_dir_client.h"

#include <gtest/gtest.h>

#include "directory/client/ldap_client_fake.h"

namespace {

TEST(LdapDirClient, ValuesComeInTheSeamsForms) {
    LDAPClientFake fake;
    fake.Put("kwhallinkid=1,o=quorvane", {{"objectclass", {"KWHALLINK"}},
                                          {"kwhallinkid", {"1"}},
                                          {"linkname", {"T1 link one"}},
                                          {"channels", {"4"}},
                                          {"userid", {"00112233445566778899AABBCCDDEEFF"}}});
    auto client = KWtl_LdapDirClientFactory()();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->Connect(), 0);
    auto result = client->NewResult();
    // The null pointer ends the list; the later read of "missing" names an attribute that is
    // neither asked for nor present in the entry.
    const char16_t* attrs[] = {u"kwhallinkid", u"linkname", u"channels", u"userid", nullptr};
    ASSERT_EQ(client->Search(nullptr, u"(objectclass=KWHALLINK)", attrs, result.get(), nullptr, 0, 2), 0);
    EXPECT_EQ(result->GetEntrycount(), 1u);
    DWORD id = 0;
    WORD channels = 0;
    EXPECT_EQ(result->GetValue(u"kwhallinkid", &id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(result->GetValue(u"channels", &channels), 0);
    EXPECT_EQ(channels, 4);
    // Five units leave room for four characters and the terminator, so "T1 link one" comes back as
    // "T1 l".
    char16_t name[5];
    EXPECT_EQ(result->GetValue(u"linkname", name, 5), 0);
    EXPECT_EQ(std::u16string(name), u"T1 l");  // cut
    // The entry holds the value as 32 hexadecimal digits, but it is read as raw bytes: four bytes
    // of room take 00 11 22 33, and "got" reports those four, not the sixteen of the whole value.
    BYTE bytes[4];
    DWORD got = 0;
    EXPECT_EQ(result->GetValue(u"userid", bytes, 4, &got), 0);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(bytes[3], 0x33);
    EXPECT_NE(result->GetValue(u"missing", &id), 0);
    // A result stands on its first entry after a search, so with one entry there is none to move
    // to.
    EXPECT_NE(result->GetNextEntry(), 0);
    EXPECT_EQ(result->ClearResult(), 0);
    EXPECT_EQ(client->Disconnect(), 0);
    LDAPClientDrainPool();
}

}  // namespace
