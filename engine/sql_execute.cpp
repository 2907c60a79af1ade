// Running a prepared statement: result tables and the four statements.
#include "engine/sql_parser.h"
#include "engine/sql_query.h"

void TDataQuery::PrepareResult() {}
int TDataQuery::Execute(TDataFile*& result) {
  result = nullptr;
  TExpressionParser::SqlError("Statement execution is not available");
}
void TDataQuery::ExecuteSelect(TDataFile*&, int&) {}
void TDataQuery::ExecuteInsert() {}
void TDataQuery::ExecuteUpdateOrDelete() {}
bool TDataQuery::ReportProgress(int32_t, int32_t) { return false; }
