#include "directory/protocol/backends/ldap_request.h"

#include <gtest/gtest.h>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/backends/backend_test_conn.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/base/strlist.h"
#include "directory/protocol/connection/result_send.h"

namespace {

using LdapRequest = ConnFixture;

TEST_F(LdapRequest, AttachCopiesTheBoundContextAndTheBlockKeepsItsOwnCopy) {
    SetBoundContext("ctx-1");
    clLdapRequest r;
    r.Attach(nullptr, conn, op);
    EXPECT_EQ(r.GetContext(), "ctx-1");
    SetBoundContext("ctx-2");  // another request of the connection changes it
    EXPECT_EQ(r.GetContext(), "ctx-1");
    clLdapRequest unbound;
    SetBoundContext(nullptr);
    unbound.Attach(nullptr, conn, op);
    EXPECT_EQ(unbound.GetContext(), "");
}

TEST_F(LdapRequest, SetContextReplacesOrClearsTheConnectionsText) {
    clLdapRequest r;
    r.Attach(nullptr, conn, op);
    r.SetContext("user-7");
    bool present = false;
    EXPECT_EQ(BoundContext(&present), "user-7");
    EXPECT_TRUE(present);
    EXPECT_EQ(r.GetContext(), "user-7");
    r.SetContext("");
    EXPECT_EQ(BoundContext(&present), "");
    EXPECT_FALSE(present);  // none, so a later bind's slot 29 is none
    r.SetContext(nullptr);
    EXPECT_FALSE(present);
}

TEST_F(LdapRequest, ResultsGoOutWithControlsOnlyWhenThereAreSome) {
    clLdapRequest r;
    r.Attach(nullptr, conn, op);
    LDAPControl control{const_cast<char*>("1.2.3"), {0, nullptr}, 0};
    LDAPControl* one[] = {&control, nullptr};
    LDAPControl* empty[] = {nullptr};
    struct Case {
        const char* name;
        LDAPControl** controls;
        bool want_controls;
    } cases[] = {{"none", nullptr, false}, {"empty array", empty, false}, {"one control", one, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.SendResult(32, "o=x", "no such", nullptr, nullptr, c.controls), 0);
        PeerPdu pdu = NextPdu();
        ASSERT_TRUE(pdu.ok);
        EXPECT_EQ(pdu.msgid, 5);
        EXPECT_EQ(pdu.tag, 0x65u);  // a search's result
        EXPECT_EQ(pdu.code, 32);
        EXPECT_EQ(pdu.matched, "o=x");
        EXPECT_EQ(pdu.text, "no such");
        EXPECT_EQ(pdu.has_controls, c.want_controls);
    }
    CQXldpResultSender& sender = r;  // the controls layer's view of the block
    sender.SendSearchResult(0, nullptr, nullptr, 3, one);
    PeerPdu done = NextPdu();
    EXPECT_EQ(done.code, 0);
    EXPECT_EQ(done.text, "");
    EXPECT_TRUE(done.has_controls);
}

TEST_F(LdapRequest, SendEntryNeedsTheSearchSlots) {
    clLdapRequest r;
    r.Attach(nullptr, conn, op);
    clBeiEntry e;
    e.Create(nullptr);
    e.ptAddDn("cn=a,o=x");
    e.ptAddStr("cn", "a", 1);
    int thrown = 0;
    try {
        r.SendEntry(e);  // a modify block: slots 12 and 13 unset
    } catch (int code) {
        thrown = code;
    }
    EXPECT_EQ(thrown, kParamNotSet);
    EXPECT_TRUE(Quiet());
    int attrs_only = 0;
    r.Set(kSlotAttrs, nullptr);
    r.Set(kSlotAttrsOnly, &attrs_only);
    EXPECT_EQ(r.SendEntry(e), 0);
    send_flush(conn, op);  // entries wait for the result that ends their answer
    PeerPdu pdu = NextPdu();
    EXPECT_EQ(pdu.tag, 0x64u);
    EXPECT_EQ(pdu.dn, "cn=a,o=x");
    EXPECT_EQ(pdu.values, (std::vector<std::string>{"cn=a"}));
    e.Release();
}

TEST_F(LdapRequest, ServicesReadTheRecordConnectionAndOperation) {
    SdBackend record{};
    record.be_sizelimit = 12;
    record.be_timelimit = 34;
    strlist_add(&record.be_suffix, strdup("o=x"));
    clLdapRequest r;
    EXPECT_EQ(r.GetSuffix(0), nullptr);  // not attached yet
    EXPECT_EQ(r.GetClientAddress(), std::string());
    EXPECT_EQ(r.IsAbandoned(), 0);
    r.Attach(&record, conn, op);
    EXPECT_STREQ(r.GetSuffix(0), "o=x");
    EXPECT_EQ(r.GetSuffix(1), nullptr);
    EXPECT_EQ(r.GetSuffix(7), nullptr);  // past the end: none, never a read beyond the array
    EXPECT_EQ(r.GetSuffix(-1), nullptr);
    EXPECT_EQ(r.GetSizeLimit(), 12);
    EXPECT_EQ(r.GetTimeLimit(), 34);
    EXPECT_STREQ(r.GetClientAddress(), "10.1.2.3");
    EXPECT_STREQ(r.GetOpDn(), "");
    EXPECT_EQ(r.IsRootRequest(), 0);
    EXPECT_EQ(r.GetSearchFlag(), 1);
    EXPECT_EQ(r.IsAbandoned(), 0);
    sd_mutex_lock(op->o_abandon_mutex);
    op->o_abandon = 1;
    sd_mutex_unlock(op->o_abandon_mutex);
    EXPECT_EQ(r.IsAbandoned(), 1);
    EXPECT_EQ(r.AddRefAllocContext(), nullptr);  // this program has no allocation contexts
    EXPECT_EQ(r.GetAllocContextUses(), 1);
    r.ReleaseAllocContext();
    r.ReleaseAllocContext();  // one release too many stays at 0
    EXPECT_EQ(r.GetAllocContextUses(), 0);
    strlist_free(record.be_suffix);
}

TEST_F(LdapRequest, ABlockWithoutConnectionSendsNothing) {
    clLdapRequest r;  // as for a configuration, start or close call
    r.Attach(nullptr, nullptr, nullptr);
    EXPECT_EQ(r.SendResult(0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(r.SendSearchResult(0, nullptr, nullptr, 0, nullptr), -1);
    int attrs_only = 0;
    r.Set(kSlotAttrs, nullptr);
    r.Set(kSlotAttrsOnly, &attrs_only);
    clBeiEntry e;
    EXPECT_EQ(r.SendEntry(e), -1);
    EXPECT_TRUE(Quiet(20));
}

TEST_F(LdapRequest, NothingIsWrittenToAConnectionThatWasClosedMeanwhile) {
    clLdapRequest r;
    r.Attach(nullptr, conn, op);
    {
        std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
        conn->c_conn_id = kConnId + 1;  // the slot now serves another client
    }
    r.SendResult(0, nullptr, nullptr, nullptr);
    EXPECT_TRUE(Quiet());
}

}  // namespace
