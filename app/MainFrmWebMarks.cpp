// The web marks page (the list, its sort and search, opening a mark in
// the browser through an optional proxy prefix, the proxy list) and the
// reference documents group of the reference page.
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>

#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "app/RefDocFileFrm.h"
#include "app/RefDocFrm.h"
#include "app/WmEntryFrm.h"
#include "app/organiser_pages.h"
#include "platform/core/strings.h"
#include "platform/ui/prompts.h"
#include "platform/ui/qt_text.h"

namespace {

TColumn Column(const char* field, const char* title, int width) {
  TColumn c;
  c.FieldName = field;
  c.Title.Caption = title;
  c.Width = width;
  return c;
}

// Runs the handler when the watched control (or the edit inside it) loses
// the focus to a control outside it.
class TExitWatcher : public QObject {
 public:
  // The combo box is the watcher's parent and deletes it, so the creator keeps no pointer. In an
  // editable combo box the inner edit holds the focus, hence the second filter; lineEdit() is null
  // when the box is not editable.
  TExitWatcher(QComboBox* combo, std::function<void()> onExit) : QObject(combo), combo_(combo), onExit_(std::move(onExit)) {
    combo->installEventFilter(this);
    if (combo->lineEdit()) combo->lineEdit()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) {
      QWidget* now = QApplication::focusWidget();
      // Qt has already moved the focus when FocusOut arrives, so this is the new holder. Null
      // means that no widget of the program has the focus, which counts as leaving. Moves between
      // the box, its children and the inside of its drop-down list do not.
      if (!now || (now != combo_ && !combo_->isAncestorOf(now) && now->parentWidget() != combo_->view()))
        onExit_();
    }
    // The event is passed on, so the box and its edit still do their own focus handling.
    return QObject::eventFilter(watched, event);
  }

 private:
  QComboBox* combo_;
  std::function<void()> onExit_;
};

// The index of the entry equal to text without regard to case, or -1.
int ProxyEntry(TComboBox* list, const std::string& text) {
  for (int i = 0; i < list->Items().Count(); ++i)
    if (AnsiSameText(list->Items().Strings(i), text)) return i;
  return -1;
}

}  // namespace

void TMnForm::SetUpWebMarksPage(std::map<std::string, TNotifyEvent>& handlers) {
  // Registers a member function under its name. The closure copies fn and this but not the map
  // reference, which is used only while the page is being set up.
  auto own = [this, &handlers](const char* name, void (TMnForm::*fn)(TObject*)) {
    handlers[name] = [this, fn](TObject* s) { (this->*fn)(s); };
  };
  own("WmBtnAddClick", &TMnForm::WmBtnAddClick);
  own("WmBtnEditClick", &TMnForm::WmBtnEditClick);
  own("WmBtnDeleteClick", &TMnForm::WmBtnDeleteClick);
  own("WmBtnSearchClick", &TMnForm::WmBtnSearchClick);
  own("BtnDelProxyClick", &TMnForm::BtnDelProxyClick);
  own("RfBtnDocSrchClick", &TMnForm::RfBtnDocSrchClick);
  own("BtnRefDocFileClick", &TMnForm::BtnRefDocFileClick);

  WmBtnAdd->SetHint("Add a new webmark");
  WmBtnEdit->SetHint("Edit this webmark");
  WmBtnDelete->SetHint("Delete this webmark");
  WmBtnPrint->SetHint("Print a list of webmarks");
  WmBtnSearch->SetHint("Begin the Search");
  // Makes the button a switch: Qt changes the checked state before the click is reported, and
  // WmBtnSearchClick reads that state to tell starting a search from ending one.
  WmBtnSearch->setCheckable(true);
  RfBtnDocSrch->SetHint("Display this document");

  WmDBGrid->SetColumns({Column("Category", "", 100), Column("Name", "", 100),
                        Column("URL", "Address (URL)", 150), Column("Notes", "", 254)});
  WmDBGrid->SetReadOnly(true);
  WmDBGrid->SetOptions(TDBGridOptions{dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines, dgRowSelect,
                                      dgAlwaysShowSelection, dgConfirmDelete});
  WmDBGrid->OnDblClick = [this](TObject* s) { WmDBGridDblClick(s); };
  WmDBGrid->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { WmDBGridKeyDown(s, k, sh); };
  // The order of these entries must match the index names in WmComboBoxSortChange, which uses the
  // position in the list and not the text.
  WmComboBoxSort->Items().Clear();
  for (const char* sort : {"Name", "Address", "Category"}) WmComboBoxSort->Items().Add(sort);
  // Shows Category. Qt emits activated only for a choice by the user, so this line does not run
  // the sort handler and leaves the table's index as it is.
  WmComboBoxSort->SetItemIndex(2);
  QObject::connect(WmComboBoxSort, &QComboBox::activated, this,
                   [this] { GuardedCall([this] { WmComboBoxSortChange(this); }); });
  // Not a leak: the watcher becomes a child of CmBxProxy and is deleted with it.
  new TExitWatcher(CmBxProxy, [this] { GuardedCall([this] { CmBxProxyExit(this); }); });
}

void TMnForm::WmBtnAddClick(TObject*) { RunEntryDialog<TWmEntryForm>(this, DataMod->WebMarksTbl); }

void TMnForm::WmBtnEditClick(TObject*) {
  // Without a web mark there is nothing to edit; the dialog would make one.
  if (DataMod->WebMarksTbl->IsEmpty()) {
    MessageDlg("Must select a Webmark to edit!", mtInformation, mbOK);
    return;
  }
  RunEntryDialog<TWmEntryForm>(this, DataMod->WebMarksTbl, "  Edit this Webmark");
}

void TMnForm::WmBtnDeleteClick(TObject*) {
  TQdbTable* marks = DataMod->WebMarksTbl;
  if (marks->IsEmpty()) {
    MessageDlg("No entry to delete!", mtInformation, mbOK);
    return;
  }
  // The second field of a web mark is its name.
  if (MessageDlg("Are you sure you want to delete\r\n" + marks->Fields()[1]->AsString() + " ?", mtConfirmation,
                 mbYesNo) != mrYes)
    return;
  // Delete takes the table's current record, the same one whose name the question showed.
  marks->Delete();
  marks->Refresh();
}

void TMnForm::WmDBGridKeyDown(TObject* Sender, TKey& Key, TShiftState) {
  // The key obeys the button's state. During a search the button is disabled, because the grid
  // then shows the query while the delete handler works on the table.
  if (Key == VK_DELETE && WmBtnDelete->isEnabled()) RunHandler("WmBtnDeleteClick", Sender);
}

void TMnForm::WmComboBoxSortChange(TObject*) {
  static const char* const indexes[] = {"wmname", "wmaddress", "wmcategory"};
  const int sort = WmComboBoxSort->currentIndex();
  // currentIndex is -1 when nothing is chosen, so the range is checked before the array is read.
  // Position 1, Address, selects "wmaddress".
  if (sort < 0 || sort > 2) return;
  DataMod->WebMarksTbl->SetIndexName(indexes[sort]);
  DataMod->WebMarksTbl->Refresh();
}

void TMnForm::WmBtnSearchClick(TObject*) {
  // These controls work on the web marks table, so they are off while the grid shows the search
  // query instead.
  auto browsing = [this](bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{WmBtnAdd, WmBtnDelete, WmBtnEdit, WmBtnPrint, WmComboBoxSort})
      w->setEnabled(on);
  };
  TDataSource* source = DataMod->WebMarksSrc;
  TQdbQuery* query = DataMod->WmQuery;
  if (WmBtnSearch->isChecked()) {
    browsing(false);
    source->SetDataSet(query);
    std::string term;
    if (InputQuery("Search Webmarks", "Enter Search term", term) && !term.empty() &&
        SearchTermFits(term)) {
      query->Close();
      // The term goes in as a parameter, so quotes in it cannot break the SQL text. It is put in
      // upper case with a wildcard on both sides: "news" becomes "%NEWS%", which matches anywhere
      // in a text.
      query->ParamByName("searchstring")->SetAsString("%" + AnsiUpperCase(term) + "%");
      query->Open();
    } else {
      // A cancelled prompt, an empty term or one that SearchTermFits turns down undoes the switch:
      // the grid is back on the table, the button is up and the controls are on.
      source->SetDataSet(DataMod->WebMarksTbl);
      WmBtnSearch->setChecked(false);
      browsing(true);
    }
  } else {
    browsing(true);
    // The grid goes back to the table before the query closes, so it is never left on a closed
    // data set.
    source->SetDataSet(DataMod->WebMarksTbl);
    query->Close();
  }
}

void TMnForm::WmDBGridDblClick(TObject*) {
  // Asks the data source and not the table, so that during a search the address comes from the row
  // of the query the user clicked.
  TDataSet* shown = DataMod->WebMarksSrc->DataSet();
  if (!shown || !shown->Active() || shown->IsEmpty()) return;
  const std::string address =
      WebMarkAddress(shown->FieldByName("URL")->AsString(), FromQString(CmBxProxy->currentText()));
  // Holds its own copy of the address, so it stays valid even if it is called after this method
  // has returned.
  const auto noProgram = [address] {
    MessageDlg("No program that opens web pages is installed: " + address + " cannot be shown.", mtInformation,
               mbOK);
  };
  if (!OpenWebAddress(address, noProgram))
    ErrorBox("No browser opener is available: xdg-open could not be started to open " + address);
}

void TMnForm::CmBxProxyExit(TObject*) {
  const std::string text = FromQString(CmBxProxy->currentText());
  // The comparison ignores case, so a prefix retyped in other capitals is not added a second time.
  if (ProxyEntry(CmBxProxy, text) >= 0) return;
  CmBxProxy->Items().Add(text);
  CmBxProxy->SetItemIndex(CmBxProxy->Items().Count() - 1);
}

void TMnForm::BtnDelProxyClick(TObject*) {
  // Goes by the text in the box and not by the selected index, so a typed prefix is found too;
  // text that is not in the list deletes nothing.
  const int entry = ProxyEntry(CmBxProxy, FromQString(CmBxProxy->currentText()));
  if (entry >= 0) CmBxProxy->Items().Delete(entry);
}

void TMnForm::RfBtnDocSrchClick(TObject*) {
  TQdbTable* refdocs = DataMod->RefDocTbl;
  // The viewer sees the table through a filter that is set for this run only. The setup record's
  // filter has to come back on both ways out, so an exception restores it and is then passed on.
  try {
    refdocs->SetFilterOptions(TFilterOptions{foNoPartialCompare});
    refdocs->SetFilter(RefDocNameFilter(FromQString(RfCmBxDocs->currentText())));
    TRefDocForm viewer(this);
    viewer.ShowModal();
  } catch (...) {
    RestoreSetupRecordFilter();
    throw;
  }
  RestoreSetupRecordFilter();
}

void TMnForm::BtnRefDocFileClick(TObject*) {
  TQdbTable* refdocs = DataMod->RefDocTbl;
  try {
    refdocs->SetFilterOptions(TFilterOptions{});
    // The setup record lives in the same table as the documents; this filter keeps it out of the
    // dialog's list.
    refdocs->SetFilter("RecordName <> 'SetupRecord'");
    TRefDocFileForm dialog(this);
    dialog.ShowModal();
  } catch (...) {
    RestoreSetupRecordFilter();
    throw;
  }
  RestoreSetupRecordFilter();
}
