/*
 * Works on the packed bits directly: single records are reached by shift and mask, while filling,
 * inverting and combining go through whole bytes. Operations that could turn on bits past the last
 * record finish with MaskPadding. A set starts without bytes, so Resize has to come before Set,
 * which ignores records beyond the size.
 */
#include "engine/index_record_set.h"

#include <algorithm>
#include <bit>
#include <cstring>

void TRecordSet::Resize(uint32_t records) {
  // A size of 0 still takes one byte, so Empty() turns true again through Free, not through
  // Resize(0).
  bits_.resize(size_t(records / 8) + 1, 0);
  records_ = records;
  MaskPadding();
}

void TRecordSet::Free() {
  bits_ = {};
  records_ = 0;
}

void TRecordSet::MaskPadding() {
  if (bits_.empty()) return;
  // Bits of records_+1.. in the byte of the last record, and every later byte.
  size_t full = records_ / 8;
  unsigned used = records_ % 8;
  // For 10 records the mask is 0x03 and byte 1 keeps records 9 and 10; for 8 it is 0 and byte 1 is
  // emptied.
  bits_[full] &= uint8_t((1u << used) - 1);
  std::fill(bits_.begin() + full + 1, bits_.end(), 0);
}

void TRecordSet::Set(uint32_t record) {
  if (record < 1 || record > records_) return;
  bits_[(record - 1) >> 3] |= uint8_t(1u << ((record - 1) & 7));
}

void TRecordSet::Clear(uint32_t record) {
  if (record < 1 || record > records_) return;
  bits_[(record - 1) >> 3] &= uint8_t(~(1u << ((record - 1) & 7)));
}

void TRecordSet::ClearAll() { std::fill(bits_.begin(), bits_.end(), 0); }

void TRecordSet::SetAll() {
  std::fill(bits_.begin(), bits_.end(), 0xFF);
  MaskPadding();
}

void TRecordSet::Invert() {
  for (uint8_t& b : bits_) b = uint8_t(~b);
  MaskPadding();
}

void TRecordSet::And(const TRecordSet& other) {
  size_t n = std::min(bits_.size(), other.bits_.size());
  for (size_t i = 0; i < n; ++i) bits_[i] &= other.bits_[i];
  std::fill(bits_.begin() + n, bits_.end(), 0);
}

void TRecordSet::Or(const TRecordSet& other) {
  size_t n = std::min(bits_.size(), other.bits_.size());
  for (size_t i = 0; i < n; ++i) bits_[i] |= other.bits_[i];
  // A larger other can bring in records through the last shared byte: 10 records here against 16
  // there could gain 11 to 16.
  MaskPadding();
}

uint32_t TRecordSet::NextMember(uint32_t after) const {
  if (after >= records_) return 0;
  uint32_t bit = after;  // 0-based index of record after + 1
  size_t byte = bit >> 3;
  // Drops the records up to after: 3 gives the mask 0xF8, so record 4 is the first looked at.
  uint8_t b = uint8_t(bits_[byte] & (0xFFu << (bit & 7)));
  while (b == 0) {
    if (++byte >= bits_.size()) return 0;
    b = bits_[byte];
  }
  uint32_t record = uint32_t(byte * 8 + std::countr_zero(b)) + 1;
  return record <= records_ ? record : 0;
}

uint32_t TRecordSet::PriorMember(uint32_t before) const {
  if (before <= 1 || bits_.empty()) return 0;
  uint32_t last = std::min(before - 1, records_);  // highest record to look at
  if (last == 0) return 0;
  uint32_t bit = last - 1;
  size_t byte = bit >> 3;
  // Drops the records above last: before = 5 gives the mask 0x0F, records 1 to 4.
  uint8_t b = uint8_t(bits_[byte] & (0xFFu >> (7 - (bit & 7))));
  while (b == 0) {
    if (byte == 0) return 0;
    b = bits_[--byte];
  }
  return uint32_t(byte * 8 + 7 - std::countl_zero(b)) + 1;
}

uint32_t TRecordSet::CountUpTo(uint32_t record) const {
  record = std::min(record, records_);
  if (record == 0) return 0;
  const size_t full = record / 8;
  const uint8_t* bytes = bits_.data();
  uint32_t total = 0;
  size_t i = 0;
  // Eight bytes a step: a cursor asks for the count at every move, over
  // sets of tens of thousands of records.
  for (; i + 8 <= full; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    total += uint32_t(std::popcount(word));
  }
  for (; i < full; ++i) total += uint32_t(std::popcount(bytes[i]));
  unsigned rest = record % 8;
  // Record 77 takes one word, one single byte and then the low 5 bits of byte 9.
  if (rest) total += uint32_t(std::popcount(uint8_t(bytes[full] & ((1u << rest) - 1))));
  return total;
}
