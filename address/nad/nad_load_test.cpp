/*
 * Exercises the load and the rebuild through the handle functions, with a fake directory in place
 * of the network configuration, and checks the resulting records, segment names and reported
 * events. A test sets up dir, opens a handle directly or through Load, and then inspects the
 * process context, whose segments are real shared memory objects. Two tests reset that context
 * between rounds, because segments that stayed mapped would be reused and no new fill would run.
 * Failures are injected by a flag, by the number of a read or by a predicate on the code reads.
 */
#include "address/nad/nad_load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "address/address_fixture.h"
#include "address/nad/deca_tree.h"
#include "address/nad/nad_records.h"
#include "address/nad/nad_segments.h"
#include "address/qxadd_handle.h"
#include "platform/osa/kwosa_shm.h"
#include "platform/text/text.h"
#include "platform/win/shared_memory.h"

namespace {

using qx::address::NadToken;
using qx::address::NetCode;
using qx::address::testing::AddressTest;
using qx::address::testing::FakeNetworkDirectory;

class NadLoad : public AddressTest {
  protected:
    // Opens a handle (loading the data) and reads the location folder under the read lock.
    void Load() {
        QXadd_tHandle* h = nullptr;
        ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), 0u);
        // The context belongs to the process and not to the handle, so the tests go on using it
        // after the close.
        ctx = h->context;
        QXadd_CloseHandle(&h);
    }
    // Returns copies, taken while the read lock is held, so they can be compared after it is
    // released. A failed lock gives an empty vector, which is why the tests assert the size before
    // they index.
    std::vector<QXadd_tLocationRec> Locations() {
        std::vector<QXadd_tLocationRec> out;
        NadToken t;
        if (EnterNAD(ctx, kQXadd_LockRead, 1, &t) != 0) return out;
        for (std::uint32_t r = 1; r <= QXadd_LocationCount(ctx); ++r)
            out.push_back(*QXadd_LocationRecord(ctx, r));
        LeaveNAD(ctx, kQXadd_LockRead, 1, t);
        return out;
    }
    // Bounded by the field size, because a value may fill its field to the last character.
    static std::string Text(const char16_t* field, std::size_t chars) {
        return qx::text::ToUtf8(std::u16string(field, qx::text::LengthBounded(field, chars)));
    }
    static NetCode Code(const char16_t* loc, const char16_t* code, std::uint32_t kind,
                        std::uint16_t overlap = 0) {
        return NetCode{loc, code, kind, overlap};
    }
    QXadd_tNADContext* ctx = nullptr;
};

// The directory lists 20, 30 and 12, and server 1 is the local one. Its location 12 has to move to
// the front, while 20 and 30 keep their order behind it.
TEST_F(NadLoad, ThePrimeLocationComesFirstAndEachLocationKnowsWhoServesIt) {
    dir.locations = {FakeNetworkDirectory::Location(2, u"20", 0), FakeNetworkDirectory::Location(3, u"30", 0),
                     FakeNetworkDirectory::Location(1, u"12", 0)};
    // Nine digits for a field that keeps seven: the record must hold "1234567".
    dir.locations[0].esnac = u"123456789";
    Load();
    auto locs = Locations();
    ASSERT_EQ(locs.size(), 3u);
    EXPECT_EQ(locs[0].KTRZLocation, 12u);
    EXPECT_EQ(locs[0].IsLocal, kQXadd_Local);
    EXPECT_EQ(locs[1].KTRZLocation, 20u);
    EXPECT_EQ(locs[1].IsLocal, kQXadd_GrPartner);
    EXPECT_EQ(Text(locs[1].ESN_AC1, kQXadd_EsnAcChars), "1234567");
    EXPECT_EQ(locs[1].LegacySiteID, 8u);
    EXPECT_EQ(locs[2].KTRZLocation, 30u);
    EXPECT_EQ(locs[2].IsLocal, kQXadd_NotLocal);
    // The system record: the local server and its prime location.
    const QXadd_tSegmentDesc& sys = ctx->segments[kQXadd_SystemInfo];
    ASSERT_NE(sys.address(), nullptr);
    // One row, written: the first free row is one past the end and none is left.
    EXPECT_EQ(FolderHeader(sys)->TotalRows, 1u);
    EXPECT_EQ(FolderHeader(sys)->FirstFreeRow, 2u);
    EXPECT_EQ(FolderHeader(sys)->FreeRowCount, 0u);
    auto* rec = static_cast<QXadd_tSystemInfoRec*>(FolderRecord(sys, sizeof(QXadd_tSystemInfoRec), 1));
    EXPECT_EQ(rec->ServerID, 1u);
    EXPECT_EQ(rec->LocalPrimeLoc, 12u);
    EXPECT_EQ(Text(rec->FQDN, kQXadd_NameChars), "local.example");
    // No SMTP codes anywhere: the SMTP folder is not needed.
    EXPECT_EQ(ctx->segments[kQXadd_SMTPInfo].address(), nullptr);
    // The slot still gets a versioned name, so a folder that is not needed counts as current and
    // is not looked for again at each entry.
    EXPECT_EQ(qx::text::ToUtf8(ctx->SlotName(kQXadd_SMTPInfo)), "QXadd_SMTPInfo1");
    EXPECT_EQ(qx::text::ToUtf8(ctx->SlotName(kQXadd_LocInfo)), "QXadd_LocInfo1");
}

// Each of the three locations stands for another rule of choosing the two codes, as noted beside
// its settings. The SMTP code of location 20 additionally produces the only row of the SMTP
// folder.
TEST_F(NadLoad, AddressingCodesAndDialingPrefixesFollowTheDialPlan) {
    dir.locations = {FakeNetworkDirectory::Location(1, u"12", 3), FakeNetworkDirectory::Location(2, u"20", 1),
                     FakeNetworkDirectory::Location(3, u"30", 0)};
    dir.locations[0].mbxmatchdns = 1;     // CDP and ESN, no ESN code: the CDP code serves both
    dir.locations[1].mbxmatchdns = 0;     // ESN without matching: a mailbox prefix, then its ESN code
    dir.locations[2].dialingpfx = u"77";  // no plan and no matching: no dialing prefix
    dir.codes = {Code(u"12", u"5", kQXadd_CodeCdp, 1), Code(u"20", u"88", kQXadd_CodeMbox),
                 Code(u"20", u"444", kQXadd_CodeEsn, 2), Code(u"20", u"9", kQXadd_CodeSmtp)};
    Load();
    auto locs = Locations();
    ASSERT_EQ(locs.size(), 3u);
    EXPECT_EQ(Text(locs[0].AdrCode, kQXadd_CodeChars), "5");
    EXPECT_EQ(locs[0].AdrCodeType, kQXadd_CodeCdp);
    EXPECT_EQ(Text(locs[0].DialPfx, kQXadd_CodeChars), "5");
    EXPECT_EQ(locs[0].DialPfxOverlap, 1);
    EXPECT_EQ(Text(locs[1].AdrCode, kQXadd_CodeChars), "88");
    EXPECT_EQ(Text(locs[1].DialPfx, kQXadd_CodeChars), "444");
    EXPECT_EQ(locs[1].DialPfxType, kQXadd_CodeEsn);
    EXPECT_EQ(Text(locs[2].DialPfx, kQXadd_CodeChars), "");
    // The partner's SMTP code gives it an SMTP record with its server's name.
    EXPECT_EQ(locs[1].HasSMTPShortcut, 1);
    // The two records point at each other: location row 2 holds SMTP row 1, and that SMTP row
    // holds LocIndex 2.
    ASSERT_EQ(locs[1].SMTPLocIndex, 1);
    const QXadd_tSMTPRec* smtp = QXadd_SMTPRecord(ctx, 1);
    ASSERT_NE(smtp, nullptr);
    EXPECT_EQ(smtp->LocIndex, 2);
    EXPECT_EQ(Text(smtp->FQDN, kQXadd_NameChars), "partner.example");
    EXPECT_EQ(Text(smtp->SMTP_pfx, kQXadd_CodeChars), "9");
}

// The failure hits the very first count, before any segment is built. The second open has to start
// from there without a reset of the process context.
TEST_F(NadLoad, AFailedDirectoryLeavesNothingLoadedAndTheNextHandleTriesAgain) {
    dir.fail = true;
    QXadd_tHandle* h = nullptr;
    EXPECT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), QXadd_eFAILED);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(Events().find("LoadNAD - QXadd_netAddressingInfo returns error."), std::string::npos);
    dir.fail = false;
    Load();
    EXPECT_EQ(Locations().size(), 3u);
    EXPECT_TRUE(ctx->loaded);
}

TEST_F(NadLoad, NoLocationIsAFailure) {
    dir.locations.clear();
    QXadd_tHandle* h = nullptr;
    EXPECT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), QXadd_eFAILED);
    // The report comes from the system folder because it is first in the load order and its
    // failure ends the load; the location folder is not reached.
    EXPECT_NE(Events().find("FillSystemFolder - QXadd_netGetLocationList can't find prime location."),
              std::string::npos);
}

// Leading zeros do not matter, so "0012" finds 12. An unknown number, a letter, and an id too long
// for a location are refused, the last although it would be 12 without its zeros.
TEST_F(NadLoad, HandlesTakeThePrimeLocationOrAKnownOne) {
    struct Case {
        const char16_t* location;
        QXadd_tStatus rc;
        const char* resolved;
    } cases[] = {
        {u"", 0, "12"},
        {nullptr, 0, "12"},
        {u"12", 0, "12"},
        {u"0012", 0, "12"},
        {u"30", 0, "30"},
        {u"0030", 0, "30"},
        {u"99", QXadd_eUNDEFINED_LOCATION, nullptr},
        {u"12a", QXadd_eUNDEFINED_LOCATION, nullptr},
        {u"0000000000000000000000000000000012", QXadd_eUNDEFINED_LOCATION, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location ? qx::text::ToUtf8(c.location) : "null");
        // Starts as a pointer that is not null and is never followed, so the null check after a
        // refused open proves that the call itself cleared it.
        QXadd_tHandle* h = reinterpret_cast<QXadd_tHandle*>(this);  // cleared by the call
        ASSERT_EQ(QXadd_OpenHandle(c.location, 1, 1, 2, 3, 4, &h), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        EXPECT_EQ(Text(h->location, kQXadd_LocationChars), c.resolved);
        // The last four numbers of the call are kept in order in the handle, the 4 at index 3.
        EXPECT_EQ(h->user[3], 4u);
        EXPECT_EQ(QXadd_CloseHandle(&h), 0u);
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, nullptr), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_CloseHandle(nullptr), QXadd_eINVALID_HANDLE);
}

// Server 2 is the partner at first, so location 20 carries the partner mark. After the change to
// server 3 the mark has to move to location 30, which happens only if the location records are
// filled anew.
TEST_F(NadLoad, ARebuildGivesTheFoldersNewVersionsAndAZeroMaskChangesNothing) {
    dir.codes = {Code(u"20", u"9", kQXadd_CodeSmtp)};
    QXadd_tHandle* h = nullptr;
    ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), 0u);
    ctx = h->context;
    std::uint32_t mask = 0;
    EXPECT_EQ(QXadd_UpdateNetwkTable(h, &mask), 0u);
    // Still version 1, so the zero mask built nothing.
    EXPECT_EQ(qx::text::ToUtf8(ctx->SlotName(kQXadd_LocInfo)), "QXadd_LocInfo1");
    // The partner moves to another server: the rebuild shows it.
    dir.general.grserverid = 3;
    mask = 1;
    EXPECT_EQ(QXadd_UpdateNetwkTable(h, &mask), 0u);
    EXPECT_EQ(qx::text::ToUtf8(ctx->SlotName(kQXadd_LocInfo)), "QXadd_LocInfo2");
    EXPECT_EQ(qx::text::ToUtf8(ctx->SlotName(kQXadd_SMTPInfo)), "QXadd_SMTPInfo2");
    // The system record is rewritten in its existing segment, so its version does not move with
    // the others.
    EXPECT_EQ(qx::text::ToUtf8(ctx->SlotName(kQXadd_SystemInfo)), "QXadd_SystemInfo1");
    auto locs = Locations();
    ASSERT_EQ(locs.size(), 3u);
    EXPECT_EQ(locs[1].IsLocal, kQXadd_NotLocal);
    EXPECT_EQ(locs[2].IsLocal, kQXadd_GrPartner);
    EXPECT_EQ(QXadd_UpdateNetwkTable(nullptr, &mask), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_UpdateNetwkTable(h, nullptr), QXadd_eBAD_PARAMETER);
    QXadd_CloseHandle(&h);
}

TEST_F(NadLoad, AnotherProcessMapsWhatTheFirstBuilt) {
    QXadd_tHandle* h = nullptr;
    ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), 0u);
    // The child has a context of its own, as another process would: it reads
    // the counts (locations, four code kinds, open SMTP prefixes and area codes:
    // seven reads) and maps what the parent built, filling nothing.
    int rc = qx::testing::RunInChild([&] {
        // Each step has its own exit code, so the value compared below tells which one failed: 1
        // the context, 2 the lock, 4 the number of reads, 3 the first record.
        std::unique_ptr<QXadd_tNADContext> child;
        if (QXadd_OpenContext(&child) != 0) return 1;
        // The counter already contains the parent's reads, so only the difference counts.
        const int before = dir.reads;
        NadToken t;
        if (EnterNAD(child.get(), kQXadd_LockRead, 1, &t) != 0) return 2;
        // One location list, four code kinds, one open prefix list and one area code list make
        // seven. An area code in the directory would add a read of its exchanges, and a fill would
        // add more.
        if (dir.reads != before + 7) return 4;
        const QXadd_tLocationRec* first = QXadd_LocationRecord(child.get(), 1);
        const bool same = first != nullptr && first->KTRZLocation == 12 && first->IsLocal == kQXadd_Local;
        LeaveNAD(child.get(), kQXadd_LockRead, 1, t);
        return same ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
    QXadd_CloseHandle(&h);
}

// Fails the first read in round 1, the second in round 2 and so on, with a fresh process context
// each time. After each failure the test checks that no unrecorded segment can be found and that
// the next open, without a reset, completes the data.
TEST_F(NadLoad, AFailureAtAnyDirectoryReadLeavesNoHandleAndTheNextOpenLoadsEverything) {
    dir.Full();
    int faults = 0;
    // The 400 is a ceiling; the loop is meant to leave through the break, in the first round whose
    // open needs fewer than n reads.
    for (int n = 1; n <= 400; ++n) {
        SCOPED_TRACE(n);
        qx::address::testing::ResetProcessContext();  // the segments go with the last mapping
        dir.reads = 0;
        dir.fail_at = n;
        QXadd_tHandle* h = nullptr;
        QXadd_tStatus rc = QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h);
        // Switched off before any further call, so the second open below runs against a directory
        // that works.
        dir.fail_at = 0;
        if (rc == 0 && dir.reads < n) {  // no read was failed: every fault point was visited
            QXadd_CloseHandle(&h);
            break;
        }
        ++faults;
        // An open may succeed although one read failed, so both outcomes are accepted here; the
        // checks that follow hold for either.
        if (rc == 0)
            QXadd_CloseHandle(&h);
        else
            EXPECT_TRUE(rc == QXadd_eFAILED || rc == QXadd_eINVALID_HANDLE) << rc;
        EXPECT_EQ(h, nullptr);
        // Nothing half-filled is left for another process: a segment whose slot
        // does not record it cannot be mapped.
        QXadd_tNADContext* c = QXadd_ProcessContext();
        for (std::size_t slot = 0; c != nullptr && slot < kQXadd_Segments; ++slot) {
            // A slot whose name has moved on from the base name records a finished segment, which
            // may well exist. Only the unrecorded ones are probed.
            if (c->SlotName(slot) != QXadd_BaseName(slot)) continue;
            // The name that the first build of this slot would use, such as QXadd_LocInfo1.
            const std::u16string first = std::u16string(QXadd_BaseName(slot)) + u"1";
            void* address = nullptr;
            KWosa_tShmHandle shm = nullptr;
            EXPECT_EQ(KWosa_MemGetSharedMem(first.c_str(), KWosa_kShmFlags, &address, &shm),
                      KWosa_eSHM_NOT_FOUND)
                << qx::text::ToUtf8(first);
            // Gives back a mapping that should not have been found, so it does not stay alive into
            // the next round.
            if (shm != nullptr) KWosa_MemSharedFree(address, shm);
        }
        // The next open finishes what the failed one left and sees one whole configuration.
        ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), 0u);
        ctx = h->context;
        QXadd_CloseHandle(&h);
        auto locs = Locations();
        ASSERT_EQ(locs.size(), 3u);
        EXPECT_EQ(locs[0].KTRZLocation, 12u);
        EXPECT_EQ(locs[1].IsLocal, kQXadd_GrPartner);
        // Asserted before use, since SMTP rows are numbered from 1 and 0 stands for no row.
        ASSERT_NE(locs[1].SMTPLocIndex, 0);
        const QXadd_tSMTPRec* smtp = QXadd_SMTPRecord(ctx, locs[1].SMTPLocIndex);
        ASSERT_NE(smtp, nullptr);
        EXPECT_EQ(Text(smtp->FQDN, kQXadd_NameChars), "partner.example");
    }
    // Guards against a loop that ends too early, for example because a smaller directory needs
    // fewer reads.
    EXPECT_GE(faults, 44);  // every read of the full configuration's fills and trees
}

// The SMTP tree comes before the translation folder and tree in the load order, so finding those
// two mapped shows that the load goes on after a failed tree.
TEST_F(NadLoad, ALoadThatFailsOnTheSmtpTreeKeepsTheOthersAndTriesAgain) {
    dir.Full();
    // Only the SMTP tree's fill reads a location's SMTP codes without a limit.
    dir.fail_code_read = [](const std::u16string& loc, std::uint32_t kinds, std::size_t max) {
        return !loc.empty() && kinds == kQXadd_CodeSmtp && max > 1;
    };
    QXadd_tHandle* h = nullptr;
    EXPECT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), QXadd_eFAILED);
    EXPECT_EQ(h, nullptr);
    ctx = QXadd_ProcessContext();
    ASSERT_NE(ctx, nullptr);
    EXPECT_FALSE(ctx->loaded);
    for (std::size_t slot :
         {kQXadd_SystemInfo, kQXadd_LocInfo, kQXadd_LocTree, kQXadd_LegacyTree, kQXadd_HybridTree,
          kQXadd_MBoxTree, kQXadd_SMTPInfo, kQXadd_TxInfo, kQXadd_TxTree})
        EXPECT_NE(ctx->segments[slot].address(), nullptr) << slot;
    EXPECT_EQ(ctx->segments[kQXadd_SMTPTree].address(), nullptr);
    // Still the bare base name without a version: the failed tree was not recorded, so the next
    // load takes the slot as stale and builds version 1.
    EXPECT_EQ(qx::text::ToUtf8(ctx->SlotName(kQXadd_SMTPTree)), "QXadd_SMTPTree");
    EXPECT_NE(Events().find("FillSMTPDecaTree - QXadd_netGetCodeList returns error."), std::string::npos);
    dir.fail_code_read = nullptr;
    Load();
    EXPECT_TRUE(ctx->loaded);
    EXPECT_NE(ctx->segments[kQXadd_SMTPTree].address(), nullptr);
    EXPECT_EQ(qx::text::ToUtf8(ctx->SlotName(kQXadd_SMTPTree)), "QXadd_SMTPTree1");
}

// The row numbers are fixed by the counts, before the later entries appear. The folders must come
// out full, with the late entries missing and one report for each folder, and the load still
// succeeds.
TEST_F(NadLoad, ADirectoryThatGrewAfterTheCountIsCutToTheRoomAndReported) {
    dir.Full();
    // Between the count and the fill one more open SMTP prefix and two more
    // area codes appear: the fill keeps what fits and warns.
    dir.open_smtp_later = {{u"late.example", u"96"}};
    dir.area_codes_later = {{u"819", u"1", u"0"}, {u"514", u"1", u"0"}};
    Load();
    const QXadd_tSegmentDesc& tx = ctx->segments[kQXadd_TxInfo];
    ASSERT_NE(tx.address(), nullptr);
    // One area code was counted, so there is one row and it keeps 613; 819 and 514 find no room.
    EXPECT_EQ(FolderHeader(tx)->TotalRows, 1u);
    EXPECT_EQ(FolderHeader(tx)->FreeRowCount, 0u);
    EXPECT_EQ(Text(static_cast<QXadd_tTxRec*>(FolderRecord(tx, sizeof(QXadd_tTxRec), 1))->AreaCode, 31),
              "613");
    const std::string events = Events();
    EXPECT_NE(events.find("FillTxFolder - Unexpected area code retrieved, no more memory"),
              std::string::npos);
    EXPECT_NE(events.find("FillSMTPFolder - Unexpected SMTP server retrieved"), std::string::npos);
    const QXadd_tSegmentDesc& smtp = ctx->segments[kQXadd_SMTPInfo];
    EXPECT_EQ(FolderHeader(smtp)->FreeRowCount, 0u);
    // The open prefix that was counted keeps the third row, and late.example does not displace it.
    EXPECT_EQ(Text(QXadd_SMTPRecord(ctx, 3)->FQDN, kQXadd_NameChars), "relay.example");
}

// The access code and the ESN code together may have 30 characters. With the seven of the access
// code, a code of 23 fits exactly and one of 24 makes 31 and is left out, without failing the load
// or losing the entries around it.
TEST_F(NadLoad, HybridEntriesThatExceedACodeFieldAreRefusedAndTheOthersKept) {
    dir.Full();
    dir.locations[0].esnac = u"1234567";                                        // seven characters kept
    dir.codes.push_back({u"12", std::u16string(24, u'5'), kQXadd_CodeEsn, 0});  // 31 with the access code
    dir.codes.push_back({u"12", std::u16string(23, u'4'), kQXadd_CodeEsn, 0});  // exactly 30
    Load();
    const QXadd_tDecaTree tree = QXadd_TreeOf(ctx->segments[kQXadd_HybridTree]);
    struct {
        std::u16string digits;
        bool found;
        std::uint32_t record;
    } cases[] = {
        {u"1234567333", true, 1},
        {u"1234567" + std::u16string(23, u'4'), true, 1},
        {u"1234567" + std::u16string(24, u'5'), false, 0},
        {u"44", true, 0u - 2u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.digits));
        std::uint32_t record = 0;
        std::uint8_t overlap = 0, consumed = 0;
        QXadd_tStatus status = 0;
        EXPECT_EQ(FindInDecaTree(tree, c.digits.c_str(), kQXadd_FindWhole, &record, &overlap, &consumed,
                                 &status) != 0,
                  c.found);
        // A refused entry has no record number to compare.
        if (c.found) {
            EXPECT_EQ(record, c.record);
        }
    }
    EXPECT_NE(Events().find("ESN access code and ESN code exceed a code field"), std::string::npos);
    EXPECT_TRUE(ctx->loaded);
}

// Uses mask 4 where the earlier rebuild test used 1; the outcome is the same full rebuild. The
// full configuration makes all ten segments needed, so each must have an address afterwards.
TEST_F(NadLoad, ARebuildGivesEverySegmentButTheSystemRecordANewVersion) {
    dir.Full();
    Load();
    QXadd_tHandle* h = nullptr;
    ASSERT_EQ(QXadd_OpenHandle(u"", 1, 0, 0, 0, 0, &h), 0u);
    std::uint32_t mask = 4;
    ASSERT_EQ(QXadd_UpdateNetwkTable(h, &mask), 0u);
    for (std::size_t slot = 0; slot < kQXadd_Segments; ++slot) {
        const std::string want =
            qx::text::ToUtf8(QXadd_BaseName(slot)) + (slot == kQXadd_SystemInfo ? "1" : "2");
        EXPECT_EQ(qx::text::ToUtf8(ctx->SlotName(slot)), want);
        // The descriptor and the names table must agree, or the next entry would take this
        // process's data for outdated.
        EXPECT_EQ(qx::text::ToUtf8(ctx->segments[slot].name), want);
        EXPECT_NE(ctx->segments[slot].address(), nullptr) << slot;
    }
    // The old versions are gone once their only user moved on.
    for (const char* old : {"QXadd_LocTree1", "QXadd_SMTPInfo1", "QXadd_TxTree1"}) {
        struct stat st {};
        EXPECT_NE(::stat(("/dev/shm" + qx::win::SharedObjectName("osa", old)).c_str(), &st), 0) << old;
    }
    QXadd_CloseHandle(&h);
}

// Varies the dial plan, the matching flag and the codes of location 30 only. By the case names,
// plan 1 is ESN, 2 is CDP, 3 is both and 0 is none. The expected types are 1 for CDP, 2 for ESN, 4
// for a mailbox prefix and 0 for none; in the matching cases the type of the dialing prefix stays
// 0 even when the prefix is set.
TEST_F(NadLoad, TheAddressingCodeAndDialingPrefixOfEachDialPlan) {
    struct Case {
        const char* name;
        std::uint32_t plan, match;
        std::vector<std::pair<const char16_t*, std::uint32_t>> codes;  // of location 30
        const char *adr, *dial;
        std::uint8_t adr_type, dial_type;
        bool warned;
    } cases[] = {
        {"CDP and ESN, matching, only a CDP code", 3, 1, {{u"5", kQXadd_CodeCdp}}, "5", "5", 1, 0, false},
        {"ESN, not matching",
         1,
         0,
         {{u"88", kQXadd_CodeMbox}, {u"444", kQXadd_CodeEsn}},
         "88",
         "444",
         4,
         2,
         false},
        {"no plan, not matching", 0, 0, {{u"55", kQXadd_CodeMbox}}, "55", "", 4, 0, false},
        {"no plan, matching keeps the directory's prefix",
         0,
         1,
         {{u"55", kQXadd_CodeMbox}},
         "55",
         "77",
         4,
         0,
         false},
        {"CDP, matching", 2, 1, {{u"6", kQXadd_CodeCdp}}, "6", "6", 1, 0, false},
        {"ESN, matching, no ESN code", 1, 1, {{u"55", kQXadd_CodeMbox}}, "", "", 0, 0, true},
        {"both, not matching, the ESN code first",
         3,
         0,
         {{u"88", kQXadd_CodeMbox}, {u"444", kQXadd_CodeEsn}, {u"5", kQXadd_CodeCdp}},
         "88",
         "444",
         4,
         2,
         false},
        {"both, not matching, only a CDP code: it is both",
         3,
         0,
         {{u"5", kQXadd_CodeCdp}},
         "5",
         "5",
         1,
         1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset the next Load would find everything loaded and return the previous
        // case's records.
        qx::address::testing::ResetProcessContext();
        // The event file grows from case to case, so an earlier warning would otherwise be found
        // again.
        std::filesystem::remove(root.path() / "log" / "events.log");
        // Also drops the codes that the previous case added for location 30.
        dir.Standard();
        dir.locations[2].dialplan = c.plan;
        dir.locations[2].mbxmatchdns = c.match;
        dir.locations[2].dialingpfx = u"77";
        for (const auto& [code, kind] : c.codes) dir.codes.push_back(Code(u"30", code, kind));
        Load();
        auto locs = Locations();
        ASSERT_EQ(locs.size(), 3u);
        const QXadd_tLocationRec& r = locs[2];
        EXPECT_EQ(Text(r.AdrCode, kQXadd_CodeChars), c.adr);
        EXPECT_EQ(r.AdrCodeType, c.adr_type);
        EXPECT_EQ(Text(r.DialPfx, kQXadd_CodeChars), c.dial);
        EXPECT_EQ(r.DialPfxType, c.dial_type);
        // Checked in both directions: the warning has to appear in the one case that expects it
        // and must be absent in the others.
        EXPECT_EQ(Events().find("ESN loc. doesn't have ESN LC") != std::string::npos, c.warned);
    }
}
}  // namespace

namespace {

// The system segment carries the SMTP password: it and every other segment of
// the addressing data, and the lock and names objects, are the owner's alone.
TEST_F(NadLoad, EverySegmentIsTheOwnersAlone) {
    // Creates the objects first; their permission bits can only be read while they exist.
    Load();
    struct Object {
        const char* kind;
        const char* name;
    } objects[] = {{"osa", "QXadd_SystemInfo1"},
                   {"osa", "QXadd_LocInfo1"},
                   {"nad", "QXadd_SegmentNames"},
                   {"nad", "QXadd_CentralSem"}};
    for (const Object& o : objects) {
        struct stat st {};
        const std::string path = "/dev/shm" + qx::win::SharedObjectName(o.kind, o.name);
        // Asserted first, because a failed stat would leave the mode at zero and say nothing about
        // the permissions.
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << o.name;
        // The mask removes the file type bits; 0600 means read and write for the owner and nothing
        // for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << o.name;
    }
}

}  // namespace
