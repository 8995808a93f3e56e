// The fixture of the core's tests: a temporary root with volume 1, the
// library's callbacks installed, notifications recorded, the seams at their
// stand-ins, GR off, the real clock and no wait after a mailbox is set up.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "messaging/msgstore/core/counters.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/msg_view.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/qxmsg_records.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "platform/spool/spool.h"
#include "tests/support/temp_root.h"

// A field of a packed record as a value, so that a check never binds a
// reference to an unaligned member.
#define QX_V(x) (static_cast<std::remove_cvref_t<decltype(x)>>(x))

namespace qx::msgstore::testing {

class CoreTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A customer folder "name" on volume 1, opened with "flags"; ASSERTs success.
    QXmsg_tFolderHandle* Folder(const char* name, std::uint32_t flags = 0, std::u16string* path = nullptr);
    // A message of type 1 with the tags given, committed and closed; returns its name.
    std::u16string Add(QXmsg_tFolderHandle* folder, std::uint32_t system_tags = 0,
                       std::uint32_t client_tags = 0x10, std::uint32_t delivery_time = 0,
                       std::uint32_t fax_time = 0);
    // The names of the folder's messages through a ready filter.
    std::vector<std::u16string> Names(QXmsg_tFolderHandle* folder);
    std::vector<spool::Call> Calls(const std::string& name) const;
    // Fault lines of the root's event log.
    std::vector<std::string> FaultLines() const;

    qx::testing::TempRoot root_;
    spool::RecordingSink sink_;
};

std::u16string U(const char* s);
// The text of "chars" UTF-16 units at "p" (up to its terminator), read byte-wise:
// the fields of the packed records need not be aligned.
std::string NarrowAt(const void* p, std::size_t chars);
std::string Narrow(const std::u16string& s);

}  // namespace qx::msgstore::testing
