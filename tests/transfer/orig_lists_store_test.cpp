// The broadcast check of a stored message on the message store itself: a
// message written with the store's own calls into a folder of the root's
// volume, its To, CC and BCC lists read back through the transfer utilities'
// door on the store (CQXmtaStoreMsgLibrary) into the address module's lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "address/qxadd_address.h"
#include "address/qxadd_list.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "messaging/transfer/routing/store_msg_library.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

using Addresses = std::vector<std::u16string>;

// The address services the check uses, on the address module's own lists.
class ModuleLists : public qx::transfer::AddressServices {
  public:
    // The buffer starts zeroed and is copied out whatever the status, so a call that fails without
    // writing leaves "out" empty, not holding its earlier text.
    std::uint32_t GetComponent(const char16_t* address, std::uint32_t component,
                               std::u16string* out) override {
        char16_t value[kQXadd_AddressUnits] = {};
        std::uint32_t rc = QXadd_GetComponent(address, component, value);
        *out = value;
        return rc;
    }
    std::uint32_t GetType(void*, const char16_t* address, std::uint32_t* type) override {
        return QXadd_GetType(address, type);
    }
    // Delivery info is refused with a fixed status: the check is run without a network handle, so
    // there is nothing here to look it up in.
    std::uint32_t GetAdrDeliveryInfo(void*, const char16_t*, std::uint32_t, void*, void*, void*) override {
        return qx::transfer::kAddressUnavailable;
    }
    std::uint32_t CreateList(QXadd_tAddressList** list) override {
        // Counted before the module is asked, so the count follows calls, not successes. It
        // returns to 0 only when each CreateList is matched by one FreeList, which is what the
        // tests compare after a check.
        ++lists;
        return QXadd_CreateAddressList(list);
    }
    void FreeList(QXadd_tAddressList** list) override {
        --lists;
        QXadd_DestroyAddressList(list);
    }
    std::uint32_t ResetList(QXadd_tAddressList* list) override { return QXadd_ResetList(list); }
    // Each call starts a fresh filter at position 0, so it finds the first match in list order
    // however often it is repeated. "out" is written only on status 0; otherwise the caller's
    // string keeps what it had.
    std::uint32_t FindFirstOfTypes(QXadd_tAddressList* list, std::uint32_t mask,
                                   std::u16string* out) override {
        QXadd_tAddressFilter filter{};
        QXadd_ReadyAddressFilter(&filter);
        filter.kind = QXadd_kFilterByType;
        filter.type_mask = mask;
        char16_t address[kQXadd_AddressUnits] = {};
        std::uint16_t position = 0;
        std::uint32_t rc = QXadd_GetNextAddress(list, &filter, address, &position);
        // The search is ended on a miss as well as on a hit; the address found is already in the
        // local buffer.
        QXadd_EndAddressSearch(&filter);
        if (rc == 0) *out = address;
        return rc;
    }
    int lists = 0;
};

// Gives each test its own volume 1 and folder under a temporary root. It also swaps two
// process-wide settings, the address services and the message library, which must be put back
// because the services object dies with the fixture.
class BroadcastInStoredMessage : public ::testing::Test {
  protected:
    void SetUp() override {
        // Volumes left open by an earlier test go first, so that volume 1 is created under this
        // test's root.
        qx::mmfs::CloseAllVolumes();
        ASSERT_TRUE(qx::mmfs::CreateVolume(1).ok());
        // In and out: it goes in as the name "agent" and comes back as the path that later opens
        // the folder, hence the full path size.
        char16_t path[QXmsg_kFolderPathChars] = u"agent";
        QXmsg_tFolderHandle* f = nullptr;
        ASSERT_EQ(QXmsg_CreateFolder(u"1", 4, path, &f), 0);
        folder_ = path;
        ASSERT_EQ(QXmsg_CloseFolder(&f), 0);
        // Read before the replacement below, as this setter's result is not used; SetMsgLibrary
        // hands back the old library itself.
        previous_services_ = qx::transfer::GetAddressServices();
        qx::transfer::SetAddressServices(&services_);
        previous_ = qx::transfer::SetMsgLibrary(qx::transfer::StoreMsgLibrary());
        // Nobody installed it before the first test: the door is there from the start.
        EXPECT_EQ(previous_, qx::transfer::StoreMsgLibrary());
    }
    // Runs before the members are destroyed, so the volumes are closed while root_ still exists
    // and nothing is left pointing at services_.
    void TearDown() override {
        qx::transfer::SetMsgLibrary(previous_);
        qx::transfer::SetAddressServices(previous_services_);
        qx::mmfs::CloseAllVolumes();
    }

    // A message whose header part holds "to", "cc" and "bcc" (an empty one is not
    // stored), after "before" parts of other content; its name.
    std::u16string Store(const Addresses& to, const Addresses& cc, const Addresses& bcc, bool header = true) {
        QXmsg_tFolderHandle* f = nullptr;
        EXPECT_EQ(QXmsg_OpenFolder(folder_.c_str(), nullptr, &f), 0);
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(f, name, 1, 0, &m), 0);
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* p = nullptr;
        // Created ahead of the header part, so a check that simply took the first part for the
        // header would miss the lists.
        const char note[] = "a text part before the header";
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctText, 1, &d, &p), 0);
        EXPECT_EQ(QXmsg_WritePart(p, sizeof note, note, 0), 0);
        EXPECT_EQ(QXmsg_ClosePart(&p), 0);
        // Without a header part the three lists are ignored, whatever the caller passed.
        if (header) {
            EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 1, &d, &p), 0);
            const std::pair<std::int32_t, const Addresses*> lists[] = {
                {QXmsg_alTO, &to}, {QXmsg_alCC, &cc}, {QXmsg_alBCC, &bcc}};
            for (const auto& [kind, addresses] : lists) {
                if (addresses->empty()) continue;
                QXadd_tAddressList* l = nullptr;
                EXPECT_EQ(QXadd_CreateAddressList(&l), 0u);
                std::uint16_t at = 0;
                for (const auto& a : *addresses) EXPECT_EQ(QXadd_AddAddressToList(a.c_str(), 0, l, &at), 0u);
                EXPECT_EQ(QXmsg_SetAddressList(p, kind, l), 0);
                // These lists are made and destroyed directly through the module, not through
                // services_, so they do not disturb its count.
                QXadd_DestroyAddressList(&l);
            }
            EXPECT_EQ(QXmsg_ClosePart(&p), 0);
        }
        // Everything is closed before the name is returned; the check opens the message again by
        // folder and name and sees only what was stored.
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        EXPECT_EQ(QXmsg_CloseFolder(&f), 0);
        return name;
    }
    QXmta_tStatus Check(const std::u16string& name) {
        return qx::transfer::KWaddressInOrigTOCCBCCList(nullptr, folder_.c_str(), name.c_str());
    }

    // Declared first, so it is built before the other members and destroyed after them.
    qx::testing::TempRoot root_;
    ModuleLists services_;
    CQXmtaMsgLibrary* previous_ = nullptr;
    qx::transfer::AddressServices* previous_services_ = nullptr;
    std::u16string folder_;
};

// Expected values: 0 for a network broadcast, 1 for a location broadcast, 55507 for neither. In
// the BCC-only case To and CC are not stored, m1@1 is passed over and o9997@3 gives 1.
TEST_F(BroadcastInStoredMessage, TheFirstBroadcastOfTheListsInOrderDecides) {
    const struct Case {
        const char* what;
        Addresses to, cc, bcc;
        QXmta_tStatus expected;
    } cases[] = {
        {"a network broadcast in To", {u"m100@1", u"n9998@5"}, {}, {}, 0},
        {"a location broadcast in CC", {u"m100@1"}, {u"o9997@2"}, {}, 1},
        {"a location broadcast in BCC only", {}, {}, {u"m1@1", u"o9997@3"}, 1},
        {"To before CC: the network broadcast of To wins", {u"n9998@5"}, {u"o9997@2"}, {}, 0},
        {"in a list the first of the two kinds wins", {u"o9997@2", u"n9998@5"}, {}, {}, 1},
        {"no broadcast anywhere", {u"m100@1"}, {u"e12@mail.example"}, {u"b9996@1"}, 55507},
        {"no lists at all", {}, {}, {}, 55507},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Check(Store(c.to, c.cc, c.bcc)), c.expected);
        // Compared inside the loop, so a list left behind is reported under the case that caused
        // it.
        EXPECT_EQ(services_.lists, 0);
    }
}

// Reading stops at three depths: no header part, no such message, no such folder. The first
// differs from "no lists at all" above, where the header part exists but is empty and the answer
// is 55507; here n9998@5 is passed but never stored.
TEST_F(BroadcastInStoredMessage, WhatCannotBeReadFailsTheStep) {
    EXPECT_EQ(Check(Store({u"n9998@5"}, {}, {}, false)), QXmta_eSTEP_FAILED);  // no header part
    EXPECT_EQ(Check(u"NOSUCHMSG"), QXmta_eSTEP_FAILED);
    EXPECT_EQ(qx::transfer::KWaddressInOrigTOCCBCCList(nullptr, u"_F1\\nosuchfolder", u"X"),
              QXmta_eSTEP_FAILED);
    EXPECT_EQ(services_.lists, 0);
}

}  // namespace
