// Joins of a statement's source tables: comparisons between two tables
// become links that drive a nested-loop production of row combinations in
// join order; OR and NOT over several tables are evaluated per combination.
//
// A link runs from a driving table to the joined table nested inside it. Its
// condition holds comparisons joined by AND, each with the driving table's
// expression on the left and the joined table's on the right. While rows
// are produced the link installs a filter on the joined table: the joined
// side compared, with the converse operator, against the driving side's
// value for the driving table's current record.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "engine/conversions.h"
#include "engine/engine_error.h"
#include "engine/record_filter.h"
#include "engine/sql_parser.h"
#include "engine/sql_query.h"
#include "engine/sql_tree.h"

namespace {

constexpr char kCondition[] = "WHERE or JOIN clause";

[[noreturn]] void SqlError(std::string_view text) { TExpressionParser::SqlError(text); }

// Binds every column of a condition to its table and field. Only the names:
// the types are checked at the start of every run, once the parameters
// have their values; checking them here would refuse a parameter that is
// still untyped wherever a typed constant is needed (LIKE ?, x > ?).
void BindConditionColumns(TExpressionNode* node, void* owner) {
  for (; node != nullptr; node = node->Right) {
    if (node->NodeClass == ncColumn && std::strcmp(node->ColumnName, "*") != 0 &&
        !TDataQuery::ResolveColumn(owner, *node)) {
      SqlError("Invalid column name '" + std::string(node->ColumnName) + "' or table correlation name '" +
               node->Qualifier + "' specified in " + kCondition);
    }
    BindConditionColumns(node->Left, owner);
  }
}

uint32_t Converse(uint32_t op) {
  switch (op) {
    case eoLess: return eoGreater;
    case eoGreater: return eoLess;
    case eoLessEqual: return eoGreaterEqual;
    case eoGreaterEqual: return eoLessEqual;
    default: return op;
  }
}

const char* OperatorText(uint32_t op) {
  switch (op) {
    case eoEqual: return "=";
    case eoNotEqual: return "<>";
    case eoGreater: return ">";
    case eoLess: return "<";
    case eoGreaterEqual: return ">=";
    case eoLessEqual: return "<=";
    default: return "";
  }
}

// Exchanges the operands of a comparison, keeping its meaning.
void Exchange(TExpressionNode& comparison) {
  std::swap(comparison.Left, comparison.Right);
  comparison.Operator = Converse(comparison.Operator);
  std::snprintf(comparison.Text, sizeof comparison.Text, "%s", OperatorText(comparison.Operator));
}

// Step 2 of the analysis inside an OR or NOT of one table: a comparison
// with columns on its right side only is turned around.
void Orient(TExpressionNode* node) {
  if (node == nullptr) return;
  if (IsComparisonNode(*node)) {
    if (!ContainsColumn(node->Left) && ContainsColumn(node->Right)) Exchange(*node);
    return;
  }
  if ((node->NodeClass == ncBinary && (node->Operator == eoAnd || node->Operator == eoOr))) {
    Orient(node->Left);
    Orient(node->Right);
  } else if (node->NodeClass == ncUnary && node->Operator == eoNot) {
    Orient(node->Left);
  }
}

TExpressionTree Conjunction(TExpressionTree left, TExpressionTree right) {
  if (!left) return right;
  TExpressionTree both(NewExpressionNode(ncBinary, eoAnd, "AND"));
  both->DataType = fldBoolean;
  both->Size = 2;
  both->Left = left.release();
  both->Right = right.release();
  return both;
}

TSourceDataFile* OnlyTable(const TExpressionNode* node) {
  std::set<TSourceDataFile*> tables;
  CollectTables(node, tables);
  return tables.size() == 1 ? *tables.begin() : nullptr;
}

// The table's link to target with a join kind (not a plain link), if any.
TSourceDataLink* JoinLink(TSourceDataFile& from, const TSourceDataFile* target) {
  for (const auto& link : from.Links)
    if (link->ToTable == target && link->JoinKind != jkPlain) return link.get();
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- links

void TDataQuery::SetupLinks() {
  if (FLinksReady) return;
  FLinksReady = true;
  for (std::size_t i = 0; i < FSourceTables.size(); ++i) {
    TSourceDataFile& table = *FSourceTables[i];
    table.RecordBuffer.assign(static_cast<std::size_t>(table.DataFile->RecordBufferSize()), 0);
    table.Links.clear();
    if (i + 1 < FSourceTables.size()) {
      auto link = std::make_unique<TSourceDataLink>();
      link->FromTable = &table;
      link->ToTable = FSourceTables[i + 1].get();
      table.Links.push_back(std::move(link));
    }
  }
  if (FHasCondition && FCondition) AnalyseJoins();
  std::stable_sort(FSourceTables.begin(), FSourceTables.end(),
                   [](const auto& a, const auto& b) { return a->JoinOrder < b->JoinOrder; });
  int16_t order = 0;
  for (const auto& table : FSourceTables) table->JoinOrder = ++order;

  // Cleaning: a table is the target of one join link at most; plain links
  // give way to join links, and the first table is nobody's target.
  auto joinTargetElsewhere = [&](const TSourceDataLink* self) {
    for (const auto& table : FSourceTables)
      for (const auto& link : table->Links)
        if (link.get() != self && link->ToTable == self->ToTable && link->JoinKind != jkPlain) return true;
    return false;
  };
  for (const auto& table : FSourceTables) {
    for (const auto& link : table->Links)
      if (link->JoinKind != jkPlain && joinTargetElsewhere(link.get()))
        SqlError("Internal join error - table correlation name \"" + link->ToTable->CorrelationName +
                 "\" is target of multiple join conditions in " + kCondition);
  }
  // A plain link only nests its target without a condition: one whose
  // target the analysis moved before its own table (the first table among
  // them) is dropped, its target then pairing with every combination of
  // the tables before it.
  for (const auto& table : FSourceTables) {
    std::erase_if(table->Links, [&](const std::unique_ptr<TSourceDataLink>& link) {
      return link->JoinKind == jkPlain &&
             (joinTargetElsewhere(link.get()) || link->ToTable->JoinOrder <= link->FromTable->JoinOrder);
    });
  }
}

void TDataQuery::AnalyseJoins() {
  if (FJoinsAnalysed || !FCondition) return;
  FJoinsAnalysed = true;
  BindConditionColumns(FCondition.get(), this);
  TExpressionNode* root = FCondition.release();
  try {
    AnalyseNode(root);
  } catch (...) {
    FCondition.reset(root);
    throw;
  }
  FCondition.reset(root);
  if (!FCondition) FHasCondition = false;
}

void TDataQuery::AnalyseNode(TExpressionNode*& node) {
  if (node == nullptr) return;
  if (node->NodeClass == ncBinary && node->Operator == eoAnd) {
    AnalyseNode(node->Left);
    AnalyseNode(node->Right);
    if (node->Left == nullptr || node->Right == nullptr) {
      TExpressionNode* rest = node->Left != nullptr ? node->Left : node->Right;
      node->Left = node->Right = nullptr;
      FreeExpression(node);
      node = rest;
    }
    return;
  }
  if ((node->NodeClass == ncBinary && node->Operator == eoOr) || (node->NodeClass == ncUnary && node->Operator == eoNot)) {
    std::set<TSourceDataFile*> tables;
    CollectTables(node, tables);
    if (tables.size() > 1) {
      FMovedCondition = Conjunction(std::move(FMovedCondition), TExpressionTree(node));
      FResidual = true;
      node = nullptr;
    } else {
      Orient(node);
    }
    return;
  }
  if (!IsComparisonNode(*node)) return;
  const bool left = ContainsColumn(node->Left), right = ContainsColumn(node->Right);
  if (!left && right) Exchange(*node);
  if (!left || !right) return;
  std::set<TSourceDataFile*> leftTables, rightTables;
  CollectTables(node->Left, leftTables);
  CollectTables(node->Right, rightTables);
  if (leftTables.size() > 1 || rightTables.size() > 1)
    SqlError(std::string("The join condition cannot contain multiple table correlation names in either the left or "
                         "right operand in ") +
             kCondition);
  if (leftTables == rightTables) return;
  AddJoinComparison(node);
  node = nullptr;
}

void TDataQuery::AddJoinComparison(TExpressionNode* comparison) {
  TExpressionTree owned(comparison);
  TSourceDataFile* q = OnlyTable(comparison->Left);
  TSourceDataFile* r = OnlyTable(comparison->Right);
  auto known = [&](const TSourceDataFile* t) {
    return t != nullptr && std::any_of(FSourceTables.begin(), FSourceTables.end(),
                                       [&](const auto& s) { return s.get() == t; });
  };
  if (!known(q) || !known(r))
    SqlError("Internal join error attempting to validate table correlation names involved in join");
  uint8_t kind = comparison->JoinKind == jkPlain ? static_cast<uint8_t>(jkInner) : comparison->JoinKind;
  auto isJoinTarget = [&](const TSourceDataFile* t) {
    for (const auto& table : FSourceTables)
      if (JoinLink(*table, t) != nullptr) return true;
    return false;
  };
  bool exchange = false;
  if (JoinLink(*q, r) != nullptr) {
    if (q->JoinOrder > r->JoinOrder) r->JoinOrder = static_cast<int16_t>(q->JoinOrder + 1);
  } else if (JoinLink(*r, q) != nullptr) {
    exchange = true;
    if (r->JoinOrder > q->JoinOrder) q->JoinOrder = static_cast<int16_t>(r->JoinOrder + 1);
  } else if (r->JoinOrder < q->JoinOrder) {
    if (kind == jkInner && isJoinTarget(q)) {
      r->JoinOrder = static_cast<int16_t>(q->JoinOrder + 1);
    } else {
      exchange = true;
    }
  } else if (isJoinTarget(r) && kind == jkInner && !isJoinTarget(q)) {
    exchange = true;
    q->JoinOrder = static_cast<int16_t>(r->JoinOrder + 1);
  }
  if (exchange) {
    Exchange(*comparison);
    std::swap(q, r);
  }
  if (kind == jkRightOuter) kind = jkLeftOuter;
  comparison->JoinKind = kind;

  // q drives, r is joined.
  for (const auto& link : q->Links)
    if (link->ToTable == r && link->JoinKind == kind) {
      link->Condition = Conjunction(std::move(link->Condition), std::move(owned));
      return;
    }
  for (const auto& link : q->Links)
    if (link->ToTable == r && link->JoinKind == jkPlain) {
      link->JoinKind = kind;
      link->Operator = comparison->Operator;
      link->Condition = std::move(owned);
      return;
    }
  auto link = std::make_unique<TSourceDataLink>();
  link->FromTable = q;
  link->ToTable = r;
  link->JoinKind = kind;
  link->Operator = comparison->Operator;
  link->Condition = std::move(owned);
  q->Links.push_back(std::move(link));
}

// ---------------------------------------------------------------- row combinations

void TDataQuery::InstallLinkFilter(TSourceDataLink& link) {
  TExpressionTree tree;
  std::vector<const TExpressionNode*> stack{link.Condition.get()};
  while (!stack.empty()) {
    const TExpressionNode* c = stack.back();
    stack.pop_back();
    if (c == nullptr) continue;
    if (c->NodeClass == ncBinary && c->Operator == eoAnd) {
      stack.push_back(c->Right);
      stack.push_back(c->Left);
      continue;
    }
    if (!IsComparisonNode(*c) || c->Left == nullptr || c->Right == nullptr) continue;
    // The driving side's value, in the joined side's type where it keeps
    // its value there.
    TExpressionNode value{};
    EvaluateExpression(c->Left, nullptr, this, value, FSortId, FLanguageId, &TDataQuery::FetchColumn);
    TExpressionTree constant(NewExpressionNode(ncConstant, 0, c->Left->Text));
    std::memcpy(constant->Value, value.Value, sizeof constant->Value);
    constant->IsNull = value.IsNull;
    constant->DataType = value.DataType;
    constant->SubType = value.SubType;
    constant->Size = value.Size;
    constant->Scale = value.Scale;
    if (constant->DataType == 0) SetNullConstant(*constant);
    const TExpressionNode& target = *c->Right;
    if (!constant->IsNull && constant->DataType != 0 && constant->DataType != target.DataType &&
        constant->DataType != fldString && target.DataType != fldString) {
      uint8_t out[kExprValueSize] = {};
      if (CoerceValue(*constant, target.DataType, target.Scale, out)) {
        TExpressionTree converted(CopyExpression(constant.get()));
        std::memcpy(converted->Value, out, sizeof converted->Value);
        converted->DataType = target.DataType;
        converted->SubType = target.SubType;
        converted->Size = static_cast<uint8_t>(FieldDataSize(target.DataType, 0));
        converted->Scale = target.DataType == fldBCD ? target.Scale : 0;
        TExpressionTree same(NewExpressionNode(ncBinary, eoEqual, "="));
        same->Left = CopyExpression(converted.get());
        same->Right = CopyExpression(constant.get());
        if (EvaluateCondition(same.get(), nullptr, nullptr, FSortId, FLanguageId, nullptr))
          constant = std::move(converted);
      }
    }
    const uint32_t op = Converse(c->Operator);
    TExpressionTree comparison(NewExpressionNode(ncBinary, op, OperatorText(op)));
    comparison->DataType = fldBoolean;
    comparison->Size = 2;
    comparison->Left = CopyExpression(c->Right);
    comparison->Right = constant.release();
    tree = Conjunction(std::move(tree), std::move(comparison));
  }
  TDataFile& file = *link.ToTable->DataFile;
  if (link.Filter != nullptr) {
    TExpressionNode* replacement = tree.release();
    const int code = file.ReplaceFilterExpression(link.Filter, [&](TIndexFilter& filter) {
      static_cast<TFilter&>(filter).ReplaceExpression(replacement, true);
      replacement = nullptr;
      return true;
    });
    FreeExpression(replacement);
    if (code != 0) EngineError(static_cast<uint16_t>(code), file.FileName());
    return;
  }
  // Narrowed by the table's own filters, which were added before it.
  link.Filter = file.AddFilter(std::make_unique<TFilter>(file.IndexFile(), &file, tree.release(), true, true));
  const int code = file.ActivateFilter(link.Filter);
  if (code != 0) EngineError(static_cast<uint16_t>(code), file.FileName());
}

bool TDataQuery::PositionTable(std::size_t level) {
  TSourceDataFile& table = *FSourceTables[level];
  TSourceDataLink* link = level < FIncomingLinks.size() ? FIncomingLinks[level] : nullptr;
  if (link != nullptr) {
    link->OuterRowProduced = false;
    if (link->Condition) InstallLinkFilter(*link);
  }
  TDataFile& file = *table.DataFile;
  file.GoFirst();
  if (file.GoNext(table.RecordBuffer.data()) == 0) return true;
  if (link != nullptr && link->JoinKind == jkLeftOuter) {
    // The unmatched driving record still gives one row, the joined
    // table's columns as a new record shows them.
    file.InitRecordBuffer(table.RecordBuffer.data());
    link->OuterRowProduced = true;
    return true;
  }
  return false;
}

bool TDataQuery::AdvanceTable(std::size_t level) {
  TSourceDataFile& table = *FSourceTables[level];
  TSourceDataLink* link = level < FIncomingLinks.size() ? FIncomingLinks[level] : nullptr;
  if (link != nullptr && link->OuterRowProduced) return false;
  return table.DataFile->GoNext(table.RecordBuffer.data()) == 0;
}

// Positions the tables from `from` on, every table before it standing on a
// record; answers false when no combination is left.
bool TDataQuery::SettleTables(std::size_t from) {
  std::size_t level = from;
  while (level < FSourceTables.size()) {
    if (PositionTable(level)) {
      ++level;
      continue;
    }
    for (;;) {
      if (level == 0) return false;
      --level;
      if (AdvanceTable(level)) break;
    }
    ++level;
  }
  return true;
}

bool TDataQuery::FirstRowCombination() {
  if (FSourceTables.empty()) return false;
  FIncomingLinks.assign(FSourceTables.size(), nullptr);
  for (std::size_t i = 0; i < FSourceTables.size(); ++i) {
    TSourceDataFile& table = *FSourceTables[i];
    if (table.RecordBuffer.size() != static_cast<std::size_t>(table.DataFile->RecordBufferSize()))
      table.RecordBuffer.assign(static_cast<std::size_t>(table.DataFile->RecordBufferSize()), 0);
    for (const auto& link : table.Links) {
      const auto target = std::find_if(FSourceTables.begin(), FSourceTables.end(),
                                       [&](const auto& t) { return t.get() == link->ToTable; });
      if (target == FSourceTables.end()) continue;
      const std::size_t at = static_cast<std::size_t>(target - FSourceTables.begin());
      // A link is followed only from a table that comes before its target.
      if (at <= i) SqlError("Internal join error attempting to validate table correlation names involved in join");
      FIncomingLinks[at] = link.get();
    }
  }
  return SettleTables(0);
}

bool TDataQuery::NextRowCombination() {
  if (FSourceTables.empty() || FIncomingLinks.size() != FSourceTables.size()) return false;
  std::size_t level = FSourceTables.size() - 1;
  while (!AdvanceTable(level)) {
    if (level == 0) return false;
    --level;
  }
  return SettleTables(level + 1);
}
