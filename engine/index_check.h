// Consistency check of an index file: walks every tree and every free list
// and reports each broken invariant as one line of text. Used by the tests
// after every randomised run and by the table checker.
#ifndef QN_ENGINE_INDEX_CHECK_H
#define QN_ENGINE_INDEX_CHECK_H

#include <string>
#include <vector>

class TIndexFile;

// Checks of one index (slot 0..32): page kinds and levels, key order within
// and across pages, node keys equal to their children's first keys, node
// counts equal to their children's totals, sibling chains, packed sizes and
// capacities, and the index's free list. `seen` collects the page positions
// met so far (shared between indexes to find pages used twice).
std::vector<std::string> CheckIndex(TIndexFile& file, int slot, std::vector<bool>* seen = nullptr);

// Every index of the file, the key counts against the record count, the
// free lists of every slot, and that each page below the next-page
// position belongs to exactly one tree or free list. REQUIRES: open file.
// An empty result means the file is sound. The cursor is left as it was.
std::vector<std::string> CheckIndexFile(TIndexFile& file);

#endif  // QN_ENGINE_INDEX_CHECK_H
