/*
 * Exercises index pages in memory: keys go into a TPage, the page is written to an image, and a
 * second TPage read from that image must agree with the first, while damaged or overfull pages
 * must raise an engine error. TPageHost plays the owner a page needs and supplies its format, so a
 * test sets Format before it builds the page. KeysFor and Fill produce the leaves for the broad
 * round trip; the other tests lay out pages by hand, with sizes and counts that can be worked out
 * on paper. Key comparison and page searches are held against fixed answers, memcmp and a plain
 * walk over the slots.
 */
#include "engine/index_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "engine/engine_error.h"
#include "engine/scrambler.h"
#include "index_test_support.h"

namespace {

// The page's index: byte order, optional ciphering, errors as the engine's.
class TPageHost : public TIndexPageOwner {
 public:
  TPageFormat Format;
  bool Cipher = false;
  TPageFormat CurrentPageFormat() const override { return Format; }
  // memcmp promises only the sign of its result, so it is brought down to exactly -1, 0 or 1.
  int ComparePageKeys(const uint8_t* a, const uint8_t* b, int n) const override {
    int r = std::memcmp(a, b, size_t(n));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  // Works in place, and a second pass with the same seeds restores the bytes; the round-trip test
  // relies on this to look inside a ciphered image.
  void CipherPage(uint8_t* image, size_t size) override {
    if (Cipher) Scramble(image, size, kContentSeeds);
  }
  [[noreturn]] void PageError(uint16_t code) override { EngineError(code, "t.DAT"); }
  void PageChanging(TPage&) override {}
};

// The suffix flag becomes a nonzero index number on a non-unique index; index number 0 is the
// primary key. Despite the name, the same format also serves the tests that build nodes.
TPageFormat Leaf(int keyLength, uint8_t mode, bool suffix) {
  TPageFormat f;
  f.KeyLength = uint16_t(keyLength);
  f.Compression = mode;
  f.IndexNumber = suffix ? 1 : 0;
  f.Unique = false;
  return f;
}

// Sorted distinct keys that share prefixes of every length and end in runs
// of zeros, so that every L and T a mode can store turns up.
std::vector<std::vector<uint8_t>> KeysFor(int k, std::mt19937& rng) {
  // The set both sorts by unsigned bytes and drops repeats, so fewer than 900 keys may come back:
  // a one-byte key can give at most 256.
  std::set<std::vector<uint8_t>> keys;
  std::vector<uint8_t> key(size_t(k), 0);
  for (int i = 0; i < 900; ++i) {
    int from = int(rng() % uint32_t(k));
    // A third of the keys change only within their last six bytes. The max keeps short keys in
    // range: for k = 4 the draw can reach 3 - 5 = -2, which becomes 0.
    if (rng() % 3 == 0) from = std::max(0, k - 1 - int(rng() % 6));  // differ near the end (suffix)
    key[size_t(from)] = uint8_t(rng());
    const int style = int(rng() % 3);
    // The key is carried over from one round to the next, so the bytes before from are shared with
    // the previous key. The tail after it becomes zeros, becomes random, or stays as it was.
    for (int j = from + 1; j < k; ++j) key[size_t(j)] = style == 0 ? 0 : (style == 1 ? uint8_t(rng()) : key[size_t(j)]);
    keys.insert(key);
  }
  return {keys.begin(), keys.end()};
}

// Fills a leaf with keys in order until the next one would not fit.
void Fill(TPage& page, const std::vector<std::vector<uint8_t>>& keys) {
  page.SetKind(pkRootLeaf);
  for (size_t i = 0; i < keys.size(); ++i) {
    // Slot Count() is the last one, so the insert appends. The new entry then becomes the current
    // one, which is why SetPointer and DeleteCurrent below act on it.
    page.SetCurrent(page.Count());
    page.InsertAfterCurrent(keys[i].data());
    page.SetPointer(uint32_t(i * 7 + 1));
    // A page accepts an entry that makes it too large and only reports it afterwards, so the check
    // follows the insert and the offending entry is taken out again.
    if (page.Overflows()) {
      page.DeleteCurrent();
      break;
    }
  }
}

TEST(IndexPage, LeavesRoundTripInEveryModeAndKeyLength) {
  EnsureEngineStarted();
  std::mt19937 rng(12345);
  for (uint8_t mode : {kcNone, kcDuplicate, kcTrailing, kcFull}) {
    // Lengths 4, 5 and 6 lie around the four-byte suffix, and 255 and 256 lie on both sides of the
    // largest leading count kcFull can store.
    for (int k : {1, 4, 5, 6, 9, 20, 255, 256, 300, 600, 1036}) {
      for (bool suffix : {false, true}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " K " + std::to_string(k) + (suffix ? " suffix" : ""));
        TPageHost host;
        host.Format = Leaf(k, mode, suffix);
        host.Cipher = k % 2 == 0;
        TPage page(&host);
        auto keys = KeysFor(k, rng);
        Fill(page, keys);
        // Without an entry the slot loops below would pass without checking anything.
        ASSERT_GT(page.Count(), 0);
        int packed = 0;
        for (int s = 1; s <= page.Count(); ++s) packed += page.EntrySize(s);
        // Uncompressed entries have a fixed width, so their packed size is kept as 0; in the other
        // modes it is the sum of the entry sizes.
        EXPECT_EQ(page.PackedSize(), mode == kcNone ? 0 : packed);

        // The image is written over bytes that are not zero: the page
        // sets every one of them.
        uint8_t image[kIndexPageSize];
        std::memset(image, 0xA5, sizeof image);
        page.WritePage(image);
        // Takes the cipher off so the header can be checked as plain bytes. The count sits at
        // offset 1 and the packed size at offset 11, both low byte first.
        if (host.Cipher) Scramble(image, kIndexPageSize, kContentSeeds);
        EXPECT_EQ(image[0], pkRootLeaf);
        EXPECT_EQ(image[1] | (image[2] << 8), page.Count());
        EXPECT_EQ(image[11] | (image[12] << 8), mode == kcNone ? 0 : packed);
        // An uncompressed leaf entry is the key and a four-byte pointer: 24 bytes for a 20-byte
        // key.
        const int used = mode == kcNone ? page.Count() * (k + 4) : packed;
        EXPECT_TRUE(std::all_of(image + kPageHeaderSize + used, image + kIndexPageSize, [](uint8_t b) { return b == 0; }))
            << "bytes after the last entry must be zero";
        // Puts the cipher back, because both ReadPage and the comparison at the end expect the
        // image exactly as WritePage left it.
        if (host.Cipher) Scramble(image, kIndexPageSize, kContentSeeds);

        TPage back(&host);
        uint8_t copy[kIndexPageSize];
        // The read gets its own copy, so whatever it does to the buffer, the image compared at the
        // end is still the written one.
        std::memcpy(copy, image, kIndexPageSize);
        back.ReadPage(copy, false);
        ASSERT_EQ(back.Count(), page.Count());
        for (int s = 1; s <= page.Count(); ++s) {
          ASSERT_EQ(0, std::memcmp(back.Key(s), page.Key(s), size_t(k))) << "slot " << s;
          ASSERT_EQ(back.Pointer(s), page.Pointer(s));
          ASSERT_EQ(back.Lead(s), page.Lead(s));
          ASSERT_EQ(back.Trail(s), page.Trail(s));
        }
        uint8_t again[kIndexPageSize];
        back.WritePage(again);
        EXPECT_EQ(0, std::memcmp(again, image, kIndexPageSize));
      }
    }
  }
}

TEST(IndexPage, NodesRoundTripWithCountsAndLinks) {
  EnsureEngineStarted();
  TPageHost host;
  host.Format = Leaf(20, kcFull, true);  // nodes store keys whole whatever the mode
  TPage page(&host);
  page.SetKind(pkNode);
  page.SetPrev(8192);
  page.SetNext(12288);
  page.SetCurrent(0);
  // Fills the node exactly to its capacity, so the last entry ends at the furthest offset a node
  // uses for this key length.
  for (int i = 0; i < page.Capacity(); ++i) {
    page.InsertAfterCurrent(NumberKey(uint32_t(i * 3), 20).data());
    page.SetPointer(uint32_t(4096 * (i + 2)));
    page.SetSubtreeCount(uint32_t(100 + i));
  }
  EXPECT_EQ(page.Capacity(), 136);
  uint8_t image[kIndexPageSize];
  std::memset(image, 0xA5, sizeof image);
  page.WritePage(image);
  EXPECT_EQ(image[11] | (image[12] << 8), 0);
  // A node entry takes 28 bytes here: the 20-byte key plus 8 for the child pointer and the subtree
  // count.
  EXPECT_TRUE(std::all_of(image + kPageHeaderSize + 136 * 28, image + kIndexPageSize, [](uint8_t b) { return b == 0; }))
      << "bytes after the last entry must be zero";
  TPage back(&host);
  back.ReadPage(image, false);
  EXPECT_EQ(back.Kind(), pkNode);
  EXPECT_EQ(back.Prev(), 8192u);
  EXPECT_EQ(back.Next(), 12288u);
  ASSERT_EQ(back.Count(), 136);
  EXPECT_EQ(back.SubtreeTotal(), page.SubtreeTotal());
  // Slots 1 and 2 carry counts 100 and 101, so 201 keys lie before slot 3.
  EXPECT_EQ(back.KeysBefore(3), 201u);
  EXPECT_EQ(back.Pointer(136), 4096u * 137);
}

struct TSizeCase {
  const char* what;
  int keyLength;
  uint8_t mode;
  bool suffix;
  std::vector<uint8_t> first, second;
  // In all the cases below the size is K - L - T + 6. With K = 400, L = 255 and T = 0 that is 151.
  int lead, trail, size;  // of the second entry
};

TEST(IndexPage, EntrySizesFollowTheCompressionRules) {
  EnsureEngineStarted();
  // The two keys are 400 bytes long and agree in their first 350, well past the cap of 255.
  std::vector<uint8_t> a300(400, 'a'), b300(400, 'a');
  a300[350] = 'b';
  b300[350] = 'c';
  std::vector<uint8_t> dupA(12, 'x'), dupB(12, 'x');
  dupA[11] = 1;
  dupB[11] = 2;
  // These keys part at byte 8 and end in three zeros. With L = 8 only the four suffix bytes
  // remain, and the zeros among them must not be counted as trailing: T stays 0.
  std::vector<uint8_t> sfxA(12, 'x'), sfxB(12, 'x');
  for (int i = 8; i < 12; ++i) sfxA[size_t(i)] = sfxB[size_t(i)] = 0;
  sfxA[8] = 1;
  sfxB[8] = 2;
  const TSizeCase cases[] = {
      {"suffix-only difference stores 10 bytes", 12, kcDuplicate, true, dupA, dupB, 11, 0, 7},
      {"kcFull caps the leading count at 255", 400, kcFull, false, a300, b300, 255, 0, 400 - 255 + 6},
      {"an all-zero primary key stores no key bytes", 16, kcTrailing, false, std::vector<uint8_t>(16, 0),
       std::vector<uint8_t>(16, 0), 0, 16, 6},
      {"kcFull with suffix and K - L = 4 stores the suffix whole", 12, kcFull, true, sfxA, sfxB, 8, 0, 10},
  };
  for (const TSizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TPageHost host;
    host.Format = Leaf(c.keyLength, c.mode, c.suffix);
    TPage page(&host);
    page.SetKind(pkLeaf);
    page.SetCurrent(0);
    page.InsertAfterCurrent(c.first.data());
    // The second entry is the one measured, since the first has no neighbour to share leading
    // bytes with.
    page.InsertAfterCurrent(c.second.data());
    int lead = page.Lead(2), trail = page.Trail(2);
    EXPECT_EQ(lead, c.lead);
    EXPECT_EQ(trail, c.trail);
    EXPECT_EQ(page.EntrySize(2), c.size);
  }
  // kcDuplicate: every entry after the first shares at least K - 4 bytes.
  TPageHost host;
  host.Format = Leaf(12, kcDuplicate, true);
  TPage page(&host);
  page.SetKind(pkLeaf);
  page.SetCurrent(0);
  for (uint32_t id = 1; id <= 50; ++id) {
    std::vector<uint8_t> key(12, 'q');
    for (int i = 0; i < 4; ++i) key[size_t(11 - i)] = uint8_t(id >> (8 * i));
    page.InsertAfterCurrent(key.data());
  }
  // At most four key bytes are left after the shared part, and 4 + 6 gives the limit of 10.
  for (int s = 2; s <= 50; ++s) EXPECT_LE(page.EntrySize(s), 10);
}

TEST(IndexPage, FreedPageReadsBackEmptyWithItsLink) {
  EnsureEngineStarted();
  TPageHost host;
  host.Format = Leaf(20, kcNone, false);
  TPage page(&host);
  page.SetKind(pkLeaf);
  page.SetCurrent(0);
  page.InsertAfterCurrent(NumberKey(5, 20).data());
  page.MarkFreed(8192);
  uint8_t image[kIndexPageSize];
  std::memset(image, 0xA5, sizeof image);
  page.WritePage(image);
  EXPECT_EQ(image[1] | image[2], 0);
  EXPECT_TRUE(std::all_of(image + kPageHeaderSize, image + kIndexPageSize, [](uint8_t b) { return b == 0; }))
      << "a freed page holds no entries";
  TPage back(&host);
  // The only read here that passes true: the image is that of a freed page, and its link to 8192
  // must come back through Next().
  back.ReadPage(image, true);
  EXPECT_EQ(back.Count(), 0);
  EXPECT_EQ(back.Next(), 8192u);
  EXPECT_EQ(TPage(&host).Capacity(), 136);  // a fresh page is a node
  // Reset makes the freed page usable again. As a leaf it holds more than the 136 entries of a
  // node, since leaf entries carry no subtree count.
  page.Reset();
  page.SetKind(pkLeaf);
  EXPECT_EQ(page.Capacity(), 157);
}

TEST(IndexPage, DamagedImagesAreReportedNotTrusted) {
  EnsureEngineStarted();
  TPageHost host;
  host.Format = Leaf(20, kcDuplicate, false);
  TPage page(&host);
  page.SetKind(pkLeaf);
  page.SetCurrent(0);
  for (uint32_t i = 0; i < 5; ++i) page.InsertAfterCurrent(NumberKey(i + 1000, 20).data());
  uint8_t good[kIndexPageSize];
  page.WritePage(good);
  struct TDamage {
    const char* what;
    std::function<void(uint8_t*)> apply;
  };
  // Offset 0 of an entry is its leading count. The first entry shares nothing and takes 20 + 6 =
  // 26 bytes, so the second one's leading count lies 26 bytes after the header; 40 there exceeds
  // the key length of 20.
  const TDamage damages[] = {
      {"unknown page kind", [](uint8_t* p) { p[0] = 9; }},
      {"entries beyond the page", [](uint8_t* p) { p[1] = 0xFF; p[2] = 0x0F; }},
      {"first entry borrows from nothing", [](uint8_t* p) { p[kPageHeaderSize] = 3; }},
      {"leading count above the key length", [](uint8_t* p) { p[kPageHeaderSize + 26] = 40; }},
  };
  for (const TDamage& d : damages) {
    SCOPED_TRACE(d.what);
    uint8_t image[kIndexPageSize];
    // Each damage is applied to a fresh copy, so only one thing is wrong at a time.
    std::memcpy(image, good, kIndexPageSize);
    d.apply(image);
    TPage back(&host);
    EXPECT_EQ(EngineCodeOf([&] { back.ReadPage(image, false); }), 8965);
  }
  // A node whose count claims more entries than fit.
  host.Format = Leaf(20, kcNone, false);
  // The count is 200 where 136 entries fit; the remaining bytes of the array are zero.
  uint8_t node[kIndexPageSize] = {pkNode, 200, 0};
  TPage back(&host);
  EXPECT_EQ(EngineCodeOf([&] { back.ReadPage(node, false); }), 8965);
}

TEST(IndexPage, OverfullCompressedLeafIsNotWritten) {
  EnsureEngineStarted();
  TPageHost host;
  host.Format = Leaf(300, kcTrailing, false);
  TPage page(&host);
  page.SetKind(pkLeaf);
  page.SetCurrent(0);
  // The keys end in 0xAB, so there are no trailing zeros to drop. Each entry takes 300 + 6 = 306
  // bytes, and 14 of them come to 4284, more than the page can hold.
  std::vector<uint8_t> key(300, 0xAB);
  for (int i = 0; i < 14; ++i) {
    key[0] = uint8_t(i);
    page.InsertAfterCurrent(key.data());
  }
  ASSERT_TRUE(page.Overflows());
  uint8_t image[kIndexPageSize];
  EXPECT_EQ(EngineCodeOf([&] { page.WritePage(image); }), 8965);
}

TEST(IndexPage, RunsOfConsecutiveRecords) {
  EnsureEngineStarted();
  TPageHost host;
  host.Format = Leaf(8, kcNone, false);
  TPage page(&host);
  page.SetKind(pkLeaf);
  page.SetCurrent(0);
  const uint32_t records[] = {7, 8, 9, 12, 11, 10};
  for (uint32_t i = 0; i < 6; ++i) {
    page.InsertAfterCurrent(NumberKey(i, 8).data());
    page.SetPointer(records[i]);
  }
  // With true the run goes up the slots with record numbers rising by one: 7, 8, 9. The second
  // argument caps it, and false walks back down from the slot: 9, 8, 7.
  EXPECT_EQ(page.RunLength(1, 10, true), 3);
  EXPECT_EQ(page.RunLength(1, 2, true), 2);
  EXPECT_EQ(page.RunLength(3, 10, false), 3);
  EXPECT_EQ(page.RunLength(4, 10, true), 1);  // 12, 11, 10 do not climb
  EXPECT_EQ(page.RunLength(6, 10, false), 1);
}

// Byte order of keys, as memcmp gives it: every length a key can start a
// word at, the first difference at every place, bytes on both sides of 0x80
// (unsigned), and differences after an earlier one (the first decides).
TEST(IndexPage, KeyBytesCompareInUnsignedByteOrder) {
  // Length 0 skips the inner loops and checks only that two empty keys are equal.
  for (int length = 0; length <= 19; ++length) {
    for (int at = 0; at < length; ++at) {
      for (auto [low, high] : {std::pair{0x00, 0x01}, {0x7F, 0x80}, {0x01, 0xFF}, {0xFE, 0xFF}}) {
        std::vector<uint8_t> a(size_t(length), 0x41), b(size_t(length), 0x41);
        a[size_t(at)] = uint8_t(low);
        b[size_t(at)] = uint8_t(high);
        // A later byte that points the other way must not count.
        if (at + 1 < length) a[size_t(at + 1)] = 0xFF, b[size_t(at + 1)] = 0x00;
        SCOPED_TRACE(::testing::Message() << "length " << length << " at " << at << " " << low << "<" << high);
        EXPECT_EQ(CompareKeyBytes(a.data(), b.data(), length), -1);
        EXPECT_EQ(CompareKeyBytes(b.data(), a.data(), length), 1);
        // The last argument asks for descending order, which turns the answer round.
        EXPECT_EQ(CompareBinaryKeys(a.data(), b.data(), length, true), 1);
        EXPECT_EQ(CompareKeyBytes(a.data(), a.data(), length), 0);
      }
    }
    std::vector<uint8_t> same(size_t(length), 0xC3);
    EXPECT_EQ(CompareKeyBytes(same.data(), std::vector<uint8_t>(same).data(), length), 0);
  }
}

// The searches of a page against a walk over its slots, for every length
// class of key a search treats on its own (1-3 bytes, 4-8 as one number,
// longer by their first eight bytes first), both directions, and keys that
// share long prefixes and hold bytes on both sides of 0x80.
TEST(IndexPage, SearchesAgreeWithAWalkOverTheSlots) {
  std::mt19937 rng(7);
  const uint8_t alphabet[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  for (int k : {1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 40}) {
    for (bool descending : {false, true}) {
      for (bool binary : {true, false}) {
        if (!binary && descending) continue;  // the host's own order is ascending
        SCOPED_TRACE(::testing::Message() << "k " << k << (descending ? " descending" : "") << (binary ? "" : " host"));
        auto order = [&](const uint8_t* a, const uint8_t* b) {
          const int r = std::memcmp(a, b, size_t(k));
          const int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
          return descending ? -sign : sign;
        };
        auto randomKey = [&] {
          std::vector<uint8_t> key(static_cast<size_t>(k), 0);
          // Two bytes in three come from just 0x00 and 0x01, which gives the long shared prefixes;
          // the rest draw on all six values.
          for (auto& b : key) b = alphabet[rng() % (rng() % 3 == 0 ? 6 : 2)];
          return key;
        };
        std::vector<std::vector<uint8_t>> keys;
        for (int i = 0; i < 150; ++i) keys.push_back(randomKey());
        std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) { return order(a.data(), b.data()) < 0; });
        // unique removes only neighbours, so it needs the sort before it. For k = 1 at most six
        // keys remain of the 150.
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        TPageHost host;
        host.Format = Leaf(k, kcNone, false);
        host.Format.Descending = descending;
        host.Format.BinaryKeys = binary;
        TPage page(&host);
        page.SetKind(pkRootLeaf);
        page.SetCurrent(0);
        for (const auto& key : keys) page.InsertAfterCurrent(key.data());
        auto check = [&](const std::vector<std::vector<uint8_t>>& probes) {
          for (const auto& probe : probes) {
            // Zero means no such slot. As the keys are sorted, the last slot that passes a test is
            // the answer, and LowerBound is one past the last smaller key, so Count() + 1 when all
            // are smaller.
            int atOrBelow = 0, below = 0, equal = 0;
            for (int s = 1; s <= page.Count(); ++s) {
              const int r = order(page.Key(s), probe.data());
              if (r <= 0) atOrBelow = s;
              if (r < 0) below = s;
              if (r == 0) equal = s;
            }
            ASSERT_EQ(page.LastAtOrBelow(probe.data(), k), atOrBelow);
            ASSERT_EQ(page.LastBelow(probe.data(), k), below);
            ASSERT_EQ(page.LowerBound(probe.data(), k), below + 1);
            ASSERT_EQ(page.FindEqual(probe.data(), k), equal);
          }
        };
        // The keys in order (each search lands next to the one before),
        // then at random, then in order again and backwards over a page
        // that lost every other slot, and its last ones, since.
        std::vector<std::vector<uint8_t>> probes = keys;
        for (int i = 0; i < 100; ++i) probes.push_back(randomKey());
        check(probes);
        // Goes from high slots to low, so a deletion does not shift the slots still to be visited.
        // The deleted keys stay among the probes and must now be reported as absent.
        for (int s = page.Count() - 1; s >= 1; s -= 2) {
          page.SetCurrent(s);
          page.DeleteCurrent();
        }
        check(keys);
        // Stops at a quarter of the original keys but keeps at least one entry on the page.
        while (page.Count() > 1 && page.Count() > int(keys.size()) / 4) {
          page.SetCurrent(page.Count());
          page.DeleteCurrent();
        }
        check({keys.rbegin(), keys.rend()});
        check(keys);
      }
    }
  }
}

}  // namespace
