// The object model every component of the system is built from: TObject as
// the root, TPersistent for objects that copy themselves with Assign,
// TComponent for named objects that own other components, and the string
// lists (TStrings, TStringList) that forms, datasets and settings use.
//
// Ownership: a component created with an owner is freed by that owner (in
// its destructor, or by DestroyComponents). Deleting a component directly is
// allowed at any time; it leaves its owner's list and tells every component
// that asked for a free notification.
#ifndef QN_PLATFORM_CORE_CLASSES_H
#define QN_PLATFORM_CORE_CLASSES_H

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TStream;

// A small set of enumerators (at most 32), as the class library's "set of".
template <typename E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> items) {
    for (E e : items) bits_ |= Bit(e);
  }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TSet& Include(E e) { bits_ |= Bit(e); return *this; }
  constexpr TSet& Exclude(E e) { bits_ &= ~Bit(e); return *this; }
  constexpr TSet operator+(TSet o) const { return FromBits(bits_ | o.bits_); }
  constexpr TSet operator-(TSet o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr TSet operator*(TSet o) const { return FromBits(bits_ & o.bits_); }
  constexpr TSet operator+(E e) const { return FromBits(bits_ | Bit(e)); }
  constexpr TSet operator-(E e) const { return FromBits(bits_ & ~Bit(e)); }
  constexpr bool operator==(const TSet&) const = default;
  constexpr uint32_t Bits() const { return bits_; }
  static constexpr TSet FromBits(uint32_t bits) { TSet s; s.bits_ = bits; return s; }

 private:
  static constexpr uint32_t Bit(E e) { return uint32_t{1} << static_cast<unsigned>(e); }
  uint32_t bits_ = 0;
};

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  // The class name as the system shows it in messages ("TStringList").
  virtual std::string ClassName() const { return "TObject"; }
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject {
 public:
  std::string ClassName() const override { return "TPersistent"; }
  // Copies source into this object. The base asks the source to AssignTo
  // this object, and raises EConvertError "Cannot assign a %s to a %s" when
  // neither side knows the other.
  virtual void Assign(TPersistent* source);

 protected:
  virtual void AssignTo(TPersistent* dest);
};

enum class TComponentStateFlag { csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating };
using TComponentState = TSet<TComponentStateFlag>;
constexpr auto csLoading = TComponentStateFlag::csLoading;
constexpr auto csReading = TComponentStateFlag::csReading;
constexpr auto csWriting = TComponentStateFlag::csWriting;
constexpr auto csDestroying = TComponentStateFlag::csDestroying;
constexpr auto csDesigning = TComponentStateFlag::csDesigning;
constexpr auto csAncestor = TComponentStateFlag::csAncestor;
constexpr auto csUpdating = TComponentStateFlag::csUpdating;

enum TOperation { opInsert, opRemove };

class TStrings;

// A published text property, as code that walks a component tree without
// knowing its classes (the translator) sees it: a plain text read and
// written through Get and Set, or lines (Memo: taken as one whole text;
// Items: one text per line) changed in place through Lines.
struct TPublishedString {
  enum TKind { Text, Memo, Items };
  std::string Name;
  TKind Kind = Text;
  std::function<std::string()> Get;
  std::function<void(const std::string&)> Set;
  TStrings* Lines = nullptr;
};

class TComponent : public TPersistent {
 public:
  // REQUIRES: owner, when given, outlives this component or frees it.
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  std::string ClassName() const override { return "TComponent"; }

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // Raises EComponentError "'%s' is not a valid component name" for a name
  // that is not an identifier, and "A component named %s already exists"
  // when the owner already has one of that name (compared without case).
  virtual void SetName(const std::string& name);
  int32_t Tag() const { return tag_; }
  void SetTag(int32_t tag) { tag_ = tag; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const;
  int ComponentIndex() const;
  // The owned component of that name (without regard to case), or nullptr.
  TComponent* FindComponent(std::string_view name) const;
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  // Frees every owned component, last first.
  void DestroyComponents();
  // Marks this component and its owned ones as being destroyed.
  void Destroying();

  // Asks to be told (Notification opRemove) when component is freed. The
  // request is mutual and ends when either side is freed.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  TComponentState ComponentState() const { return state_; }
  bool IsLoading() const { return state_.Contains(csLoading); }
  bool IsDesigning() const { return state_.Contains(csDesigning); }
  bool IsDestroying() const { return state_.Contains(csDestroying); }
  void SetDesigning(bool designing, bool setChildren = true);

  // Stored-form reading: BeginLoading marks this component and its owned
  // ones as loading; EndLoading clears the flag and calls Loaded on each,
  // owned components first.
  void BeginLoading();
  void EndLoading();

  // Tells this component that component was added to or is being removed
  // from its owner, or that a component it watches is being freed. The base
  // passes it on to every owned component.
  virtual void Notification(TComponent* component, TOperation operation);

  // The component's published text properties ("Name" excluded); the base
  // has none.
  virtual std::vector<TPublishedString> PublishedStrings() { return {}; }

 protected:
  // Called once the stored properties have been applied.
  virtual void Loaded();
  void SetComponentState(TComponentState state) { state_ = state; }

 private:
  void InsertInto(TComponent* owner);
  void RemoveFrom();

  TComponent* owner_ = nullptr;
  std::string name_;
  int32_t tag_ = 0;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  TComponentState state_;
};

// True for a letter or "_" followed by letters, digits and "_".
bool IsValidIdent(std::string_view name);

// The application's handler for an exception that must not end the current
// operation (an error inside a notification). Call it inside a catch block;
// with no handler installed the exception passes on (rethrown), so nothing
// is swallowed unseen.
using TExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TExceptionHandler handler);
void ApplicationHandleException();

class TCollection;

// An item of a TCollection; it joins the collection it is created with
// (which owns it) and leaves it when freed.
class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;
  std::string ClassName() const override { return "TCollectionItem"; }

  TCollection* Collection() const { return collection_; }
  // Moves the item to another collection (nullptr: none; the caller then
  // owns it).
  void SetCollection(TCollection* collection);
  int Index() const;
  // Moves the item within its collection.
  virtual void SetIndex(int index);
  // A number unique within the collection, kept for the item's life.
  int ID() const { return id_; }
  // The name design-time lists show; the base gives the class name.
  virtual std::string DisplayName() const { return ClassName(); }

 protected:
  // Reports a change of this item (or of all items) to the collection.
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = 0;
};

// An owned, ordered list of items of one kind, made by a factory.
class TCollection : public TPersistent {
 public:
  using TItemFactory = std::function<TCollectionItem*(TCollection*)>;
  explicit TCollection(TItemFactory factory);
  ~TCollection() override;
  std::string ClassName() const override { return "TCollection"; }

  // A new item at the end, made by the factory.
  TCollectionItem* Add();
  TCollectionItem* Insert(int index);
  void Clear();
  void Delete(int index);
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EListError "List index out of bounds (%d)".
  TCollectionItem* Items(int index) const;
  TCollectionItem* FindItemID(int id) const;
  // Copies another collection: same count, each item Assign'ed in order.
  void Assign(TPersistent* source) override;
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }
  // The component that stores this collection, if any.
  virtual TPersistent* GetOwner() const { return nullptr; }

 protected:
  friend class TCollectionItem;
  // Told of a change of item (nullptr: of all items) when no update runs.
  virtual void Update(TCollectionItem* item);
  void Changed();

 private:
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);

  TItemFactory factory_;
  std::vector<TCollectionItem*> items_;
  int nextId_ = 0;
  int updateCount_ = 0;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

// An ordered list of texts, each with an attached object reference (not
// owned). Lines are Windows-1252 bytes; Text joins them with CR LF.
class TStrings : public TPersistent {
 public:
  std::string ClassName() const override { return "TStrings"; }

  virtual int Count() const = 0;
  // Raises EListError "List index out of bounds (%d)" outside 0..Count-1.
  virtual std::string Get(int index) const = 0;
  virtual void Put(int index, const std::string& s);
  virtual TObject* GetObject(int index) const;
  virtual void PutObject(int index, TObject* object);
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  std::string Strings(int index) const { return Get(index); }
  void SetStrings(int index, const std::string& s) { Put(index, s); }
  std::string operator[](int index) const { return Get(index); }
  TObject* Objects(int index) const { return GetObject(index); }
  void SetObjects(int index, TObject* object) { PutObject(index, object); }

  virtual int Add(const std::string& s);
  virtual int AddObject(const std::string& s, TObject* object);
  void Append(const std::string& s) { Add(s); }
  void AddStrings(const TStrings& strings);
  void InsertObject(int index, const std::string& s, TObject* object);
  void Assign(TPersistent* source) override;
  void Exchange(int index1, int index2);
  void Move(int curIndex, int newIndex);
  // Position of s compared without regard to case, or -1.
  virtual int IndexOf(std::string_view s) const;
  int IndexOfName(std::string_view name) const;
  int IndexOfObject(const TObject* object) const;
  bool Equals(const TStrings& other) const;

  // The lines joined, each followed by CR LF. Setting splits at CR LF, CR
  // or LF; a final line break adds no empty line.
  std::string Text() const;
  virtual void SetText(std::string_view text);
  // Items separated by commas; an item holding a blank, a control
  // character, a comma or a quote is written in double quotes with inner
  // quotes doubled. Setting accepts commas and blanks as separators.
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  // "Name=Value" lines.
  std::string Names(int index) const;
  std::string Values(std::string_view name) const;
  // An empty value deletes the line; a new name is added at the end.
  void SetValues(std::string_view name, const std::string& value);

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  // Lists with a text of their own (an editor's lines) read and write it.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;
  // Raise EFOpenError / EFCreateError when the file cannot be opened.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

  std::vector<std::string> ToVector() const;

 protected:
  // Called with true when the first BeginUpdate starts and false when the
  // last EndUpdate ends.
  virtual void SetUpdateState(bool updating);
  [[noreturn]] static void ListError(int index);

 private:
  int updateCount_ = 0;
};

class TStringList : public TStrings {
 public:
  TStringList() = default;
  ~TStringList() override;
  std::string ClassName() const override { return "TStringList"; }

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Get(int index) const override;
  void Put(int index, const std::string& s) override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* object) override;
  // A sorted list places the text itself: Insert into a sorted list raises
  // EListError "Operation not allowed on sorted string list".
  int Add(const std::string& s) override;
  int AddObject(const std::string& s, TObject* object) override;
  void Insert(int index, const std::string& s) override;
  void Delete(int index) override;
  void Clear() override;
  int IndexOf(std::string_view s) const override;

  // Binary search of a sorted list (without regard to case); index gets the
  // position of the match or where s would be inserted.
  bool Find(std::string_view s, int& index) const;
  void Sort();
  // cmp answers <0, 0, >0 like a comparison of items i and j.
  void CustomSort(const std::function<int(TStringList& list, int i, int j)>& cmp);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  // With dupError a duplicate Add in a sorted list raises EListError
  // "String list does not allow duplicates"; dupIgnore drops it.
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates d) { duplicates_ = d; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void SetUpdateState(bool updating) override;
  virtual void Changed();
  virtual void Changing();

 private:
  void InsertItem(int index, const std::string& s, TObject* object);

  std::vector<std::pair<std::string, TObject*>> items_;
  bool sorted_ = false;
  TDuplicates duplicates_ = dupIgnore;
};

#endif  // QN_PLATFORM_CORE_CLASSES_H
