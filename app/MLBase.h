// The base of the language switcher: a component on a form that, once the
// form is loaded, writes the form's texts in one language, and the two
// operations every switcher implements: translate one component from its
// groups of the word list, and collect one component's texts into a table
// of words (the reverse, used to build a word list).
#ifndef QN_APP_MLBASE_H
#define QN_APP_MLBASE_H

#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/ui/translatable.h"

// A small table of text cells, rows by columns, that grows as rows are
// added: the string grid that collected words go to. Column 0 holds the
// key, column 1 + language index the text of that language.
class TCellTable {
 public:
  explicit TCellTable(int colCount = 2) : colCount_(colCount < 1 ? 1 : colCount) {}
  int ColCount() const { return colCount_; }
  // Widening keeps every cell; narrowing drops the cells right of the edge.
  void SetColCount(int count);
  int RowCount() const { return static_cast<int>(cells_.size()); }
  // An empty row at the end; answers its index.
  int AddRow();
  // Outside the table: the empty text.
  std::string Cells(int col, int row) const;
  // REQUIRES: 0 <= col < ColCount(), 0 <= row < RowCount().
  void SetCells(int col, int row, const std::string& text);
  void Clear() { cells_.clear(); }

 private:
  int colCount_;
  std::vector<std::vector<std::string>> cells_;
};

class TBaseMultiLang : public TComponent {
 public:
  // REQUIRES: owner, the form whose texts are switched, outlives this
  // component or frees it.
  explicit TBaseMultiLang(TComponent* owner);
  std::string ClassName() const override { return "TBaseMultiLang"; }

  // Writes component's texts from the group at index (its first group)
  // and the continuation and hint groups that follow; answers the index
  // after the groups it used.
  virtual int TranslateComponent(TTranslatable& component, int index) = 0;
  // Appends component's current texts to grid as rows of key and text.
  virtual void CollectComponent(TTranslatable& component, const std::string& name,
                                TCellTable& grid) = 0;

 protected:
  // After the stored properties are read: the switcher shows its start
  // language (not while the form is designed).
  void Loaded() override;
  // The switch that Loaded performs; the base does nothing.
  virtual void LanguageLoaded() {}
};

#endif  // QN_APP_MLBASE_H
