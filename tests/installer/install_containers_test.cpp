// Install containers: child order, circular holders, which children hear a
// broadcast, notifications climbing to the engine with the status figures,
// and install types.
#include <gtest/gtest.h>

#include "install_fixture.h"

namespace {

// An install object of a chosen order that records what it hears.
class TProbe : public TInstallObject {
 public:
  // The order is passed in so that one class can stand for a group, a link or a dialog.
  TProbe(TComponent* owner, int order) : TInstallObject(owner), order_(order) {}
  int Order() const override { return order_; }
  // Only notes the code and doesn't call the base class, so Heard shows exactly what reached this
  // object.
  void InformationHandler(TInstallContainer*, int code, TObject*) override { Heard.push_back(code); }
  std::vector<int> Heard;

 private:
  int order_;
};

// A file container's holder that records the notifications reaching it.
class TRecordingHolder : public TFileContainer {
 public:
  using TFileContainer::TFileContainer;
  // The base class runs first because it writes this container's own percentage into the status
  // parameter. Read before that call, TotalPercent would still be the figure of the container
  // below.
  void ChildNotify(TInstallContainer* from, int code, TObject* param) override {
    Codes.push_back(code);
    TFileContainer::ChildNotify(from, code, param);
    if (auto* l = dynamic_cast<TInstallParamList*>(param))
      if (auto* s = dynamic_cast<TFileStatusParameter*>(l->Items[1])) Percents.push_back(s->TotalPercent);
  }
  std::vector<int> Codes;
  std::vector<int> Percents;
};

struct ContainersTest : ::testing::Test {
  TComponent form{nullptr};
  // The tests create their objects with the form as owner and never delete them; they are
  // destroyed here.
  ~ContainersTest() override { form.DestroyComponents(); }
  TInstallDirectory* Dir() {
    auto* d = new TInstallDirectory(&form);
    return d;
  }
};

TEST_F(ContainersTest, ChildrenStandInOrderLaterFirstAmongEquals) {
  auto* dir = Dir();
  auto* a = new TInstallFile(&form);
  auto* b = new TInstallFile(&form);
  auto* c = new TInstallFile(&form);
  a->SetName("A"), b->SetName("B"), c->SetName("C");
  a->SetFileName("a"), b->SetFileName("b"), c->SetFileName("c");
  a->SetContainer(dir), b->SetContainer(dir), c->SetContainer(dir);
  auto* g = new TInstallGroup(&form);
  g->SetContainer(dir->Holder());  // no engine: no holder
  auto* sub = Dir();
  sub->SetContainer(dir);
  // The directory stands ahead of the files although it was added last, because its order differs
  // from theirs. The files share one order, so the latest added comes first: c, b, a. The group is
  // absent, as it was given a null holder.
  std::vector<TInstallContainer*> expect = {sub, c, b, a};
  EXPECT_EQ(dir->Children(), expect);
  EXPECT_EQ(dir->FileContainerCount(), 1);
  EXPECT_EQ(dir->CountOf<TInstallFile>(), 3);
  // Four children have the indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_THROW(dir->Child(4), IEInstallContainer);
}

TEST_F(ContainersTest, CircularHoldersAreRefused) {
  auto* top = Dir();
  auto* mid = Dir();
  auto* low = Dir();
  mid->SetContainer(top);
  low->SetContainer(mid);
  // Two loops are tried: top placed into low, which already hangs below it through mid, and mid
  // placed into itself.
  for (TFileContainer* self : {top, mid}) {
    try {
      self->SetContainer(self == top ? static_cast<TInstallContainer*>(low) : static_cast<TInstallContainer*>(mid));
      ADD_FAILURE() << "no error";
    } catch (const IEInstallContainer& e) {
      EXPECT_EQ(e.Message(), "Circular reference");
    }
  }
  // The refused call must leave top as it was, without a holder.
  EXPECT_EQ(top->Holder(), nullptr);
  EXPECT_THROW(top->AddChild(nullptr), IEInstallContainer);
}

TEST_F(ContainersTest, BroadcastReachesOnlyDirectChildrenFrom2000) {
  auto* dir = Dir();
  auto* group = new TProbe(&form, kOrderGroup);
  auto* link = new TProbe(&form, kOrderShellLink);
  auto* dialog = new TProbe(&form, kOrderDialog);
  // Has the same order as dialog, which does hear the broadcast, so its silence comes from its
  // place below group and not from its order.
  auto* grandchild = new TProbe(&form, kOrderDialog);
  group->SetContainer(dir), link->SetContainer(dir), dialog->SetContainer(dir);
  grandchild->SetContainer(group);
  dir->Broadcast(kInfoBeforeInstall, nullptr);
  EXPECT_TRUE(group->Heard.empty());
  EXPECT_TRUE(grandchild->Heard.empty());
  EXPECT_EQ(link->Heard, std::vector<int>{kInfoBeforeInstall});
  EXPECT_EQ(dialog->Heard, std::vector<int>{kInfoBeforeInstall});
}

TEST_F(ContainersTest, StatusClimbsWithTheHoldersFiguresAndStopsAtAnIdleContainer) {
  auto* top = new TRecordingHolder(&form);
  auto* dir = Dir();
  dir->SetContainer(top);
  auto* f = new TInstallFile(&form);
  f->SetFileName("f");
  f->SetContainer(dir);
  f->Size = 400;
  TFileStatusParameter s;
  s.BytesProcessed = 100;
  TInstallParamList list;
  // The order of the items matters: the file first, its status second.
  list.Items = {f, &s};
  // Idle: nothing goes further.
  dir->ChildNotify(f, kNotifyInstallStatus, &list);
  EXPECT_TRUE(top->Codes.empty());
  // Busy: the directory's figures, then the top's own.
  dir->OperationState = 2;
  top->OperationState = 2;
  dir->TotalSize = 400;
  top->TotalSize = 1000;
  // The file reports 100 bytes. The directory's figure is 100 of 400, or 25 percent; top then
  // works out 100 of 1000 and overwrites it with 10, the value left in s.
  dir->ChildNotify(f, kNotifyInstallStatus, &list);
  EXPECT_EQ(top->Codes, std::vector<int>{kNotifyInstallStatus});
  EXPECT_EQ(top->Percents, std::vector<int>{10});
  EXPECT_EQ(s.TotalPercent, 10);
  // A total of 0 gives 0, not an error; a kept file counts whole.
  top->TotalSize = 0;
  // This code passes the file itself and not a list. The file's whole size of 400 ends up in
  // BytesDone at both levels, without the 100 reported earlier being added on top.
  dir->ChildNotify(f, kNotifyKept, f);
  EXPECT_EQ(dir->BytesDone, 400);
  EXPECT_EQ(top->BytesDone, 400);
  // Wrong parameters are named.
  TInstallParamList bad;
  // The status that should follow the file is absent, so the list is refused.
  bad.Items = {f};
  EXPECT_THROW(dir->ChildNotify(f, kNotifyInstallStatus, &bad), IEFileContainer);
  EXPECT_THROW(dir->ChildNotify(f, kNotifyReplacing, nullptr), IEFileContainer);
}

TEST_F(ContainersTest, InstallTypesDecideInclusion) {
  auto* dir = Dir();
  dir->SetInstallTypes(0);
  // An empty set of types isn't kept: it falls back to the full install.
  EXPECT_EQ(dir->InstallTypes(), InstallTypeBit(itFull));
  struct Case {
    TInstallTypes types;
    TInstallType current;
    bool include;
    bool included;
  } cases[] = {
      {InstallTypeBit(itFull), itFull, true, true},
      {InstallTypeBit(itFull), itCompact, true, false},
      {InstallTypeBit(itFull), itCustom, true, true},
      {InstallTypeBit(itCompact), itCustom, false, false},
  };
  // Include is true in the first two rows, yet the result differs, so outside a custom install the
  // types decide. In the two custom rows the result equals Include, whichever types are set.
  for (const auto& c : cases) {
    dir->SetInstallTypes(c.types);
    dir->Include = c.include;
    dir->SetCurrentInstallTypeTree(c.current);
    EXPECT_EQ(dir->IsIncluded(), c.included);
  }
}

TEST(InstallLists, RefuseBlankEntries) {
  // Each list refuses a null entry with an exception class of its own.
  EXPECT_THROW(AllInstallContainers().Add(nullptr), IEContainerList);
  EXPECT_THROW(AllInstallFiles().Add(nullptr), IECustomInstallFileList);
  EXPECT_EQ(InstallAliasList().Count(), 0);
}

}  // namespace
