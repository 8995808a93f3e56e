#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/dmi/dmi.h"
#include "platform/dmi/dmi_fake.h"
#include "setup/discovery/package_entry.h"

namespace {

// Records whose components live beside them (no store): the inventory's plan
// of a run list without catalog notes works on the components alone.
class PlanRun : public ::testing::Test {
  protected:
    void TearDown() override { qx::dmi::testing::ClearForcedResults(); }

    CSWComponent* Component(const std::u16string& product, bool capable) {
        auto c = std::make_unique<CSWComponent>();
        c->manufacturer_ = u"Dravik";
        c->product_ = product;
        c->version_ = u"1.0";
        if (capable) c->ActionsCapable(kDmiActionUninstall);
        components_.push_back(std::move(c));
        return components_.back().get();
    }
    // "a" patches "b".
    void Patches(CSWComponent* a, CSWComponent* b) {
        auto d = std::make_unique<CSWDependency>();
        d->type_ = SWDependPatchedBy;
        d->components_.push_back(b);
        a->dependency_ptrs_.push_back(d.get());
        dependencies_.push_back(std::move(d));
    }
    CPackageEntry* Add(PackageList* list, const std::u16string& name, CSWComponent* c, int selected) {
        auto r = std::make_unique<CPackageEntry>();
        r->productName = name;
        r->component = c;
        r->selected = selected;
        r->operation = kDmiInstall;
        list->push_back(std::move(r));
        return list->back().get();
    }
    static std::vector<CPackageEntry*> Order(const PackageList& list) {
        std::vector<CPackageEntry*> out;
        for (const auto& r : list) out.push_back(r.get());
        return out;
    }

    std::vector<std::unique_ptr<CSWComponent>> components_;
    std::vector<std::unique_ptr<CSWDependency>> dependencies_;
};

TEST_F(PlanRun, OwnersFollowTheInventorysOrderAndMovesToScratch) {
    CSWComponent* base = Component(u"Base", true);
    CSWComponent* patch = Component(u"Patch", true);
    CSWComponent* tool = Component(u"Tool", false);
    Patches(patch, base);
    PackageList run, scratch;
    CPackageEntry* kept = Add(&scratch, u"Kept", nullptr, 0);
    CPackageEntry* b = Add(&run, u"Base", base, 1);
    CPackageEntry* lone = Add(&run, u"Lone", nullptr, 1);  // no component: not uninstalled
    CPackageEntry* p = Add(&run, u"Patch", patch, 0);      // chosen because it patches Base
    CPackageEntry* t = Add(&run, u"Tool", tool, 1);        // cannot be uninstalled
    int detail = -1;
    ASSERT_EQ(DmiPlanRun(&scratch, &run, &detail), 0);
    // A patch is removed before what it patches; the rest stay in the scratch
    // list after what it held, in their order.
    EXPECT_EQ(Order(run), (std::vector<CPackageEntry*>{p, b}));
    EXPECT_EQ(Order(scratch), (std::vector<CPackageEntry*>{kept, lone, t}));
    EXPECT_EQ(p->operation, kDmiUninstall);
    EXPECT_EQ(p->selected, 1);
    EXPECT_EQ(b->operation, kDmiUninstall);
    EXPECT_EQ(t->operation, kDmiInstall);
    EXPECT_EQ(kept->productName, u"Kept");  // owned still: readable under ASan
}

TEST_F(PlanRun, AFailedPlanLosesAndDuplicatesNothing) {
    struct Case {
        const char* name;
        bool cycle;  // else the inventory's answer is forced
    };
    for (const Case& k : {Case{"cycle", true}, Case{"forced", false}}) {
        SCOPED_TRACE(k.name);
        CSWComponent* x = Component(u"X", true);
        CSWComponent* y = Component(u"Y", true);
        Patches(x, y);
        if (k.cycle) Patches(y, x);
        PackageList run, scratch;
        CPackageEntry* rx = Add(&run, u"X", x, 1);
        CPackageEntry* other = Add(&run, u"Other", nullptr, 0);
        CPackageEntry* ry = Add(&run, u"Y", y, 1);
        CPackageEntry* s = Add(&scratch, u"S", nullptr, 0);
        if (!k.cycle) qx::dmi::testing::ForceResult(4, kDmiErrorCode, 7, u"forced");
        int detail = 0;
        int rc = DmiPlanRun(&scratch, &run, &detail);
        qx::dmi::testing::ClearForcedResults();
        if (k.cycle) {
            EXPECT_EQ(rc, kDmiUndeterminedAction);
            // The inventory left the run list as it was but had already moved
            // "Other" out; each record has one owner.
            EXPECT_EQ(Order(run), (std::vector<CPackageEntry*>{rx, other, ry}));
            EXPECT_EQ(Order(scratch), (std::vector<CPackageEntry*>{s}));
        } else {
            EXPECT_EQ(rc, kDmiErrorCode);
            EXPECT_EQ(detail, 7);
            EXPECT_EQ(Order(run), (std::vector<CPackageEntry*>{rx, other, ry}));
            EXPECT_EQ(Order(scratch), (std::vector<CPackageEntry*>{s}));
        }
    }
}

TEST_F(PlanRun, MissingListsAreRefused) {
    PackageList list;
    Add(&list, u"A", nullptr, 0);
    int detail = 0;
    EXPECT_EQ(DmiPlanRun(nullptr, &list, &detail), kDmiErrorCode);
    EXPECT_EQ(DmiPlanRun(&list, nullptr, &detail), kDmiErrorCode);
    EXPECT_EQ(list.size(), 1u);
}

}  // namespace
