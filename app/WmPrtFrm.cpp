/*
 * Lets the user choose web mark categories and prints the matching rows as a text list. FormCreate
 * opens the dialog's own table and collects its distinct categories; OK then filters that table,
 * once for each checked category, and AddWebMarks appends the rows to the shared scratch editor,
 * which is printed at the end. The editor's margins and font are reset on both the normal and the
 * failing path.
 */
#include "app/WmPrtFrm.h"

#include <QBoxLayout>
#include <algorithm>
#include <vector>

#include "app/print_forms.h"
#include "platform/ui/printer.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

// The category O'Brien gives Category = 'O''Brien'.
std::string WebMarkCategoryFilter(const std::string& category) {
  std::string quoted;
  for (char c : category) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return "Category = '" + quoted + "'";
}

TWmPrtForm::TWmPrtForm(QWidget* owner, const std::string& appDir, TqnRichEdit& scratch)
    : TGradientForm(owner), appDir_(appDir), scratch_(scratch) {
  SetName("WmPrtForm");
  SetCaption("  Print Webmarks");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 8, 8, 8);
  AddCategoryPicker(this, outer, "All categories", CkBxAllCats, CkLstBxCats);
  outer->addLayout(NewActionCancelRow(this, BtnOK, "BtnOK", "OK", BtnCancel));
  connect(CkBxAllCats, &QCheckBox::toggled, this, [this] { CkBxAllCatsClick(this); });
  BtnOK->OnClick = [this](TObject* s) { BtnOKClick(s); };

  TblWm = new TQdbTable(this);
  TblWm->SetName("TblWm");
  OnCreate = [this](TObject* s) { FormCreate(s); };
  Created();
}

void TWmPrtForm::FormCreate(TObject*) {
  TblWm->SetTableName(appDir_ + "Data/webmarks");
  TblWm->SetIndexFieldNames("Name");
  TblWm->Open();
  std::vector<std::string> seen;
  for (TblWm->First(); !TblWm->Eof(); TblWm->Next()) {
    std::string category = TblWm->FieldByName("Category")->AsString();
    // The table is ordered by Name, so equal categories need not be neighbours and each is looked
    // up among all those seen. The comparison is exact: "News" and "news" get separate entries.
    if (std::find(seen.begin(), seen.end(), category) != seen.end()) continue;
    seen.push_back(category);
    // BtnOKClick cuts the two leading blanks off again to get the category back; change both
    // places together.
    auto* item = new QListWidgetItem(ToQString("  " + category), CkLstBxCats);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  TblWm->First();
}

void TWmPrtForm::CkBxAllCatsClick(TObject*) { CkLstBxCats->setEnabled(!CkBxAllCats->isChecked()); }

// Walks the rows that pass the table's current filter, so the caller sets the filter first. Each
// row becomes two lines of text, with a tab between the paired fields.
void TWmPrtForm::AddWebMarks() {
  for (TblWm->First(); !TblWm->Eof(); TblWm->Next()) {
    scratch_.SetSelText("      Name:  " + TblWm->FieldByName("Name")->AsString() + "\t" + "   URL:  " +
                        TblWm->FieldByName("URL")->AsString() + "\r\n" + " Category:  " +
                        TblWm->FieldByName("Category")->AsString() + "\t" + " Notes:  " +
                        TblWm->FieldByName("Notes")->AsString() + "\r\n");
  }
}

void TWmPrtForm::BtnOKClick(TObject*) {
  // Where to print: a printer, or a PDF file named in the dialog.
  TPrintDialogRequest request;
  // A cancelled print dialog leaves before the scratch editor is touched, so there is nothing to
  // restore.
  if (!ExecutePrintDialog(request)) {
    SetModalResult(mrNone);
    return;
  }
  // The scratch editor is shared with the word processor's loading: its
  // margins and font go back to their resting values whatever happens.
  auto restore = [this] {
    scratch_.Margins().SetLeft(0);
    scratch_.Margins().SetTop(0);
    scratch_.Margins().SetRight(0);
    scratch_.Margins().SetBottom(0);
    scratch_.Font().SetName("Times New Roman");
    scratch_.Font().SetSize(8);
  };
  try {
    scratch_.Clear();
    scratch_.Margins().SetLeft(1000);
    scratch_.Margins().SetTop(1000);
    scratch_.Margins().SetRight(1000);
    scratch_.Margins().SetBottom(1000);
    scratch_.Font().SetName("Arial");
    scratch_.Font().SetSize(10);
    scratch_.Paragraph().SetTabCount(3);
    scratch_.Paragraph().SetTab(0, 200);
    scratch_.Paragraph().SetTab(1, 100);
    scratch_.Paragraph().SetTab(2, 100);
    scratch_.SelAttributes().SetStyle(TFontStyles(1u << fsBold));
    scratch_.SetSelText("Quillion\tWebmarks List\r\n\r\n");
    // Bold is for the heading only; it is switched off before the rows are inserted.
    scratch_.SelAttributes().SetStyle(TFontStyles(0));
    if (CkBxAllCats->isChecked()) {
      // All rows are wanted, so the table must not be filtered while it is walked.
      TblWm->SetFiltered(false);
      AddWebMarks();
    } else {
      TblWm->SetFilterOptions(TFilterOptions{foNoPartialCompare});
      for (int n = 0; n < CkLstBxCats->count(); ++n) {
        if (CkLstBxCats->item(n)->checkState() != Qt::Checked) continue;
        // The entry "  News" gives "News": position 2 skips the blanks, and at most 15 characters
        // are kept. Each pass replaces the previous filter, so the list is grouped by category.
        TblWm->SetFilter(WebMarkCategoryFilter(FromQString(CkLstBxCats->item(n)->text()).substr(2, 15)));
        TblWm->SetFiltered(true);
        AddWebMarks();
      }
    }
    // On Letter, as the contact and calendar reports.
    const TJobPaper paper(Printer(), kLetterWidthMm, kLetterHeightMm);
    scratch_.Print("Webmarks");
  } catch (...) {
    // Restores before passing the exception on, since the normal call below is then never reached.
    restore();
    throw;
  }
  restore();
  SetModalResult(mrOk);
}
