// A read-only dataset of Count records made up on demand (record n has
// Number n and Name "Row n"), which counts every record it reads, so that a
// test can tell that a control read a window of records and not the table.
#ifndef QN_TESTS_PLATFORM_UI_COUNTING_DATASET_H
#define QN_TESTS_PLATFORM_UI_COUNTING_DATASET_H

#include "platform/data/db.h"

class TCountingDataSet : public TDataSet {
 public:
  TCountingDataSet(TComponent* owner, int count);
  ~TCountingDataSet() override;
  long Reads() const { return reads_; }
  void ResetReads() { reads_ = 0; }

  bool GetFieldData(TField* field, void* buffer) override;
  bool IsSequenced() override { return true; }
  int CompareBookmarks(const void* b1, const void* b2) override;
  using TDataSet::CompareBookmarks;
  bool BookmarkValid(const void* bookmark) override;

 protected:
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() override { return 8; }
  void InternalAddRecord(const void*, bool) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = count_; }
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalPost() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  bool IsCursorOpen() override { return open_; }
  bool GetCanModify() override { return false; }
  int GetRecordCount() override { return count_; }
  int GetRecNo() override;
  void SetRecNoValue(int value) override;

 private:
  int count_;
  int cursor_ = -1;
  bool open_ = false;
  long reads_ = 0;
};

#endif  // QN_TESTS_PLATFORM_UI_COUNTING_DATASET_H
