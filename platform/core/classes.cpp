/*
 * Keeps trees of owned components, owned collections and string lists consistent while members
 * join, leave and report changes. A component's constructor and destructor drive its place in the
 * tree: the owner records it and spreads Notification down to what it owns, while free
 * notifications link pairs of components outside ownership. Collection items likewise register and
 * remove themselves, so deleting an item is what shortens its collection. TStrings builds its
 * operations on a few virtual primitives, which TStringList supplies over a vector of text and
 * object pairs. Collections and string lists count nested updates, so a BeginUpdate needs its
 * EndUpdate on failure too, or change reports stay held back.
 */
#include "platform/core/classes.h"

#include <algorithm>

#include "platform/core/exceptions.h"
#include "platform/core/streams.h"
#include "platform/core/strings.h"

namespace {

// Texts compare as the user's locale does, without regard to case.
int CompareNoCase(std::string_view a, std::string_view b) { return AnsiCompareText(a, b); }

bool SameNoCase(std::string_view a, std::string_view b) { return CompareNoCase(a, b) == 0; }

// The handler lives in a function-local static, built at the first call, so it can be installed
// even while other globals are still being initialised.
TExceptionHandler& ExceptionHandler() {
  static TExceptionHandler handler;
  return handler;
}

}  // namespace

// ---------------------------------------------------------------- TPersistent

void TPersistent::Assign(TPersistent* source) {
  // The source gets the chance to convert itself, since a class may know how to write itself into
  // an older or more general one. A null source has nothing to ask, so this object calls its own
  // AssignTo.
  if (source != nullptr) {
    source->AssignTo(this);
    return;
  }
  AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) {
  // dest equal to this is how Assign signals a null source, and the message then names "nil"
  // instead of a class.
  std::string from = dest == this ? std::string("nil") : ClassName();
  throw EConvertError("Cannot assign a " + from + " to a " + dest->ClassName());
}

// ---------------------------------------------------------------- TComponent

bool IsValidIdent(std::string_view name) {
  if (name.empty()) return false;
  // Only ASCII letters count, whatever the locale: "Edit1" and "_x" pass, "1Edit" and "Größe" do
  // not.
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) {
    // The flags are copied before InsertComponent, so the owner's opInsert notification already
    // sees them. A component created under a loading owner thus also gets its Loaded call from the
    // owner's EndLoading. At that notification only the TComponent part of the new object has been
    // constructed, and its name is still empty.
    if (owner->IsLoading()) state_.Include(csLoading);
    if (owner->IsDesigning()) state_.Include(csDesigning);
    owner->InsertComponent(this);
  }
}

// Derived destructors have already run here, so whoever is notified may use the pointer as an
// identity or a plain TComponent, but not reach into the derived class. Watchers are told first,
// then the owned components go, and the owner is left last.
TComponent::~TComponent() {
  Destroying();
  // Everyone watching this component learns it is gone; the watch ends.
  while (!freeNotifies_.empty()) {
    TComponent* other = freeNotifies_.back();
    freeNotifies_.pop_back();
    auto& back = other->freeNotifies_;
    // Both ends of the link are cut before the call, so the other component keeps no pointer to
    // this one and the loop shrinks with each pass.
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return components_[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
  if (owner_ == nullptr) return -1;
  auto& list = owner_->components_;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Searches the directly owned components only, not their children. An empty name finds nothing,
// although unnamed components may well be in the list.
TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameNoCase(c->name_, name)) return c;
  return nullptr;
}

void TComponent::SetName(const std::string& name) {
  if (name == name_) return;
  if (!name.empty() && !IsValidIdent(name)) throw EComponentError("'" + name + "' is not a valid component name");
  // Empty names skip the check, so an owner can hold several unnamed components. Finding this
  // component itself is allowed, which lets a rename change only the case, such as "edit1" to
  // "Edit1".
  if (owner_ != nullptr && !name.empty()) {
    TComponent* other = owner_->FindComponent(name);
    if (other != nullptr && other != this) throw EComponentError("A component named " + name + " already exists");
  }
  name_ = name;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component->owner_ == this) return;
  // The name clash is checked before the old owner is left, so a refused insertion changes nothing
  // on either side.
  if (!component->name_.empty()) {
    TComponent* other = FindComponent(component->name_);
    if (other != nullptr) throw EComponentError("A component named " + component->name_ + " already exists");
  }
  if (component->owner_ != nullptr) component->owner_->RemoveComponent(component);
  component->InsertInto(this);
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->owner_ != this) return;
  // The notification goes out while the component is still in the list and owner_ is still set.
  // Afterwards it has no owner and is not freed here; that duty passes to the caller, unless its
  // own destructor made the call.
  Notification(component, opRemove);
  component->RemoveFrom();
}

void TComponent::InsertInto(TComponent* owner) {
  owner->components_.push_back(this);
  owner_ = owner;
}

void TComponent::RemoveFrom() {
  auto& list = owner_->components_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  owner_ = nullptr;
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* c = components_.back();
    // Leaving the list first keeps the loop finite whatever the destructor does.
    Notification(c, opRemove);
    // RemoveFrom clears owner_, so the destructor of c does not call RemoveComponent on this
    // object and notify a second time.
    c->RemoveFrom();
    delete c;
  }
}

void TComponent::Destroying() {
  // An already marked component returns at once, so the destructor can call this again after an
  // owner has marked the whole subtree.
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

// Each side is entered in the other's list, at most once. The destructor of either one relies on
// this symmetry to find and clear the entry that points back to it.
void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end())
    freeNotifies_.push_back(component);
  auto& back = component->freeNotifies_;
  if (std::find(back.begin(), back.end(), this) == back.end()) back.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), component), freeNotifies_.end());
  auto& back = component->freeNotifies_;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::SetDesigning(bool designing, bool setChildren) {
  if (designing) state_.Include(csDesigning);
  else state_.Exclude(csDesigning);
  if (setChildren)
    for (TComponent* c : components_) c->SetDesigning(designing, true);
}

void TComponent::BeginLoading() {
  state_.Include(csLoading);
  for (TComponent* c : components_) c->BeginLoading();
}

void TComponent::EndLoading() {
  // Owned components first, so an owner's Loaded sees them ready.
  std::vector<TComponent*> owned = components_;
  // The walk uses a copy because a Loaded override may insert or remove owned components, which
  // would invalidate an iteration over components_ itself.
  for (TComponent* c : owned) c->EndLoading();
  // Loaded runs only when the flag was set, so a second EndLoading does not call it again. The
  // flag is cleared first, so IsLoading is already false inside Loaded.
  if (state_.Contains(csLoading)) {
    state_.Exclude(csLoading);
    Loaded();
  }
}

void TComponent::Loaded() {}

void TComponent::Notification(TComponent* component, TOperation operation) {
  // The watch is dropped before the news travels down. An override has to call this base version,
  // or its owned components never hear of the change and the link stays.
  if (operation == opRemove && component != nullptr) RemoveFreeNotification(component);
  std::vector<TComponent*> owned = components_;
  for (TComponent* c : owned)
    if (c != component) c->Notification(component, operation);
}

void SetApplicationExceptionHandler(TExceptionHandler handler) { ExceptionHandler() = std::move(handler); }

void ApplicationHandleException() {
  // Outside a catch block there is no current exception and the call does nothing.
  std::exception_ptr e = std::current_exception();
  if (!e) return;
  if (ExceptionHandler()) {
    ExceptionHandler()(e);
    return;
  }
  std::rethrow_exception(e);
}

// ---------------------------------------------------------------- collections

TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

// Leaving the collection here is what makes a plain delete of an item valid, and what the delete
// loops of TCollection depend on.
TCollectionItem::~TCollectionItem() {
  if (collection_ != nullptr) collection_->RemoveItem(this);
}

// Leaves the old collection before joining the new one, since RemoveItem sets collection_ to null
// and InsertItem sets it again. The item lands at the end of the new list with a new id.
void TCollectionItem::SetCollection(TCollection* collection) {
  if (collection == collection_) return;
  if (collection_ != nullptr) collection_->RemoveItem(this);
  if (collection != nullptr) collection->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (collection_ == nullptr) return -1;
  auto& items = collection_->items_;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

void TCollectionItem::SetIndex(int index) {
  int cur = Index();
  if (cur < 0) return;
  auto& items = collection_->items_;
  // Out-of-range positions are clamped rather than refused, so Insert(999) on a collection places
  // the item last.
  index = std::clamp(index, 0, static_cast<int>(items.size()) - 1);
  if (index == cur) return;
  // The index is the final position, counted after the removal: moving A to 2 in A, B, C, D leaves
  // B, C, D and then gives B, C, A, D.
  items.erase(items.begin() + cur);
  items.insert(items.begin() + index, this);
  Changed(true);
}

void TCollectionItem::Changed(bool allItems) {
  if (collection_ != nullptr && collection_->updateCount_ == 0) collection_->Update(allItems ? nullptr : this);
}

TCollection::TCollection(TItemFactory factory) : factory_(std::move(factory)) {}

// The loop has no erase of its own: each item's destructor calls RemoveItem, which takes it out of
// items_.
TCollection::~TCollection() {
  ++updateCount_;  // no change reports while the items go
  while (!items_.empty()) delete items_.back();
}

TCollectionItem* TCollection::Add() {
  TCollectionItem* item = factory_ ? factory_(this) : new TCollectionItem(this);
  // A factory may return an item that did not join by itself, and this makes it join. The factory
  // must not return null, as the result is used unchecked.
  if (item->Collection() != this) item->SetCollection(this);
  return item;
}

TCollectionItem* TCollection::Insert(int index) {
  TCollectionItem* item = Add();
  item->SetIndex(index);
  return item;
}

void TCollection::Clear() {
  if (items_.empty()) return;
  // Each deleted item reports through RemoveItem; the open update folds these into one report from
  // EndUpdate.
  BeginUpdate();
  try {
    while (!items_.empty()) delete items_.back();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Delete(int index) { delete Items(index); }

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return items_[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::FindItemID(int id) const {
  for (TCollectionItem* item : items_)
    if (item->ID() == id) return item;
  return nullptr;
}

void TCollection::Assign(TPersistent* source) {
  auto* other = dynamic_cast<TCollection*>(source);
  // A source of another kind goes to the base, which lets it try AssignTo and otherwise raises
  // EConvertError.
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Without this test Clear would delete the very items about to be copied.
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    // The item class has to support Assign from its own kind, since the base item raises
    // EConvertError. A failure here leaves the items copied so far in place.
    for (TCollectionItem* item : other->items_) Add()->Assign(item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::BeginUpdate() { ++updateCount_; }

void TCollection::EndUpdate() {
  // An unmatched EndUpdate is ignored instead of driving the count below zero. The closing report
  // names no single item, even if only one changed.
  if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Changed() {
  if (updateCount_ == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item) {
  items_.push_back(item);
  item->collection_ = this;
  // Ids start at 0 and count up without reusing those of removed items, so an id kept from a
  // deleted item does not find a newer one.
  item->id_ = nextId_++;
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
  item->collection_ = nullptr;
  Changed();
}

// ---------------------------------------------------------------- TStrings

void TStrings::ListError(int index) { throw EListError("List index out of bounds (" + std::to_string(index) + ")"); }

// Replaces by deleting and inserting, so the attached object must be read first or it would be
// lost with the old line.
void TStrings::Put(int index, const std::string& s) {
  TObject* object = GetObject(index);
  Delete(index);
  InsertObject(index, s, object);
}

// The base stores no objects: it only checks the index and answers null, and PutObject discards
// what it is given. Lists that keep objects override both.
TObject* TStrings::GetObject(int index) const {
  if (index < 0 || index >= Count()) ListError(index);
  return nullptr;
}

void TStrings::PutObject(int, TObject*) {}

int TStrings::Add(const std::string& s) {
  int index = Count();
  Insert(index, s);
  return index;
}

int TStrings::AddObject(const std::string& s, TObject* object) {
  int index = Add(s);
  PutObject(index, object);
  return index;
}

void TStrings::AddStrings(const TStrings& strings) {
  BeginUpdate();
  try {
    for (int i = 0; i < strings.Count(); ++i) AddObject(strings.Get(i), strings.GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::InsertObject(int index, const std::string& s, TObject* object) {
  Insert(index, s);
  PutObject(index, object);
}

void TStrings::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TStrings*>(source)) {
    // Assigning a list to itself must stop here, because Clear would empty the source too.
    if (other == this) return;
    BeginUpdate();
    try {
      Clear();
      AddStrings(*other);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(source);
}

void TStrings::Exchange(int index1, int index2) {
  BeginUpdate();
  try {
    // Text and object of the first line are saved before Put overwrites them.
    std::string s1 = Get(index1);
    TObject* o1 = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, s1);
    PutObject(index2, o1);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  BeginUpdate();
  try {
    std::string s = Get(curIndex);
    TObject* o = GetObject(curIndex);
    Delete(curIndex);
    // newIndex counts in the list after the removal: Move(0, 2) on a, b, c leaves b, c and then
    // gives b, c, a.
    InsertObject(newIndex, s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int TStrings::IndexOf(std::string_view s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameNoCase(Get(i), s)) return i;
  return -1;
}

int TStrings::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string line = Get(i);
    size_t eq = line.find('=');
    // A line without "=" has no name and is passed over, so Values can rely on finding an "=" in
    // the line it gets.
    if (eq != std::string::npos && SameNoCase(std::string_view(line).substr(0, eq), name)) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* object) const {
  for (int i = 0; i < Count(); ++i)
    if (GetObject(i) == object) return i;
  return -1;
}

// Compares texts exactly, case included, unlike IndexOf, and ignores the attached objects.
bool TStrings::Equals(const TStrings& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Get(i) != other.Get(i)) return false;
  return true;
}

std::string TStrings::Text() const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    text += Get(i);
    text += "\r\n";
  }
  return text;
}

void TStrings::SetText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find_first_of("\r\n", pos);
      if (end == std::string_view::npos) {
        Add(std::string(text.substr(pos)));
        break;
      }
      Add(std::string(text.substr(pos, end - pos)));
      pos = end + 1;
      // CR LF counts as one break, while LF CR counts as two: "a\r\nb" gives a and b, but "a\n\rb"
      // gives a, an empty line and b.
      if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::CommaText() const {
  std::string result;
  for (int i = 0; i < Count(); ++i) {
    std::string s = Get(i);
    bool quote = s.empty() && Count() > 1;
    for (char c : s)
      if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"') quote = true;
    if (i > 0) result += ',';
    if (!quote) {
      result += s;
      continue;
    }
    result += '"';
    for (char c : s) {
      // An inner quote is doubled so that SetCommaText can tell it from the closing one: a"b is
      // written as "a""b".
      if (c == '"') result += '"';
      result += c;
    }
    result += '"';
  }
  return result;
}

void TStrings::SetCommaText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    auto skipBlanks = [&] {
      while (p < text.size() && static_cast<unsigned char>(text[p]) <= ' ') ++p;
    };
    skipBlanks();
    while (p < text.size()) {
      std::string item;
      if (text[p] == '"') {
        ++p;
        while (p < text.size()) {
          if (text[p] == '"') {
            // Two quotes in a row stand for one quote in the item; a single one closes it. If no
            // closing quote follows, the item takes the rest of the text.
            if (p + 1 < text.size() && text[p + 1] == '"') {
              item += '"';
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          item += text[p++];
        }
      } else {
        while (p < text.size() && static_cast<unsigned char>(text[p]) > ' ' && text[p] != ',') item += text[p++];
      }
      Add(item);
      skipBlanks();
      // At most one comma is taken per item, so "a,,b" yields a, an empty item and b, while "a b"
      // is split by the blank alone.
      if (p < text.size() && text[p] == ',') {
        ++p;
        skipBlanks();
        // A comma at the very end announces one more item, which the loop would not reach: "a,"
        // gives a and an empty item.
        if (p >= text.size()) Add("");
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::Names(int index) const {
  std::string line = Get(index);
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

// Returns an empty text both for a missing name and for a line such as "Name=". Only the first "="
// separates, so "a=b=c" has the value "b=c".
std::string TStrings::Values(std::string_view name) const {
  int i = IndexOfName(name);
  if (i < 0) return {};
  std::string line = Get(i);
  return line.substr(line.find('=') + 1);
}

void TStrings::SetValues(std::string_view name, const std::string& value) {
  int i = IndexOfName(name);
  // Only the first line of that name is deleted; an unknown name with an empty value changes
  // nothing.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string line = std::string(name) + "=" + value;
  if (i < 0) Add(line);
  else Put(i, line);
}

void TStrings::BeginUpdate() {
  if (updateCount_++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  if (updateCount_ > 0 && --updateCount_ == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

void TStrings::LoadFromStream(TStream& stream) { SetText(stream.ReadAllText()); }

void TStrings::SaveToStream(TStream& stream) const { stream.WriteText(Text()); }

void TStrings::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TStrings::SaveToFile(const std::string& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

std::vector<std::string> TStrings::ToVector() const {
  std::vector<std::string> v;
  v.reserve(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i) v.push_back(Get(i));
  return v;
}

// ---------------------------------------------------------------- TStringList

TStringList::~TStringList() = default;

std::string TStringList::Get(int index) const {
  if (index < 0 || index >= Count()) ListError(index);
  return items_[static_cast<size_t>(index)].first;
}

void TStringList::Put(int index, const std::string& s) {
  // A replaced text could break the order that Find depends on. PutObject has no such check, since
  // objects play no part in the order.
  if (sorted_) throw EListError("Operation not allowed on sorted string list");
  if (index < 0 || index >= Count()) ListError(index);
  Changing();
  items_[static_cast<size_t>(index)].first = s;
  Changed();
}

TObject* TStringList::GetObject(int index) const {
  if (index < 0 || index >= Count()) ListError(index);
  return items_[static_cast<size_t>(index)].second;
}

void TStringList::PutObject(int index, TObject* object) {
  if (index < 0 || index >= Count()) ListError(index);
  Changing();
  items_[static_cast<size_t>(index)].second = object;
  Changed();
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

// Does the whole insertion in one step, so text and object arrive under a single change report. It
// goes to InsertItem directly because Insert refuses sorted lists.
int TStringList::AddObject(const std::string& s, TObject* object) {
  int index = Count();
  if (sorted_) {
    if (Find(s, index)) {
      // With dupIgnore the position of the existing line is returned, and the object passed in is
      // not attached to it.
      if (duplicates_ == dupIgnore) return index;
      if (duplicates_ == dupError) throw EListError("String list does not allow duplicates");
    }
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::Insert(int index, const std::string& s) {
  if (sorted_) throw EListError("Operation not allowed on sorted string list");
  if (index < 0 || index > Count()) ListError(index);
  InsertItem(index, s, nullptr);
}

// Does not check the index or the order; callers must pass 0 to Count and, for a sorted list, the
// position from Find.
void TStringList::InsertItem(int index, const std::string& s, TObject* object) {
  Changing();
  items_.insert(items_.begin() + index, {s, object});
  Changed();
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) ListError(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

int TStringList::IndexOf(std::string_view s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

// Assumes the items are in CompareNoCase order; on an unsorted list the answer means nothing.
bool TStringList::Find(std::string_view s, int& index) const {
  int lo = 0;
  int hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = CompareNoCase(items_[static_cast<size_t>(mid)].first, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Without accepted duplicates, setting lo to mid ends the loop on this match, as hi is
        // already mid - 1. With dupAccept the search goes on to the left for the first equal item:
        // for b in a, b, b, c, mid 1 matches, then mid 0 is smaller, and index becomes 1.
        if (duplicates_ != dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::Sort() {
  if (items_.size() < 2) return;
  Changing();
  // The sort is stable, so lines that differ only in case keep their relative order.
  std::stable_sort(items_.begin(), items_.end(),
                   [](const auto& a, const auto& b) { return CompareNoCase(a.first, b.first) < 0; });
  Changed();
}

void TStringList::CustomSort(const std::function<int(TStringList&, int, int)>& cmp) {
  if (items_.size() < 2) return;
  Changing();
  // Sort positions with the caller's comparison, then reorder the items.
  std::vector<int> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // items_ stays untouched while positions are sorted, so the indexes given to cmp keep meaning
  // the same lines throughout. The comparison must not alter the list.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return cmp(*this, a, b) < 0; });
  std::vector<std::pair<std::string, TObject*>> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(items_[static_cast<size_t>(i)]);
  items_ = std::move(sorted);
  Changed();
}

void TStringList::SetSorted(bool sorted) {
  if (sorted_ == sorted) return;
  // Existing lines are put in order before the flag is set, because Add and IndexOf then trust
  // binary search. Duplicates already present are kept, and switching the flag off leaves the
  // order as it is.
  if (sorted) Sort();
  sorted_ = sorted;
}

// The call with false comes after the count has returned to 0, so Changed fires OnChange once for
// the whole batch, even if no line was altered.
void TStringList::SetUpdateState(bool updating) {
  if (updating) Changing();
  else Changed();
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}
