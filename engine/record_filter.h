// Compiled record filters. A TFilter restricts the records a table's cursor
// shows: either by a condition (an expression tree, compiled here from the
// canonical filter expression of filter_expr.h or handed over ready-made by
// the SQL executor) or by an application callback. Its result is a record
// set with one bit per physical record, computed once by Evaluate and then
// kept up to date record by record.
//
// Where a condition compares one field with a constant and an index has that
// field as its first key field, the set comes from key ranges of that index
// instead of from reading records ("optimisation level" 0; 1 for an AND with
// one such side, 2 for what must be read record by record). Both ways select
// the same records: NULL rules are those of expression.h.
#ifndef QN_ENGINE_RECORD_FILTER_H
#define QN_ENGINE_RECORD_FILTER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/expression.h"
#include "engine/index_file.h"
#include "engine/index_record_set.h"

enum class TFilterRead { Ok, Deleted, Restart };

// What a filter needs of its table's data file beyond the index file.
class TFilterTable {
 public:
  // Binds the column to the table's stored field of that name: FieldNo,
  // DataType, SubType, Size (the data size) and Scale. Raises the data
  // file's field error when the table has no such field.
  virtual void BindFilterColumn(const std::string& name, TExpressionNode& column) = 0;
  // Reads stored record `record` (physical number, from 1); on Ok, buffer
  // points at the record until the next read. Restart: another program
  // changed the table and the running operation must start again.
  virtual TFilterRead ReadFilterRecord(uint32_t record, const uint8_t*& buffer) = 0;
  // Fills a bound column with its null flag and value from a record buffer.
  virtual void FetchFilterColumn(const uint8_t* buffer, TExpressionNode& column) = 0;
  // The key part (flag byte, then data size bytes) that index `slot` holds
  // for a record whose field column.FieldNo has the constant's value.
  // REQUIRES: constant has the column's data type; key has data size + 1 bytes.
  virtual void BuildFilterKeyPart(int slot, const TExpressionNode& column, const TExpressionNode& constant,
                                  uint8_t* key) = 0;
  // Sort identifier of the table's locale (the language comes from the index
  // file's owner).
  virtual uint16_t FilterSortId() const = 0;

 protected:
  ~TFilterTable() = default;
};

// Answers whether a record passes; sees the record buffer and its physical
// record number. Whatever the caller needs besides is captured in it.
using TFilterCallback = std::function<bool(const uint8_t* record, uint32_t recordNumber)>;

// Reads a canonical filter expression into an expression tree, binding each
// field by name through the table. A buffer whose offsets leave it, whose
// nodes are of unknown classes or refer backwards raises 10051 with the
// table's name.
TExpressionTree CompileFilterExpression(const uint8_t* buffer, size_t size, TFilterTable& table,
                                        const std::string& tableName);

class TFilter : public TIndexFilter {
 public:
  // REQUIRES: owner and table outlive the filter.
  TFilter(TIndexFile* owner, TFilterTable* table, const uint8_t* canonical, size_t size, bool combine);
  TFilter(TIndexFile* owner, TFilterTable* table, TExpressionNode* tree, bool ownsTree, bool combine);
  TFilter(TIndexFile* owner, TFilterTable* table, TFilterCallback callback, bool combine);
  ~TFilter() override;
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  // Frees the current tree when owned and takes the new condition; the
  // levels are computed again. Takes effect at the next evaluation.
  void ReplaceExpression(const uint8_t* canonical, size_t size);
  void ReplaceExpression(TExpressionNode* tree, bool ownsTree);

  // Computes the levels of every node. With selectivity (the SQL executor's
  // choice), a condition below the top that an index would answer is read
  // instead when it holds for more than 90% of the view.
  void ComputeLevels(bool selectivity);

  bool Evaluate(const TRecordSet& candidates, uint32_t records) override;
  void TestRecord(uint32_t records, uint32_t recordNumber, const uint8_t* recordBuffer) override;
  void ClearRecord(uint32_t recordNumber) override;
  const TRecordSet& ResultSet() const override { return FSet; }

  const TExpressionNode* Expression() const { return FTree; }
  bool IsCallbackFilter() const { return static_cast<bool>(FCallback); }

 private:
  struct TBounds;

  void FreeTree();
  bool Passes(const TExpressionNode* node, const uint8_t* record, uint32_t recordNumber);
  uint8_t LevelOf(TExpressionNode* node, uint32_t parentOp, bool selectivity);
  int IndexSlotFor(const TExpressionNode* column, bool caseInsensitive, bool anyCase) const;
  bool Answerable(const TExpressionNode* column, const TExpressionNode* constant, uint8_t partial) const;
  bool EvaluateNode(const TExpressionNode* node, TRecordSet& set, uint32_t parentOp);
  bool Scan(const TExpressionNode* node, TRecordSet& set, uint32_t parentOp);
  bool IndexCondition(const TExpressionNode* column, bool caseInsensitive, uint32_t op,
                      const TExpressionNode* constant, uint8_t partial, TRecordSet& set);
  bool CountMatching(const TExpressionNode* column, bool caseInsensitive, uint32_t op,
                     const TExpressionNode* constant, uint8_t partial, int32_t& count);
  bool MakeBounds(int slot, const TExpressionNode* column, uint32_t op, const TExpressionNode* constant,
                  uint8_t partial, TBounds& bounds);

  TIndexFile* FOwner;
  TFilterTable* FTable;
  bool FOwnsTree = false;
  TExpressionNode* FTree = nullptr;
  TFilterCallback FCallback;
  TRecordSet FSet;
  uint32_t FRecords = 0;  // physical records of the evaluation under way
};

#endif  // QN_ENGINE_RECORD_FILTER_H
