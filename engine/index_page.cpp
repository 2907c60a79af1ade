/*
 * Keeps one index page in memory as full-length keys beside parallel arrays for pointers, subtree
 * counts and compression counts, and converts it to and from its fixed-size image. ReadPage passes
 * the image through the owner's cipher and unpacks it; WritePage packs the slots and ciphers the
 * result. In between, searches compare the unpacked keys, and single-slot edits act on current_,
 * which counts from 1. Ordinary edits announce themselves to the owner before touching the
 * content, while the restore and take-back methods make no such announcement. In compressed leaves
 * the edits also keep PackedSize in step, because Overflows and WritePage decide by it.
 */
#include "engine/index_page.h"

#include "engine/index_record_set.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace {

// Numbers in the image are little-endian whatever the processor: the bytes 34 12 read as 0x1234.
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t* p) {
  // Each byte is widened before its shift; a plain int would overflow when a top byte of 0x80 or
  // more moves up by 24.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// At most n, which it returns when the two keys are equal: 41 42 43 against 41 42 44 gives 2.
int SharedPrefix(const uint8_t* a, const uint8_t* b, int n) {
  int i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Counts backwards from p[n - 1] and stops at n, so a stretch of nothing but zeros, or an empty
// one, gives n.
int ZerosAtEnd(const uint8_t* p, int n) {
  int i = 0;
  while (i < n && p[n - 1 - i] == 0) ++i;
  return i;
}

}  // namespace

// owner_ has to be set before Reset runs, since Reset asks the owner for the page format.
TPage::TPage(TIndexPageOwner* owner) : owner_(owner) { Reset(); }

TPage::~TPage() {
  // A slot of 0 or more means the page stands in the owner's dirty list, so the owner must hear of
  // it before the page is gone. The owner therefore has to outlive such a page.
  if (DirtyListSlot >= 0) owner_->PageDropped(*this);
}

// The search hints lastAnswer_ and answersFollow_ are left alone here: a stale hint can cost
// comparisons but can't change an answer.
void TPage::Reset() {
  if (DirtyListSlot >= 0) owner_->PageDropped(*this);
  format_ = owner_->CurrentPageFormat();
  ClearContent();
  dirty_ = false;
  pins_ = 0;
  position_ = 0;
  parent_ = 0;
  current_ = 1;
  probe_ = 1;
  JournalMark = 0;
  ImageMark = 0;
  SlotChanges = 0;
  FreshSlot = 0;
}

void TPage::ClearContent() {
  // A page is reset and filled again each time its cache slot takes
  // another position (a split's new page, a page read): the slot arrays
  // keep what they hold room for, so a page is not allocated anew.
  c_.Kind = pkRootNode;
  c_.Freed = false;
  c_.Prev = c_.Next = 0;
  c_.PackedSize = 0;
  c_.Count = 0;
  c_.Keys.clear();
  c_.Pointers.clear();
  c_.Subtree.clear();
  c_.Lead.clear();
  c_.Trail.clear();
}

void TPage::Corrupt() const {
  owner_->PageError(8965);
  std::terminate();  // PageError never returns
}

// Announces a change to the page as a whole; changes to one slot go through SlotChanging instead.
// Call it before altering anything, while the old content is still in place for the owner to see.
void TPage::Changing() {
  owner_->PageChanging(*this);
  MarkDirty();
}

void TPage::ReserveKeys(size_t bytes) {
  // The key block grows in steps of a page's entry area so that a page
  // rarely reallocates while entries are inserted one by one.
  if (bytes > c_.Keys.capacity()) c_.Keys.reserve((bytes / kPageEntryArea + 1) * kPageEntryArea);
}

// The arrays a page has no use for are kept empty. IsLeaf and Compressed choose them, so the kind
// and format must be set before this is called; slots that are added start at 0.
void TPage::FitSlotArrays(size_t count) {
  c_.Subtree.resize(IsLeaf() ? 0 : count);
  c_.Lead.resize(Compressed() ? count : 0);
  c_.Trail.resize(Compressed() ? count : 0);
}

// Cuts or extends at the end of the page only. New slots hold zeros, and the caller still has to
// fill them and bring PackedSize up to date.
void TPage::ResizeSlots(int count) {
  try {
    const size_t need = size_t(count) * format_.KeyLength;
    ReserveKeys(need);
    c_.Keys.resize(need);
    c_.Pointers.resize(count);
    FitSlotArrays(size_t(count));
    if (count == 0) {
      c_.Keys = {};
      c_.Pointers = {};
      c_.Subtree = {};
      c_.Lead = {};
      c_.Trail = {};
    }
  } catch (const std::bad_alloc&) {
    owner_->PageError(11016);
  }
  // Set last, so the count doesn't cover slots whose arrays have yet to be fitted.
  c_.Count = count;
}

// ---- compression ----

int TPage::EntrySize(int slot) const {
  const int k = format_.KeyLength;
  if (!IsLeaf()) return k + 8;
  switch (format_.Compression) {
    case kcDuplicate: return k - Lead(slot) + 6;
    case kcTrailing: return k - Trail(slot) + 6;
    case kcFull: return k - Lead(slot) - Trail(slot) + 6;
    default: return k + 4;
  }
}

// Works out how many leading bytes the slot shares with the slot before it and how many zeros can
// be left out. It reads the full keys of both, so they must be in place first, and it leaves
// PackedSize to the caller.
void TPage::ComputeSlot(int slot) {
  if (!Compressed()) return;
  uint16_t& lead = c_.Lead[slot - 1];
  uint16_t& trail = c_.Trail[slot - 1];
  lead = 0;
  trail = 0;
  const int k = format_.KeyLength;
  // With a suffix, the last four key bytes (all of a shorter key) are kept out of the zero count,
  // so zeros there are still stored.
  const int suffix = HasSuffix() ? std::min(4, k) : 0;
  const int strippable = k - suffix;
  const uint8_t* key = Key(slot);
  switch (format_.Compression) {
    case kcDuplicate:
      // The first slot shares nothing, so a page can be unpacked without any other page.
      if (slot > 1) lead = uint16_t(SharedPrefix(Key(slot - 1), key, k));
      break;
    case kcTrailing:
      trail = uint16_t(ZerosAtEnd(key, strippable));
      break;
    case kcFull:
      // Both counts of kcFull are stored in one byte each, hence the limit of 255.
      if (slot > 1) lead = uint16_t(std::min(SharedPrefix(Key(slot - 1), key, k), 255));
      // When at most the suffix is left after the shared bytes, there is nothing to strip. For a
      // 10-byte key with lead 6, the 4 remaining bytes are stored as they are and trail stays 0.
      // UnpackLeaf and PackLeaf make the same test and must stay in agreement with this one.
      if (suffix > 0 && k - lead < 5) break;
      trail = uint16_t(std::min(ZerosAtEnd(key + lead, std::max(0, strippable - lead)), 255));
      break;
    default:
      break;
  }
}

void TPage::RecountPacked() {
  if (!Compressed()) {
    c_.PackedSize = 0;
    return;
  }
  int total = 0;
  for (int s = 1; s <= c_.Count; ++s) total += EntrySize(s);
  // Capped because the field has 16 bits: a total of 65540 would otherwise wrap round to 4 and
  // look like a nearly empty page.
  c_.PackedSize = uint16_t(std::min(total, 0xFFFF));
}

void TPage::Recompress() {
  if (!Compressed()) {
    // Nothing is shared or stripped in such a page.
    c_.PackedSize = 0;
    return;
  }
  // Ordering matters: the entry sizes summed by RecountPacked depend on the lead and trail set
  // here.
  for (int s = 1; s <= c_.Count; ++s) ComputeSlot(s);
  RecountPacked();
}

// Recomputes slots first..last (those whose neighbours changed) and keeps
// the packed size as the sum of the entry sizes.
void TPage::UpdateSlots(int first, int last, int& packed) {
  for (int s = std::max(first, 1); s <= std::min(last, c_.Count); ++s) {
    // The old size must come off before ComputeSlot overwrites the counts it was made from.
    packed -= EntrySize(s);
    ComputeSlot(s);
    packed += EntrySize(s);
  }
}

// ---- slot changes ----

void TPage::InsertAfterCurrent(const uint8_t* key) {
  // A current slot of 0 puts the key in front of the first slot; with current slot 2 the new key
  // becomes slot 3. The new slot is current afterwards, ready for SetPointer and SetSubtreeCount.
  const int at = std::clamp(current_, 0, c_.Count);
  owner_->SlotChanging(*this, TSlotChange::Inserting, at + 1);
  MarkDirty();
  InsertSlotAt(at, key);
}

// Inserts at the zero-based place at, without telling the owner or marking the page dirty, so that
// TakeBackRemove can use it too. The key must not lie in this page's own key block, which may be
// moved before the key is copied.
void TPage::InsertSlotAt(int at, const uint8_t* key) {
  const size_t k = format_.KeyLength;
  const size_t n = size_t(c_.Count);
  // Room first, so that a failed allocation leaves the page as it was.
  try {
    ReserveKeys((n + 1) * k);
    auto room = [n](auto& v) {
      // Doubling, with at least 16 slots, keeps one-by-one inserts from reallocating each time.
      if (v.capacity() <= n) v.reserve(std::max<size_t>(2 * n, 16));
    };
    room(c_.Pointers);
    if (!IsLeaf()) room(c_.Subtree);
    if (Compressed()) {
      room(c_.Lead);
      room(c_.Trail);
    }
  } catch (const std::bad_alloc&) {
    owner_->PageError(11016);
  }
  c_.Keys.resize((n + 1) * k);
  uint8_t* keys = c_.Keys.data();
  // Opens a gap one key wide: with 4 slots and at = 1, slots 2 to 4 become 3 to 5. The ranges
  // overlap, so memcpy won't do.
  std::memmove(keys + size_t(at + 1) * k, keys + size_t(at) * k, (n - size_t(at)) * k);
  std::memcpy(keys + size_t(at) * k, key, k);
  c_.Pointers.insert(c_.Pointers.begin() + at, 0);
  if (!IsLeaf()) c_.Subtree.insert(c_.Subtree.begin() + at, 0);
  if (Compressed()) {
    c_.Lead.insert(c_.Lead.begin() + at, 0);
    c_.Trail.insert(c_.Trail.begin() + at, 0);
  }
  c_.Count = int(n + 1);
  current_ = at + 1;
  if (Compressed()) {
    // The new slot has lead and trail 0 so far and is added at that size, because UpdateSlots
    // first subtracts what the slot counted for. The slot after it is recomputed too, as its
    // shared prefix now refers to the new key.
    int packed = c_.PackedSize + EntrySize(current_);
    UpdateSlots(current_, current_ + 1, packed);
    c_.PackedSize = uint16_t(std::min(packed, 0xFFFF));
  }
}

void TPage::DeleteCurrent() {
  if (current_ < 1 || current_ > c_.Count) Corrupt();
  owner_->SlotChanging(*this, TSlotChange::Removing, current_);
  MarkDirty();
  RemoveSlotAt(current_ - 1);
}

// Counterpart of InsertSlotAt, likewise silent towards the owner. The following slot becomes
// current, or the last one if the end was removed; an emptied page is left with 0.
void TPage::RemoveSlotAt(int at) {
  const int k = format_.KeyLength;
  current_ = at + 1;
  int packed = c_.PackedSize;
  // The size has to be taken while the slot's lead and trail still exist.
  if (Compressed()) packed -= EntrySize(current_);
  c_.Keys.erase(c_.Keys.begin() + size_t(at) * k, c_.Keys.begin() + size_t(at + 1) * k);
  c_.Pointers.erase(c_.Pointers.begin() + at);
  if (!IsLeaf()) c_.Subtree.erase(c_.Subtree.begin() + at);
  if (Compressed()) {
    c_.Lead.erase(c_.Lead.begin() + at);
    c_.Trail.erase(c_.Trail.begin() + at);
  }
  --c_.Count;
  if (Compressed()) {
    // The slot that moved into the gap had its lead counted against the removed key, so it is
    // measured again against its new neighbour.
    UpdateSlots(current_, current_, packed);
    c_.PackedSize = uint16_t(std::max(packed, 0));
  } else {
    c_.PackedSize = 0;
  }
  if (current_ > c_.Count) current_ = c_.Count;
}

void TPage::SetKey(const uint8_t* key) {
  if (current_ < 1 || current_ > c_.Count) Corrupt();
  Changing();
  std::memcpy(&c_.Keys[size_t(current_ - 1) * format_.KeyLength], key, format_.KeyLength);
  if (Compressed()) {
    int packed = c_.PackedSize;
    // The next slot is included because its lead is counted against the key just replaced.
    UpdateSlots(current_, current_ + 1, packed);
    c_.PackedSize = uint16_t(std::min(packed, 0xFFFF));
  }
}

void TPage::SetPointer(uint32_t value) {
  if (current_ < 1 || current_ > c_.Count) Corrupt();
  owner_->SlotChanging(*this, TSlotChange::Pointer, current_);
  MarkDirty();
  c_.Pointers[current_ - 1] = value;
}

void TPage::SetSubtreeCount(uint32_t value) {
  // Leaves hold no subtree counts, so the call does nothing there and callers need not check the
  // kind.
  if (IsLeaf()) return;
  if (current_ < 1 || current_ > c_.Count) Corrupt();
  owner_->SlotChanging(*this, TSlotChange::SubtreeCount, current_);
  MarkDirty();
  c_.Subtree[current_ - 1] = value;
}

// Moves n slots of src, from slot first on, so that they begin at slot at here; at may be one past
// the end to append. src must be another page, since it is read after this one has been resized
// and shifted. This page's current slot number is not adjusted.
void TPage::TakeSlots(TPage& src, int first, int n, int at) {
  if (n <= 0) return;
  if (first < 1 || first + n - 1 > src.c_.Count || at < 1 || at > c_.Count + 1) Corrupt();
  // Slots move between pages of one level of one index only.
  if (src.IsLeaf() != IsLeaf() || src.Compressed() != Compressed()) Corrupt();
  // Both pages are announced before either is altered, because slots leave one and enter the
  // other.
  Changing();
  src.Changing();
  const size_t k = format_.KeyLength;
  const int old = c_.Count;
  ResizeSlots(old + n);
  const int to = at - 1, from = first - 1;
  // With 5 slots, at = 3 and n = 2, slots 3 to 5 move to 5 to 7 and the taken slots fill 3 and 4.
  std::memmove(&c_.Keys[(to + n) * k], &c_.Keys[to * k], (old - to) * k);
  std::memcpy(&c_.Keys[to * k], &src.c_.Keys[from * k], n * k);
  auto move = [&](auto& dst, auto& s) {
    std::move_backward(dst.begin() + to, dst.begin() + old, dst.begin() + old + n);
    std::copy(s.begin() + from, s.begin() + from + n, dst.begin() + to);
    s.erase(s.begin() + from, s.begin() + from + n);
  };
  move(c_.Pointers, src.c_.Pointers);
  if (!IsLeaf()) move(c_.Subtree, src.c_.Subtree);
  // L and T are computed afresh below.
  src.c_.Keys.erase(src.c_.Keys.begin() + from * k, src.c_.Keys.begin() + (from + n) * k);
  src.ResizeSlots(src.c_.Count - n);
  // Whole pages are recomputed because the keys at the seams have new neighbours and the moved
  // slots arrived without lead and trail.
  Recompress();
  src.Recompress();
  if (src.current_ > src.c_.Count) src.current_ = src.c_.Count;
}

void TPage::ClearSlots() {
  Changing();
  ResizeSlots(0);
  c_.PackedSize = 0;
  current_ = 0;
  probe_ = 1;
}

void TPage::SetKind(uint8_t kind) {
  if (kind == c_.Kind) return;
  Changing();
  c_.Kind = kind;
  // Must follow the new kind, which decides which arrays the page has.
  FitSlotArrays(size_t(c_.Count));  // a leaf become a node counts 0 below each slot until set
  Recompress();
}

void TPage::SetPrev(uint32_t position) {
  if (position == c_.Prev) return;
  Changing();
  c_.Prev = position;
}

void TPage::SetNext(uint32_t position) {
  if (position == c_.Next) return;
  Changing();
  c_.Next = position;
}

// Empties the page and reuses Next as the link to the next free page. The kind is kept, and
// WritePage writes a count of 0 with no entries.
void TPage::MarkFreed(uint32_t nextFree) {
  Changing();
  ResizeSlots(0);
  c_.PackedSize = 0;
  c_.Prev = 0;
  c_.Next = nextFree;
  c_.Freed = true;
  parent_ = 0;
  current_ = 1;
  probe_ = 1;
}

// Puts back a saved copy of the content. The current and probe slots are not part of it, so they
// are only pulled into the restored range.
void TPage::RestoreContent(const TPageContent& content) {
  c_ = content;
  MarkDirty();
  current_ = std::min(current_, c_.Count);
  probe_ = std::clamp(probe_, 1, std::max(1, c_.Count));
}

bool TPage::RestoreSubtreeCount(int slot, uint32_t value) {
  if (IsLeaf() || slot < 1 || slot > c_.Count) return false;
  c_.Subtree[slot - 1] = value;
  MarkDirty();
  return true;
}

// Undoes an insert at the given slot. False means the page has no such slot, and then nothing is
// changed.
bool TPage::TakeBackInsert(int slot) {
  if (slot < 1 || slot > c_.Count) return false;
  // RemoveSlotAt moves the current slot, so the old number is kept and put back as far as the page
  // still reaches.
  const int current = current_;
  RemoveSlotAt(slot - 1);
  MarkDirty();
  current_ = std::clamp(current, 0, c_.Count);
  return true;
}

bool TPage::TakeBackRemove(int slot, const uint8_t* key, uint32_t pointer, uint32_t subtree) {
  // One past the last slot is allowed, since the removed slot may have been the last.
  if (slot < 1 || slot > c_.Count + 1) return false;
  const int current = current_;
  InsertSlotAt(slot - 1, key);
  c_.Pointers[slot - 1] = pointer;
  if (!IsLeaf()) c_.Subtree[slot - 1] = subtree;
  MarkDirty();
  current_ = std::clamp(current, 0, c_.Count);
  return true;
}

// ---- counts ----

uint32_t TPage::SubtreeTotal() const {
  if (IsLeaf()) return uint32_t(c_.Count);
  uint32_t total = 0;
  for (uint32_t v : c_.Subtree) total += v;
  return total;
}

// Keys in the slots in front of the given one. In a node with subtree counts 5, 7 and 3, slot 3
// gives 12, and any slot past the end gives the full 15.
uint32_t TPage::KeysBefore(int slot) const {
  if (slot <= 1) return 0;
  if (IsLeaf()) return uint32_t(slot - 1);
  const uint32_t* counts = c_.Subtree.data();
  const int n = std::min(slot - 1, c_.Count);
  uint32_t total = 0;
  for (int s = 0; s < n; ++s) total += counts[s];  // one bound: the loop vectorizes
  return total;
}

// A slot limit for entries of fixed size. It reckons 2 bytes more per entry than WritePage stores,
// so a page within it fits the entry area. Compressed leaves get 0 because their entries vary in
// size; Overflows goes by their bytes instead.
int TPage::Capacity() const {
  const int k = format_.KeyLength;
  if (!IsLeaf()) return kPageEntryArea / (k + 10);
  if (format_.Compression == kcNone) return kPageEntryArea / (k + 6);
  return 0;
}

bool TPage::Overflows() const {
  if (Compressed()) return c_.PackedSize > kPageEntryArea;
  return c_.Count > Capacity();
}

// ---- searches ----

int TPage::Compare(const uint8_t* slotKey, const uint8_t* key, int length) const {
  if (!format_.BinaryKeys) return owner_->ComparePageKeys(slotKey, key, length);
  return CompareBinaryKeys(slotKey, key, length, format_.Descending);
}

// The last slot whose key compares at most `limit` (0: at or below, -1:
// below) with key, 0 if none. The order's choice is made once, outside the
// loop: every key change searches each page on its path. Keys of 4 to 8
// bytes that compare as bytes compare as one number each: their first four
// bytes and their last four (which overlap them when shorter than 8) read
// big-endian; longer ones by their first eight bytes first.
int TPage::LastNotAbove(const uint8_t* key, int length, int limit) const {
  if (c_.Count == 0) Corrupt();
  const uint8_t* keys = c_.Keys.data();
  const size_t k = format_.KeyLength;
  auto search = [&](auto atMost) {
    // Slots 1..low are at most the key, slots after low + count above it.
    int low = 0, count = c_.Count;
    // Keys changed in their order (a primary key's, row ids) land on the
    // slot the page's last search answered or the one after it: while they
    // do, those two are tried first, which takes two comparisons where the
    // search of a page of some hundred keys takes nine.
    const int last = lastAnswer_;
    // The hint is used only if it still lies within the page, as slots may have gone since. Each
    // answer below rests on comparisons made now, so an outdated hint does no harm.
    if (answersFollow_ && last <= count) {
      auto at = [&](int slot) { return atMost(keys + size_t(slot - 1) * k); };
      if (last < count && at(last + 1)) {
        // With last = 57 of 200 slots, slot 58 at most the key and slot 59 above it gives 58. If
        // 59 fits too, the search goes on with low = 59 and the 141 slots after it.
        if (last + 1 == count || !at(last + 2)) return lastAnswer_ = last + 1;
        low = last + 2;
        count -= low;
      } else {
        // Slot last + 1 is above the key here, or there is none, so last is the answer if it fits;
        // otherwise only slots 1 to last - 1 remain.
        if (last == 0 || at(last)) return last;
        count = last - 1;
      }
    }
    while (count > 0) {
      const int half = count / 2;
      const int mid = low + half + 1;
      // The keys the next step may compare, one in each half, start
      // loading while this one is compared: on a page out of the
      // processor's caches the steps' waits overlap.
      __builtin_prefetch(keys + size_t(low + half / 2) * k);
      // For the last slot this can point just past the keys, which a prefetch tolerates because it
      // is only a hint.
      __builtin_prefetch(keys + size_t(mid + (count - half - 1) / 2) * k);
      if (atMost(keys + size_t(mid - 1) * k)) {
        low = mid;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    // The shortcut stays on only while answers repeat or advance by one; a jump elsewhere sends
    // the next search straight to halving.
    answersFollow_ = low == last || low == last + 1;
    lastAnswer_ = low;
    return low;
  };
  if (!format_.BinaryKeys)
    return search([&](const uint8_t* slotKey) { return owner_->ComparePageKeys(slotKey, key, length) <= limit; });
  const bool descending = format_.Descending;
  if (length >= 4 && length <= 8) {
    auto number = [length](const uint8_t* p) {
      // For 5 bytes 01 02 03 04 05 this gives 0x0102030402030405. The overlapping bytes can't
      // upset the order: the low half counts only when the first four bytes are equal, and then
      // the overlap is equal too.
      return (uint64_t(key_bytes::Word<uint32_t>(p)) << 32) | key_bytes::Word<uint32_t>(p + length - 4);
    };
    const uint64_t target = number(key);
    if (!descending) {
      if (limit == 0) return search([&](const uint8_t* slotKey) { return number(slotKey) <= target; });
      return search([&](const uint8_t* slotKey) { return number(slotKey) < target; });
    }
    // In a descending index the larger keys come first, so the comparison is turned round.
    if (limit == 0) return search([&](const uint8_t* slotKey) { return number(slotKey) >= target; });
    return search([&](const uint8_t* slotKey) { return number(slotKey) > target; });
  }
  const int sign = descending ? -1 : 1;
  if (length > 8) {
    const uint64_t head = key_bytes::Word<uint64_t>(key);
    return search([&](const uint8_t* slotKey) {
      const uint64_t first = key_bytes::Word<uint64_t>(slotKey);
      // Most of the work is one number comparison; the full key is compared only when the first
      // eight bytes tie.
      const int r = first != head ? (first < head ? -1 : 1) : CompareKeyBytes(slotKey, key, length);
      return sign * r <= limit;
    });
  }
  return search([&](const uint8_t* slotKey) { return sign * CompareKeyBytes(slotKey, key, length) <= limit; });
}

// The first slot not below the key, or Count + 1 if all are below. For keys 10, 20, 20, 30,
// searching 20 gives 2, while LastAtOrBelow gives 3.
int TPage::LowerBound(const uint8_t* key, int length) const { return LastNotAbove(key, length, -1) + 1; }

int TPage::LastAtOrBelow(const uint8_t* key, int length) const { return LastNotAbove(key, length, 0); }

int TPage::LastBelow(const uint8_t* key, int length) const { return LastNotAbove(key, length, -1); }

// Among equal keys this answers the last slot, not the first. With a length shorter than the key,
// equal means equal in those first bytes.
int TPage::FindEqual(const uint8_t* key, int length) const {
  const int s = LastNotAbove(key, length, 0);
  return s > 0 && Compare(Key(s), key, length) == 0 ? s : 0;
}

// Counts neighbouring leaf slots whose pointers step by one in the given direction, the start slot
// included. Pointers 40, 41, 42, 50 from slot 1 forward give 3; a node, a bad slot or a limit
// below 1 gives 1.
int TPage::RunLength(int slot, int limit, bool forward) const {
  if (!IsLeaf() || slot < 1 || slot > c_.Count || limit < 1) return 1;
  int run = 1;
  uint32_t expect = Pointer(slot);
  for (int s = slot + (forward ? 1 : -1); s >= 1 && s <= c_.Count && run < limit; s += forward ? 1 : -1) {
    expect = forward ? expect + 1 : expect - 1;
    if (Pointer(s) != expect) break;
    ++run;
  }
  return run;
}

// Tests the slot at probe_ first and moves probe_ and ordinal together, so the ordinal keeps
// matching the slot.
bool TPage::NextInSet(const TRecordSet& set, int32_t& ordinal) {
  if (c_.Count == 0) return false;
  for (probe_ = std::max(probe_, 1); probe_ <= c_.Count; ++probe_, ++ordinal)
    if (set.Test(Pointer(probe_))) return true;
  // The loop ended one past the last slot, so both step back. With 5 slots, starting at slot 4
  // with ordinal 103, a miss leaves slot 5 and ordinal 104.
  probe_ = c_.Count;
  --ordinal;
  return false;
}

bool TPage::PriorInSet(const TRecordSet& set, int32_t& ordinal) {
  if (c_.Count == 0) return false;
  for (probe_ = std::min(probe_, c_.Count); probe_ >= 1; --probe_, --ordinal)
    if (set.Test(Pointer(probe_))) return true;
  probe_ = 1;
  ++ordinal;
  return false;
}

// Adds the pointers from the probe slot on, keys equal to endKey included. True means a key beyond
// the end was met; false means the page ran out first, so the range may go on in the next page.
// probe_ itself stays where it is.
bool TPage::CollectUpTo(const uint8_t* endKey, int length, TRecordSet& set) const {
  for (int s = std::max(probe_, 1); s <= c_.Count; ++s) {
    if (Compare(Key(s), endKey, length) > 0) return true;
    set.Set(Pointer(s));
  }
  return false;
}

// ---- reading and writing ----

void TPage::ReadPage(uint8_t* image, bool headerOnly) {
  // Works in the caller's buffer, so the image is changed by the call.
  owner_->CipherPage(image, kIndexPageSize);
  format_ = owner_->CurrentPageFormat();
  ClearContent();
  c_.Kind = image[0];
  const int count = GetU16(image + 1);
  c_.Prev = GetU32(image + 3);
  c_.Next = GetU32(image + 7);
  current_ = 1;
  probe_ = 1;
  parent_ = 0;
  dirty_ = false;
  // The kind and both neighbours are known by now; the slot count stays 0 and the kind is not
  // checked.
  if (headerOnly) return;
  if (c_.Kind > pkRootLeaf || format_.KeyLength == 0) Corrupt();
  // Needs the kind and format set above, which decide the arrays to make room for.
  ResizeSlots(count);
  const uint8_t* area = image + kPageHeaderSize;
  const size_t k = format_.KeyLength;
  if (!IsLeaf()) {
    // Checked before the loop, since the count comes from the image and could lead the reads past
    // the entry area.
    if (size_t(count) * (k + 8) > size_t(kPageEntryArea)) Corrupt();
    for (int s = 0; s < count; ++s) {
      const uint8_t* e = area + s * (k + 8);
      std::memcpy(&c_.Keys[s * k], e, k);
      c_.Pointers[s] = GetU32(e + k);
      c_.Subtree[s] = GetU32(e + k + 4);
    }
  } else if (format_.Compression == kcNone) {
    if (size_t(count) * (k + 4) > size_t(kPageEntryArea)) Corrupt();
    for (int s = 0; s < count; ++s) {
      const uint8_t* e = area + s * (k + 4);
      std::memcpy(&c_.Keys[s * k], e, k);
      c_.Pointers[s] = GetU32(e + k);
    }
  } else {
    UnpackLeaf(area);
  }
  // Lead, trail and PackedSize are derived from the keys again; the counts in the image serve only
  // to unpack it, and the size stored at byte 11 is not read.
  Recompress();
}

void TPage::UnpackLeaf(const uint8_t* area) {
  const int k = format_.KeyLength;
  const int suffix = HasSuffix() ? std::min(4, k) : 0;
  const int strippable = k - suffix;
  int at = 0;
  // Hands out the next n bytes of the area, checking the bound before anything is read from them.
  auto take = [&](int n) {
    if (n < 0 || at + n > kPageEntryArea) Corrupt();
    const uint8_t* p = area + at;
    at += n;
    return p;
  };
  for (int s = 1; s <= c_.Count; ++s) {
    uint8_t* key = &c_.Keys[size_t(s - 1) * k];
    int lead = 0, trail = 0;
    switch (format_.Compression) {
      case kcDuplicate: {
        lead = GetU16(take(2));
        // The first slot has no key before it in the block to copy shared bytes from.
        if (lead > k || (s == 1 && lead != 0)) Corrupt();
        std::memcpy(key + lead, take(k - lead), k - lead);
        break;
      }
      case kcTrailing: {
        trail = GetU16(take(2));
        if (trail > strippable) Corrupt();
        std::memcpy(key, take(strippable - trail), strippable - trail);
        // With a 10-byte key, suffix 4 and trail 3, 3 stored bytes are followed by these 3 zeros
        // and then the 4 suffix bytes.
        std::memset(key + strippable - trail, 0, trail);
        std::memcpy(key + strippable, take(suffix), suffix);
        break;
      }
      default: {  // kcFull
        const uint8_t* counts = take(2);
        lead = counts[0];
        trail = counts[1];
        if (lead > k || (s == 1 && lead != 0)) Corrupt();
        if (suffix > 0 && k - lead < 5) {
          if (trail != 0) Corrupt();
          std::memcpy(key + lead, take(k - lead), k - lead);
        } else {
          // Shared bytes, stored middle and zeros together make up the part before the suffix, so
          // lead and trail may not exceed it.
          if (lead + trail > strippable) Corrupt();
          const int middle = strippable - lead - trail;
          std::memcpy(key + lead, take(middle), middle);
          std::memset(key + strippable - trail, 0, trail);
          std::memcpy(key + strippable, take(suffix), suffix);
        }
        break;
      }
    }
    // Slots are unpacked in ascending order, so the key one length back is already complete.
    if (lead > 0) std::memcpy(key, key - k, lead);
    c_.Pointers[s - 1] = GetU32(take(4));
  }
}

// Writes the layout UnpackLeaf reads and returns the bytes used. It does no bounds check of its
// own: lead, trail and PackedSize must be current, and WritePage compares the size with the entry
// area before calling.
int TPage::PackLeaf(uint8_t* area) const {
  const int k = format_.KeyLength;
  const int suffix = HasSuffix() ? std::min(4, k) : 0;
  const int strippable = k - suffix;
  int at = 0;
  auto put = [&](const uint8_t* p, int n) {
    std::memcpy(area + at, p, n);
    at += n;
  };
  for (int s = 1; s <= c_.Count; ++s) {
    const uint8_t* key = Key(s);
    const int lead = Lead(s), trail = Trail(s);
    uint8_t counts[2];
    switch (format_.Compression) {
      case kcDuplicate:
        PutU16(counts, uint16_t(lead));
        put(counts, 2);
        put(key + lead, k - lead);
        break;
      case kcTrailing:
        PutU16(counts, uint16_t(trail));
        put(counts, 2);
        put(key, strippable - trail);
        put(key + strippable, suffix);
        break;
      default:  // kcFull
        counts[0] = uint8_t(lead);
        counts[1] = uint8_t(trail);
        put(counts, 2);
        if (suffix > 0 && k - lead < 5) {
          put(key + lead, k - lead);
        } else {
          put(key + lead, strippable - lead - trail);
          put(key + strippable, suffix);
        }
        break;
    }
    uint8_t record[4];
    PutU32(record, Pointer(s));
    put(record, 4);
  }
  return at;
}

void TPage::WritePage(uint8_t* image) {
  // Every byte of the image is set: the header, the entries, then zeros
  // to the page's end.
  const int count = c_.Freed ? 0 : c_.Count;
  const bool packedLeaf = !c_.Freed && Compressed();
  // Has to come before PackLeaf, which would otherwise write beyond the image.
  if (packedLeaf && c_.PackedSize > kPageEntryArea) Corrupt();
  image[0] = c_.Kind;
  PutU16(image + 1, uint16_t(count));
  PutU32(image + 3, c_.Prev);
  PutU32(image + 7, c_.Next);
  PutU16(image + 11, packedLeaf ? c_.PackedSize : 0);
  uint8_t* area = image + kPageHeaderSize;
  const size_t k = format_.KeyLength;
  size_t used = 0;
  if (c_.Freed) {
    // no entries
  } else if (!IsLeaf()) {
    if (size_t(count) * (k + 8) > size_t(kPageEntryArea)) Corrupt();
    for (int s = 0; s < count; ++s) {
      uint8_t* e = area + s * (k + 8);
      std::memcpy(e, &c_.Keys[s * k], k);
      PutU32(e + k, c_.Pointers[s]);
      PutU32(e + k + 4, c_.Subtree[s]);
    }
    used = size_t(count) * (k + 8);
  } else if (format_.Compression == kcNone) {
    if (size_t(count) * (k + 4) > size_t(kPageEntryArea)) Corrupt();
    for (int s = 0; s < count; ++s) {
      uint8_t* e = area + s * (k + 4);
      std::memcpy(e, &c_.Keys[s * k], k);
      PutU32(e + k, c_.Pointers[s]);
    }
    used = size_t(count) * (k + 4);
  } else {
    used = size_t(PackLeaf(area));
  }
  if (used > size_t(kPageEntryArea)) Corrupt();
  std::memset(area + used, 0, size_t(kPageEntryArea) - used);
  // Last, because the image must be complete by then; the caller's buffer holds the ciphered form
  // afterwards.
  owner_->CipherPage(image, kIndexPageSize);
  dirty_ = false;
}
