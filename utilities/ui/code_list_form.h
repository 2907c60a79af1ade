// The common body of the two code list dialogs: a read-only two-column
// report list over fixed rows and an OK button; a click on a column header
// sorts by that column, a second click turns the order round.
#ifndef QN_UTILITIES_UI_CODE_LIST_FORM_H
#define QN_UTILITIES_UI_CODE_LIST_FORM_H

#include <QTreeWidget>
#include <vector>

#include "platform/ui/forms.h"
#include "utilities/code_lists.h"

class TCodeListForm : public TGradientForm {
 public:
  // The rows shown, in their current order.
  const std::vector<TCodeRow>& Rows() const { return rows_; }
  // The text of a shown cell.
  std::string CellText(int row, int column) const;
  // Places the dialog as the main window's launcher does: its top 105
  // pixels below the main window's top, its right edge `inset` pixels
  // (`insetMaximized` when the main window is maximized) left of the main
  // window's right edge; then moved as little as needed to lie wholly on
  // the main window's screen.
  void PlaceBeside(const QWidget& mainWindow, int insetMaximized, int inset);

 protected:
  TCodeListForm(QWidget* owner, const std::string& name, const std::string& caption,
                const std::string& listName, std::vector<TCodeRow> rows, int clientWidth,
                int clientHeight, int codeWidth, int nameWidth, const std::string& nameTitle);
  // Sorts by the clicked column.
  void ListColumnClick(int column);
  QTreeWidget* list_;
  TButton* okButton_;

 private:
  void Fill();
  std::vector<TCodeRow> rows_;
  TCodeListSort sort_;
};

#endif  // QN_UTILITIES_UI_CODE_LIST_FORM_H
