// A personal list's failed add or modify leaves no copied spoken name behind:
// both undo hooks abort the copy on the real file cabinet service.
#include <gtest/gtest.h>

#include "directory/objectclass/lists/personal_dl.h"
#include "platform/mmfs/testing/mmfs_fixture.h"
#include "platform/obm/qxobm.h"

namespace qx::mmfs::testing {
namespace {

class PersonalListUndoTest : public MmfsTest {};

TEST_F(PersonalListUndoTest, EachUndoHookDropsTheCopiedRecording) {
    MakeCab(u"_F1", u"greet");
    const std::u16string source = MakeFile(u"_F1\\greet", u"g", {{253, 2, "voice"}});
    struct Case {
        const char* hook;
        void (CQXBeOcPersonalDL::*undo)();
    } const kCases[] = {{"UndoAdd_v", &CQXBeOcPersonalDL::UndoAdd_v},
                        {"UndoModify_v", &CQXBeOcPersonalDL::UndoModify_v}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.hook);
        char16_t id[kObmIdChars];
        ASSERT_EQ(QXobm_CreateSystemFile(1, 1, id), 0);
        CQXBeOcPersonalDL h;
        h.spoken_name_copy_.SetCreated(1, 1, id);
        h.spoken_name_copy_.Copy(source.c_str(), id, 2, 0, -1);
        (h.*c.undo)();
        EXPECT_FALSE(h.spoken_name_copy_.Created());
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        EXPECT_NE(KWosa_FileOpen(id, KWosa_kAccessRead, 0, &f), 0) << "the system file is gone";
        EXPECT_EQ(Names(u"_F1\\system\\cust1").size(), 0u);
    }
}

}  // namespace
}  // namespace qx::mmfs::testing
