/*
 * Checks an index file against the rules its B+trees keep and returns the violations as texts.
 * CheckIndexFile runs CheckIndex over the slots, and that walks the tree and then the free list of
 * one index through a TChecker. The walks share one map of pages already reached, which shows
 * pages used twice and, once every slot is done, pages used nowhere. A damaged link or unreadable
 * page ends the walk it occurs in, while most other findings are noted and the walk goes on.
 */
#include "engine/index_check.h"

#include <cstring>

#include "engine/index_internal.h"

namespace {

// The state of one index's check. The index must already be selected in f, since the root, key
// length and free list are read from the current index. seen is a reference, so that marks made
// for one index are visible to the next.
struct TChecker {
  TIndexFile& f;
  int slot;
  std::vector<bool>& seen;
  std::vector<std::string> problems;
  std::string name;

  void Report(const std::string& text) { problems.push_back("index " + name + ": " + text); }
  std::string At(uint32_t position) { return "page " + std::to_string(position) + ": "; }

  // Marks a position as used; false when it is invalid or met before.
  bool Claim(uint32_t position, const char* what) {
    // A usable position is not 0, lies on a page boundary and is below the next position to be
    // handed out. Testing this first also bounds how far seen can grow below.
    const uint32_t next = f.NextPagePosition();
    if (position == 0 || position % kIndexPageSize != 0 || position >= next) {
      Report(std::string(what) + " position " + std::to_string(position) + " is not a page of the file");
      return false;
    }
    size_t i = position / kIndexPageSize;
    if (i >= seen.size()) seen.resize(i + 1, false);
    if (seen[i]) {
      Report(At(position) + std::string(what) + " reached twice");
      return false;
    }
    seen[i] = true;
    return true;
  }

  // What a parent entry says about its child, kept until the child itself is read on the next
  // level. The root has no parent, so its key is empty and its total is not compared.
  struct TExpect {
    uint32_t Position;
    std::vector<uint8_t> FirstKey;  // empty for the root
    uint32_t Total;
  };

  // Walks the tree one level at a time, left to right, and returns the number of leaf entries. If
  // a page cannot be claimed or read the count is partial, so CheckIndex may report a wrong key
  // count as well.
  uint64_t CheckTree() {
    const uint32_t root = f.Root();
    if (root == 0) return 0;
    const int k = f.KeyLength();
    std::vector<TExpect> level{{root, {}, 0}};
    uint64_t keys = 0;
    for (int depth = 0; !level.empty(); ++depth) {
      if (depth > 64) {
        Report("tree deeper than 64 levels");
        return keys;
      }
      std::vector<TExpect> below;
      // Lives across the pages of a level, so the first key of a page is also compared with the
      // last key of the page before it.
      std::vector<uint8_t> lastKey;
      uint32_t prevPosition = 0;
      bool leaves = false;
      for (size_t i = 0; i < level.size(); ++i) {
        const TExpect& e = level[i];
        // Claiming before fetching makes the walk end when a damaged pointer leads back to a page
        // already visited.
        if (!Claim(e.Position, "tree page")) return keys;
        TPinned page(&f);
        if (!f.FetchPage(e.Position, false, page.Slot())) {
          Report(At(e.Position) + "could not be read");
          return keys;
        }
        const TPage& p = *page;
        const bool isRoot = depth == 0;
        const uint8_t kind = p.Kind();
        if (isRoot ? (kind != pkRootNode && kind != pkRootLeaf) : (kind != pkNode && kind != pkLeaf))
          Report(At(e.Position) + "kind " + std::to_string(kind) + " at depth " + std::to_string(depth));
        // The first page decides what the level holds; a mixed level means leaves at different
        // depths.
        if (i == 0) leaves = p.IsLeaf();
        else if (p.IsLeaf() != leaves) Report(At(e.Position) + "leaves and nodes on one level");
        // The checks below read Key(1), which an empty page does not have.
        if (p.Count() == 0) {
          Report(At(e.Position) + "empty page in the tree");
          continue;
        }
        CheckUnusedBytes(e.Position, p);
        // A compressed page is limited by bytes, not by entries. Its stored packed size must also
        // equal the sum of its entries, as splitting relies on that figure.
        if (p.Compressed()) {
          int packed = 0;
          for (int s = 1; s <= p.Count(); ++s) packed += p.EntrySize(s);
          if (packed != p.PackedSize()) Report(At(e.Position) + "packed size out of step with its entries");
          if (packed > kPageEntryArea) Report(At(e.Position) + "packed entries exceed the page");
        } else if (p.Count() > p.Capacity()) {
          Report(At(e.Position) + "more entries than the page holds");
        }
        if (p.Prev() != prevPosition)
          Report(At(e.Position) + "previous link " + std::to_string(p.Prev()) + ", expected " + std::to_string(prevPosition));
        // level is in key order across parents, so the sibling links must name its neighbours,
        // with 0 at both ends.
        const uint32_t expectNext = i + 1 < level.size() ? level[i + 1].Position : 0;
        if (p.Next() != expectNext)
          Report(At(e.Position) + "next link " + std::to_string(p.Next()) + ", expected " + std::to_string(expectNext));
        prevPosition = e.Position;
        // Compares bytes rather than key order, as PropagateFirstKey does when it keeps the parent
        // entries up to date.
        if (!e.FirstKey.empty() && std::memcmp(e.FirstKey.data(), p.Key(1), k) != 0)
          Report(At(e.Position) + "parent entry key differs from the first key");
        // For example, a parent entry that counts 12 over a leaf of 11 entries is reported.
        if (!isRoot && p.SubtreeTotal() != e.Total)
          Report(At(e.Position) + "parent count " + std::to_string(e.Total) + ", subtree holds " +
                 std::to_string(p.SubtreeTotal()));
        for (int s = 1; s <= p.Count(); ++s) {
          const uint8_t* key = p.Key(s);
          // Equal keys are reported too, because keys must be distinct within an index.
          if (!lastKey.empty() && f.CompareCurrent(lastKey.data(), key, k) >= 0)
            Report(At(e.Position) + "key of slot " + std::to_string(s) + " not above its predecessor");
          // A copy is needed because the page is pinned only for this pass of the loop.
          lastKey.assign(key, key + k);
          // Leaves add nothing to below, so the walk ends after the leaf level.
          if (!p.IsLeaf()) below.push_back({p.Pointer(s), std::vector<uint8_t>(key, key + k), p.SubtreeCount(s)});
        }
        if (p.IsLeaf()) keys += uint64_t(p.Count());
      }
      level = std::move(below);
    }
    return keys;
  }

  // The entry area after the last entry holds zeros. A page changed in
  // the cache and not yet written is checked once it is on disk.
  void CheckUnusedBytes(uint32_t position, const TPage& p) {
    if (p.Dirty()) return;
    const size_t k = size_t(f.KeyLength());
    // An uncompressed leaf entry is the key and a 4-byte pointer; a node entry adds a 4-byte
    // count. With 10-byte keys, 20 entries take 20 * 14 = 280 bytes in a leaf and 20 * 18 = 360 in
    // a node.
    size_t used = p.Compressed() ? p.PackedSize() : size_t(p.Count()) * (k + (p.IsLeaf() ? 4 : 8));
    if (used > size_t(kPageEntryArea)) return;  // reported as too many entries
    uint8_t image[kIndexPageSize];
    f.ReadPageImage(position, image);
    for (size_t at = kPageHeaderSize + used; at < size_t(kIndexPageSize); ++at) {
      if (image[at] != 0) {
        Report(At(position) + "byte " + std::to_string(at) + " after the last entry is not 0");
        return;
      }
    }
  }

  // Follows the free pages through their next links. Claim also catches a page that is both free
  // and part of a tree, which is why CheckIndex walks the tree first.
  void CheckFreeList() {
    uint32_t position = f.FreeHead();
    size_t steps = 0;
    while (position != 0) {
      if (++steps > f.NextPagePosition() / kIndexPageSize) {
        Report("free list runs in a circle");
        return;
      }
      if (!Claim(position, "free page")) return;
      TPinned page(&f);
      if (!f.FetchPage(position, true, page.Slot())) {
        Report(At(position) + "could not be read");
        return;
      }
      if (page->Count() != 0) Report(At(position) + "free page with entries");
      position = page->Next();
    }
  }
};

}  // namespace

// Without a map from the caller, pages are tracked for this index alone, so pages shared with
// other indexes go unnoticed.
std::vector<std::string> CheckIndex(TIndexFile& file, int slot, std::vector<bool>* seen) {
  std::vector<bool> own;
  TIndexSwitch use(&file, slot);
  TChecker checker{file, slot, seen ? *seen : own, {}, slot == 0 ? "Primary" : file.DescriptorOf(slot).Name};
  // An index without a name is reported by its slot, such as #3.
  if (checker.name.empty()) checker.name.assign(1, '#').append(std::to_string(slot));
  uint64_t keys = checker.CheckTree();
  checker.CheckFreeList();
  if (file.KeyLength() > 0 && file.Root() != 0) {
    // The deleted index is measured against the owner's physical record count, the others against
    // the file's record count.
    const uint32_t expected = slot == kDeletedIndex ? file.Owner()->PhysicalRecordCount() : file.RecordCount();
    if (keys != expected)
      checker.Report(std::to_string(keys) + " keys, expected " + std::to_string(expected));
  } else if (file.Root() == 0 && slot != kDeletedIndex && file.RecordCount() != 0 && file.KeyLength() > 0 &&
             !(slot == 0 && file.NoPrimaryIndex())) {
    checker.Report("empty, but the table counts " + std::to_string(file.RecordCount()) + " records");
  }
  return checker.problems;
}

std::vector<std::string> CheckIndexFile(TIndexFile& file) {
  std::vector<std::string> problems;
  // One map for all slots, so a page that belongs to two indexes is reported as reached twice.
  std::vector<bool> seen(file.NextPagePosition() / kIndexPageSize, false);
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    const TIndexDescriptor d = file.DescriptorOf(slot);
    const bool inUse = (slot == 0 && !file.NoPrimaryIndex()) || (slot >= 1 && slot <= file.SecondaryIndexCount()) ||
                       (slot == kDeletedIndex && !file.NoPrimaryIndex());
    if (!inUse && d.Root != 0) problems.push_back("slot " + std::to_string(slot) + " holds a tree but no index");
    // An unused slot that has only a free list is still walked, so that its pages count as reached
    // in the last loop.
    if (!inUse && d.FreeHead == 0) continue;
    if (!inUse && d.Root != 0) continue;
    for (std::string& p : CheckIndex(file, slot, &seen)) problems.push_back(std::move(p));
  }
  // Bytes the format keeps at zero: the header's reserved runs, each
  // descriptor's reserved tail, and every descriptor slot without an index.
  const uint8_t* header = file.HeaderImage();
  auto zeros = [&](size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i)
      if (header[i] != 0) return false;
    return true;
  };
  if (!zeros(4, 4) || !zeros(3980, 116)) problems.push_back("reserved bytes of the index file header are not 0");
  for (int slot = 0; slot < kIndexSlots; ++slot) {
    const size_t at = 14 + size_t(kIndexDescriptorSize) * size_t(slot);
    // Unlike the test above, this counts the deleted index as in use even without a primary index,
    // so only the tail of its descriptor must be zero.
    const bool inUse = (slot == 0 && !file.NoPrimaryIndex()) || (slot >= 1 && slot <= file.SecondaryIndexCount()) ||
                       slot == kDeletedIndex;
    if (inUse ? !zeros(at + 94, 26) : !zeros(at, size_t(kIndexDescriptorSize)))
      problems.push_back(inUse ? "reserved bytes of index slot " + std::to_string(slot) + " are not 0"
                               : "unused index slot " + std::to_string(slot) + " is not empty");
  }
  // Must come after all the walks. Pages behind a point where a walk broke off are listed here as
  // well. Counting starts at 1 because Claim never accepts position 0.
  for (size_t i = 1; i < seen.size(); ++i)
    if (!seen[i]) problems.push_back("page " + std::to_string(i * kIndexPageSize) + " is in no tree and no free list");
  return problems;
}
