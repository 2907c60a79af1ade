// Components (ownership, names, notifications) and string lists.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/core/exceptions.h"
#include "platform/core/streams.h"

namespace {

// Puts the core library's components, string lists, streams and collections through short
// sequences in which later checks build on the state left by earlier steps. Small subclasses
// override the library's hooks and record each call, so a test can compare the order of events
// with an expected list. Application-wide state, such as the exception handler, is put back by the
// test that sets it. The file stream test works in a temporary folder that is removed when the
// test ends.
class Watcher : public TComponent {
 public:
  using TComponent::TComponent;
  // Not owned. The string list has to outlive every watcher that points to it, so the test
  // declares it first.
  std::vector<std::string>* log = nullptr;
  ~Watcher() override {
    // Runs before the base destructor, which frees the owned components; that is why "freed Form"
    // comes ahead of "freed B".
    if (log) log->push_back("freed " + Name());
  }
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    // The component being removed still has its name at this point. Its own removal is left out of
    // the log.
    if (log && op == opRemove && c != this) log->push_back(Name() + " lost " + c->Name());
  }
  int loaded = 0;

 protected:
  void Loaded() override {
    TComponent::Loaded();
    ++loaded;
  }
};

TEST(Component, OwnerFreesWhatItOwnsAndWatchersHear) {
  std::vector<std::string> log;
  auto* form = new Watcher(nullptr);
  form->SetName("Form");
  auto* a = new Watcher(form);
  a->SetName("A");
  auto* b = new Watcher(form);
  b->SetName("B");
  Watcher outside(nullptr);
  outside.SetName("Outside");
  for (Watcher* w : {form, a, b, &outside}) w->log = &log;
  // The form does not own this watcher, so it has to ask to be told when B goes.
  outside.FreeNotification(b);

  EXPECT_EQ(form->ComponentCount(), 2);
  EXPECT_EQ(form->FindComponent("b"), b);
  EXPECT_EQ(b->ComponentIndex(), 1);
  delete a;  // direct delete leaves the owner's list
  EXPECT_EQ(form->ComponentCount(), 1);
  // By the time B is freed, the form's Watcher part is already destroyed and its override no
  // longer runs, so the log has no "Form lost B".
  delete form;
  // The owner's own part goes first; what it owns goes with it, and the
  // watcher outside hears of B.
  EXPECT_EQ((std::vector<std::string>{"freed A", "B lost A", "Form lost A", "freed Form", "freed B", "Outside lost B"}),
            log);
}

TEST(Component, NamesAreIdentifiersUniqueInTheirOwner) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName("Table1");
  try {
    // Differs from "Table1" in case alone, which still counts as the same name.
    b->SetName("TABLE1");
    FAIL();
  } catch (const EComponentError& e) {
    EXPECT_STREQ(e.what(), "A component named TABLE1 already exists");
  }
  EXPECT_THROW(b->SetName("1Table"), EComponentError);
  EXPECT_THROW(b->SetName("My Table"), EComponentError);
  b->SetName("_Table2");
  b->SetName("");  // unnamed is allowed
  // B is unnamed now, but an empty name must not find it.
  EXPECT_EQ(owner.FindComponent(""), nullptr);
}

TEST(Component, LoadingEndsWithLoadedOwnedFirst) {
  Watcher owner(nullptr);
  auto* child = new Watcher(&owner);
  owner.BeginLoading();
  EXPECT_TRUE(child->IsLoading());
  auto* late = new Watcher(&owner);  // created while the owner loads
  EXPECT_TRUE(late->IsLoading());
  owner.EndLoading();
  EXPECT_FALSE(owner.IsLoading());
  EXPECT_EQ(owner.loaded, 1);
  EXPECT_EQ(child->loaded, 1);
  EXPECT_EQ(late->loaded, 1);
}

TEST(Component, ApplicationHandlerSeesErrorsOrTheyPassOn) {
  EXPECT_THROW(
      {
        try {
          throw EConvertError("x");
        } catch (...) {
          // Called inside the catch block, where the current exception is still at hand. With no
          // handler set it is thrown on.
          ApplicationHandleException();
        }
      },
      EConvertError);
  std::string seen;
  SetApplicationExceptionHandler([&](std::exception_ptr e) {
    try {
      // Rethrowing is the way to get at the exception behind an exception_ptr.
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      seen = ex.what();
    }
  });
  try {
    throw EConvertError("shown");
  } catch (...) {
    ApplicationHandleException();
  }
  // The handler refers to the local string, so it must be removed before the test ends.
  SetApplicationExceptionHandler(nullptr);
  EXPECT_EQ(seen, "shown");
}

TEST(StringList, TextSplitsEveryLineBreakAndJoinsWithCrLf) {
  TStringList list;
  // CR LF counts as one break, and the break at the end adds no empty item.
  list.SetText("one\r\ntwo\nthree\rfour\r\n");
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "four"}), list.ToVector());
  EXPECT_EQ(list.Text(), "one\r\ntwo\r\nthree\r\nfour\r\n");
  // Two breaks in a row enclose an empty item, and the last item needs no break after it.
  list.SetText("a\r\n\r\nb");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], "");
}

TEST(StringList, CommaTextQuotesWhatNeedsIt) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
    const char* back;
  };
  // The text written back can differ from the text read. A space separates items as a comma does,
  // so "one two" returns as "one,two"; an empty item between commas returns as a quoted empty
  // string. A doubled quote inside quotes stands for one quote.
  const Case cases[] = {
      {"a,b,c", {"a", "b", "c"}, "a,b,c"},
      {"\"New York\",Paris", {"New York", "Paris"}, "\"New York\",Paris"},
      {"one two", {"one", "two"}, "one,two"},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}, "\"say \"\"hi\"\"\",x"},
      {"a,,b", {"a", "", "b"}, "a,\"\",b"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetCommaText(c.text);
    EXPECT_EQ(c.items, list.ToVector()) << c.text;
    EXPECT_EQ(list.CommaText(), c.back) << c.text;
  }
}

TEST(StringList, SortedListsPlaceAndRefuseDuplicates) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"pear", "Apple", "fig", "apple"}) list.Add(s);
  EXPECT_EQ((std::vector<std::string>{"Apple", "fig", "pear"}), list.ToVector());  // dupIgnore, no case
  int index;
  EXPECT_TRUE(list.Find("FIG", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("grape", index));
  // When nothing is found, the index is where the text would go: "grape" belongs between "fig" at
  // 1 and "pear" at 2.
  EXPECT_EQ(index, 2);
  list.SetDuplicates(dupError);
  try {
    list.Add("PEAR");
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "String list does not allow duplicates");
  }
  // A sorted list chooses the place itself, so inserting at a given position is refused.
  EXPECT_THROW(list.Insert(0, "x"), EListError);
  list.SetDuplicates(dupAccept);
  list.Add("fig");
  // The three items plus the second "fig", which is now accepted.
  EXPECT_EQ(list.Count(), 4);
}

TEST(StringList, NamesValuesAndBounds) {
  TStringList list;
  list.Add("Host=mail.example");
  list.Add("Port=110");
  EXPECT_EQ(list.Values("port"), "110");
  EXPECT_EQ(list.Names(0), "Host");
  list.SetValues("User", "me");
  // Setting an empty value removes the whole entry and does not leave "Port=" behind.
  list.SetValues("Port", "");
  EXPECT_EQ((std::vector<std::string>{"Host=mail.example", "User=me"}), list.ToVector());
  EXPECT_EQ(list.IndexOf("USER=ME"), 1);
  try {
    list.Get(2);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (2)");
  }
  EXPECT_THROW(list.Delete(-1), EListError);
  list.Move(1, 0);
  EXPECT_EQ(list[0], "User=me");
}

TEST(StringList, ChangeEventsWaitForTheLastEndUpdate) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&](TObject*) { ++changes; };
  list.BeginUpdate();
  list.Add("a");
  list.Add("b");
  list.EndUpdate();
  // Two additions inside the update give one event; the addition after it gives the second.
  EXPECT_EQ(changes, 1);
  list.Add("c");
  EXPECT_EQ(changes, 2);

  TStringList copy;
  copy.Assign(&list);
  EXPECT_TRUE(copy.Equals(list));
  TMemoryStream stream;
  list.SaveToStream(stream);
  // Saving leaves the position at the end, so loading would find nothing without this.
  stream.SetPosition(0);
  TStringList loaded;
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.Text(), "a\r\nb\r\nc\r\n");
}

TEST(Streams, MemoryStreamsReadWriteAndSeek) {
  TMemoryStream m;
  m.WriteText("hello world");
  EXPECT_EQ(m.Size(), 11);
  // Position 11 - 5 = 6, the "w" of "world".
  m.Seek(-5, soFromEnd);
  char buf[5];
  m.ReadBuffer(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  // At the end Read reports 0 bytes, while ReadBuffer insists on the full count and throws.
  EXPECT_EQ(m.Read(buf, 5), 0);
  EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
  EXPECT_THROW(m.Seek(-1, soFromBeginning), EStreamError);
  m.SetPosition(20);  // past the end: a write fills the gap
  m.WriteText("!");
  // The write at position 20 adds one byte: 20 + 1 = 21.
  EXPECT_EQ(m.Size(), 21);
  m.SetSize(5);
  // The position was 21, and shrinking the stream pulls it back to the new end.
  EXPECT_EQ(m.Position(), 5);

  TStringStream s;
  m.SetPosition(0);
  // A count of 0 copies the whole source, here the five bytes that were kept.
  s.CopyFrom(m, 0);
  EXPECT_EQ(s.DataString(), "hello");
}

class Column : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  std::string caption;
  void SetCaption(const std::string& c) {
    caption = c;
    // False reports just this item, so Update gets a pointer to it; changes to the whole
    // collection arrive there as null.
    Changed(false);
  }
  void Assign(TPersistent* source) override {
    if (auto* other = dynamic_cast<Column*>(source)) {
      caption = other->caption;
      return;
    }
    // A source of any other type is left to the base class.
    TCollectionItem::Assign(source);
  }
};

class Columns : public TCollection {
 public:
  // The base class creates its items through this function. They are all Columns, which the
  // static_casts rely on.
  Columns() : TCollection([](TCollection* c) { return new Column(c); }) {}
  std::vector<std::string> updates;
  Column* At(int i) const { return static_cast<Column*>(Items(i)); }

 protected:
  void Update(TCollectionItem* item) override {
    updates.push_back(item ? static_cast<Column*>(item)->caption : "all");
  }
};

TEST(Collection, ItemsReportChangesOutsideUpdates) {
  Columns cols;
  auto* a = static_cast<Column*>(cols.Add());
  auto* b = static_cast<Column*>(cols.Add());
  EXPECT_EQ((std::vector<std::string>{"all", "all"}), cols.updates);
  cols.updates.clear();
  a->SetCaption("Name");
  b->SetIndex(0);
  EXPECT_EQ(b->Index(), 0);
  cols.BeginUpdate();
  a->SetCaption("Phone");
  // Removes b, which moved to the front above. The pointer b is dead from here on, and a remains.
  cols.Delete(0);
  cols.EndUpdate();
  // "Name" is the caption, the first "all" is the move, and the second covers both changes made
  // inside the update.
  EXPECT_EQ((std::vector<std::string>{"Name", "all", "all"}), cols.updates);
  EXPECT_EQ(cols.Count(), 1);
  EXPECT_EQ(cols.FindItemID(a->ID()), a);
  EXPECT_THROW(cols.Items(1), EListError);

  Columns copy;
  copy.Assign(&cols);
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.At(0)->caption, "Phone");
  delete a;  // leaves its collection
  EXPECT_EQ(cols.Count(), 0);
}

class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qn_classes_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf " + path).c_str()); }
  std::string path;
};

TEST(Streams, FileStreamsCreateReadAndShare) {
  TempDir dir;
  std::string name = dir.path + "/notes.txt";
  try {
    TFileStream missing(name, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file " + name);
  }
  TStringList lines;
  lines.Add("first");
  lines.Add("second");
  lines.SaveToFile(name);
  {
    TFileStream in(name, fmOpenRead | fmShareDenyNone);
    // "first" and "second" with their CR LF endings: 7 + 8 = 15 bytes.
    EXPECT_EQ(in.Size(), 15);
    EXPECT_EQ(in.ReadAllText(), "first\r\nsecond\r\n");
  }
  {
    TFileStream held(name, fmOpenReadWrite | fmShareExclusive);
    // The exclusive hold must keep out a second open from the same process too.
    EXPECT_THROW(TFileStream(name, fmOpenRead), EFOpenError);
    held.Seek(0, soFromEnd);
    held.WriteText("third");
    // 15 + 5 = 20 bytes, cut to 18, leaves "thi" of "third".
    held.SetSize(18);
  }
  TStringList back;
  back.LoadFromFile(name);
  EXPECT_EQ((std::vector<std::string>{"first", "second", "thi"}), back.ToVector());
  // Creating a file does not create the folders missing from its path.
  EXPECT_THROW(TFileStream(dir.path + "/no/such/dir.txt", fmCreate), EFCreateError);
}

}  // namespace
