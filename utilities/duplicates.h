// The duplicates list's workings: the Adler-32 checksum (RFC 1950) of a
// buffer and of a file, the groups of the list, and the marking of true
// duplicates.
//
// A row is marked a true duplicate only when another row of its group has
// the same checksum and the same bytes, compared byte for byte: equal
// Adler-32 sums of equal-length files are easy to come by. A group that
// cannot be read whole marks none of its rows.
#ifndef QN_UTILITIES_DUPLICATES_H
#define QN_UTILITIES_DUPLICATES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utilities/disk_usage.h"

// Updates `adler` with `length` bytes; a null buffer answers 1.
uint32_t Adler32(uint32_t adler, const void* buffer, size_t length);
// The same, one byte at a time as the standard writes it (the reference).
uint32_t Adler32Reference(uint32_t adler, const void* buffer, size_t length);
// The file's checksum from 0 (not 1), read in 65,536-byte blocks. Regular
// files only; raises EFOpenError when it cannot be opened.
uint32_t FileAdler32(const std::string& name);

// Rows i and j are of one group: equal size and, unless ignoreName, equal
// names.
bool SameGroup(const TFileInfo* a, const TFileInfo* b, bool ignoreName);
// The first and last row of row's group (neighbours compared outwards).
void GroupOf(const std::vector<TFileInfo*>& list, size_t row, bool ignoreName, size_t& first,
             size_t& last);

// Checksums rows first..last and marks the true duplicates. A file that
// cannot be read clears every mark of the group and its error is raised;
// the rows checksummed before it keep their sums.
void CheckGroup(const std::vector<TFileInfo*>& list, size_t first, size_t last);

// A mark holds only while the file is as it was scanned and checked: same
// size and last write time.
bool StillTrueDup(const TFileInfo* file);

#endif  // QN_UTILITIES_DUPLICATES_H
