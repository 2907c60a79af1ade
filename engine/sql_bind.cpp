// Binding of a statement's names to its source tables and fields.
#include "engine/sql_parser.h"
#include "engine/sql_query.h"

void TDataQuery::Bind() { TExpressionParser::SqlError("Statement binding is not available"); }
void TDataQuery::SetupLinks() {}
void TDataQuery::AnalyseJoins() {}
bool TDataQuery::ResolveColumn(void*, TExpressionNode&) { return false; }
void TDataQuery::FetchColumn(void*, const uint8_t*, TExpressionNode&) {}
void TDataQuery::PlaceConditions() {}
void TDataQuery::RemoveConditionFilters() {}
bool TDataQuery::FirstRowCombination() { return false; }
bool TDataQuery::NextRowCombination() { return false; }
bool TDataQuery::ResidualPasses() { return true; }
TSourceDataFile* TDataQuery::FindCorrelation(std::string_view) const { return nullptr; }
