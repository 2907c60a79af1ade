// The cursor of the index file: positions along the current index (a
// pinned leaf page, its current slot and the ordinal of that key among all
// keys of the index) or along the physical record order (a record number),
// ranges with their ordinals, and the record sets.
//
// Every walk starts at the root and restarts there when a page fetch
// reports that another program changed the table; nothing is stored until
// a walk completes. Ordinals and counts come from the subtree counts of the
// node entries, never from scanning leaves.
#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "engine/engine_error.h"
#include "engine/index_internal.h"

namespace {
// Down counts a level before it compares, so a walk may go 64 levels below the root. A damaged
// file whose child pointers form a ring therefore ends in an index error instead of an endless
// descent.
constexpr size_t kMaxTreeDepth = 64;
// None means there is no such key. Restart means a page fetch failed because the table changed, so
// the probe's contents must be dropped and the walk begun again from the root.
enum class TSeek { Found, None, Restart };
}  // namespace

// A probe: a pinned leaf, a slot in it and the ordinal of that slot's key.
struct TProbe {
  explicit TProbe(TIndexFile* file) : Leaf(file) {}
  TPinned Leaf;
  // Slots count from 1; 0 means that no seek has placed the probe yet.
  int Slot = 0;
  // Counts from 1 over the whole index, whatever range or record set is active.
  int32_t Ordinal = 0;
  uint32_t Record() const { return Leaf->Pointer(Slot); }
  const uint8_t* Key() const { return Leaf->Key(Slot); }
};

// The walks of the index file, written against probes. A seek changes only its probe; the file's
// own position changes in Take alone, so a walk that fails or restarts leaves the cursor where it
// was.
struct TIndexCursor {
  TIndexFile& f;
  explicit TIndexCursor(TIndexFile& file) : f(file) {}

  int K() const { return f.keyLength_; }
  int Compare(const uint8_t* a, const uint8_t* b, int length) const { return f.CompareCurrent(a, b, length); }

  TSeek FetchRoot(TPinned& page) {
    const uint32_t root = f.Root();
    if (root == 0 || f.index_ == kPhysicalOrder) return TSeek::None;
    if (!f.FetchPage(root, false, page.Slot())) return TSeek::Restart;
    // An empty leaf as root is an empty index. An empty node cannot lead anywhere and is reported
    // as damage.
    if (page->Count() == 0) {
      if (page->IsLeaf()) return TSeek::None;
      f.IndexError(8965);
    }
    return TSeek::Found;
  }

  // Into the child of slot s; false on a restart.
  bool Down(TPinned& page, int s, size_t& depth) {
    if (++depth > kMaxTreeDepth) f.IndexError(8965);
    const uint32_t child = page->Pointer(s);
    if (child == 0) f.IndexError(8965);
    // The child gets its own pin, so page keeps holding the parent until the child has been
    // fetched and checked.
    TPinned next(&f);
    if (!f.FetchPage(child, false, next.Slot())) return false;
    if (next->Count() == 0) f.IndexError(8965);
    // Set on every descent, so the page carries the parent this walk came through.
    next->SetParentPosition(page->Position());
    page.Reset(next.Release());
    return true;
  }

  TSeek Edge(TProbe& p, bool last) {
    TSeek r = FetchRoot(p.Leaf);
    if (r != TSeek::Found) return r;
    // The ordinal starts at 1 and grows by the keys left of the path. With subtree counts 40, 35
    // and 25, the last key gets 1 + 75 at the root and 24 more in a leaf of 25 keys, which makes
    // 100.
    p.Ordinal = 1;
    size_t depth = 0;
    while (!p.Leaf->IsLeaf()) {
      const int s = last ? p.Leaf->Count() : 1;
      p.Ordinal += int32_t(p.Leaf->KeysBefore(s));
      if (!Down(p.Leaf, s, depth)) return TSeek::Restart;
    }
    p.Slot = last ? p.Leaf->Count() : 1;
    p.Ordinal += p.Slot - 1;
    return TSeek::Found;
  }

  // The first key at or above key over length bytes. None leaves the probe
  // on the last key of the index.
  TSeek Lower(TProbe& p, const uint8_t* key, int length) {
    TSeek r = FetchRoot(p.Leaf);
    if (r != TSeek::Found) return r;
    p.Ordinal = 1;
    size_t depth = 0;
    while (!p.Leaf->IsLeaf()) {
      // The child to enter is the last one whose first key is strictly below the key. When the
      // next child starts with an equal key, this one may still end in equal keys, and the first
      // of them is wanted.
      int s = p.Leaf->LastBelow(key, length);
      // No child starts below the key, so the answer is the first key of the leftmost leaf.
      if (s == 0) s = 1;
      p.Ordinal += int32_t(p.Leaf->KeysBefore(s));
      if (!Down(p.Leaf, s, depth)) return TSeek::Restart;
    }
    const int s = p.Leaf->LowerBound(key, length);
    if (s <= p.Leaf->Count()) {
      p.Slot = s;
      p.Ordinal += s - 1;
      return TSeek::Found;
    }
    // Every key of this leaf is below the key, so the answer is the first key of the next leaf.
    // Stepping from the last slot finds it with the right ordinal, and with no next leaf Next
    // leaves the probe on the last key, as promised above.
    p.Slot = p.Leaf->Count();
    p.Ordinal += p.Slot - 1;
    return Next(p);
  }

  // The last key at or below key. None leaves the probe on the first key.
  TSeek Upper(TProbe& p, const uint8_t* key, int length) {
    TSeek r = FetchRoot(p.Leaf);
    if (r != TSeek::Found) return r;
    p.Ordinal = 1;
    size_t depth = 0;
    while (!p.Leaf->IsLeaf()) {
      int s = p.Leaf->LastAtOrBelow(key, length);
      // Even the first child starts above the key. The walk still goes down to the first leaf, so
      // that None leaves the probe on the first key.
      if (s == 0) s = 1;
      p.Ordinal += int32_t(p.Leaf->KeysBefore(s));
      if (!Down(p.Leaf, s, depth)) return TSeek::Restart;
    }
    const int s = p.Leaf->LastAtOrBelow(key, length);
    if (s >= 1) {
      p.Slot = s;
      p.Ordinal += s - 1;
      return TSeek::Found;
    }
    // No key in the leaf qualifies. The ordinal already belongs to slot 1, so it needs no change
    // before Prior steps to the leaf in front.
    p.Slot = 1;
    return Prior(p);
  }

  // The key whose ordinal is target (1-based).
  TSeek AtOrdinal(TProbe& p, int32_t target) {
    TSeek r = FetchRoot(p.Leaf);
    if (r != TSeek::Found) return r;
    if (target < 1) return TSeek::None;
    int64_t rest = target;  // ordinal within the current subtree
    p.Ordinal = 1;
    size_t depth = 0;
    while (!p.Leaf->IsLeaf()) {
      int s = 1;
      // Passes over whole subtrees while the target lies behind them. For target 90 and counts 40,
      // 35 and 25, rest falls to 50 and then 15, the third child is entered with Ordinal 76, and
      // slot 15 of a leaf gives 76 + 14 = 90.
      while (s <= p.Leaf->Count() && rest > int64_t(p.Leaf->SubtreeCount(s))) {
        rest -= p.Leaf->SubtreeCount(s);
        p.Ordinal += int32_t(p.Leaf->SubtreeCount(s));
        ++s;
      }
      // The target is larger than the number of keys. The probe may then still hold a node, so
      // callers must not read a key from it after None.
      if (s > p.Leaf->Count()) return TSeek::None;
      if (!Down(p.Leaf, s, depth)) return TSeek::Restart;
    }
    if (rest > p.Leaf->Count()) return TSeek::None;
    p.Slot = int(rest);
    p.Ordinal += p.Slot - 1;
    return TSeek::Found;
  }

  // One key forward; None (probe unchanged) at the end of the index.
  TSeek Next(TProbe& p) {
    if (p.Slot < p.Leaf->Count()) {
      ++p.Slot;
      ++p.Ordinal;
      return TSeek::Found;
    }
    const uint32_t next = p.Leaf->Next();
    if (next == 0) return TSeek::None;
    // Fetched into a separate pin, so the old leaf and slot stay in place until the neighbour is
    // known to be good.
    TPinned page(&f);
    if (!f.FetchPage(next, false, page.Slot())) return TSeek::Restart;
    // A leaf in the sibling chain must hold at least one key; the step below goes straight to slot
    // 1.
    if (page->Count() == 0 || !page->IsLeaf()) f.IndexError(8965);
    p.Leaf.Reset(page.Release());
    p.Slot = 1;
    ++p.Ordinal;
    return TSeek::Found;
  }

  // One key back; None (probe unchanged) at the start of the index.
  TSeek Prior(TProbe& p) {
    if (p.Slot > 1) {
      --p.Slot;
      --p.Ordinal;
      return TSeek::Found;
    }
    const uint32_t prev = p.Leaf->Prev();
    if (prev == 0) return TSeek::None;
    TPinned page(&f);
    if (!f.FetchPage(prev, false, page.Slot())) return TSeek::Restart;
    if (page->Count() == 0 || !page->IsLeaf()) f.IndexError(8965);
    p.Leaf.Reset(page.Release());
    // Going back enters the previous leaf at its end.
    p.Slot = p.Leaf->Count();
    --p.Ordinal;
    return TSeek::Found;
  }

  bool Member(const TProbe& p) const { return f.currentSet_.Test(p.Record()); }

  // From the probe on (included), to the first member of the current set.
  TSeek SkipToMember(TProbe& p, bool forward) {
    for (;;) {
      // The search inside a leaf runs on the page's own probe slot, so the slot is handed over
      // before it and read back after it. A miss is followed by one step of Next or Prior, which
      // carries the search into the neighbouring leaf. On None the probe stays at the end it ran
      // to, and a caller can turn round and search the other way from there.
      p.Leaf->SetProbe(p.Slot);
      const bool hit = forward ? p.Leaf->NextInSet(f.currentSet_, p.Ordinal) : p.Leaf->PriorInSet(f.currentSet_, p.Ordinal);
      p.Slot = p.Leaf->Probe();
      if (hit) return TSeek::Found;
      TSeek r = forward ? Next(p) : Prior(p);
      if (r != TSeek::Found) return r;
    }
  }

  // The probe becomes the cursor's position.
  void Take(TProbe& p) {
    // The probe gives up its pin to the cursor, and the cursor's old pin is released. Both may be
    // on the same page, which works because each holds a pin of its own. The start and end flags
    // are left to the caller.
    TPage* page = p.Leaf.Release();
    if (f.curPage_) f.ReleasePage(f.curPage_);
    f.curPage_ = page;
    page->SetCurrent(p.Slot);
    f.ordinal_ = p.Ordinal;
    f.ordinalOwed_ = false;
    f.beforeCurrent_ = false;
  }

  // The probe on the cursor's current slot.
  void FromCursor(TProbe& p) {
    // The cursor and the probe both hold this page from here on, so it needs a second pin. Without
    // it, releasing one holder would take the page from the other.
    f.curPage_->SetPins(uint16_t(f.curPage_->Pins() + 1));
    p.Leaf.Reset(f.curPage_);
    // The current slot can lie outside the page's entries, so it is brought back into 1..Count().
    // This needs at least one key, which is why CursorValid has to be checked first.
    p.Slot = std::clamp(f.curPage_->Current(), 1, f.curPage_->Count());
    // Read through Ordinal() and not from the field, because the stored ordinal may still be owed.
    p.Ordinal = f.Ordinal();
  }

  bool CursorValid() const {
    return f.curPage_ && f.curPage_->Position() != 0 && f.curPage_->Count() > 0 && f.curPage_->IsLeaf();
  }
};

// ---- position ----

void TIndexFile::ClearPosition() {
  if (curPage_) ReleasePage(curPage_);
  curPage_ = nullptr;
  ordinal_ = 0;
  ordinalOwed_ = false;
  curRecord_ = 0;
  // An empty view is at its start and at its end at once, so both flags are set.
  startFlag_ = true;
  endFlag_ = true;
  beforeCurrent_ = false;
}

// The pointer leads into the pinned leaf, so it must not be used after the cursor has moved. Null
// stands for no current key, which includes physical order.
const uint8_t* TIndexFile::CurrentKey() const {
  if (PhysicalOrder() || !curPage_) return nullptr;
  const int s = curPage_->Current();
  if (s < 1 || s > curPage_->Count()) return nullptr;
  return curPage_->Key(s);
}

// Returns 0 when there is no current record; real record numbers start at 1.
uint32_t TIndexFile::CurrentRecord() const {
  if (PhysicalOrder()) return curRecord_;
  if (!curPage_) return 0;
  const int s = curPage_->Current();
  if (s < 1 || s > curPage_->Count()) return 0;
  return curPage_->Pointer(s);
}

// The place within the range, counted over keys and not over set members. With a range starting at
// ordinal 41, a cursor on ordinal 45 is at position 5.
int32_t TIndexFile::RangePosition() {
  if (PhysicalOrder()) return Ordinal();
  if (rangeStale_) ComputeRangeOrdinals();
  if (ordinal_ <= 0) return 0;
  return ordinal_ - rangeStart_ + 1;
}

int32_t TIndexFile::ViewCount() {
  if (setActive_) return setCount_;
  if (PhysicalOrder()) return int32_t(RecordCount());
  if (rangeStale_) ComputeRangeOrdinals();
  // Both ends are inclusive, so 41..60 gives 20. A range that falls between two neighbouring keys
  // gives a start one above its end, such as 61 and 60, which counts as 0.
  if (rangeStart_ > 0 && rangeEnd_ > 0) return std::max(0, rangeEnd_ - rangeStart_ + 1);
  return 0;
}

// How many neighbours in a row, the current record included, can be read on from here without a
// hole. In physical order these are consecutive record numbers that are all in the current set.
int TIndexFile::RunLength(int limit, bool forward) {
  if (PhysicalOrder()) {
    if (curRecord_ == 0 || limit < 1) return 1;
    const uint32_t last = currentSet_.Records();
    int run = 1;
    uint32_t r = curRecord_;
    while (run < limit) {
      r = forward ? r + 1 : r - 1;
      // Going back from record 1 makes r 0, which ends the run here before the unsigned number
      // could wrap.
      if (r < 1 || r > last || !currentSet_.Test(r)) break;
      ++run;
    }
    return run;
  }
  if (!curPage_) return 1;
  return curPage_->RunLength(curPage_->Current(), limit, forward);
}

// The stretch of record numbers from the current record to the farthest member worth covering in
// one go, holes included. From record 10 with members 12 and 13 and gaps that are allowed, a limit
// of 4 gives 4, and a limit of 3 stops at 12 and gives 3.
int TIndexFile::MemberSpan(int limit, bool forward) const {
  if (!PhysicalOrder() || !setActive_ || curRecord_ == 0 || limit < 1) return 1;
  uint32_t last = curRecord_;
  for (;;) {
    const uint32_t next = forward ? currentSet_.NextMember(last) : currentSet_.PriorMember(last);
    if (next == 0) break;
    const uint32_t gap = forward ? next - last : last - next;
    const uint32_t span = (forward ? next - curRecord_ : curRecord_ - next) + 1;
    // A wide hole ends the span even when the limit would still allow more.
    if (gap > kMemberGap || span > uint32_t(limit)) break;
    last = next;
  }
  return int((forward ? last - curRecord_ : curRecord_ - last) + 1);
}

// ---- navigation ----

void TIndexFile::First() {
  if (PhysicalOrder()) {
    const uint32_t r = currentSet_.NextMember(0);
    if (r == 0) return ClearPosition();
    curRecord_ = r;
    ordinal_ = 1;
    ordinalOwed_ = false;
    startFlag_ = endFlag_ = beforeCurrent_ = false;
    return;
  }
  // The range ordinals are brought up to date before the walk, so positions reported afterwards
  // belong to the range now active.
  if (rangeStale_) ComputeRangeOrdinals();
  TIndexCursor c(*this);
  for (;;) {
    TProbe p(this);
    TSeek r = rangeActive_ ? c.Lower(p, rangeStartKey_.data(), keyLength_) : c.Edge(p, false);
    if (r == TSeek::Restart) continue;
    if (r == TSeek::None) return ClearPosition();
    if (setActive_) {
      // The range end needs no check in this branch, because CombineSets has already cut the
      // current set down to the range.
      r = c.SkipToMember(p, true);
      if (r == TSeek::Restart) continue;
      if (r == TSeek::None) return ClearPosition();
    } else if (rangeActive_ && c.Compare(p.Key(), rangeEndKey_.data(), keyLength_) > 0) {
      // The first key at or above the range start already lies beyond its end, so the range is
      // empty.
      return ClearPosition();
    }
    c.Take(p);
    startFlag_ = endFlag_ = false;
    return;
  }
}

void TIndexFile::Last() {
  if (PhysicalOrder()) {
    // PriorMember looks strictly below its argument, so one past the last record lets the last
    // record itself be found.
    const uint32_t r = currentSet_.PriorMember(currentSet_.Records() + 1);
    if (r == 0) return ClearPosition();
    curRecord_ = r;
    // In physical order the ordinal counts set members, so the last member's ordinal is the member
    // count. It is at least 1, since a member was just found.
    ordinal_ = std::max<int32_t>(setCount_, 1);
    ordinalOwed_ = false;
    startFlag_ = endFlag_ = beforeCurrent_ = false;
    return;
  }
  if (rangeStale_) ComputeRangeOrdinals();
  TIndexCursor c(*this);
  for (;;) {
    TProbe p(this);
    TSeek r = rangeActive_ ? c.Upper(p, rangeEndKey_.data(), keyLength_) : c.Edge(p, true);
    if (r == TSeek::Restart) continue;
    if (r == TSeek::None) return ClearPosition();
    if (setActive_) {
      r = c.SkipToMember(p, false);
      if (r == TSeek::Restart) continue;
      if (r == TSeek::None) return ClearPosition();
    } else if (rangeActive_ && c.Compare(p.Key(), rangeStartKey_.data(), keyLength_) < 0) {
      return ClearPosition();
    }
    c.Take(p);
    startFlag_ = endFlag_ = false;
    return;
  }
}

void TIndexFile::MoveBy(int32_t n) {
  if (n == 0) return;
  const bool forward = n > 0;
  // Widened first, because the negative of the smallest 32-bit number does not fit in 32 bits.
  int64_t steps = forward ? int64_t(n) : -int64_t(n);
  if (PhysicalOrder()) {
    // The loop below only adds or subtracts one per step, so an owed ordinal must be worked out
    // before the first step.
    SettleOrdinal();
    (forward ? startFlag_ : endFlag_) = false;
    // Standing before the current record, the first step forward is onto it.
    if (forward && beforeCurrent_ && curRecord_ != 0) --steps;
    beforeCurrent_ = false;
    while (steps-- > 0) {
      const uint32_t r = forward ? currentSet_.NextMember(curRecord_)
                                 : currentSet_.PriorMember(curRecord_ == 0 ? currentSet_.Records() + 1 : curRecord_);
      // Running off an end keeps the cursor on the last record reached and only raises the flag.
      if (r == 0) {
        (forward ? endFlag_ : startFlag_) = true;
        return;
      }
      curRecord_ = r;
      ordinal_ += forward ? 1 : -1;
    }
    return;
  }
  TIndexCursor c(*this);
  // The record the cursor stands on. Met again on the way, it is that
  // record under a key another program has moved past the cursor: it was
  // given already, and the step goes on to the next record.
  const uint32_t from = beforeCurrent_ ? 0 : CurrentRecord();
  for (;;) {
    // Without a usable leaf there is nothing to step from, so the move ends at once with the flag
    // of its direction set.
    if (!c.CursorValid()) {
      if (curPage_) ClearPosition();
      beforeCurrent_ = false;
      (forward ? endFlag_ : startFlag_) = true;
      return;
    }
    TProbe p(this);
    c.FromCursor(p);
    int64_t left = steps;
    bool hitEnd = false, restart = false;
    // Standing before the current slot, the first step forward arrives on
    // the slot itself. A walk that restarts finds the cursor put back
    // where it had reached (ReturnTo), maybe before a slot again.
    bool onProbe = forward && beforeCurrent_;
    while (left > 0) {
      // onProbe is spent on the first round: the slot under the cursor then counts as the first
      // arrival without moving. Each later round takes a real step.
      TSeek r = std::exchange(onProbe, false) ? TSeek::Found : forward ? c.Next(p) : c.Prior(p);
      if (r == TSeek::Restart) {
        restart = true;
        break;
      }
      if (r == TSeek::None) {
        hitEnd = true;
        break;
      }
      // Passing the starting record again uses up no step.
      if (from != 0 && p.Record() == from) continue;
      if (setActive_) {
        // With a record set only members count as steps; the keys between them are passed over.
        if (c.Member(p)) --left;
      } else {
        --left;
        if (rangeActive_ && (forward ? c.Compare(p.Key(), rangeEndKey_.data(), keyLength_) > 0
                                     : c.Compare(p.Key(), rangeStartKey_.data(), keyLength_) < 0)) {
          // Without a set, the probe stays on the key just outside the range. One step the other
          // way then arrives on the range's outermost key.
          hitEnd = true;
          break;
        }
      }
    }
    if (restart) continue;
    if (hitEnd && setActive_) {
      // Past the last (first) member: back to the nearest member.
      TSeek r = c.SkipToMember(p, !forward);
      if (r == TSeek::Restart) continue;
      // No member is left in either direction, so the view is empty.
      if (r == TSeek::None) return ClearPosition();
    }
    c.Take(p);
    (forward ? startFlag_ : endFlag_) = false;
    if (hitEnd) (forward ? endFlag_ : startFlag_) = true;
    return;
  }
}

bool TIndexFile::FindKey(const uint8_t* key, int length, bool nearest, bool keepEnds) {
  if (PhysicalOrder()) return false;
  if (rangeStale_) ComputeRangeOrdinals();
  // A shorter length searches by the leading part of the key, and each comparison with the
  // searched key below uses that same length.
  length = std::clamp<int>(length, 0, keyLength_);
  const bool wasStart = startFlag_, wasEnd = endFlag_;
  TIndexCursor c(*this);
  bool found = false;
  for (;;) {
    // Tested inside the loop, because after a restart the index may have become empty.
    if (Root() == 0) {
      ClearPosition();
      return false;
    }
    // A key outside the range leads to the range's nearest end. The end
    // flags are kept below as for any other key: a cursor before the
    // range's first key stands on the key in front of the range, and a
    // walk put back there must still give the first key of the range.
    if (rangeActive_ && !setActive_) {
      if (c.Compare(key, rangeStartKey_.data(), length) < 0) {
        First();
        if (curPage_ == nullptr) return false;  // an empty range
        break;
      }
      if (c.Compare(key, rangeEndKey_.data(), length) > 0) {
        Last();
        if (curPage_ == nullptr) return false;  // an empty range
        break;
      }
    }
    TProbe p(this);
    bool end = false;
    TSeek r = c.Lower(p, key, length);
    if (r == TSeek::Restart) continue;
    if (!p.Leaf) {
      ClearPosition();
      return false;
    }
    found = r == TSeek::Found && c.Compare(p.Key(), key, length) == 0 && (!setActive_ || c.Member(p));
    // On this path a miss without nearest leaves the cursor and its flags untouched.
    if (!found && !nearest) return false;
    if (r == TSeek::None) end = true;  // every key is below: the probe is on the last
    if (setActive_) {
      if (!found) {
        // When every key is below the searched one, there is nothing ahead, and the search for a
        // member turns back at once.
        r = end ? TSeek::None : c.SkipToMember(p, true);
        if (r == TSeek::Restart) continue;
        if (r == TSeek::None) {
          // The member found now lies before the searched key, so the cursor counts as being at
          // the end.
          end = true;
          r = c.SkipToMember(p, false);
          if (r == TSeek::Restart) continue;
          if (r == TSeek::None) {
            ClearPosition();
            return false;
          }
        }
      }
    } else if (rangeActive_ && !found && c.Compare(p.Key(), rangeEndKey_.data(), keyLength_) > 0) {
      // The nearest key is already past the range, so the search ends behind the range's last key.
      end = true;
    }
    c.Take(p);
    startFlag_ = false;
    endFlag_ = end;
    break;
  }
  if (keepEnds) {
    // Keeps a raised start flag only if the new place really is the start of the view. On its
    // first key MoveBy(-1) runs off and the flag stays. On the second key it lands on the first,
    // the flag is down, and MoveBy(1) returns to the second. The end flag is treated the same way
    // below.
    if (wasStart) {
      MoveBy(-1);
      if (!startFlag_) MoveBy(1);
    } else {
      startFlag_ = false;
    }
    if (wasEnd) {
      MoveBy(1);
      if (!endFlag_) MoveBy(-1);
    } else {
      endFlag_ = false;
    }
  }
  return found;
}

// Looks at the whole index and takes no notice of range or record set. On false the cursor has not
// moved.
bool TIndexFile::GotoKeyExact(const uint8_t* key, int length) {
  if (PhysicalOrder()) return false;
  length = std::clamp<int>(length, 0, keyLength_);
  TIndexCursor c(*this);
  for (;;) {
    TProbe p(this);
    TSeek r = c.Lower(p, key, length);
    if (r == TSeek::Restart) continue;
    if (r == TSeek::None || c.Compare(p.Key(), key, length) != 0) return false;
    c.Take(p);
    startFlag_ = endFlag_ = false;
    return true;
  }
}

void TIndexFile::GotoPosition(int32_t n) {
  // In physical order n is a record number, and a negative one is taken as 0, which leads to the
  // first member.
  if (PhysicalOrder()) return GotoRecord(uint32_t(std::max(n, 0)));
  First();
  if (!curPage_) return;
  // A position in front of the view stops on its first key with the start flag set; one behind it
  // stops on the last key with the end flag set.
  if (n < RangePosition()) {
    startFlag_ = true;
    return;
  }
  Last();
  if (!curPage_) return;
  if (RangePosition() < n) {
    endFlag_ = true;
    return;
  }
  TIndexCursor c(*this);
  // Turns a position in the range into an ordinal of the index: with the range starting at 41,
  // position 5 is ordinal 45.
  const int32_t target = rangeStart_ + n - 1;
  for (;;) {
    TProbe p(this);
    TSeek r = c.AtOrdinal(p, target);
    if (r == TSeek::Restart) continue;
    if (r == TSeek::None) return Last();
    bool end = false;
    // The key at this position may be filtered out. The next member is taken instead, or the
    // nearest one before it with the end flag set.
    if (setActive_ && !c.Member(p)) {
      r = c.SkipToMember(p, true);
      if (r == TSeek::Restart) continue;
      if (r == TSeek::None) {
        end = true;
        r = c.SkipToMember(p, false);
        if (r == TSeek::Restart) continue;
        if (r == TSeek::None) return ClearPosition();
      }
    }
    c.Take(p);
    startFlag_ = false;
    endFlag_ = end;
    return;
  }
}

void TIndexFile::GotoRecord(uint32_t recordNumber) {
  if (!PhysicalOrder()) return;
  // NextMember looks strictly above its argument, so one less lets the record itself be found.
  // Number 0 is handled apart, since subtracting from it would wrap.
  uint32_t r = recordNumber >= 1 ? currentSet_.NextMember(recordNumber - 1) : currentSet_.NextMember(0);
  if (r == 0) r = currentSet_.PriorMember(recordNumber);
  if (r == 0) return ClearPosition();
  curRecord_ = r;
  // The number of members up to this record is not known here, so the ordinal is marked as owed
  // until it is needed.
  ordinalOwed_ = true;
  startFlag_ = endFlag_ = beforeCurrent_ = false;
}

void TIndexFile::ReturnTo(const uint8_t* key, bool before) {
  FindKey(key, keyLength_, true, false);
  // An empty view leaves the reset state; with no key at or after key the
  // search ends on the last one with the end flag set.
  const uint8_t* at = CurrentKey();
  if (at == nullptr || startFlag_ || endFlag_) return;
  // Compares the whole key, since landing on a neighbour must be told apart from landing on the
  // key itself.
  const int order = CompareCurrent(at, key, keyLength_);
  if (order < 0) {
    endFlag_ = true;  // only keys before it are left in the view
  } else {
    // If the key is gone and the search landed on a later one, the cursor stands before that later
    // key. With 50 deleted and 60 found, the next step forward gives 60 instead of passing over
    // it.
    beforeCurrent_ = before || order > 0;
  }
}

void TIndexFile::ReturnToRecord(uint32_t record, bool before) {
  GotoRecord(record);
  if (curRecord_ == 0) return;
  if (curRecord_ < record) {
    endFlag_ = true;
  } else {
    // As in ReturnTo: a later record found in place of the missing one has not been given yet, so
    // the next step forward must arrive on it.
    beforeCurrent_ = before || curRecord_ != record;
  }
}

// ---- ranges ----

void TIndexFile::SetRangeStart(const uint8_t* key) {
  // Bytes behind the key length are zeroed. Setting a key does not mark the range ordinals stale;
  // ActivateRange does, so both ends are set before it is called.
  rangeStartKey_.fill(0);
  std::memcpy(rangeStartKey_.data(), key, keyLength_);
}

void TIndexFile::SetRangeEnd(const uint8_t* key) {
  rangeEndKey_.fill(0);
  std::memcpy(rangeEndKey_.data(), key, keyLength_);
}

void TIndexFile::ActivateRange() {
  if (PhysicalOrder()) return;
  rangeActive_ = true;
  // The ordinals are worked out later, by the first call that needs them.
  rangeStale_ = true;
}

void TIndexFile::ResetRange() {
  const uint8_t* collation = owner_->CollationTable();
  // The widest possible bounds: the collation table's entries for the lowest and highest byte, or
  // the plain byte values when there is no table.
  rangeStartKey_.fill(collation ? collation[0] : 0);
  rangeEndKey_.fill(collation ? collation[255] : 0xFF);
  rangeStart_ = 1;
  rangeEnd_ = int32_t(RecordCount());
  rangeActive_ = false;
  rangeStale_ = false;
}

void TIndexFile::ComputeRangeOrdinals() {
  // During a rebuild the ordinals must stay as they are, because BuildRangeSet is working from
  // them.
  if (rebuildingSets_) return;
  rangeStale_ = false;
  if (!rangeActive_ || PhysicalOrder()) {
    rangeStart_ = 1;
    rangeEnd_ = int32_t(RecordCount());
    return;
  }
  if (CompareCurrent(rangeStartKey_.data(), rangeEndKey_.data(), keyLength_) > 0) {
    // A start key above the end key is an empty range, and ordinal 0 is how the readers of these
    // two fields recognise one.
    rangeStart_ = rangeEnd_ = 0;
    return;
  }
  TIndexCursor c(*this);
  for (;;) {
    // Both ends are searched again after a restart, since ordinals from before and after a change
    // would not belong together.
    TProbe low(this), high(this);
    TSeek a = c.Lower(low, rangeStartKey_.data(), keyLength_);
    if (a == TSeek::Restart) continue;
    TSeek b = c.Upper(high, rangeEndKey_.data(), keyLength_);
    if (b == TSeek::Restart) continue;
    rangeStart_ = a == TSeek::Found ? low.Ordinal : 0;
    rangeEnd_ = b == TSeek::Found ? high.Ordinal : 0;
    return;
  }
}

// Makes one attempt and returns false when the table changed meanwhile, leaving the retry to the
// caller, whose other results are then out of date too. The count comes from two walks down the
// tree, whatever the number of keys between the bounds.
bool TIndexFile::CountKeysBetween(const uint8_t* low, const uint8_t* high, int length, int32_t& count) {
  count = 0;
  if (PhysicalOrder()) return true;
  if (CompareCurrent(low, high, length) > 0) return true;
  TIndexCursor c(*this);
  TProbe a(this), b(this);
  TSeek ra = c.Lower(a, low, length);
  if (ra == TSeek::Restart) return false;
  TSeek rb = c.Upper(b, high, length);
  if (rb == TSeek::Restart) return false;
  if (ra == TSeek::Found && rb == TSeek::Found) count = std::max(0, b.Ordinal - a.Ordinal + 1);
  return true;
}

bool TIndexFile::CollectKeysBetween(const uint8_t* low, const uint8_t* high, int length, TRecordSet& set) {
  // Emptied first, so a caller that repeats after false does not keep records from the broken
  // attempt.
  set.ClearAll();
  if (PhysicalOrder() || CompareCurrent(low, high, length) > 0) return true;
  TIndexCursor c(*this);
  TProbe p(this);
  TSeek r = c.Lower(p, low, length);
  if (r == TSeek::Restart) return false;
  if (r == TSeek::None) return true;
  for (;;) {
    p.Leaf->SetProbe(p.Slot);
    if (p.Leaf->CollectUpTo(high, length, set)) return true;
    // The leaf is used up without passing high, so the slot is put on its last key and Next
    // crosses to the following leaf.
    p.Slot = p.Leaf->Count();
    r = c.Next(p);
    if (r == TSeek::Restart) return false;
    if (r == TSeek::None) return true;
  }
}

// Gives the ordinals first..last of the keys between two optional bounds; last below first means
// none. For keys 10, 20, 20, 30 a low bound of 20 gives first 2 when inclusive and 4 when
// exclusive. A high bound of 20 gives last 3 when inclusive and 1 when exclusive.
bool TIndexFile::KeyOrdinals(TKeyBound low, TKeyBound high, int length, int32_t& first, int32_t& last) {
  first = 1;
  last = 0;
  if (PhysicalOrder()) return true;
  TIndexCursor c(*this);
  TProbe end(this);
  TSeek r = c.Edge(end, true);
  if (r == TSeek::Restart) return false;
  if (r == TSeek::None) return true;
  const int32_t total = end.Ordinal;
  last = total;
  // The first key at or above a key (Lower) and the last at or below it
  // (Upper) give both kinds of bound at both ends.
  if (low.Key) {
    TProbe p(this);
    r = low.Inclusive ? c.Lower(p, low.Key, length) : c.Upper(p, low.Key, length);
    if (r == TSeek::Restart) return false;
    if (low.Inclusive) {
      // No key reaches the low bound, so first is put behind the last key and the result is empty.
      first = r == TSeek::Found ? p.Ordinal : total + 1;
    } else {
      first = (r == TSeek::Found ? p.Ordinal : 0) + 1;
    }
  }
  if (high.Key) {
    TProbe p(this);
    r = high.Inclusive ? c.Upper(p, high.Key, length) : c.Lower(p, high.Key, length);
    if (r == TSeek::Restart) return false;
    if (high.Inclusive) {
      last = r == TSeek::Found ? p.Ordinal : 0;
    } else {
      last = (r == TSeek::Found ? p.Ordinal : total + 1) - 1;
    }
  }
  return true;
}

// Sets the records of the keys with ordinals from..to.
bool TIndexFile::CollectOrdinals(int32_t from, int32_t to, TRecordSet& set) {
  // The set is added to and not cleared, so that BuildRangeSet can collect two stretches into one
  // set.
  if (from > to) return true;
  TIndexCursor c(*this);
  TProbe p(this);
  TSeek r = c.AtOrdinal(p, std::max(from, 1));
  if (r == TSeek::Restart) return false;
  if (r == TSeek::None) return true;
  for (;;) {
    TPage& leaf = *p.Leaf;
    for (int s = p.Slot; s <= leaf.Count(); ++s, ++p.Ordinal) {
      if (p.Ordinal > to) return true;
      set.Set(leaf.Pointer(s));
    }
    // The loop leaves the ordinal one past the leaf's last key, and Next adds one itself. After a
    // leaf with ordinals 1..40 it goes from 41 back to 40, and Next makes it 41 for the first key
    // of the next leaf.
    --p.Ordinal;
    p.Slot = leaf.Count();
    r = c.Next(p);
    if (r == TSeek::Restart) return false;
    if (r == TSeek::None) return true;
  }
}

// ---- record sets ----

bool TIndexFile::NeedSetMode() const {
  // Physical order has no keys to walk and finds its records through the set alone. A range by
  // itself needs no set in index order, because key comparisons handle it.
  if (PhysicalOrder()) return true;
  for (const auto& filter : filters_)
    if (filter->Active) return true;
  return false;
}

void TIndexFile::UpdateSetMode() {
  const bool need = NeedSetMode();
  // Switching on only raises the flag; the sets get their contents from RebuildSets and then
  // CombineSets. Switching off frees them.
  if (need == setActive_) return;
  setActive_ = need;
  if (!need) {
    currentSet_.Free();
    rangeSet_.Free();
    validSet_.Free();
    setCount_ = 0;
  }
}

void TIndexFile::SizeCurrentSet() { currentSet_.Resize(owner_->PhysicalRecordCount()); }

bool TIndexFile::BuildRangeSet() {
  if (!rangeActive_ || PhysicalOrder()) {
    rangeSet_.Free();
    return true;
  }
  rangeSet_.Resize(owner_->PhysicalRecordCount());
  rangeSet_.ClearAll();
  const int32_t n = rangeStart_ > 0 && rangeEnd_ > 0 ? std::max(0, rangeEnd_ - rangeStart_ + 1) : 0;
  if (n == 0) return true;
  // With 100 keys and a range of 11..90, 80 lie inside and 20 outside, so ordinals 1..10 and those
  // from 91 on are collected and the set is inverted.
  if (int64_t(RecordCount()) - n < n) {
    // More than half the keys lie inside: collect the others and invert.
    if (!CollectOrdinals(1, rangeStart_ - 1, rangeSet_)) return false;
    if (!CollectOrdinals(rangeEnd_ + 1, INT32_MAX, rangeSet_)) return false;
    // The inverted set can also hold record numbers that have no key in this index. They drop out
    // when it is combined with validSet_.
    rangeSet_.Invert();
    return true;
  }
  return CollectKeysBetween(rangeStartKey_.data(), rangeEndKey_.data(), keyLength_, rangeSet_);
}

bool TIndexFile::BuildValidSet() {
  const uint32_t records = owner_->PhysicalRecordCount();
  validSet_.Resize(records);
  if (NoPrimaryIndex()) {
    // Only the data file knows which of its slots are deleted here.
    validSet_.ClearAll();
    return owner_->MarkActiveRecords(validSet_);
  }
  // The count and collect calls below work on the current index, so it is switched to the deleted
  // index first.
  TIndexSwitch deleted(this, kDeletedIndex);
  // The first key byte is 1 for a deleted record and 0 for an active one. The other four bytes run
  // from lowest to highest, so the bounds take in every record of that kind.
  uint8_t low[kDeletedKeyLength] = {1, 0, 0, 0, 0};
  uint8_t high[kDeletedKeyLength] = {1, 0xFF, 0xFF, 0xFF, 0xFF};
  int32_t deletedCount = 0;
  if (!CountKeysBetween(low, high, kDeletedKeyLength, deletedCount)) return false;
  // Collects whichever group is smaller. With 100 records and 60 deleted, the 40 active ones are
  // collected directly; with 10 deleted, those 10 are collected and the set is inverted.
  if (int64_t(records) - deletedCount <= deletedCount) {
    // Fewer active than deleted records: collect the active ones.
    low[0] = high[0] = 0;
    return CollectKeysBetween(low, high, kDeletedKeyLength, validSet_);
  }
  if (!CollectKeysBetween(low, high, kDeletedKeyLength, validSet_)) return false;
  validSet_.Invert();
  return true;
}

bool TIndexFile::EvaluateFilter(TIndexFilter& filter, bool narrowByEarlier) {
  // A filter is offered only records that are active and inside the range, and a combining filter
  // only those that the active filters before it let through.
  TRecordSet candidates = validSet_;
  if (rangeActive_ && !PhysicalOrder()) candidates.And(rangeSet_);
  if (narrowByEarlier && filter.Combine) {
    for (const auto& other : filters_) {
      // Stops at the filter itself, since in a rebuild the later ones have not been evaluated yet.
      if (other.get() == &filter) break;
      if (other->Active) candidates.And(other->ResultSet());
    }
  }
  // A true result from Evaluate means the work was not finished; it is turned round so that true
  // means done, as in the other build steps.
  return !filter.Evaluate(candidates, owner_->PhysicalRecordCount());
}

void TIndexFile::RebuildSets() {
  if (!setActive_ || rebuildingSets_) return;
  // Must come before the flag is raised, because ComputeRangeOrdinals returns at once during a
  // rebuild.
  if (rangeStale_ || rangeActive_) ComputeRangeOrdinals();
  rebuildingSets_ = true;
  try {
    // A step that returns false starts the whole round again, so the sets of one finished round
    // come from one pass. currentSet_ gets only its size here; CombineSets fills it.
    for (bool done = false; !done;) {
      SizeCurrentSet();
      done = BuildRangeSet() && BuildValidSet();
      for (auto& filter : filters_) {
        if (!done) break;
        if (filter->Active) done = EvaluateFilter(*filter, true);
      }
    }
  } catch (...) {
    // If the flag stayed up after an exception, every later rebuild would return without doing
    // anything.
    rebuildingSets_ = false;
    throw;
  }
  rebuildingSets_ = false;
}

void TIndexFile::CombineSets() {
  if (rebuildingSets_ || combiningSets_ || !setActive_) return;
  combiningSets_ = true;
  SizeCurrentSet();
  const uint32_t records = currentSet_.Records();
  validSet_.Resize(records);
  currentSet_.ClearAll();
  currentSet_.Or(validSet_);
  if (rangeActive_ && !PhysicalOrder()) {
    rangeSet_.Resize(records);
    currentSet_.And(rangeSet_);
  }
  for (const auto& filter : filters_)
    if (filter->Active) currentSet_.And(filter->ResultSet());
  // Counted afresh here; CombineSetsAt and NoteRecordDeleted then keep the count in step one
  // record at a time.
  setCount_ = int32_t(currentSet_.Count());
  combiningSets_ = false;
}

void TIndexFile::CombineSetsAt(uint32_t recordNumber) {
  if (rebuildingSets_ || combiningSets_ || !setActive_) return;
  const uint32_t records = currentSet_.Records();
  // The short way works only while the set still has the size of the file. Otherwise, or for a
  // number outside it, everything is combined again.
  if (owner_->PhysicalRecordCount() != records || recordNumber == 0 || recordNumber > records) {
    CombineSets();
    return;
  }
  bool member = validSet_.Test(recordNumber);
  if (member && rangeActive_ && !PhysicalOrder()) member = rangeSet_.Test(recordNumber);
  for (const auto& filter : filters_)
    if (member && filter->Active) member = filter->ResultSet().Test(recordNumber);
  // Unchanged membership must leave setCount_ alone, or the record would be counted twice.
  if (member == currentSet_.Test(recordNumber)) return;
  currentSet_.Assign(recordNumber, member);
  setCount_ += member ? 1 : -1;
}

// Brings the range, valid and filter sets up to date for one stored record. Its membership in the
// current set is not decided here; CombineSetsAt works that out from these sets.
void TIndexFile::NoteRecordStored(uint32_t recordNumber, const uint8_t* recordBuffer) {
  if (!setActive_) return;
  // Makes room for a newly added record, which also lets CombineSetsAt find matching sizes and
  // take its short way.
  SizeCurrentSet();
  const uint32_t records = owner_->PhysicalRecordCount();
  if (rangeActive_ && !PhysicalOrder()) {
    std::array<uint8_t, kMaxKeyLength> key{};
    owner_->BuildCurrentKey(recordBuffer, key.data());
    // The range test uses the key built from the new record contents, so a changed key can move
    // the record into or out of the range.
    const bool inside = CompareCurrent(key.data(), rangeStartKey_.data(), keyLength_) >= 0 &&
                        CompareCurrent(key.data(), rangeEndKey_.data(), keyLength_) <= 0;
    rangeSet_.Resize(records);
    rangeSet_.Assign(recordNumber, inside);
  }
  validSet_.Resize(records);
  validSet_.Set(recordNumber);
  for (auto& filter : filters_)
    if (filter->Active) filter->TestRecord(records, recordNumber, recordBuffer);
}

void TIndexFile::NoteRecordDeleted(uint32_t recordNumber) {
  if (!setActive_) return;
  rangeSet_.Clear(recordNumber);
  validSet_.Clear(recordNumber);
  for (auto& filter : filters_)
    if (filter->Active) filter->ClearRecord(recordNumber);
  // Here the current set is updated directly, because a deleted record can be no member whatever
  // the filters say. The test keeps the count right when the record was not in view.
  if (currentSet_.Test(recordNumber)) {
    currentSet_.Clear(recordNumber);
    --setCount_;
  }
}

// ---- filters ----

int TIndexFile::FindFilter(TIndexFilter* handle) const {
  // Handles are only compared as addresses and never followed, so an unknown one simply gives -1.
  for (size_t i = 0; i < filters_.size(); ++i)
    if (filters_[i].get() == handle) return int(i);
  return -1;
}

int TIndexFile::AddFilter(std::unique_ptr<TIndexFilter> filter, TIndexFilter** handle) {
  if (handle) *handle = nullptr;
  if (!filter) return 10051;
  // The handle is taken before the move, after which filter is empty. The list owns the object,
  // and the handle stays good until RemoveFilter destroys it.
  if (handle) *handle = filter.get();
  filters_.push_back(std::move(filter));
  return 0;
}

int TIndexFile::ReplaceFilterExpression(TIndexFilter* handle, const std::function<bool(TIndexFilter&)>& replace) {
  const int at = FindFilter(handle);
  if (at < 0) return 10050;
  // The callback changes the filter in place, so its handle stays the same. The stored result set
  // is not evaluated again here.
  if (!replace || !replace(*filters_[at])) return 10051;
  return 0;
}

int TIndexFile::RemoveFilter(TIndexFilter* handle) {
  if (handle == nullptr) {
    filters_.clear();
  } else {
    const int at = FindFilter(handle);
    if (at < 0) return 10050;
    filters_.erase(filters_.begin() + at);
  }
  // Removing the last active filter ends set mode in index order. If set mode stays on, the
  // current set still reflects the removed filter until it is combined again.
  UpdateSetMode();
  return 0;
}

int TIndexFile::SetFilterActive(TIndexFilter* handle, bool active) {
  if (handle == nullptr) {
    // A null handle stands for all filters, as in RemoveFilter.
    for (auto& filter : filters_) filter->Active = active;
  } else {
    const int at = FindFilter(handle);
    if (at < 0) return 10050;
    filters_[at]->Active = active;
  }
  UpdateSetMode();
  return 0;
}

int TIndexFile::ActivateFilter(TIndexFilter* handle) { return SetFilterActive(handle, true); }

int TIndexFile::DeactivateFilter(TIndexFilter* handle) { return SetFilterActive(handle, false); }

int TIndexFile::RefreshFilter(TIndexFilter* handle) {
  // A null handle is an unknown filter here, since AddFilter never stores a null one.
  const int at = FindFilter(handle);
  if (at < 0) return 10050;
  // An inactive filter has no part in the view, so there is nothing to refresh and this counts as
  // success.
  if (!setActive_ || !filters_[at]->Active || rebuildingSets_) return 0;
  if (rangeStale_ || rangeActive_) ComputeRangeOrdinals();
  rebuildingSets_ = true;
  try {
    for (bool done = false; !done;) {
      SizeCurrentSet();
      // The range and valid sets are rebuilt as well, because the filter's candidates are taken
      // from them. The other filters keep their results, and the current set changes only when the
      // sets are combined.
      done = BuildRangeSet() && BuildValidSet() && EvaluateFilter(*filters_[at], true);
    }
  } catch (...) {
    rebuildingSets_ = false;
    throw;
  }
  rebuildingSets_ = false;
  return 0;
}
