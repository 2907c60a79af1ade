/*
 * Builds the controls the print dialogs have in common and sets the half-letter page. Widgets are
 * handed back through reference parameters, and the calling form adds its own behaviour to them.
 */
#include "app/print_forms.h"

#include "platform/ui/qt_text.h"

void SetHalfLetterPaper(TQuickRep& report) {
  // Millimetres: 5.5 * 25.4 = 139.7 and 8.5 * 25.4 = 215.9. The margins are 0.3 inch at top and
  // bottom and 0.5 inch at the left.
  report.SetCustomPaper(139.7, 215.9);
  report.TopMargin = 7.62;
  report.BottomMargin = 7.62;
  report.LeftMargin = 12.7;
  report.RightMargin = 0;
}

QGroupBox* NewPaperSizeGroup(QWidget* form, QRadioButton*& letter, QRadioButton*& small) {
  auto* paper = new QGroupBox("Paper Size", form);
  paper->setObjectName("RgPaperSize");
  auto* rows = new QVBoxLayout(paper);
  // Both buttons share the group box as parent, so Qt lets only one of them be checked.
  letter = new QRadioButton("8.5  x  11", paper);
  small = new QRadioButton("5.5 x 8.5", paper);
  letter->setChecked(true);
  rows->addWidget(letter);
  rows->addWidget(small);
  return paper;
}

void AddCategoryPicker(QWidget* form, QBoxLayout* into, const std::string& allCaption, QCheckBox*& all,
                       QListWidget*& list) {
  all = new QCheckBox(ToQString(allCaption), form);
  all->setObjectName("CkBxAllCats");
  all->setChecked(true);
  into->addWidget(all);
  list = new QListWidget(form);
  list->setObjectName("CkLstBxCats");
  list->setSortingEnabled(true);
  // Matches the checked box above. Nothing here links the two, so the form has to enable the list
  // when the box is cleared.
  list->setEnabled(false);
  into->addWidget(list, 1);
}

QHBoxLayout* NewActionCancelRow(QWidget* form, TButton*& action, const std::string& name, const std::string& caption,
                                TButton*& cancel) {
  // The row has no parent yet; the caller must add it to a layout.
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  action = new TButton(form, name, caption);
  action->SetDefault(true);
  cancel = new TButton(form, "BtnCancel", "Cancel");
  cancel->ModalResult = mrCancel;
  cancel->SetCancel(true);
  row->addWidget(action);
  row->addWidget(cancel);
  return row;
}
