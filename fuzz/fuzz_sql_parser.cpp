// Feeds arbitrary texts to the SQL statement parser, half of them through
// the named-marker conversion first. Every text must give either a parsed
// statement whose trees are sound or the engine's SQL error; anything else
// (a crash, a foreign exception, a tree that shares or loses nodes, a
// parameter list that disagrees with the trees) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_error.h"
#include "engine/sql_params.h"
#include "engine/sql_query.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Walks a tree: every node once, bounded depth, parameters counted.
void Walk(const TExpressionNode* node, int depth, std::set<const TExpressionNode*>& seen, size_t& params) {
  for (; node != nullptr; node = node->Right, ++depth) {
    Check(depth <= kSqlMaxExpressionDepth);
    Check(seen.insert(node).second);
    Check(node->Text[kExprTextMax] == '\0' && node->ColumnName[kExprTextMax] == '\0');
    if (node->IsParam) {
      Check(node->NodeClass == ncConstant);
      ++params;
    }
    Walk(node->Left, depth + 1, seen, params);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) text = ConvertParamMarkers(text, nullptr);
  TDataQuery query;
  query.SetDirectory("D:\\Db\\");
  try {
    Check(query.Parse(text) == 0);
  } catch (const EQdbEngineError& e) {
    Check(e.ErrorCode == qeSQLError);
    return 0;
  }
  std::set<const TExpressionNode*> seen;
  size_t params = 0;
  Walk(query.Condition(), 1, seen, params);
  for (const auto& c : query.ResultColumns()) Walk(c->Expression.get(), 1, seen, params);
  for (const auto& c : query.TargetColumns()) Walk(c->Expression.get(), 1, seen, params);
  for (const auto& v : query.Values()) Walk(v->Expression.get(), 1, seen, params);
  Check(params == query.Params().size());
  for (const TExpressionNode* p : query.Params()) Check(seen.count(p) == 1);
  Check(query.StatementKind() >= skSelect && query.StatementKind() <= skDelete);
  Check(!query.SourceTables().empty());
  for (const auto& t : query.SourceTables()) Check(t->TableName.size() <= 255);
  return 0;
}
