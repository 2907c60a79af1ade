/*
 * Keeps the rows of the word table at one common width and starts the language switch once a form
 * has loaded outside the designer.
 */
#include "app/MLBase.h"

void TCellTable::SetColCount(int count) {
  colCount_ = count < 1 ? 1 : count;
  for (auto& row : cells_) row.resize(static_cast<size_t>(colCount_));
}

int TCellTable::AddRow() {
  cells_.emplace_back(static_cast<size_t>(colCount_));
  return RowCount() - 1;
}

std::string TCellTable::Cells(int col, int row) const {
  if (row < 0 || row >= RowCount() || col < 0 || col >= colCount_) return {};
  return cells_[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

void TCellTable::SetCells(int col, int row, const std::string& text) {
  // Unlike Cells, which answers an empty text outside the table, at() throws std::out_of_range
  // here.
  cells_.at(static_cast<size_t>(row)).at(static_cast<size_t>(col)) = text;
}

TBaseMultiLang::TBaseMultiLang(TComponent* owner) : TComponent(owner) {}

void TBaseMultiLang::Loaded() {
  TComponent::Loaded();
  if (!IsDesigning()) LanguageLoaded();
}
