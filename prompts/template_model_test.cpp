/*
 * Exercises the template tree and the handle registry through their public calls. Each test builds
 * its nodes with the two factories below, hands them over through add or insert, and then checks
 * return values, lookups and the order of ids or visited values. The walk test uses a recording
 * visitor that keeps the values it meets, so both order and early stop can be compared. The tests
 * share no state.
 */
#include "prompts/template_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "prompts/template_manager.h"

namespace qx::plan {
namespace {

std::unique_ptr<Template> NewTemplate(int id = 0) {
    auto t = std::make_unique<Template>();
    t->set_id(id);
    return t;
}

// The registry tests look files up and refuse duplicates by header name, so the name has to be set
// before insert.
std::unique_ptr<TemplateFile> NewFile(const std::string& name) {
    auto f = std::make_unique<TemplateFile>();
    f->file_header().name = name;
    return f;
}

std::vector<int> Ids(const TemplateFile& f) {
    std::vector<int> ids;
    for (const auto& t : f.templates()) ids.push_back(t->id());
    return ids;
}

TEST(SetElementTest, NewTemplatesCountUpFromHighestIdEverSeen) {
    TemplateFile file;
    EXPECT_EQ(file.add(NewTemplate()), 1);
    EXPECT_EQ(file.add(NewTemplate()), 2);
    EXPECT_EQ(file.add(NewTemplate(7)), 7);  // explicit id raises last id
    // The explicit 7 raised last id, so the next new template gets 8 and ids 3 to 6 stay unused.
    EXPECT_EQ(file.add(NewTemplate()), 8);
    // remove returns the count left, not an id: 1, 2 and 7 remain.
    EXPECT_EQ(file.remove(8), 3);
    EXPECT_EQ(file.add(NewTemplate()), 9) << "removing never lowers last id";
    EXPECT_EQ(Ids(file), (std::vector<int>{1, 2, 7, 9}));
}

TEST(SetElementTest, DuplicateIdIsNotInsertedAndAbsentIdRemovesNothing) {
    TemplateFile file;
    auto first = NewTemplate(3);
    first->template_header().set_name("kept");
    file.add(std::move(first));
    auto dup = NewTemplate(3);
    dup->template_header().set_name("dropped");
    // add returns last id whether or not it inserted, so a refusal shows up only in the count and
    // in the name that was kept.
    EXPECT_EQ(file.add(std::move(dup)), 3);
    ASSERT_EQ(file.count(), 1);
    EXPECT_EQ(file.find(3)->template_header().name(), "kept");
    EXPECT_EQ(file.remove(42), 1);
    EXPECT_EQ(file.find(42), nullptr);
    // Nodes of the wrong kind are refused and deleted.
    EXPECT_EQ(file.add(std::make_unique<Component>()), 3);
    EXPECT_EQ(file.count(), 1);
}

TEST(VectorElementTest, IndexesAreOneBasedAndOutOfRangeChangesNothing) {
    Template t;
    for (int v : {10, 20, 30}) t.add(std::make_unique<Component>(kFixedPrompt, 0, v));
    ASSERT_EQ(t.count(), 3);
    EXPECT_EQ(t.find(0), nullptr);
    EXPECT_EQ(t.find(4), nullptr);
    EXPECT_EQ(t.find(-1), nullptr);
    ASSERT_NE(t.find(3), nullptr);
    EXPECT_EQ(t.find(3)->value(), 30);
    for (int bad : {0, -1, 4}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(t.remove(bad), 3);
    }
    EXPECT_EQ(t.remove(2), 2);
    EXPECT_EQ(t.find(2)->value(), 30) << "the gap is closed";
    // A Template is a Unit but no Component, so the cast in add fails and the node is deleted with
    // the parameter.
    EXPECT_EQ(t.add(std::make_unique<Template>()), 2) << "only components are held";
}

// Component overrides accept alone, so these calls reach the versions of Unit itself.
TEST(UnitTest, BaseOperationsChangeNothing) {
    Component c(kSpokenVariable, -1, 5);
    EXPECT_EQ(c.add(std::make_unique<Component>()), 0);
    EXPECT_EQ(c.remove(1), 0);
    EXPECT_EQ(c.find(1), nullptr);
    EXPECT_EQ(c.count(), 0);
    EXPECT_EQ(c.id(), 0);
    EXPECT_EQ(c.subtype(), -1);
}

// Records the walk and stops where it is told to.
class RecordingVisitor : public Visitor {
  public:
    // A value that no component carries, such as -1 below, gives a full walk.
    explicit RecordingVisitor(int stop_at_value) : stop_at_(stop_at_value) {}
    int visitComponent(Component& c) override {
        seen.push_back(c.value());
        // Any non-zero result would stop the walk; 9 lets the test see that it comes back
        // unchanged through both levels.
        return c.value() == stop_at_ ? 9 : 0;
    }
    int visitVectorElement(Template& t) override { return AcceptComponents(t); }
    int visitSetElement(TemplateFile& f) override {
        for (const auto& t : f.templates()) {
            if (int rc = t->accept(*this)) return rc;
        }
        return 0;
    }
    std::vector<int> seen;

  private:
    int stop_at_;
};

TEST(VisitorTest, WalksInIdAndIndexOrderAndStopsAtFirstNonZero) {
    TemplateFile file;
    auto second = NewTemplate(5);
    second->add(std::make_unique<Component>(kFixedPrompt, 0, 3));
    auto first = NewTemplate(2);
    first->add(std::make_unique<Component>(kFixedPrompt, 0, 1));
    first->add(std::make_unique<Component>(kFixedPrompt, 0, 2));
    // Id 5 goes in before id 2, so the expected order can come only from sorting by id.
    file.add(std::move(second));
    file.add(std::move(first));

    RecordingVisitor all(-1);
    EXPECT_EQ(file.accept(all), 0);
    EXPECT_EQ(all.seen, (std::vector<int>{1, 2, 3}));

    RecordingVisitor stops(2);
    EXPECT_EQ(file.accept(stops), 9);
    // The value that stops the walk is recorded first; 3, in template 5, is not reached.
    EXPECT_EQ(stops.seen, (std::vector<int>{1, 2}));
}

TEST(ManagerTest, HandlesCountFromOneAndAreNeverReused) {
    Manager<TemplateFile, namecompare> registry;
    auto a = NewFile("a");
    EXPECT_EQ(registry.insert(a), 1);
    // insert takes the pointer by reference: it is emptied on success and left with the caller on
    // refusal.
    EXPECT_EQ(a, nullptr);
    auto b = NewFile("b");
    EXPECT_EQ(registry.insert(b), 2);
    ASSERT_NE(registry.lookup(1), nullptr);
    EXPECT_EQ(registry.lookup(1)->file_header().name, "a");
    EXPECT_EQ(registry.lookup(3), nullptr);
    EXPECT_TRUE(registry.erase(1));
    EXPECT_FALSE(registry.erase(1));
    auto again = NewFile("a");
    // Erasing handle 1 frees the name "a" but not the handle, so the new file gets 3.
    EXPECT_EQ(registry.insert(again), 3);
    // The search by name takes a whole file as its key; filling in the name is enough.
    TemplateFile key;
    key.file_header().name = "a";
    ASSERT_NE(registry.findByName(key), nullptr);
    EXPECT_EQ(registry.findByName(key)->id(), 3);
    registry.clear();
    EXPECT_EQ(registry.size(), 0u);
}

TEST(ManagerTest, SecondFileOfTheSameNameIsRefusedAndStaysWithCaller) {
    Manager<TemplateFile, appnamecompare> registry;
    auto a = NewFile("same");
    ASSERT_EQ(registry.insert(a), 1);
    auto b = NewFile("same");
    EXPECT_EQ(registry.insert(b), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(registry.size(), 1u);
    auto c = NewFile("other");
    EXPECT_EQ(registry.insert(c), 2) << "a refused insert does not use up a handle";
}

}  // namespace
}  // namespace qx::plan
