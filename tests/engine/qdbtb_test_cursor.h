// A cursor over records kept in memory, for driving the dataset layer
// without table files: natural order only (no index), rows in the order
// they were added, a bookmark is the row id (4 bytes). Filters are record
// callbacks; a filter expression is refused as the engine refuses a bad one.
#ifndef QN_TESTS_ENGINE_QDBTB_TEST_CURSOR_H
#define QN_TESTS_ENGINE_QDBTB_TEST_CURSOR_H

#include "engine/QdbTb.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Shared between a test and its cursor through a shared_ptr, so the counts stay readable after the
// cursor is gone; Closed is set by the destructor. A retry count or wait time of -1 means
// SetLockRetry has not been called.
struct TTestCursorLog {
  int Locks = 0;
  int Unlocks = 0;
  int Refreshes = 0;
  int Flushes = 0;
  bool Closed = false;
  int LockRetryCount = -1;
  int LockWaitTime = -1;
};

// Every position is an index into rows_: pos_ is -1 before the first row and at least rows_.size()
// after the last. A stored row starts with 9 header bytes, the row id at offset 1 and again at
// offset 5; UpdateRecord treats what follows as the caller's data.
class TTestCursor : public TQdbCursor {
 public:
  // fields: as laid out by LayoutFields.
  TTestCursor(std::vector<TFieldDescriptor> fields, std::shared_ptr<TTestCursorLog> log = nullptr)
      : fields_(std::move(fields)), log_(log ? log : std::make_shared<TTestCursorLog>()) {
    // The result sizes every row and every buffer copy below, so it has to be set before the first
    // row is added.
    recordSize_ = LayoutFields(fields_);
  }
  ~TTestCursor() override { log_->Closed = true; }

  // Adds a stored row directly; values in field order (nullptr: null).
  void AddRow(const std::vector<const void*>& values) {
    // Starts from zeros, so fields beyond the end of values keep zero bytes. values must not be
    // longer than fields_.
    std::vector<uint8_t> r(static_cast<size_t>(recordSize_), 0);
    for (size_t i = 0; i < values.size(); ++i) SetStoredField(fields_[i], r.data(), values[i]);
    Append(r);
  }
  // Gives the live rows, so a test can change bytes behind the cursor's back. A row pushed here
  // directly would get no id, since only Append assigns one.
  std::vector<std::vector<uint8_t>>& Rows() { return rows_; }
  const TFieldDescriptor& Descriptor(int n) const { return fields_[static_cast<size_t>(n - 1)]; }
  bool readOnly = false;

  int RecordSize() const override { return recordSize_; }
  int FieldCount() const override { return static_cast<int>(fields_.size()); }
  const TFieldDescriptor& Field(int number) const override { return fields_.at(static_cast<size_t>(number - 1)); }
  bool ReadOnly() const override { return readOnly; }
  bool BelongsToQuery() const override { return false; }
  std::string DataFileName() const override { return "MEMORY.DAT"; }

  int SecondaryIndexCount() const override { return 0; }
  TQdbIndexInfo IndexDescription(int) const override { return ActiveIndex(); }
  TQdbIndexInfo ActiveIndex() const override {
    TQdbIndexInfo info;
    info.Number = 0;
    info.KeySize = 4;
    return info;
  }
  // An empty name selects natural order, the one order there is; any other name raises
  // qeInvalidIndexName.
  void SetIndexName(std::string_view name) override {
    if (!name.empty()) EngineError(qeInvalidIndexName, DataFileName(), {}, name);
  }
  int KeyLength() const override { return 4; }

  void GoFirst() override { pos_ = -1; }
  void GoLast() override { pos_ = static_cast<int>(rows_.size()); }
  // Filters are not asked here: a row that has become hidden is still returned until the cursor
  // moves.
  uint16_t GetCurrent(uint8_t* buffer, bool lock) override {
    if (lock) {
      // Checked before the position codes, so a lock request before the first or after the last
      // row answers qeRecordLocked, not beginning or end of file.
      if (!OnRecord()) return qeRecordLocked;
      ++log_->Locks;
    }
    if (pos_ < 0) return Blank(buffer, qeBeginningOfFile);
    if (pos_ >= static_cast<int>(rows_.size())) return Blank(buffer, qeEndOfFile);
    Copy(buffer);
    return 0;
  }
  uint16_t GoNext(uint8_t* buffer) override {
    int p = pos_ + 1;
    while (p < static_cast<int>(rows_.size()) && !Visible(p)) ++p;
    pos_ = p;
    if (p >= static_cast<int>(rows_.size())) return Blank(buffer, qeEndOfFile);
    Copy(buffer);
    return 0;
  }
  uint16_t GoPrior(uint8_t* buffer) override {
    // GoNext keeps adding to pos_ at the end, so pos_ can lie beyond rows_.size(). With 3 rows and
    // pos_ 4 the clamp gives 3, and the search starts at index 2, the last row.
    int p = std::min(pos_, static_cast<int>(rows_.size())) - 1;
    while (p >= 0 && !Visible(p)) --p;
    pos_ = p;
    if (p < 0) return Blank(buffer, qeBeginningOfFile);
    Copy(buffer);
    return 0;
  }
  // Counts the visible rows up to and including the current one: 0 before the first row, the full
  // visible count after the last.
  uint32_t SequenceNumber() override {
    uint32_t n = 0;
    for (int p = 0; p <= pos_ && p < static_cast<int>(rows_.size()); ++p)
      if (Visible(p)) ++n;
    return n;
  }
  uint32_t CountRecords() override {
    uint32_t n = 0;
    for (int p = 0; p < static_cast<int>(rows_.size()); ++p)
      if (Visible(p)) ++n;
    return n;
  }
  // The visible rows are numbered from 1; 0 or a number above their count leaves the cursor after
  // the last row.
  void GoToSequence(uint32_t number) override {
    uint32_t n = 0;
    for (int p = 0; p < static_cast<int>(rows_.size()); ++p)
      if (Visible(p) && ++n == number) {
        pos_ = p;
        return;
      }
    pos_ = static_cast<int>(rows_.size());
  }
  // Ids start at 1, so the 0 given off a record matches no row.
  void GetPositionKey(uint8_t* key) override { le::Put32(key, OnRecord() ? RowId(pos_) : 0); }
  void GoToPositionKey(const uint8_t* key, bool) override {
    uint32_t id = le::Get32(key);
    // Ids rise along rows_, because Append numbers upwards and erasing keeps the order. The id of
    // a deleted row therefore leads to the next surviving row, or to the end.
    pos_ = 0;
    while (pos_ < static_cast<int>(rows_.size()) && RowId(pos_) < id) ++pos_;
  }
  int ComparePositionKeys(const uint8_t* a, const uint8_t* b) override {
    uint32_t x = le::Get32(a), y = le::Get32(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  uint16_t GoToCurrentOf(TQdbCursor& other) override {
    uint8_t key[4];
    other.GetPositionKey(key);
    GoToPositionKey(key, false);
    // GoToPositionKey may settle on a successor, so the id is compared again to accept only the
    // exact row.
    return OnRecord() && RowId(pos_) == le::Get32(key) ? 0 : qeRecordNotFound;
  }

  void InitRecordBuffer(uint8_t* buffer) override { std::memset(buffer, 0, static_cast<size_t>(recordSize_)); }
  bool GetField(int number, const uint8_t* buffer, void* value) override {
    return GetStoredField(Field(number), buffer, value);
  }
  void SetField(int number, uint8_t* buffer, const void* value) override {
    SetStoredField(Field(number), buffer, value);
  }
  void InsertRecord(uint8_t* buffer) override {
    if (readOnly) EngineError(qeAccessDenied, DataFileName());
    std::vector<uint8_t> r(buffer, buffer + recordSize_);
    Append(r);
    // Hands the header with the new row id back to the caller, whose buffer Append never touched.
    std::memcpy(buffer, rows_.back().data(), 9);
    pos_ = static_cast<int>(rows_.size()) - 1;
  }
  void UpdateRecord(uint8_t* buffer, bool unlock) override {
    if (!OnRecord()) EngineError(qeRecordNotFound, DataFileName());
    // The first 9 bytes are left alone, so a row keeps its id whatever the caller's buffer holds
    // there.
    std::memcpy(rows_[static_cast<size_t>(pos_)].data() + 9, buffer + 9, static_cast<size_t>(recordSize_ - 9));
    if (unlock) ++log_->Unlocks;
  }
  void DeleteRecord() override {
    if (!OnRecord()) EngineError(qeRecordLocked, DataFileName());
    // pos_ stays as it is and now addresses the row that followed, or the end if the last row
    // went.
    rows_.erase(rows_.begin() + pos_);
  }
  void UnlockRecord() override {
    if (!OnRecord()) EngineError(qeCannotUnlock, DataFileName());
    ++log_->Unlocks;
  }
  void Refresh() override { ++log_->Refreshes; }
  void FlushBuffers() override { ++log_->Flushes; }
  void SetLockRetry(uint8_t count, uint16_t wait) override {
    log_->LockRetryCount = count;
    log_->LockWaitTime = wait;
  }

  // The key is the row id at offset 5, the same 4 bytes GetPositionKey stores.
  void BuildKey(const uint8_t* buffer, uint8_t* key) override { std::memcpy(key, buffer + 5, 4); }
  bool SearchKey(bool, const uint8_t*, uint8_t*, int, bool, int) override { return false; }
  void SetRange(bool, const uint8_t*, int, const uint8_t*, int) override {}
  void CancelRange() override {}

  int AddFilter(const std::vector<uint8_t>&) override { EngineError(qeInvalidFilter, DataFileName()); }
  int AddFilter(TQdbRecordFilter callback) override {
    // A filter hides nothing until ActivateFilter is called. Handles count up from 1 and are not
    // given out again after RemoveFilter.
    filters_[nextFilter_] = {std::move(callback), false};
    return nextFilter_++;
  }
  uint16_t ActivateFilter(int handle) override { return SetFilter(handle, true); }
  uint16_t DeactivateFilter(int handle) override { return SetFilter(handle, false); }
  uint16_t RemoveFilter(int handle) override { return filters_.erase(handle) ? 0 : qeInvalidFilterHandle; }
  int ActiveFilterCount() const {
    int n = 0;
    for (const auto& [h, f] : filters_) n += f.active ? 1 : 0;
    return n;
  }

  std::unique_ptr<TQdbCursor> CloneCursor() override { return nullptr; }

 private:
  struct Filter {
    TQdbRecordFilter callback;
    bool active;
  };
  // Takes the row by value, stamps the next id into both header places and stores it at the end.
  // Ids of deleted rows are not reused, which keeps rows_ sorted by id.
  void Append(std::vector<uint8_t> r) {
    uint32_t id = ++lastRowId_;
    le::Put32(&r[1], id);
    le::Put32(&r[5], id);
    rows_.push_back(std::move(r));
  }
  uint32_t RowId(int p) const { return le::Get32(&rows_[static_cast<size_t>(p)][5]); }
  bool OnRecord() const { return pos_ >= 0 && pos_ < static_cast<int>(rows_.size()); }
  // A row is visible when every active filter accepts it; p must be a valid index, since the
  // callback reads the stored row.
  bool Visible(int p) {
    for (auto& [h, f] : filters_)
      if (f.active && !f.callback(rows_[static_cast<size_t>(p)].data())) return false;
    return true;
  }
  // Clears the buffer as well, so a caller off the rows does not go on seeing the previous record.
  uint16_t Blank(uint8_t* buffer, uint16_t code) {
    InitRecordBuffer(buffer);
    return code;
  }
  void Copy(uint8_t* buffer) { std::memcpy(buffer, rows_[static_cast<size_t>(pos_)].data(), static_cast<size_t>(recordSize_)); }
  uint16_t SetFilter(int handle, bool active) {
    auto it = filters_.find(handle);
    if (it == filters_.end()) return qeInvalidFilterHandle;
    it->second.active = active;
    return 0;
  }

  std::vector<TFieldDescriptor> fields_;
  std::shared_ptr<TTestCursorLog> log_;
  int recordSize_ = 0;
  std::vector<std::vector<uint8_t>> rows_;
  uint32_t lastRowId_ = 0;
  int pos_ = -1;
  std::map<int, Filter> filters_;
  int nextFilter_ = 1;
};

#endif  // QN_TESTS_ENGINE_QDBTB_TEST_CURSOR_H
