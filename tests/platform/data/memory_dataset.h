// A dataset over rows kept in a vector, written against the cursor
// contract of TDataSet so the tests can drive every base service. Rows keep
// their insertion order; a bookmark is a row id (4 bytes).
//
// Record buffer: [record image][calculated fields][pad to 8][row id i32]
// [record number i32][flag u8]
// Record image: per field in field-number order one null flag byte (1: has
// a value) followed by the field's native data form; a blob field holds the
// id of its text (each blob write makes a new text, so a cancel keeps the
// stored one).
#ifndef QN_TESTS_PLATFORM_DATA_MEMORY_DATASET_H
#define QN_TESTS_PLATFORM_DATA_MEMORY_DATASET_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/db.h"

class TMemDataSet : public TDataSet {
 public:
  struct Column {
    std::string name;
    TFieldType type;
    int size;
    bool required;
  };

  explicit TMemDataSet(TComponent* owner, std::vector<Column> columns = {});
  ~TMemDataSet() override;

  void SetColumns(std::vector<Column> columns) { columns_ = std::move(columns); }
  void SetReadOnly(bool v) { readOnly_ = v; }
  // Removes a row behind the dataset's back (another user's delete).
  void RemoveRowById(int32_t id);
  int32_t RowIdAt(int index) const { return rows_[static_cast<size_t>(index)].id; }
  int StoredRowCount() const { return static_cast<int>(rows_.size()); }

  // Failure injection: run at the start of the operation; may throw.
  std::function<void()> PostHook, EditHook, DeleteHook;

  // Window inspection for the tests.
  int TestBufferCount() const { return BufferCount(); }
  int TestActiveRecord() const { return ActiveRecord(); }
  int TestWindowRecords() const { return WindowRecordCount(); }
  void TestSyncCursor() { UpdateCursorPos(); }

  int CompareBookmarks(const void* b1, const void* b2) override;
  using TDataSet::CompareBookmarks;
  bool BookmarkValid(const void* bookmark) override;
  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  void Resync(TResyncMode mode) override { TDataSet::Resync(mode); }

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() override { return recordSize_; }
  void InternalAddRecord(const void* buffer, bool append) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalPost() override;
  void InternalEdit() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  bool IsCursorOpen() override { return open_; }
  bool GetCanModify() override { return !readOnly_; }
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNoValue(int value) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  TRecordBuffer ActiveRecordBuffer() override;

 private:
  struct Row {
    int32_t id;
    std::vector<char> image;
  };
  struct RecInfo {
    int32_t id;
    int32_t recNo;
    uint8_t flag;
  };
  RecInfo* Info(TRecordBuffer buffer) const;
  int IndexOfId(int32_t id) const;
  bool Accepts(int index, TRecordBuffer buffer);
  void Fill(int index, TRecordBuffer buffer);
  int FieldOffset(const TField* field) const;

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  std::vector<int> offsets_;  // image offset per field number - 1
  int recordSize_ = 0;
  int bufferSize_ = 0;
  int infoOffset_ = 0;
  int cursor_ = -1;
  bool lost_ = false;  // the cursor's record was removed under it
  int32_t nextId_ = 1;
  bool open_ = false;
  bool readOnly_ = false;
  TRecordBuffer oldValueBuffer_ = nullptr;
  std::map<int32_t, std::string> blobs_;  // blob id -> text; rows and buffers hold ids
  int32_t nextBlobId_ = 1;
};

#endif  // QN_TESTS_PLATFORM_DATA_MEMORY_DATASET_H
