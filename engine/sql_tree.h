// Small questions about a statement's expression trees that binding, the
// join analysis and parsing all ask. Right links list elements and
// arguments (see expression.h), so every walk follows Right as well as Left.
#ifndef QN_ENGINE_SQL_TREE_H
#define QN_ENGINE_SQL_TREE_H

#include <set>

#include "engine/expression.h"

class TSourceDataFile;

// "=", "<>", "<", ">", "<=" or ">=" as a plain comparison.
inline bool IsComparisonNode(const TExpressionNode& node) {
  return node.NodeClass == ncBinary && node.Operator >= eoEqual && node.Operator <= eoLessEqual;
}

inline bool ContainsColumn(const TExpressionNode* node) {
  for (; node != nullptr; node = node->Right)
    if (node->NodeClass == ncColumn || ContainsColumn(node->Left)) return true;
  return false;
}

// The source tables a bound tree's columns belong to.
inline void CollectTables(const TExpressionNode* node, std::set<TSourceDataFile*>& tables) {
  for (; node != nullptr; node = node->Right) {
    if (node->NodeClass == ncColumn) tables.insert(static_cast<TSourceDataFile*>(node->SourceTable));
    CollectTables(node->Left, tables);
  }
}

#endif  // QN_ENGINE_SQL_TREE_H
