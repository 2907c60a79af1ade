// A record set: one bit per physical record of a table. Record n is bit
// (n - 1) mod 8, least significant bit first, of byte (n - 1) div 8; a set
// for r records takes r div 8 + 1 bytes.
//
// Bits beyond the last record (the padding of the last byte, and whole
// bytes past it) are kept zero by every operation that takes a record count,
// so that an inverted or all-ones set never names a record that does not
// exist.
#ifndef QN_ENGINE_INDEX_RECORD_SET_H
#define QN_ENGINE_INDEX_RECORD_SET_H

#include <cstddef>
#include <cstdint>
#include <vector>

class TRecordSet {
 public:
  TRecordSet() = default;

  // Sizes the set for `records` records, keeping the members that still fit;
  // bits past the last record are cleared.
  void Resize(uint32_t records);
  uint32_t Records() const { return records_; }
  size_t SizeInBytes() const { return bits_.size(); }
  bool Empty() const { return bits_.empty(); }
  void Free();

  bool Test(uint32_t record) const {
    return record >= 1 && record <= records_ && (bits_[(record - 1) >> 3] >> ((record - 1) & 7)) & 1;
  }
  void Set(uint32_t record);     // nothing beyond the size
  void Clear(uint32_t record);
  void Assign(uint32_t record, bool member) { member ? Set(record) : Clear(record); }

  void ClearAll();
  void SetAll();                 // every record 1..Records()
  void Invert();                 // complement within 1..Records()
  void And(const TRecordSet& other);  // records beyond other's size leave
  void Or(const TRecordSet& other);

  // First member above `after` (0 = from the start), 0 when none.
  uint32_t NextMember(uint32_t after) const;
  // Last member below `before` (Records() + 1 = from the end), 0 when none.
  uint32_t PriorMember(uint32_t before) const;
  // Members among 1..record.
  uint32_t CountUpTo(uint32_t record) const;
  uint32_t Count() const { return CountUpTo(records_); }

  const uint8_t* Data() const { return bits_.data(); }
  uint8_t* Data() { return bits_.data(); }

 private:
  void MaskPadding();

  std::vector<uint8_t> bits_;
  uint32_t records_ = 0;
};

#endif  // QN_ENGINE_INDEX_RECORD_SET_H
