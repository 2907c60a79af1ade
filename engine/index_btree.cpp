// Insertion and deletion of keys in the current index's B+tree.
//
// Invariants every operation keeps (index_check.cpp tests them):
//  - a node entry's key is the first key of its child, its count the number
//    of leaf entries below the child;
//  - the pages of one level are chained through previous/next in key order,
//    across parents; the first page of a level has no previous, the last no
//    next;
//  - keys are distinct within an index (non-unique secondary keys end in
//    the row id), and ascend under the index's key order;
//  - an uncompressed page holds at most its capacity of entries, a
//    compressed leaf at most 4083 bytes of packed entries; only the root may
//    be a leaf without parent, and every leaf lies at the same depth.
//
// A change descends from the root and remembers the path (node position and
// slot taken) instead of relying on the nodes staying cached: a long path
// may not fit a cache of 31 pages, and a re-fetched node lost its registers.
// Every change runs inside a key operation whose journal puts the touched
// pages and the header back when the change fails part-way.
#include <array>
#include <cstring>
#include <vector>

#include "engine/engine_error.h"
#include "engine/index_internal.h"

namespace {
constexpr size_t kMaxTreeDepth = 64;  // deeper than any tree of a 2 GB file
}

struct TPathStep {
  uint32_t Position;
  int Slot;  // the node slot the descent went through (1-based)
};

// The steps of one descent, held in place: a key change allocates nothing
// for its path.
class TPath {
 public:
  size_t size() const { return size_; }
  const TPathStep& operator[](size_t at) const { return steps_[at]; }
  // REQUIRES: size() <= kMaxTreeDepth (the descents check it first).
  void push_back(const TPathStep& step) { steps_[size_++] = step; }

 private:
  std::array<TPathStep, kMaxTreeDepth + 1> steps_;
  size_t size_ = 0;
};

struct TIndexTree {
  TIndexFile& f;
  TPath path;

  explicit TIndexTree(TIndexFile& file) : f(file) {}

  int K() const { return f.keyLength_; }

  TPage* Fetch(uint32_t position) {
    if (position == 0) f.IndexError(8965);
    return f.FetchForChange(position);
  }

  // Writes key into the slot of every ancestor through which the first
  // entry of the page at `depth` is reached.
  void PropagateFirstKey(size_t depth, const uint8_t* key) {
    // The key may lie in a page the loop changes.
    std::array<uint8_t, kMaxKeyLength> copy;
    std::memcpy(copy.data(), key, size_t(K()));
    for (size_t d = depth; d > 0; --d) {
      const TPathStep& step = path[d - 1];
      TPinned parent(&f, Fetch(step.Position));
      if (step.Slot < 1 || step.Slot > parent->Count()) f.IndexError(8965);
      parent->SetCurrent(step.Slot);
      if (std::memcmp(parent->Key(step.Slot), copy.data(), K()) != 0) parent->SetKey(copy.data());
      if (step.Slot != 1) break;
    }
  }

  // Inserts (key, pointer, count) after the page's current slot; splits
  // upward as needed. The page stays pinned by the caller.
  void InsertIntoPage(TPage* page, const uint8_t* key, uint32_t pointer, uint32_t count, size_t depth) {
    page->InsertAfterCurrent(key);
    page->SetPointer(pointer);
    page->SetSubtreeCount(count);
    if (page->Current() == 1) PropagateFirstKey(depth, key);
    if (page->Overflows()) SplitOverflow(page, depth);
  }

  void SplitOverflow(TPage* page, size_t depth) {
    const bool wasRoot = page->IsRoot();
    TPinned right(&f, f.AllocatePage());
    Split(page, right.get());
    if (wasRoot) {
      TPinned root(&f, f.AllocatePage());
      root->SetKind(pkRootNode);
      root->SetCurrent(0);
      for (TPage* child : {page, right.get()}) {
        root->InsertAfterCurrent(child->Key(1));
        root->SetPointer(child->Position());
        root->SetSubtreeCount(child->SubtreeTotal());
        child->SetParentPosition(root->Position());
      }
      f.SetRoot(root->Position());
      return;
    }
    if (depth == 0) f.IndexError(8965);
    const TPathStep& step = path[depth - 1];
    TPinned parent(&f, Fetch(step.Position));
    if (step.Slot < 1 || step.Slot > parent->Count()) f.IndexError(8965);
    parent->SetCurrent(step.Slot);
    parent->SetSubtreeCount(page->SubtreeTotal());
    std::vector<uint8_t> first(right->Key(1), right->Key(1) + K());
    InsertIntoPage(parent.get(), first.data(), right->Position(), right->SubtreeTotal(), depth - 1);
  }

  // Moves the upper half of page into the new page `right`, which follows
  // it on its level.
  void Split(TPage* page, TPage* right) {
    const uint8_t kind = page->IsLeaf() ? pkLeaf : pkNode;
    page->SetKind(kind);
    right->SetKind(kind);
    const int n = page->Count();
    const int moved = n / 2;
    right->TakeSlots(*page, n - moved + 1, moved, 1);
    const uint32_t oldNext = page->Next();
    right->SetNext(oldNext);
    if (oldNext != 0) {
      TPinned next(&f, Fetch(oldNext));
      next->SetPrev(right->Position());
    }
    page->SetNext(right->Position());
    right->SetPrev(page->Position());
    right->SetParentPosition(page->ParentPosition());
    if (page->Compressed()) {
      // Halves by count need not halve by bytes: shift single entries
      // until both fit.
      if (page->PackedSize() > kPageEntryArea) {
        while (page->PackedSize() > kPageEntryArea && page->Count() > 1)
          right->TakeSlots(*page, page->Count(), 1, 1);
      } else {
        while (right->PackedSize() > kPageEntryArea && right->Count() > 1)
          page->TakeSlots(*right, 1, 1, page->Count() + 1);
      }
      if (page->Overflows() || right->Overflows()) f.IndexError(8965);
    }
  }

  // Removes the page's current slot, then rebalances. The page stays pinned
  // by the caller.
  void RemoveFromPage(TPage* page, size_t depth) {
    const int removed = page->Current();
    page->DeleteCurrent();
    if (page->Count() > 0 && removed == 1) PropagateFirstKey(depth, page->Key(1));
    if (page->Compressed()) {
      // Compressed leaves are never merged; an empty one leaves the tree.
      if (page->Count() == 0) {
        RemoveEmptyPage(page, depth);
      } else if (page->Overflows()) {
        // The entry after the removed one may share fewer leading bytes
        // with its new predecessor and so take more room: split rather than
        // keep a page that can no longer be written.
        SplitOverflow(page, depth);
      }
      return;
    }
    const int capacity = page->Capacity();
    if (page->Count() >= capacity / 2 && page->Count() > 0) return;
    if (depth == 0) {
      if (page->Count() == 0) {
        f.FreePage(page);
        f.SetRoot(0);
      } else if (!page->IsLeaf() && page->Count() == 1) {
        CollapseRoot(page);
      }
      return;
    }
    const TPathStep& step = path[depth - 1];
    TPinned parent(&f, Fetch(step.Position));
    const int k = step.Slot;
    if (k < 1 || k > parent->Count()) f.IndexError(8965);
    if (k > 1) {
      TPinned left(&f, Fetch(parent->Pointer(k - 1)));
      if (page->Count() + left->Count() < capacity) {
        left->TakeSlots(*page, 1, page->Count(), left->Count() + 1);
        const uint32_t next = page->Next();
        left->SetNext(next);
        if (next != 0) {
          TPinned after(&f, Fetch(next));
          after->SetPrev(left->Position());
        }
        f.FreePage(page);
        parent->SetCurrent(k - 1);
        parent->SetSubtreeCount(left->SubtreeTotal());
        left.Reset();
        parent->SetCurrent(k);
        RemoveFromPage(parent.get(), depth - 1);
      } else {
        const int total = page->Count() + left->Count();
        const int keep = (total + 1) / 2;
        page->TakeSlots(*left, keep + 1, left->Count() - keep, 1);
        page->SetCurrent(1);
        parent->SetCurrent(k);
        parent->SetKey(page->Key(1));
        parent->SetSubtreeCount(page->SubtreeTotal());
        parent->SetCurrent(k - 1);
        parent->SetSubtreeCount(left->SubtreeTotal());
        parent->SetCurrent(k);
      }
    } else if (parent->Count() > 1) {
      TPinned right(&f, Fetch(parent->Pointer(2)));
      if (page->Count() + right->Count() < capacity) {
        right->TakeSlots(*page, 1, page->Count(), 1);
        const uint32_t prev = page->Prev();
        right->SetPrev(prev);
        if (prev != 0) {
          TPinned before(&f, Fetch(prev));
          before->SetNext(right->Position());
        }
        f.FreePage(page);
        parent->SetCurrent(2);
        parent->SetKey(right->Key(1));
        parent->SetSubtreeCount(right->SubtreeTotal());
        right.Reset();
        parent->SetCurrent(1);
        RemoveFromPage(parent.get(), depth - 1);
      } else {
        const int total = page->Count() + right->Count();
        const bool wasEmpty = page->Count() == 0;
        page->TakeSlots(*right, 1, total / 2 - page->Count(), page->Count() + 1);
        parent->SetCurrent(1);
        parent->SetSubtreeCount(page->SubtreeTotal());
        if (wasEmpty) {
          // The page's first key came from its sibling: its slot and the
          // slots above it must name it.
          std::vector<uint8_t> first(page->Key(1), page->Key(1) + K());
          parent->SetKey(first.data());
          PropagateFirstKey(depth - 1, first.data());
        }
        parent->SetCurrent(2);
        parent->SetKey(right->Key(1));
        parent->SetSubtreeCount(right->SubtreeTotal());
        parent->SetCurrent(1);
      }
    } else if (page->Count() == 0) {
      // The only child of its parent (possible with three entries per
      // node): an empty page cannot stay in the tree.
      RemoveEmptyPage(page, depth);
    }
  }

  void RemoveEmptyPage(TPage* page, size_t depth) {
    if (depth == 0) {
      f.FreePage(page);
      f.SetRoot(0);
      return;
    }
    const uint32_t prev = page->Prev(), next = page->Next();
    if (next != 0) {
      TPinned after(&f, Fetch(next));
      after->SetPrev(prev);
    }
    if (prev != 0) {
      TPinned before(&f, Fetch(prev));
      before->SetNext(next);
    }
    f.FreePage(page);
    const TPathStep& step = path[depth - 1];
    TPinned parent(&f, Fetch(step.Position));
    if (step.Slot < 1 || step.Slot > parent->Count()) f.IndexError(8965);
    parent->SetCurrent(step.Slot);
    RemoveFromPage(parent.get(), depth - 1);
  }

  void CollapseRoot(TPage* root) {
    const uint32_t child = root->Pointer(1);
    f.SetRoot(child);
    f.FreePage(root);
    TPinned page(&f, Fetch(child));
    page->SetKind(page->IsLeaf() ? pkRootLeaf : pkRootNode);
    page->SetPrev(0);
    page->SetNext(0);
    page->SetParentPosition(0);
  }
};

bool TIndexFile::FindKeyExact(const uint8_t* key) {
  for (;;) {
    const uint32_t root = Root();
    if (root == 0 || index_ == kPhysicalOrder) return false;
    TPinned page(this);
    if (!FetchPage(root, false, page.Slot())) continue;
    bool restart = false;
    for (size_t depth = 0; !page->IsLeaf(); ++depth) {
      if (depth > kMaxTreeDepth) IndexError(8965);
      int s = page->LastAtOrBelow(key, keyLength_);
      const uint32_t child = page->Pointer(s == 0 ? 1 : s);
      if (child == 0) IndexError(8965);
      TPinned next(this);
      if (!FetchPage(child, false, next.Slot())) {
        restart = true;
        break;
      }
      next->SetParentPosition(page->Position());
      page.Reset(next.Release());
    }
    if (restart) continue;
    return page->Count() > 0 && page->FindEqual(key, keyLength_) != 0;
  }
}

void TIndexFile::CheckUnique(const uint8_t* key) {
  if ((index_ == 0 || unique_) && FindKeyExact(key)) IndexError(9729);
}

void TIndexFile::InsertKey(const uint8_t* key, uint32_t recordNumber) {
  if (index_ == kPhysicalOrder || keyLength_ == 0) IndexError(8965);
  ClearPosition();
  rangeStale_ = true;
  TKeyOperation operation(this);
  TIndexTree tree(*this);
  const uint32_t root = Root();
  if (root == 0) {
    TPinned page(this, AllocatePage());
    page->SetKind(pkRootLeaf);
    page->SetCurrent(0);
    page->InsertAfterCurrent(key);
    page->SetPointer(recordNumber);
    SetRoot(page->Position());
    operation.Done();
    return;
  }
  TPinned page(this, tree.Fetch(root));
  while (!page->IsLeaf()) {
    if (tree.path.size() > kMaxTreeDepth) IndexError(8965);
    const int s = page->LastAtOrBelow(key, keyLength_);
    const int child = s == 0 ? 1 : s;
    page->SetCurrent(child);
    page->SetSubtreeCount(page->SubtreeCount(child) + 1);
    page->SetCurrent(s);
    tree.path.push_back({page->Position(), child});
    TPage* next = tree.Fetch(page->Pointer(child));
    next->SetParentPosition(page->Position());
    page.Reset(next);
  }
  const int s = page->LastAtOrBelow(key, keyLength_);
  if (s > 0 && CompareCurrent(page->Key(s), key, keyLength_) == 0) IndexError(9729);
  page->SetCurrent(s);
  tree.InsertIntoPage(page.get(), key, recordNumber, 0, tree.path.size());
  operation.Done();
}

// The counts on the way down go before the leaf shows whether the key is
// there: a missing key's 8708 takes them back with the key operation, as
// an insert's 9729 does, instead of a search of its own before every delete.
void TIndexFile::DeleteKey(const uint8_t* key) {
  if (Root() == 0 || index_ == kPhysicalOrder) IndexError(8708);
  ClearPosition();
  rangeStale_ = true;
  TKeyOperation operation(this);
  TIndexTree tree(*this);
  TPinned page(this, tree.Fetch(Root()));
  while (!page->IsLeaf()) {
    if (tree.path.size() > kMaxTreeDepth) IndexError(8965);
    int s = page->LastAtOrBelow(key, keyLength_);
    if (s == 0) s = 1;
    page->SetCurrent(s);
    if (page->SubtreeCount(s) == 0) IndexError(8965);
    page->SetSubtreeCount(page->SubtreeCount(s) - 1);
    tree.path.push_back({page->Position(), s});
    TPage* next = tree.Fetch(page->Pointer(s));
    next->SetParentPosition(page->Position());
    page.Reset(next);
  }
  const int s = page->Count() > 0 ? page->FindEqual(key, keyLength_) : 0;
  if (s == 0) IndexError(8708);
  page->SetCurrent(s);
  tree.RemoveFromPage(page.get(), tree.path.size());
  operation.Done();
}

void TIndexFile::UpdateKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNumber) {
  TKeyOperation operation(this);
  DeleteKey(oldKey);
  InsertKey(newKey, recordNumber);
  operation.Done();
}
