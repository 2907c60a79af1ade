#include "engine/index_file.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/engine_error.h"
#include "engine/field_types.h"
#include "engine/index_internal.h"
#include "engine/probe_table.h"
#include "platform/core/locale.h"
#include "platform/core/paths.h"
#include "platform/core/system.h"

using idx::Get16;
using idx::Get32;
using idx::Put16;
using idx::Put32;

namespace {

// Header offsets.
constexpr int kHdrCounter = 0;
constexpr int kHdrVersion = 8;
constexpr int kHdrNextPage = 9;
constexpr int kHdrSecondaries = 13;
constexpr int kHdrRecordCount = 3974;
constexpr int kHdrNoPrimary = 3978;
constexpr int kHdrChanged = 3979;

// Descriptor offsets.
constexpr int kDscKeyLength = 31;
constexpr int kDscRoot = 86;
constexpr int kDscFreeHead = 90;

constexpr int kLockAttempts = 8193;
constexpr uint32_t kLockPauseMs = 3;
constexpr int64_t kRangeLockFirst = 0x7FFF0000;
constexpr int64_t kRangeLockLength = 0xFFFF;
constexpr int64_t kUserSlotBase = 0x7FFFFFFF;
constexpr uint32_t kMaxUserSlot = 65534;

bool IsNameLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 129 && c <= 254); }

}  // namespace

std::string idx::UpperName(std::string_view name) {
  std::string s(name);
  for (char& ch : s) {
    uint8_t c = uint8_t(ch);
    if (c >= 'a' && c <= 'z') c = uint8_t(c - 32);
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c = uint8_t(c - 32);
    else if (c == 0x9A || c == 0x9C || c == 0x9E) c = uint8_t(c - 16);
    ch = char(c);
  }
  return s;
}

// ---- descriptors ----

TIndexDescriptor TIndexDescriptor::Decode(const uint8_t* b) {
  TIndexDescriptor d;
  int len = std::min<int>(b[0], 30);
  d.Name.assign(reinterpret_cast<const char*>(b + 1), len);
  d.KeyLength = Get16(b + 31);
  d.Descending = b[33] != 0;
  d.CaseInsensitive = b[34] != 0;
  d.Unique = b[35] != 0;
  d.Compression = b[36];
  d.FieldCount = b[37];
  for (int i = 0; i < kMaxKeyFields; ++i) {
    d.FieldDescending[i] = b[38 + i];
    d.FieldNumbers[i] = Get16(b + 54 + 2 * i);
  }
  d.Root = Get32(b + 86);
  d.FreeHead = Get32(b + 90);
  return d;
}

void TIndexDescriptor::Encode(uint8_t* b) const {
  std::memset(b, 0, kIndexDescriptorSize);
  size_t len = std::min<size_t>(Name.size(), 30);
  b[0] = uint8_t(len);
  std::memcpy(b + 1, Name.data(), len);
  Put16(b + 31, KeyLength);
  b[33] = Descending;
  b[34] = CaseInsensitive;
  b[35] = Unique;
  b[36] = Compression;
  b[37] = FieldCount;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    b[38 + i] = FieldDescending[i];
    Put16(b + 54 + 2 * i, FieldNumbers[i]);
  }
  Put32(b + 86, Root);
  Put32(b + 90, FreeHead);
}

// ---- construction ----

TIndexFile::TIndexFile(TIndexFileOwner* owner) : owner_(owner) {
  capacity_.fill(kPageCacheCapacity);
}

TIndexFile::~TIndexFile() {
  try {
    CloseFile();
  } catch (...) {
    // A destructor must not throw; the file is closed by the base anyway.
  }
}

void TIndexFile::IndexError(uint16_t code) {
  FileEngineError(FileName(), code, owner_->TableFileName(), {}, IndexDisplayName(index_));
}

std::string TIndexFile::IndexDisplayName(int slot) const {
  if (slot == 0) return "Primary";
  if (slot < 0 || slot >= kIndexSlots) return {};
  const uint8_t* b = DescriptorBytes(slot);
  return std::string(reinterpret_cast<const char*>(b + 1), std::min<int>(b[0], 30));
}

// ---- file ----

std::string TIndexFile::MakeFileName(std::string_view name) {
  size_t first = name.find_first_not_of(' ');
  size_t last = name.find_last_not_of(' ');
  std::string trimmed = first == std::string_view::npos ? std::string() : std::string(name.substr(first, last - first + 1));
  if (idx::UpperName(ExtractFileExt(trimmed)) == ".IDX") return trimmed;
  return ChangeFileExt(trimmed, ".IDX");
}

void TIndexFile::OpenFile() {
  if (IsOpen()) return;
  TFileHandler::OpenFile();
  rangeLockHeld_ = false;
  userSlotHeld_ = false;
  try {
    ReadHeader();
    // A version this engine does not read is the index file's own fault:
    // the message names that file, not the table's data file.
    if (header_[kHdrVersion] != kIndexFileVersion) FileEngineError(FileName(), qeWrongVersion, FileName());
    index_ = 0;
    LoadIndexCopies();
    ordinal_ = 1;
    ordinalOwed_ = false;
    rangeStart_ = 1;
    rangeEnd_ = int32_t(RecordCount());
    rangeActive_ = false;
    rangeStartKey_.fill(0);
    rangeEndKey_.fill(0);
    setActive_ = false;
    if (NoPrimaryIndex()) {
      setActive_ = true;
      ComputeRangeOrdinals();
      RebuildSets();
      CombineSets();
    }
    First();
  } catch (...) {
    CloseFile();
    throw;
  }
}

void TIndexFile::CloseFile() {
  if (IsOpen() && Exclusive() && !ReadOnly()) {
    // An exclusive table writes nothing until it closes; what is still in
    // the caches must not be lost.
    FlushPages();
    WriteHeader(false);
  }
  curPage_ = nullptr;
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    ClearPositions(slot);
    caches_[slot].clear();
    RechainUse(slot);
  }
  DropSpares(false);
  capacity_.fill(kPageCacheCapacity);
  filters_.clear();
  currentSet_.Free();
  rangeSet_.Free();
  validSet_.Free();
  setActive_ = false;
  setCount_ = 0;
  ordinal_ = 0;
  ordinalOwed_ = false;
  curRecord_ = 0;
  startFlag_ = endFlag_ = true;
  beforeCurrent_ = false;
  rangeActive_ = false;
  journal_.clear();
  journalSize_ = 0;
  journalAt_.clear();
  journalDepth_ = 0;
  rangeLockHeld_ = false;
  userSlotHeld_ = false;
  TFileHandler::CloseFile();
}

void TIndexFile::CreateNew() {
  TFileHandler::CreateNew();
  InitHeader();
  index_ = 0;
  LoadIndexCopies();
  ClearPosition();
  rangeStart_ = 1;
  rangeEnd_ = 0;
  WriteHeader(true);
}

void TIndexFile::InitHeader() {
  HeaderChanging();
  header_.fill(0);
  header_[kHdrVersion] = kIndexFileVersion;
  Put32(&header_[kHdrNextPage], kIndexPageSize);
  TIndexDescriptor deleted;
  deleted.Name = "Sys Deleted";
  deleted.KeyLength = kDeletedKeyLength;
  deleted.Compression = kcNone;
  deleted.Encode(DescriptorBytes(kDeletedIndex));
  MarkHeaderChanged();
}

// ---- header ----

void TIndexFile::ReadHeader() {
  HeaderChanging();
  Seek(0, 0);
  ReadData(header_.data(), kIndexHeaderSize, false);
  owner_->CipherIndexBytes(header_.data(), kIndexHeaderSize);
  header_[kHdrChanged] = 0;
  rangeStale_ = true;
  if (header_[kHdrVersion] != kIndexFileVersion) return;  // the open reports the version
  // Everything later code trusts is bounded here.
  uint32_t next = NextPagePosition();
  bool bad = next < kIndexPageSize || next % kIndexPageSize != 0 || header_[kHdrSecondaries] > kMaxSecondaryIndexes;
  auto checkPosition = [&](uint32_t p) { return p == 0 || (p % kIndexPageSize == 0 && p >= kIndexPageSize && p < next); };
  for (int slot = 0; slot < kIndexSlots && !bad; ++slot) {
    TIndexDescriptor d = TIndexDescriptor::Decode(DescriptorBytes(slot));
    bool used = slot <= header_[kHdrSecondaries] || slot == kDeletedIndex;
    if (d.KeyLength > kMaxKeyLength || d.FieldCount > kMaxKeyFields || d.Compression > kcFull) bad = true;
    if (used && slot != 0 && slot != kDeletedIndex && d.KeyLength == 0) bad = true;
    if (!checkPosition(d.Root) || !checkPosition(d.FreeHead)) bad = true;
    if (d.Root != 0 && d.KeyLength == 0) bad = true;
  }
  if (bad) FileEngineError(FileName(), 8961, owner_->TableFileName());
  if (IsOpen() && index_ != kPhysicalOrder) LoadIndexCopies();
}

void TIndexFile::WriteHeader(bool force) {
  if (!force && header_[kHdrChanged] == 0) return;
  HeaderChanging(kHdrCounter, 4);
  HeaderChanging(kHdrChanged, 1);
  Put32(&header_[kHdrCounter], Get32(&header_[kHdrCounter]) + 1);
  std::array<uint8_t, kIndexHeaderSize> image = header_;
  owner_->CipherIndexBytes(image.data(), kIndexHeaderSize);
  Seek(0, 0);
  WriteData(image.data(), kIndexHeaderSize);
  header_[kHdrChanged] = 0;
}

bool TIndexFile::HeaderChanged() {
  uint8_t counter[4];
  Seek(0, 0);
  if (ReadData(counter, 4, true) < 4) return false;
  owner_->CipherIndexBytes(counter, 4);
  if (Get32(counter) == ChangeCounter()) return false;
  ReadHeader();
  return true;
}

void TIndexFile::EmptyFile() {
  Seek(kIndexHeaderSize, 0);
  WriteData(nullptr, 0);
  ResetPages();
  HeaderChanging();
  header_[kHdrVersion] = kIndexFileVersion;
  Put32(&header_[kHdrNextPage], kIndexPageSize);
  Put32(&header_[kHdrRecordCount], 0);
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    if (slot <= header_[kHdrSecondaries] || slot == kDeletedIndex) {
      Put32(DescriptorBytes(slot) + kDscRoot, 0);
      Put32(DescriptorBytes(slot) + kDscFreeHead, 0);
    }
  }
  MarkHeaderChanged();
  ClearPosition();
  rangeStart_ = 1;
  rangeEnd_ = 0;
  rangeStale_ = true;
}

void TIndexFile::MarkHeaderChanged() {
  if (header_[kHdrChanged] == 1) return;
  HeaderChanging(kHdrChanged, 1);
  header_[kHdrChanged] = 1;
}
bool TIndexFile::HeaderDirty() const { return header_[kHdrChanged] != 0; }

void TIndexFile::IncRecordCount() {
  HeaderChanging(kHdrRecordCount, 4);
  Put32(&header_[kHdrRecordCount], RecordCount() + 1);
  MarkHeaderChanged();
}

void TIndexFile::DecRecordCount() {
  HeaderChanging(kHdrRecordCount, 4);
  if (RecordCount() > 0) Put32(&header_[kHdrRecordCount], RecordCount() - 1);
  MarkHeaderChanged();
}

uint32_t TIndexFile::RecordCount() const { return Get32(&header_[kHdrRecordCount]); }
uint32_t TIndexFile::ChangeCounter() const { return Get32(&header_[kHdrCounter]); }
uint32_t TIndexFile::NextPagePosition() const { return Get32(&header_[kHdrNextPage]); }
bool TIndexFile::NoPrimaryIndex() const { return header_[kHdrNoPrimary] != 0; }
int TIndexFile::SecondaryIndexCount() const { return header_[kHdrSecondaries]; }

void TIndexFile::SetNextPagePosition(uint32_t position) {
  HeaderChanging(kHdrNextPage, 4);
  Put32(&header_[kHdrNextPage], position);
  MarkHeaderChanged();
}

// ---- index selection ----

void TIndexFile::LoadIndexCopies() {
  LoadKeyCopies();
  if (index_ == kPhysicalOrder) {
    indexName_.clear();
    return;
  }
  indexName_ = CachedDescriptorOf(index_).Name;
}

// Read straight from the descriptor's bytes (as Decode reads them): a
// switch of the current index runs for every key of every record change.
void TIndexFile::LoadKeyCopies() {
  if (index_ == kPhysicalOrder) {
    keyLength_ = 0;
    fieldCount_ = 0;
    descending_ = unique_ = caseInsensitive_ = false;
    compression_ = kcNone;
    binaryKeys_ = true;
    return;
  }
  const uint8_t* b = DescriptorBytes(index_);
  keyLength_ = Get16(b + kDscKeyLength);
  descending_ = b[33] != 0;
  caseInsensitive_ = b[34] != 0;
  unique_ = b[35] != 0;
  compression_ = b[36];
  fieldCount_ = b[37];
  binaryKeys_ = index_ == kDeletedIndex || owner_->LanguageId() == 0 || LoadKeyLayout(index_);
}

bool TIndexFile::ReadKeyLayout(int slot, TKeyLayout& layout) const {
  // Every field but a text one compares by its bytes, in the index's
  // direction unless the field's own flag turns it.
  const uint8_t* d = DescriptorBytes(slot);
  layout.Count = uint8_t(std::min<int>(d[37], kMaxKeyFields));
  layout.Known = true;
  layout.Collation = nullptr;
  bool bytes = layout.Count > 0;
  for (int i = 0; i < layout.Count; ++i) {
    TKeyLayout::TField& f = layout.Fields[size_t(i)];
    uint8_t type = 0, size = 0;
    // A field not (yet) known takes the comparison that weighs texts, and
    // each comparison asks for it again.
    if (!owner_->KeyFieldInfo(Get16(d + 54 + 2 * i), type, size)) layout.Known = false;
    f.Size = size;
    f.Text = type == fldString;
    f.Turned = d[38 + i] != 0;
    if (f.Turned || f.Text || !layout.Known) bytes = false;
  }
  return bytes;
}

bool TIndexFile::LoadKeyLayout(int slot) {
  TKeyLayout& layout = keyLayouts_[size_t(slot)];
  const bool bytes = ReadKeyLayout(slot, layout);
  for (int i = 0; i < layout.Count; ++i) {
    if (layout.Fields[size_t(i)].Text) {
      layout.Collation = owner_->KeyTextCollation();
      break;
    }
  }
  return bytes;
}

bool TIndexFile::SelectIndex(int number) {
  if (number != kPhysicalOrder) {
    if (number < 0 || number >= kIndexSlots) return false;
    if (number != 0 && Get16(DescriptorBytes(number) + kDscKeyLength) == 0) return false;
  }
  if (number != index_) ClearPosition();
  index_ = number;
  LoadIndexCopies();
  UpdateSetMode();
  return true;
}

bool TIndexFile::SelectIndexByName(std::string_view name) {
  std::string wanted = idx::UpperName(name);
  if (wanted == idx::UpperName(indexName_) && index_ != kPhysicalOrder) return true;
  SelectIndex(0);
  if (wanted.empty()) return true;
  for (int slot = 1; slot <= SecondaryIndexCount(); ++slot) {
    if (idx::UpperName(IndexDisplayName(slot)) == wanted) return SelectIndex(slot);
  }
  return false;
}

void TIndexFile::RequireExclusive() {
  if (!Exclusive()) EngineError(10253, owner_->TableFileName());
}

void TIndexFile::CheckKeyFields(const TIndexDescriptor& d) {
  for (int i = 0; i < d.FieldCount; ++i) {
    uint8_t type = 0, size = 0;
    if (!owner_->KeyFieldInfo(d.FieldNumbers[i], type, size))
      EngineError(10023, owner_->TableFileName(), std::to_string(d.FieldNumbers[i]), d.Name);
    if (type == fldBlob) EngineError(12292, owner_->TableFileName(), {}, d.Name.empty() ? "Primary" : d.Name);
  }
}

void TIndexFile::DefinePrimaryIndex(const TIndexDescriptor& descriptor) {
  RequireExclusive();
  if (Get16(DescriptorBytes(0) + kDscKeyLength) != 0) EngineError(9993, owner_->TableFileName());
  if (descriptor.FieldCount > kMaxKeyFields) EngineError(9487, owner_->TableFileName());
  if (descriptor.KeyLength > kMaxKeyLength) EngineError(10026, owner_->TableFileName(), {}, "Primary");
  CheckKeyFields(descriptor);
  HeaderChanging();
  uint8_t* b = DescriptorBytes(0);
  uint32_t freeHead = Get32(b + kDscFreeHead);
  if (descriptor.FieldCount == 0) {
    std::memset(b, 0, kIndexDescriptorSize);
    Put32(b + kDscFreeHead, freeHead);
    header_[kHdrNoPrimary] = 1;
  } else {
    TIndexDescriptor d = descriptor;
    d.Name.clear();
    d.Root = 0;
    d.FreeHead = freeHead;
    d.Encode(b);
    header_[kHdrNoPrimary] = 0;
  }
  MarkHeaderChanged();
  if (index_ == 0) LoadIndexCopies();
}

void TIndexFile::AddSecondaryIndex(const TIndexDescriptor& descriptor) {
  RequireExclusive();
  const std::string& table = owner_->TableFileName();
  int count = SecondaryIndexCount();
  if (count >= kMaxSecondaryIndexes || descriptor.FieldCount > kMaxKeyFields) EngineError(9487, table);
  if (descriptor.Name.empty()) EngineError(10010, table);
  if (!IsNameLetter(uint8_t(descriptor.Name[0]))) EngineError(10022, table, {}, descriptor.Name);
  std::string name = descriptor.Name.substr(0, 30);
  for (int slot = 1; slot <= count; ++slot) {
    if (idx::UpperName(IndexDisplayName(slot)) == idx::UpperName(name)) EngineError(10027, table, {}, name);
  }
  if (descriptor.KeyLength == 0 || descriptor.KeyLength > kMaxKeyLength) EngineError(10026, table, {}, name);
  CheckKeyFields(descriptor);
  HeaderChanging();
  uint8_t* b = DescriptorBytes(count + 1);
  TIndexDescriptor d = descriptor;
  d.Name = name;
  d.Root = 0;
  d.FreeHead = Get32(b + kDscFreeHead);
  d.Encode(b);
  header_[kHdrSecondaries] = uint8_t(count + 1);
  MarkHeaderChanged();
}

void TIndexFile::ClearDescriptor(int slot) {
  RequireExclusive();
  if (slot < 0 || slot >= kIndexSlots) return;
  HeaderChanging();
  uint8_t* b = DescriptorBytes(slot);
  uint32_t freeHead = Get32(b + kDscFreeHead);
  std::memset(b, 0, kIndexDescriptorSize);
  Put32(b + kDscFreeHead, freeHead);
  MarkHeaderChanged();
  if (slot == index_) LoadIndexCopies();
}

bool TIndexFile::FindIndexOnField(uint16_t field, bool caseInsensitive, bool anyCase) {
  if (NoPrimaryIndex()) return false;
  for (int slot = 0; slot <= SecondaryIndexCount(); ++slot) {
    TIndexDescriptor d = TIndexDescriptor::Decode(DescriptorBytes(slot));
    if (d.KeyLength == 0 || d.FieldCount == 0 || d.FieldNumbers[0] != field) continue;
    uint8_t type = 0, size = 0;
    bool isString = owner_->KeyFieldInfo(field, type, size) && type == fldString;
    if (isString && !anyCase && d.CaseInsensitive != caseInsensitive) continue;
    return SelectIndex(slot);
  }
  return false;
}

std::array<uint8_t, kIndexDescriptorSize> TIndexFile::Descriptor(int slot) const {
  std::array<uint8_t, kIndexDescriptorSize> copy{};
  if (slot >= 0 && slot < kIndexSlots) std::memcpy(copy.data(), DescriptorBytes(slot), kIndexDescriptorSize);
  return copy;
}

TIndexDescriptor TIndexFile::DescriptorOf(int slot) const {
  if (slot < 0 || slot >= kIndexSlots) return {};
  return TIndexDescriptor::Decode(DescriptorBytes(slot));
}

const TIndexDescriptor& TIndexFile::CachedDescriptorOf(int slot) const {
  static const TIndexDescriptor none;
  if (slot < 0 || slot >= kIndexSlots) return none;
  TDecodedDescriptor& cached = decoded_[slot];
  const uint8_t* bytes = DescriptorBytes(slot);
  if (!cached.Valid || std::memcmp(cached.Bytes.data(), bytes, kDecodedBytes) != 0) {
    cached.Valid = false;
    cached.Descriptor = TIndexDescriptor::Decode(bytes);
    std::memcpy(cached.Bytes.data(), bytes, kDecodedBytes);
    cached.Valid = true;
  }
  return cached.Descriptor;
}

uint16_t TIndexFile::KeyLengthOf(int slot) const {
  if (slot < 0 || slot >= kIndexSlots) return 0;
  return Get16(DescriptorBytes(slot) + 31);
}

// ---- keys ----

int TIndexFile::CompareKeys(const uint8_t* a, const uint8_t* b, int slot, bool descending, int length) const {
  if (slot == kDeletedIndex || slot == kPhysicalOrder || owner_->LanguageId() == 0) {
    const int r = length > 0 ? CompareKeyBytes(a, b, length) : 0;
    return descending ? -r : r;
  }
  // The fields as the table knows them now, its texts compared by the
  // table itself.
  TKeyLayout layout;
  ReadKeyLayout(slot, layout);
  return CompareByLayout(layout, a, b, length, descending);
}

// A key of the fields of a layout: each field's flag byte, then its text
// in the layout's collation (the table's comparison where it has none) or
// its bytes; a field sorted against the index's direction turned; what
// follows the fields (a row id) as bytes.
int TIndexFile::CompareByLayout(const TKeyLayout& layout, const uint8_t* a, const uint8_t* b, int length,
                                bool descending) const {
  if (length <= 0) return 0;
  int at = 0;
  for (int i = 0; i < layout.Count && at < length; ++i) {
    const TKeyLayout::TField& f = layout.Fields[size_t(i)];
    const int left = length - at;
    int r;
    if (f.Text) {
      r = a[at] < b[at] ? -1 : (a[at] > b[at] ? 1 : 0);
      if (r == 0 && left > 1) {
        const int n = std::min<int>(f.Size, left - 1);
        r = layout.Collation ? CompareCollatedFields(*layout.Collation, reinterpret_cast<const char*>(a + at + 1),
                                                     reinterpret_cast<const char*>(b + at + 1), size_t(n))
                             : owner_->CompareKeyText(a + at + 1, b + at + 1, n);
      }
    } else {
      r = CompareKeyBytes(a + at, b + at, std::min<int>(f.Size + 1, left));
    }
    if (r != 0) return (descending || f.Turned) ? -r : r;
    at += f.Size + 1;
  }
  if (at < length) {
    const int r = CompareKeyBytes(a + at, b + at, length - at);
    return descending ? -r : r;
  }
  return 0;
}

int TIndexFile::CompareCurrent(const uint8_t* a, const uint8_t* b, int length) const {
  if (binaryKeys_) return CompareBinaryKeys(a, b, length, descending_);
  if (index_ >= 0 && index_ < kIndexSlots && keyLayouts_[size_t(index_)].Known)
    return CompareByLayout(keyLayouts_[size_t(index_)], a, b, length, descending_);
  return CompareKeys(a, b, index_, descending_, length);
}

// ---- page owner ----

TPageFormat TIndexFile::CurrentPageFormat() const {
  TPageFormat f;
  f.KeyLength = keyLength_;
  f.IndexNumber = uint8_t(index_);
  f.Descending = descending_;
  f.Unique = unique_;
  f.Compression = compression_;
  f.BinaryKeys = binaryKeys_;
  return f;
}

// Every step of a page search comes here: the comparison by the current
// index's layout is made in place, without a call for each of its levels.
[[gnu::flatten]] int TIndexFile::ComparePageKeys(const uint8_t* slotKey, const uint8_t* key, int length) const {
  return CompareCurrent(slotKey, key, length);
}

void TIndexFile::CipherPage(uint8_t* image, size_t size) { owner_->CipherIndexBytes(image, size); }

void TIndexFile::ReadPageImage(uint32_t position, uint8_t* image) {
  Seek(position, 0);
  int32_t got = ReadData(image, kIndexPageSize, true);
  if (got < kIndexPageSize) std::memset(image + got, 0, size_t(kIndexPageSize - got));
  CipherPage(image, kIndexPageSize);
}

void TIndexFile::PageError(uint16_t code) {
  if (code == 11016) EngineError(11016);
  IndexError(code);
}

// ---- page cache ----

uint32_t TIndexFile::Root() const { return Get32(DescriptorBytes(index_) + kDscRoot); }

void TIndexFile::SetRoot(uint32_t position) {
  if (position == Root()) return;
  HeaderChanging(14 + kIndexDescriptorSize * index_ + kDscRoot, 4);
  Put32(DescriptorBytes(index_) + kDscRoot, position);
  MarkHeaderChanged();
}

uint32_t TIndexFile::FreeHead() const { return Get32(DescriptorBytes(index_) + kDscFreeHead); }

void TIndexFile::SetFreeHead(uint32_t position) {
  if (position == FreeHead()) return;
  HeaderChanging(14 + kIndexDescriptorSize * index_ + kDscFreeHead, 4);
  Put32(DescriptorBytes(index_) + kDscFreeHead, position);
  MarkHeaderChanged();
}

void TIndexFile::ValidatePosition(uint32_t position) {
  if (position == 0 || position % kIndexPageSize != 0 || position > NextPagePosition()) IndexError(8965);
}

inline void TIndexFile::UnchainUse(int slot, TPage* page) {
  // A page not chained has no neighbours and is neither end.
  TPage* const before = page->UsedBefore;
  TPage* const after = page->UsedAfter;
  if (after) after->UsedBefore = before;
  else if (newestUse_[size_t(slot)] == page) newestUse_[size_t(slot)] = before;
  if (before) before->UsedAfter = after;
  else if (oldestUse_[size_t(slot)] == page) oldestUse_[size_t(slot)] = after;
  page->UsedBefore = page->UsedAfter = nullptr;
}

inline void TIndexFile::ChainNewest(int slot, TPage* page) {
  TPage* const newest = newestUse_[size_t(slot)];
  page->UsedBefore = newest;
  page->UsedAfter = nullptr;
  if (newest) newest->UsedAfter = page;
  else oldestUse_[size_t(slot)] = page;
  newestUse_[size_t(slot)] = page;
}

inline void TIndexFile::MarkUsed(int slot, TPage* page) {
  page->LastUse = ++useClock_;
  if (newestUse_[size_t(slot)] == page) return;
  UnchainUse(slot, page);
  ChainNewest(slot, page);
}

void TIndexFile::RechainUse(int slot) {
  TCache& cache = caches_[size_t(slot)];
  std::vector<TPage*> order;
  order.reserve(cache.size());
  for (size_t i = 0; i < cache.size(); ++i) {
    cache[i]->CacheSlot = int(i);
    order.push_back(cache[i].get());
  }
  std::sort(order.begin(), order.end(), [](const TPage* a, const TPage* b) { return a->LastUse < b->LastUse; });
  newestUse_[size_t(slot)] = oldestUse_[size_t(slot)] = nullptr;
  for (TPage* p : order) ChainNewest(slot, p);
}

TPage* TIndexFile::MakeSlotFree(TCache& cache, std::unique_ptr<TPage>* incoming) {
  const int slot = int(&cache - caches_.data());
  const int capacity = capacity_[slot];
  if (int(cache.size()) < capacity) {
    cache.push_back(incoming ? std::move(*incoming) : std::make_unique<TPage>(static_cast<TIndexPageOwner*>(this)));
    TPage* p = cache.back().get();
    p->CacheSlot = int(cache.size()) - 1;
    MarkUsed(slot, p);
    return p;
  }
  // The least recently used unpinned page leaves the cache for the store of
  // spare pages (written only when the store gives it up in turn). Pinned
  // pages are in use, so among the most recently used ones: the walk from
  // the oldest rarely passes one.
  TPage* victim = oldestUse_[size_t(slot)];
  while (victim && victim->Pins() > 0) victim = victim->UsedAfter;
  if (!victim) IndexError(8965);
  const size_t found = size_t(victim->CacheSlot);
  if (found >= cache.size() || cache[found].get() != victim) IndexError(8965);
  // A write that fails (a full disk) or memory that runs out must find
  // every page where it was: the store's overflow is written, a new page
  // for the slot made (while the store still fills, it gives none back)
  // and the victim kept in the store, which takes it only once nothing
  // more can fail, before the victim leaves its slot.
  const bool keep = victim->Position() != 0;
  if (keep) WriteOldestSpareIfFull();
  std::unique_ptr<TPage> fresh;
  if (keep && !incoming && spareCount_ < kSparePageLimit)
    fresh = std::make_unique<TPage>(static_cast<TIndexPageOwner*>(this));
  std::unique_ptr<TPage> reused = keep ? KeepSpare(slot, cache[found]) : nullptr;
  UnchainUse(slot, victim);
  LeavePosition(slot, victim);
  if (victim == curPage_) curPage_ = nullptr;
  // The victim itself when it had no place in the file, else what the
  // store gave back or the page made for the slot.
  std::unique_ptr<TPage> page = std::move(cache[found]);
  if (incoming) {
    page = std::move(*incoming);
  } else {
    if (!page) page = reused ? std::move(reused) : std::move(fresh);
    if (!page) page = std::make_unique<TPage>(static_cast<TIndexPageOwner*>(this));
    page->Reset();
  }
  page->CacheSlot = int(found);
  MarkUsed(slot, page.get());
  cache[found] = std::move(page);
  return cache[found].get();
}

inline TPage* TIndexFile::CachedPage(uint32_t position) {
  const TPositionTable& table = positions_[size_t(index_)];
  for (size_t at = HomeOf(position);; at = (at + 1) % kTableSize) {
    TPage* p = table[at];
    if (!p) return nullptr;
    if (p->Position() == position) return p;
  }
}

inline TPage* TIndexFile::PinCached(uint32_t position) {
  TPage* p = CachedPage(position);
  if (!p) return nullptr;
  if (p->Pins() >= kMaxPagePins) IndexError(8965);
  p->SetPins(uint16_t(p->Pins() + 1));
  MarkUsed(index_, p);
  ++stats_.Hits;
  return p;
}

void TIndexFile::EnterPosition(TPage* page) {
  TPositionTable& table = positions_[size_t(index_)];
  size_t at = HomeOf(page->Position());
  while (table[at] && table[at] != page) at = (at + 1) % kTableSize;
  table[at] = page;
}

void TIndexFile::LeavePosition(int slot, TPage* page) {
  TPositionTable& table = positions_[size_t(slot)];
  size_t at = HomeOf(page->Position());
  while (table[at] != page) {
    if (!table[at]) return;
    at = (at + 1) % kTableSize;
  }
  CloseProbeHole(
      table.data(), table.size(), at, static_cast<TPage*>(nullptr), [](const TPage* p) { return p == nullptr; },
      [](const TPage* p) { return HomeOf(p->Position()); });
}

int TIndexFile::FindSpare(uint32_t position) const {
  const TSparePage* spare = spareByPosition_.Find(position);
  return spare ? int(spare - spares_.data()) : -1;
}

void TIndexFile::WriteOldestSpareIfFull() {
  if (spareCount_ < kSparePageLimit || spareOldest_ < 0) return;
  TPage& oldest = *spares_[size_t(spareOldest_)].Page;
  if (oldest.Dirty()) WriteOnePage(oldest);
}

std::unique_ptr<TPage> TIndexFile::KeepSpare(int slot, std::unique_ptr<TPage>& page) {
  const uint32_t position = page->Position();
  if (spares_.empty()) {
    std::vector<TSparePage> spares(kSparePageLimit + 1);
    std::vector<int> free;
    free.reserve(spares.size());
    for (int e = int(spares.size()) - 1; e >= 0; --e) free.push_back(e);
    spares_ = std::move(spares);
    spareFree_ = std::move(free);
  }
  // Cannot happen: a position is cached once. The older copy goes.
  if (const int older = FindSpare(position); older >= 0) RemoveSpare(older);
  const int e = spareFree_.back();
  TSparePage& spare = spares_[size_t(e)];
  // The one step that may fail (the table growing): before the page is
  // taken from the caller.
  spareByPosition_.Insert(position, &spare);
  spareFree_.pop_back();
  page->SetPins(0);
  spare.Position = position;
  spare.Slot = slot;
  spare.Page = std::move(page);
  spare.Newer = -1;
  const TPageContent& content = spare.Page->Content();
  spare.Count = content.Count;
  spare.Keys = spare.Count > 0 ? content.Keys.data() : nullptr;
  spare.Pointers = spare.Count > 0 ? content.Pointers.data() : nullptr;
  spare.Subtree = spare.Count > 0 && !content.Subtree.empty() ? content.Subtree.data() : nullptr;
  spare.KeyLength = spare.Page->Format().KeyLength;
  spare.Older = spareNewest_;
  if (spareNewest_ >= 0) spares_[size_t(spareNewest_)].Newer = e;
  spareNewest_ = e;
  if (spareOldest_ < 0) spareOldest_ = e;
  ++spareCount_;
  if (spareCount_ <= kSparePageLimit) return nullptr;
  // The caller wrote the oldest page beforehand (WriteOldestSpareIfFull),
  // so this write, with the page out of every cache, does not happen.
  TPage& oldest = *spares_[size_t(spareOldest_)].Page;
  if (oldest.Dirty()) WriteOnePage(oldest);
  return RemoveSpare(spareOldest_);
}

std::unique_ptr<TPage> TIndexFile::RemoveSpare(int entry) {
  TSparePage& spare = spares_[size_t(entry)];
  spareByPosition_.Erase(spare.Position);
  // Out of the chain.
  if (spare.Newer >= 0) spares_[size_t(spare.Newer)].Older = spare.Older;
  else spareNewest_ = spare.Older;
  if (spare.Older >= 0) spares_[size_t(spare.Older)].Newer = spare.Newer;
  else spareOldest_ = spare.Newer;
  --spareCount_;
  spareFree_.push_back(entry);
  return std::move(spare.Page);
}

namespace {

// Starts the loads of the keys a binary search over `count` slots
// (TPage::LastNotAbove) compares in its first three steps: the middle one,
// then the middles of both halves, then of the quarters.
void PrefetchSearchKeys(const uint8_t* keys, int count, int keyLength) {
  // Per step the spans [low, low + count) still to search, 0-based.
  int low[4] = {0}, span[4] = {count};
  int spans = 1;
  for (int step = 0; step < 3; ++step) {
    int nextLow[4], nextSpan[4];
    int next = 0;
    for (int i = 0; i < spans; ++i) {
      if (span[i] <= 0) continue;
      const int half = span[i] / 2;
      __builtin_prefetch(keys + size_t(low[i] + half) * size_t(keyLength));
      if (step == 2) continue;
      nextLow[next] = low[i];
      nextSpan[next++] = half;
      nextLow[next] = low[i] + half + 1;
      nextSpan[next++] = span[i] - half - 1;
    }
    for (int i = 0; i < next; ++i) {
      low[i] = nextLow[i];
      span[i] = nextSpan[i];
    }
    spans = next;
  }
}

// Starts the loads of an array of bytes.
void PrefetchBytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  for (size_t at = 0; at < size; at += 64) __builtin_prefetch(bytes + at);
}

}  // namespace

std::unique_ptr<TPage> TIndexFile::TakeSpare(uint32_t position) {
  const int e = FindSpare(position);
  if (e < 0) return nullptr;
  // A page given up to the store has left the processor's caches: the
  // loads of its object and of the keys a search compares first start now,
  // to overlap with the cache's search for a slot to put it in. A search
  // (TPage::LastNotAbove) halves the slots at each step: the keys of its
  // first three steps are loaded at once instead of one after the other.
  // Its slots' pointers and counts, which the change moves or sets, lie
  // elsewhere: their loads start with the others.
  const TSparePage& spare = spares_[size_t(e)];
  PrefetchBytes(spare.Page.get(), sizeof(TPage));
  if (spare.Keys) PrefetchSearchKeys(spare.Keys, spare.Count, spare.KeyLength);
  if (spare.Pointers) PrefetchBytes(spare.Pointers, size_t(spare.Count) * sizeof(uint32_t));
  if (spare.Subtree) PrefetchBytes(spare.Subtree, size_t(spare.Count) * sizeof(uint32_t));
  const int slot = spare.Slot;
  if (slot != index_) {
    // Another index's page at this position cannot be: keep what it holds
    // on disk (written while it is still kept, should the write fail) and
    // read the position afresh.
    if (spare.Page->Dirty()) WriteOnePage(*spare.Page);
    RemoveSpare(e);
    return nullptr;
  }
  return RemoveSpare(e);
}

void TIndexFile::DropSpares(bool writeDirty) {
  if (writeDirty) {
    for (int e = spareNewest_; e >= 0; e = spares_[size_t(e)].Older)
      if (spares_[size_t(e)].Page->Dirty()) WriteOnePage(*spares_[size_t(e)].Page);
  }
  while (spareNewest_ >= 0) RemoveSpare(spareNewest_);
}

void TIndexFile::WriteOnePage(TPage& page) {
  uint8_t image[kIndexPageSize];
  page.WritePage(image);
  Seek(page.Position(), 0);
  committedWrite_ = journalDepth_ == 0 || page.JournalMark != journalSerial_;
  try {
    WriteData(image, kIndexPageSize);
  } catch (...) {
    committedWrite_ = false;
    page.SetDirty(true);
    throw;
  }
  committedWrite_ = false;
  ++stats_.Writes;
}

bool TIndexFile::FetchPage(uint32_t position, bool headerOnly, TPage*& page) {
  page = nullptr;
  if (position == 0 || index_ == kPhysicalOrder) return false;
  if (position != NextPagePosition()) {
    if (TPage* p = PinCached(position)) {
      page = p;
      return true;
    }
  }
  return FetchUncached(position, headerOnly, page);
}

bool TIndexFile::FetchUncached(uint32_t position, bool headerOnly, TPage*& page) {
  TCache& cache = caches_[index_];
  if (position == NextPagePosition()) {
    if (uint64_t(position) + kIndexPageSize > kMaxTableFileSize) IndexError(9479);
    TPage* p = MakeSlotFree(cache);
    p->SetPosition(position);
    p->SetPins(1);
    EnterPosition(p);
    SetNextPagePosition(position + kIndexPageSize);
    ++stats_.Appends;
    page = p;
    return true;
  }
  // A cached page lies at a valid position: one not cached is checked here.
  ValidatePosition(position);
  // While the headers show no change of another program, the spare pages
  // and a page read without the lock are what they would be under it.
  const bool quiet = owner_->ReadsQuietly();
  if (!quiet && owner_->CheckForChanges()) return false;
  if (std::unique_ptr<TPage> spare = TakeSpare(position)) {
    // A page read for its header only holds no entries: read it whole.
    if (headerOnly || spare->Dirty() || spare->Count() > 0) {
      TPage* p = nullptr;
      try {
        p = MakeSlotFree(cache, &spare);
      } catch (...) {
        // The page, changed perhaps, goes back to the store, into the room
        // it has just left (where nothing can fail).
        KeepSpare(index_, spare);
        throw;
      }
      p->SetPins(1);
      EnterPosition(p);
      ++stats_.Hits;
      page = p;
      return true;
    }
  }
  ++stats_.Misses;
  uint8_t image[kIndexPageSize];
  auto read = [&] {
    Seek(position, 0);
    int32_t got = ReadData(image, kIndexPageSize, Exclusive());
    if (got < kIndexPageSize) std::memset(image + got, 0, size_t(kIndexPageSize - got));
  };
  read();
  if (quiet && !owner_->ReadsQuietly()) {
    // A change ran into the read: it is done again under the lock, or the
    // operation starts again when the change is complete.
    if (owner_->CheckForChanges()) return false;
    read();
  }
  TPage* p = MakeSlotFree(cache);
  p->ReadPage(image, headerOnly);
  p->SetPosition(position);
  p->SetPins(1);
  EnterPosition(p);
  page = p;
  return true;
}

TPage* TIndexFile::FetchForChange(uint32_t position) {
  // A cached page lies below the next page position (the pages an undo
  // cut off leave the cache's table): what FetchPage would answer.
  // A page not cached is looked for no second time.
  TPage* page = nullptr;
  if (index_ == kPhysicalOrder || position == 0) IndexError(8965);
  if (TPage* p = PinCached(position)) return p;
  if (!FetchUncached(position, false, page)) IndexError(8965);
  return page;
}

TPage* TIndexFile::AllocatePage() {
  uint32_t head = FreeHead();
  TPage* page = nullptr;
  if (head != 0) {
    if (!FetchPage(head, true, page)) IndexError(8965);
    // The free page's own state (freed, next link) is what an undo puts back.
    PageChanging(*page);
    uint32_t next = page->Next();
    if (next != 0 && (next % kIndexPageSize != 0 || next >= NextPagePosition())) {
      ReleasePage(page);
      IndexError(8965);
    }
    SetFreeHead(next);
    uint32_t position = page->Position();
    uint16_t pins = page->Pins();
    page->Reset();
    page->SetPosition(position);
    page->SetPins(pins);
    page->SetDirty(true);
  } else {
    if (!FetchPage(NextPagePosition(), false, page)) IndexError(8965);
    page->SetDirty(true);
  }
  page->JournalMark = page->ImageMark = journalSerial_;  // its old contents are on record (or it is new)
  return page;
}

void TIndexFile::FreePage(TPage* page) {
  page->MarkFreed(FreeHead());
  SetFreeHead(page->Position());
}

void TIndexFile::PageDirtied(TPage& page) {
  page.DirtyListSlot = int(dirtyPages_.size());
  dirtyPages_.push_back(&page);
}

void TIndexFile::PageDropped(TPage& page) {
  const int at = page.DirtyListSlot;
  page.DirtyListSlot = -1;
  if (at < 0 || size_t(at) >= dirtyPages_.size() || dirtyPages_[size_t(at)] != &page) return;
  TPage* last = dirtyPages_.back();
  if (last != &page) {
    dirtyPages_[size_t(at)] = last;
    last->DirtyListSlot = at;
  }
  dirtyPages_.pop_back();
}

void TIndexFile::FlushPages() {
  // Only listed pages can be dirty (every cached and spare page that is
  // dirty is listed).
  std::vector<TPage*> dirty;
  for (TPage* p : dirtyPages_)
    if (p->Dirty() && p->Position() != 0) dirty.push_back(p);
  if (dirty.empty()) {
    ForgetCleanPages();
    return;
  }
  std::sort(dirty.begin(), dirty.end(), [](TPage* a, TPage* b) { return a->Position() < b->Position(); });
  // Pages the change under way has changed are journaled, the others not:
  // a run of adjacent pages is cut where that differs, and a run of pages
  // that need no journal where it reaches the size of one write.
  auto committed = [this](const TPage* p) { return journalDepth_ == 0 || p->JournalMark != journalSerial_; };
  std::vector<std::pair<size_t, size_t>> runs;
  size_t journaled = 0;
  for (size_t i = 0; i < dirty.size();) {
    const bool plain = committed(dirty[i]);
    size_t j = i + 1;
    while (j < dirty.size() && dirty[j]->Position() == dirty[j - 1]->Position() + kIndexPageSize &&
           committed(dirty[j]) == plain && (!plain || j - i < kFlushRunPages))
      ++j;
    runs.emplace_back(i, j);
    if (!plain) journaled += j - i;
    i = j;
  }
  // The journaled pages as they will be written, all of them first: the
  // journal is told of the change's runs before any of them is written.
  // The others are packed run by run into one buffer of a write's size, so
  // that a flush of a whole file's pages holds no second copy of them.
  // Left unfilled: WritePage sets every byte of each page.
  std::unique_ptr<uint8_t[]> announced(journaled > 0 ? new uint8_t[journaled * kIndexPageSize] : nullptr);
  std::unique_ptr<uint8_t[]> buffer;
  std::vector<uint8_t*> images(dirty.size(), nullptr);
  size_t packed = 0;
  for (const auto& [i, j] : runs) {
    if (committed(dirty[i])) continue;
    for (size_t k = i; k < j; ++k, ++packed) {
      images[k] = &announced[packed * kIndexPageSize];
      dirty[k]->WritePage(images[k]);
    }
    AnnounceWrite(dirty[i]->Position(), static_cast<int32_t>((j - i) * kIndexPageSize), images[i]);
  }
  for (const auto& [i, j] : runs) {
    committedWrite_ = committed(dirty[i]);
    try {
      if (committedWrite_) {
        if (!buffer) buffer.reset(new uint8_t[std::min(dirty.size(), kFlushRunPages) * kIndexPageSize]);
        for (size_t k = i; k < j; ++k) {
          images[k] = &buffer[(k - i) * kIndexPageSize];
          dirty[k]->WritePage(images[k]);
        }
      }
      Seek(dirty[i]->Position(), 0);
      WriteData(images[i], static_cast<int32_t>((j - i) * kIndexPageSize));
    } catch (...) {
      // Every page not written yet is still to be written, whether or not
      // it was packed.
      committedWrite_ = false;
      for (size_t k = i; k < dirty.size(); ++k) dirty[k]->SetDirty(true);
      throw;
    }
    committedWrite_ = false;
    stats_.Writes += j - i;
  }
  ForgetCleanPages();
}

void TIndexFile::ForgetCleanPages() {
  size_t kept = 0;
  for (TPage* p : dirtyPages_) {
    if (p->Dirty()) {
      p->DirtyListSlot = int(kept);
      dirtyPages_[kept++] = p;
    } else {
      p->DirtyListSlot = -1;
    }
  }
  dirtyPages_.resize(kept);
}

void TIndexFile::ForgetCursorPage() { curPage_ = nullptr; }

void TIndexFile::ResetPages() {
  ForgetCursorPage();
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    ClearPositions(slot);  // every position becomes 0
    for (auto& p : caches_[slot]) p->Reset();
  }
  DropSpares(false);
}

void TIndexFile::UnpinAll() {
  for (TCache& cache : caches_)
    for (auto& p : cache) p->SetPins(0);
  // The cursor keeps its page: an unpinned current page could be recycled
  // for another position under it.
  if (curPage_) curPage_->SetPins(1);
}

void TIndexFile::FreePages() {
  ForgetCursorPage();
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    TCache& cache = caches_[slot];
    for (auto& p : cache)
      if (p->Dirty() && p->Position() != 0) WriteOnePage(*p);
    ClearPositions(slot);
    cache.clear();
    RechainUse(slot);
  }
  DropSpares(true);
  TrimCaches();
}

void TIndexFile::TrimCaches() {
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    TCache& cache = caches_[slot];
    if (cache.size() > size_t(kPageCacheCapacity)) {
      // The least recently used pages go first.
      std::sort(cache.begin(), cache.end(), [](const auto& a, const auto& b) { return a->LastUse > b->LastUse; });
    }
    const size_t size = cache.size();
    for (size_t i = cache.size(); i > size_t(kPageCacheCapacity); --i) {
      TPage* p = cache[i - 1].get();
      if (p->Pins() > 0 || p == curPage_) continue;
      if (p->Dirty() && p->Position() != 0) WriteOnePage(*p);
      LeavePosition(slot, p);
      cache.erase(cache.begin() + (i - 1));
    }
    if (size > size_t(kPageCacheCapacity)) RechainUse(slot);
    capacity_[slot] = kPageCacheCapacity;
  }
  DropSpares(true);
}

// ---- locks ----

bool TIndexFile::LockRange() {
  if (rangeLockHeld_) return true;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (LockBytes(kRangeLockFirst, kRangeLockLength, true)) {
      rangeLockHeld_ = true;
      return true;
    }
    if (attempt + 1 < kLockAttempts) Sleep(kLockPauseMs);
  }
  return false;
}

bool TIndexFile::UnlockRange() {
  if (!rangeLockHeld_) return true;
  if (!LockBytes(kRangeLockFirst, kRangeLockLength, false)) return false;
  rangeLockHeld_ = false;
  return true;
}

bool TIndexFile::LockUserSlot() {
  if (userSlotHeld_) return true;
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<uint32_t> draw(1, kMaxUserSlot);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    uint32_t slot = draw(random);
    if (LockBytes(kUserSlotBase - slot, 1, true)) {
      userSlot_ = uint16_t(slot);
      userSlotHeld_ = true;
      return true;
    }
    if (attempt + 1 < kLockAttempts) Sleep(kLockPauseMs);
  }
  return false;
}

bool TIndexFile::UnlockUserSlot() {
  if (!userSlotHeld_) return true;
  if (!LockBytes(kUserSlotBase - userSlot_, 1, false)) return false;
  userSlotHeld_ = false;
  return true;
}

// ---- undo journal ----

void TIndexFile::BeginKeyChanges() {
  if (journalDepth_++ > 0) return;
  ++journalSerial_;
  if (journalSerial_ == 0) ++journalSerial_;
  journalNextPage_ = NextPagePosition();
  headerSaved_ = false;
  headerUndo_.clear();
  ClearJournal();
}

void TIndexFile::ClearJournal() {
  // The entries keep their storage for the next change (every key change
  // journals a few pages), unless an unusually large change grew the list.
  journalSize_ = 0;
  journalAt_.clear();
  if (journal_.size() > kKeptJournalPages) journal_.resize(kKeptJournalPages);
}

const TIndexFile::TJournalPage* TIndexFile::JournalEntryAt(uint32_t position) const {
  if (journalSize_ > kJournalWalk) {
    const auto found = journalAt_.find(position);
    return found == journalAt_.end() ? nullptr : &journal_[found->second];
  }
  for (size_t i = 0; i < journalSize_; ++i)
    if (journal_[i].Kind == TUndo::Image && journal_[i].Position == position) return &journal_[i];
  return nullptr;
}

inline TIndexFile::TJournalPage& TIndexFile::NewJournalEntry(uint32_t position, TUndo kind, int pageSlot) {
  if (journalSize_ == journal_.size()) journal_.emplace_back();
  TJournalPage& entry = journal_[journalSize_];
  entry.Slot = index_;
  entry.Position = position;
  entry.Kind = kind;
  entry.PageSlot = pageSlot;
  ++journalSize_;
  // Past a short walk the images are found through the map.
  if (journalSize_ > kJournalWalk) MapJournalImages(kind);
  return entry;
}

void TIndexFile::MapJournalImages(TUndo newest) {
  if (journalSize_ == kJournalWalk + 1) {
    for (size_t i = 0; i < journalSize_; ++i)
      if (journal_[i].Kind == TUndo::Image) journalAt_.emplace(journal_[i].Position, i);
  } else if (newest == TUndo::Image) {
    journalAt_.emplace(journal_[journalSize_ - 1].Position, journalSize_ - 1);
  }
}

void TIndexFile::EndKeyChanges(bool undo) {
  if (journalDepth_ == 0) return;
  if (--journalDepth_ > 0) return;
  if (undo) UndoKeyChanges();
  ClearJournal();
}

void TIndexFile::HeaderChanging() {
  if (journalDepth_ == 0 || headerSaved_) return;
  journalHeader_ = header_;
  headerSaved_ = true;
}

void TIndexFile::HeaderChanging(int offset, int size) {
  if (journalDepth_ == 0 || headerSaved_) return;
  if (headerUndo_.size() >= kMaxHeaderUndo) {
    HeaderChanging();
    return;
  }
  THeaderUndo& u = headerUndo_.emplace_back();
  u.Offset = uint16_t(offset);
  u.Size = uint8_t(size);
  std::memcpy(u.Bytes.data(), &header_[size_t(offset)], size_t(size));
}

void TIndexFile::PageChanging(TPage& page) {
  if (journalDepth_ == 0 || page.ImageMark == journalSerial_) return;
  page.JournalMark = page.ImageMark = journalSerial_;
  const uint32_t position = page.Position();
  // Pages appended by this change did not exist before it: the undo drops them.
  if (position == 0 || position >= journalNextPage_) return;
  if (const TJournalPage* saved = JournalEntryAt(position); saved != nullptr) {
    if (saved->Slot == index_) return;
    for (size_t i = 0; i < journalSize_; ++i) {
      const TJournalPage& j = journal_[i];
      if (j.Kind == TUndo::Image && j.Slot == index_ && j.Position == position) return;
    }
  }
  NewJournalEntry(position, TUndo::Image, 0).Content = page.Content();  // reuses the entry's storage
}

bool TIndexFile::NewSlotChange(TPage& page, TUndo kind, int slot) {
  if (journalDepth_ == 0 || page.ImageMark == journalSerial_) return false;
  if (page.JournalMark != journalSerial_) {
    page.SlotChanges = 0;
    page.FreshSlot = 0;
  }
  if (page.SlotChanges >= kMaxSlotChanges) {
    PageChanging(page);
    return false;
  }
  const uint32_t position = page.Position();
  if (position == 0 || position >= journalNextPage_) {
    page.JournalMark = page.ImageMark = journalSerial_;
    return false;
  }
  page.JournalMark = journalSerial_;
  ++page.SlotChanges;
  TJournalPage& entry = NewJournalEntry(position, kind, slot);
  if (kind == TUndo::Count || kind == TUndo::Removed) entry.FormerCount = page.IsLeaf() ? 0 : page.Content().Subtree[size_t(slot - 1)];
  if (kind == TUndo::Removed) {
    entry.FormerPointer = page.Pointer(slot);
    entry.Content.Keys.assign(page.Key(slot), page.Key(slot) + page.Format().KeyLength);
  }
  return true;
}

void TIndexFile::SlotChanging(TPage& page, TSlotChange change, int slot) {
  // The pointer and count of a slot the change opened go with the slot
  // when its opening is taken back.
  const bool fresh = page.FreshSlot == slot && page.JournalMark == journalSerial_ && journalDepth_ > 0;
  switch (change) {
    case TSlotChange::Inserting:
      if (NewSlotChange(page, TUndo::Inserted, slot)) page.FreshSlot = slot;
      return;
    case TSlotChange::Removing:
      NewSlotChange(page, TUndo::Removed, slot);
      page.FreshSlot = 0;
      return;
    case TSlotChange::Pointer:
      if (!fresh) PageChanging(page);
      return;
    case TSlotChange::SubtreeCount:
      if (!fresh) NewSlotChange(page, TUndo::Count, slot);
      return;
  }
}

bool TIndexFile::TakeBack(TPage& page, const TJournalPage& change) {
  switch (change.Kind) {
    case TUndo::Count:
      return page.RestoreSubtreeCount(change.PageSlot, change.FormerCount);
    case TUndo::Inserted:
      return page.TakeBackInsert(change.PageSlot);
    case TUndo::Removed:
      return change.Content.Keys.size() == page.Format().KeyLength &&
             page.TakeBackRemove(change.PageSlot, change.Content.Keys.data(), change.FormerPointer,
                                 change.FormerCount);
    case TUndo::Image:
      break;
  }
  return false;
}

void TIndexFile::UndoKeyChanges() {
  const int journaled = int(journalSize_);
  for (int i = journaled - 1; i >= 0; --i) {
    const TJournalPage& j = journal_[i];
    try {
      TIndexSwitch use(this, j.Slot);
      TPage* page = nullptr;
      for (auto& p : caches_[j.Slot])
        if (p->Position() == j.Position) page = p.get();
      const bool fetched = page == nullptr && FetchPage(j.Position, j.Kind == TUndo::Image, page);
      if (page) {
        if (j.Kind == TUndo::Image) {
          page->RestoreContent(j.Content);
        } else {
          TakeBack(*page, j);
        }
      }
      if (fetched) ReleasePage(page);
    } catch (...) {
      // Best effort: the error that caused the undo is the one reported.
    }
  }
  if (headerSaved_) header_ = journalHeader_;
  for (size_t i = headerUndo_.size(); i-- > 0;) {
    const THeaderUndo& u = headerUndo_[i];
    std::memcpy(&header_[u.Offset], u.Bytes.data(), u.Size);
  }
  headerUndo_.clear();
  headerSaved_ = false;
  const uint32_t next = NextPagePosition();
  for (TCache& cache : caches_) {
    for (auto& p : cache) {
      if (p->Position() >= next) {
        if (p.get() == curPage_) curPage_ = nullptr;
        LeavePosition(int(&cache - caches_.data()), p.get());
        p->Reset();
      }
    }
  }
  for (int e = spareNewest_; e >= 0;) {
    const int older = spares_[size_t(e)].Older;
    if (spares_[size_t(e)].Position >= next) RemoveSpare(e);
    e = older;
  }
  if (curPage_ && (curPage_->Count() == 0 || curPage_->Current() < 1)) ClearPosition();
}

// ---- index switch ----

TIndexSwitch::TIndexSwitch(TIndexFile* file, int slot)
    : file_(file),
      index_(file->index_),
      keyLength_(file->keyLength_),
      fieldCount_(file->fieldCount_),
      descending_(file->descending_),
      unique_(file->unique_),
      caseInsensitive_(file->caseInsensitive_),
      binaryKeys_(file->binaryKeys_),
      compression_(file->compression_) {
  file_->index_ = slot;
  file_->LoadKeyCopies();
}

TIndexSwitch::~TIndexSwitch() {
  file_->index_ = index_;
  file_->keyLength_ = keyLength_;
  file_->fieldCount_ = fieldCount_;
  file_->descending_ = descending_;
  file_->unique_ = unique_;
  file_->caseInsensitive_ = caseInsensitive_;
  file_->binaryKeys_ = binaryKeys_;
  file_->compression_ = compression_;
}
