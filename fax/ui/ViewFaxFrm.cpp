/*
 * Builds the window's controls in code, wires their signals to the handlers, and ties the fax
 * list, viewer and printer together. Showing the form turns its caption into a folder, scans that
 * folder into list_ and fills the tree from it. Row i of the tree stands for list_.Items[i];
 * clicking, sorting and deleting rely on this, so the two must change together. A click loads the
 * file into FaxViewer, whose file name then decides what is printed. Zoom, rotation and paging act
 * on the viewer alone.
 */
#include "fax/ui/ViewFaxFrm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "fax/qc_errors.h"
#include "platform/core/files.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

namespace {

// The hourglass among the class library's cursor numbers.
constexpr int32_t crHourGlass = -11;

// The report list: hands its key presses to the form's key handler first,
// as the list's OnKeyDown would; a key the handler swallowed (set to 0)
// goes no further.
class TFaxFileListView : public QTreeWidget {
 public:
  TFaxFileListView(QWidget* parent, TViewFaxForm* form) : QTreeWidget(parent), form_(form) {}

 protected:
  // The handler takes key by reference, so the value tested after the call shows whether it
  // swallowed the press. A key without a virtual code (0) skips the handler and goes straight to
  // the tree.
  void keyPressEvent(QKeyEvent* event) override {
    TKey key = VirtualKeyOf(*event);
    if (key != 0) {
      const TShiftState shift = ShiftStateOf(event->modifiers());
      GuardedCall([&] { form_->FaxFilesKeyDown(form_, key, shift); });
      if (key == 0) return;
    }
    QTreeWidget::keyPressEvent(event);
  }

 private:
  TViewFaxForm* form_;
};

// The parent matters beyond layout: Qt makes radio buttons exclusive among siblings, so the zoom
// and the rotation buttons need separate group boxes to hold one choice each.
QRadioButton* MakeRadio(QWidget* parent, const char* name, const char* caption) {
  auto* button = new QRadioButton(QString::fromLatin1(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

}  // namespace

// Creates the controls from top to bottom, then the printer, and connects the handlers last, when
// everything they touch exists. The folder is not read here, because it depends on the caption at
// the time of showing.
TViewFaxForm::TViewFaxForm(QWidget* owner, const std::string& programFolder, const QIcon& exitGlyph,
                           const QIcon& printGlyph)
    : TGradientForm(owner), programFolder_(programFolder), exitGlyph_(exitGlyph), printGlyph_(printGlyph) {
  SetName("ViewFaxForm");
  SetPosition(poScreenCenter);
  SetClientSize(588, 371);
  GradientStartColor = clInfoBk;
  GradientStopColor = clBlue;
  // The caption starts on the pale end of the gradient: black text reads
  // there, as on the main window's caption (white vanished into it).
  CaptionTextColor = clBlack;
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);

  auto* layout = new QVBoxLayout(this);
  // The top margin keeps the child controls below the caption strip that the form draws itself.
  layout->setContentsMargins(0, CaptionHeight(), 0, 0);
  layout->setSpacing(0);

  Panel1 = new TPanel(this, "Panel1");
  Panel1->setFixedHeight(66);
  auto* top = new QHBoxLayout(Panel1);
  top->setContentsMargins(2, 2, 2, 2);
  top->setSpacing(4);
  FaxFiles = new TFaxFileListView(Panel1, this);
  FaxFiles->setObjectName("FaxFiles");
  FaxFiles->setFixedWidth(310);
  FaxFiles->setColumnCount(3);
  FaxFiles->setHeaderLabels({"Name", "Size", "Date"});
  FaxFiles->setColumnWidth(0, 120);
  FaxFiles->setColumnWidth(2, 120);
  FaxFiles->headerItem()->setTextAlignment(1, Qt::AlignCenter);
  FaxFiles->setRootIsDecorated(false);
  FaxFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  FaxFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  FaxFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The tree must not sort by itself: list_ does the sorting, and a tree in another order would
  // make a row number point at the wrong fax.
  FaxFiles->setSortingEnabled(false);
  // The header sends sectionClicked only while its sections are clickable, and the column sort
  // hangs on that signal.
  FaxFiles->header()->setSectionsClickable(true);
  FaxFiles->header()->setSectionsMovable(false);
  top->addWidget(FaxFiles);

  GpBxZoom = new TGroupBox(Panel1, "GpBxZoom", "Zoom");
  auto* zoom = new QGridLayout(GpBxZoom);
  zoom->setContentsMargins(4, 0, 4, 0);
  zoom->setVerticalSpacing(0);
  zoom->setHorizontalSpacing(2);
  Rb25 = MakeRadio(GpBxZoom, "Rb25", "25%");
  Rb50 = MakeRadio(GpBxZoom, "Rb50", "50%");
  Rb75 = MakeRadio(GpBxZoom, "Rb75", "75%");
  Rb100 = MakeRadio(GpBxZoom, "Rb100", "100%");
  Rb200 = MakeRadio(GpBxZoom, "Rb200", "200%");
  Rb400 = MakeRadio(GpBxZoom, "Rb400", "400%");
  QRadioButton* zooms[] = {Rb25, Rb50, Rb75, Rb100, Rb200, Rb400};
  // Three buttons to a row: Rb200 has i = 4 and lands in row 1, column 1.
  for (int i = 0; i < 6; ++i) zoom->addWidget(zooms[i], i / 3, i % 3);
  Rb100->setChecked(true);
  top->addWidget(GpBxZoom);

  GpBxRotate = new TGroupBox(Panel1, "GpBxRotate", "Rotation");
  auto* rotate = new QGridLayout(GpBxRotate);
  rotate->setContentsMargins(4, 0, 4, 0);
  rotate->setVerticalSpacing(0);
  rotate->setHorizontalSpacing(2);
  RbNone = MakeRadio(GpBxRotate, "RbNone", "None");
  Rb90 = MakeRadio(GpBxRotate, "Rb90", "90");
  Rb180 = MakeRadio(GpBxRotate, "Rb180", "180");
  Rb270 = MakeRadio(GpBxRotate, "Rb270", "270");
  QRadioButton* rotations[] = {RbNone, Rb90, Rb180, Rb270};
  // Two buttons to a row: Rb180 has i = 2 and lands in row 1, column 0.
  for (int i = 0; i < 4; ++i) rotate->addWidget(rotations[i], i / 2, i % 2);
  RbNone->setChecked(true);
  top->addWidget(GpBxRotate);

  BtnPrint = new TSpeedButton(Panel1, "BtnPrint", "Print");
  BtnPrint->SetFlat(true);
  BtnPrint->setFixedSize(34, 34);
  BtnExit = new TSpeedButton(Panel1, "BtnExit", "Exit");
  BtnExit->SetFlat(true);
  BtnExit->setFixedSize(34, 34);
  top->addWidget(BtnPrint);
  top->addWidget(BtnExit);
  top->addStretch(1);
  layout->addWidget(Panel1);

  FaxViewer = new TQcFaxViewer(this, "FaxViewer");
  FaxViewer->SetScaling(false);
  FaxViewer->SetAutoScaleMode(asHalfWidth);
  FaxViewer->SetBusyCursor(crHourGlass);
  // Stretch 1 gives the viewer the height left over by the two fixed panels.
  layout->addWidget(FaxViewer, 1);

  PnlStatus = new TPanel(this, "PnlStatus");
  PnlStatus->setFixedHeight(22);
  auto* status = new QHBoxLayout(PnlStatus);
  status->setContentsMargins(2, 0, 4, 0);
  LblStatus = new TLabel(PnlStatus, "LblStatus");
  status->addWidget(LblStatus, 1);
  UpDown1 = new QWidget(PnlStatus);
  UpDown1->setObjectName("UpDown1");
  auto* updown = new QHBoxLayout(UpDown1);
  updown->setContentsMargins(0, 0, 0, 0);
  updown->setSpacing(0);
  UpDown1Prev = new QToolButton(UpDown1);
  UpDown1Prev->setObjectName("UpDown1Prev");
  UpDown1Prev->setArrowType(Qt::LeftArrow);
  UpDown1Prev->setFixedSize(18, 18);
  UpDown1Next = new QToolButton(UpDown1);
  UpDown1Next->setObjectName("UpDown1Next");
  UpDown1Next->setArrowType(Qt::RightArrow);
  UpDown1Next->setFixedSize(18, 18);
  updown->addWidget(UpDown1Prev);
  updown->addWidget(UpDown1Next);
  status->addWidget(UpDown1);
  layout->addWidget(PnlStatus);

  FaxPrinter = new TQcFaxPrinter(this);
  FaxPrinter->SetName("FaxPrinter");
  FaxPrinter->SetCaption("Quillion Fax Printer");
  FaxPrinter->SetMultiPage(false);
  TQcFaxPrinterMargin* margins[] = {&FaxPrinter->FaxHeader(), &FaxPrinter->FaxFooter()};
  const char* captions[] = {"FILE: $F", "PAGE: $P of $N"};
  // Header and footer get the same font, so they differ in their caption alone.
  for (int i = 0; i < 2; ++i) {
    margins[i]->SetCaption(captions[i]);
    margins[i]->SetEnabled(true);
    TFont font;
    font.SetName("Arial");
    font.SetSize(8);
    margins[i]->SetFont(font);
  }

  QObject::connect(FaxFiles, &QTreeWidget::itemClicked, this,
                   [this] { GuardedCall([this] { FaxFilesClick(this); }); });
  QObject::connect(FaxFiles->header(), &QHeaderView::sectionClicked, this,
                   [this](int column) { GuardedCall([this, column] { FaxFilesColumnClick(this, column); }); });
  // Pairs each radio button with its click method, so one loop can connect all ten. A new button
  // needs an entry here as well as its creation above.
  const std::pair<QRadioButton*, void (TViewFaxForm::*)(TObject*)> clicks[] = {
      {Rb25, &TViewFaxForm::Rb25Click},       {Rb50, &TViewFaxForm::Rb50Click},
      {Rb75, &TViewFaxForm::Rb75Click},       {Rb100, &TViewFaxForm::Rb100Click},
      {Rb200, &TViewFaxForm::Rb200Click},     {Rb400, &TViewFaxForm::Rb400Click},
      {RbNone, &TViewFaxForm::RbNoneClick},   {Rb90, &TViewFaxForm::Rb90Click},
      {Rb180, &TViewFaxForm::Rb180Click},     {Rb270, &TViewFaxForm::Rb270Click}};
  for (const auto& click : clicks) {
    // The method pointer is copied into the lambda, since the loop's reference is gone by the time
    // a click comes.
    auto handler = click.second;
    // The clicked signal comes from the user's click and not from setChecked, so presetting a
    // button never zooms or rotates.
    QObject::connect(click.first, &QRadioButton::clicked, this,
                     [this, handler] { GuardedCall([this, handler] { (this->*handler)(this); }); });
  }
  QObject::connect(UpDown1Next, &QToolButton::clicked, this,
                   [this] { GuardedCall([this] { UpDown1Click(this, btNext); }); });
  QObject::connect(UpDown1Prev, &QToolButton::clicked, this,
                   [this] { GuardedCall([this] { UpDown1Click(this, btPrev); }); });
  BtnExit->OnClick = [this](TObject* s) { BtnExitClick(s); };
  BtnPrint->OnClick = [this](TObject* s) { BtnPrintClick(s); };
  FaxViewer->OnPageChange = [this](TObject* s) { FaxViewerPageChange(s); };
  FaxViewer->OnViewerError = [this](TObject* s, int32_t code) { FaxViewerViewerError(s, code); };
  OnShow = [this](TObject* s) { FormShow(s); };
  Created();
}

std::string TViewFaxForm::StatusText() const { return LblStatus->Caption(); }

void TViewFaxForm::SetStatus(const std::string& text) { LblStatus->SetCaption(text); }

// Runs at each showing, so the folder is worked out and scanned afresh. The order is fixed: the
// caption gives folder_, folder_ gives the items, and the items give the rows. A null glyph leaves
// its button as it was built.
void TViewFaxForm::FormShow(TObject*) {
  if (!exitGlyph_.isNull()) BtnExit->SetGlyph(exitGlyph_);
  if (!printGlyph_.isNull()) BtnPrint->SetGlyph(printGlyph_);
  folder_ = ViewFaxFolder(programFolder_, Caption());
  list_.Items = ScanFaxFolder(folder_);
  FillList();
}

// Rebuilds the tree in the order of list_.Items. Clearing it drops the selection too, so a caller
// that wants to keep the selection must restore it afterwards.
void TViewFaxForm::FillList() {
  FaxFiles->clear();
  QList<QTreeWidgetItem*> rows;
  for (const TFaxFileItem& item : list_.Items) {
    auto* row = new QTreeWidgetItem(QStringList{ToQString(item.Caption), ToQString(item.Size), ToQString(item.Date)});
    row->setTextAlignment(1, Qt::AlignCenter);
    rows.append(row);
  }
  // The tree takes ownership of the rows here and deletes them at the next clear.
  FaxFiles->addTopLevelItems(rows);
}

// The result also indexes list_.Items, because the rows keep that order. Callers must test for -1
// before they convert it to size_t.
int TViewFaxForm::SelectedIndex() const {
  const QList<QTreeWidgetItem*> selected = FaxFiles->selectedItems();
  if (selected.isEmpty()) return -1;
  return FaxFiles->indexOfTopLevelItem(selected.first());
}

void TViewFaxForm::SelectIndex(int index) {
  FaxFiles->clearSelection();
  // topLevelItem gives null for an index out of range, so such a call just leaves nothing
  // selected.
  if (QTreeWidgetItem* item = FaxFiles->topLevelItem(index)) {
    FaxFiles->setCurrentItem(item);
    item->setSelected(true);
  }
}

// Opens the selected fax in the viewer; a click that leaves no row selected changes nothing.
void TViewFaxForm::FaxFilesClick(TObject*) {
  const int index = SelectedIndex();
  if (index < 0) return;
  try {
    FaxViewer->SetFileName(folder_ + list_.Items[static_cast<size_t>(index)].Caption);
    // The page count is read after SetFileName, so it belongs to the fax just loaded.
    SetStatus("  Viewing page 1 of " + std::to_string(FaxViewer->PageCount()) + " in " +
              FaxViewer->FileName());
  } catch (const Exception&) {
    // The name is saved before the viewer is emptied below, because the message box still needs
    // it.
    const std::string failed = FaxViewer->FileName();
    SetStatus("  No fax file selected");
    FaxViewer->SetFileName("");
    // Asks for a repaint, so the emptied viewer is redrawn.
    FaxViewer->viewport()->update();
    MessageDlg("Error opening fax file " + failed, mtError, mbOK);
  }
}

void TViewFaxForm::FaxFilesColumnClick(TObject*, int Column) {
  // The caption is taken before ColumnClick reorders the items. If "B" is selected in row 1 and
  // the sort moves it to row 0, the old index would name another fax, but the search by caption
  // finds row 0.
  const int selected = SelectedIndex();
  const std::string caption = selected < 0 ? std::string() : list_.Items[static_cast<size_t>(selected)].Caption;
  list_.ColumnClick(Column);
  FillList();
  // The selection stays on its fax, wherever the sort moved it.
  if (selected >= 0) {
    for (size_t i = 0; i < list_.Items.size(); ++i)
      if (list_.Items[i].Caption == caption) SelectIndex(static_cast<int>(i));
  }
}

// Deletes the selected fax on the Delete key. Setting Key to 0 at the end tells the list that the
// press is used up; each early return leaves it set, so the tree handles the key itself.
void TViewFaxForm::FaxFilesKeyDown(TObject*, TKey& Key, TShiftState) {
  if (Key != VK_DELETE) return;
  const int index = SelectedIndex();
  if (index < 0) return;
  // The question, the file deleted and the row removed all name the
  // selected fax: the viewer may still show one clicked earlier.
  const std::string file = folder_ + list_.Items[static_cast<size_t>(index)].Caption;
  // Any answer but yes leaves the file, the list and the row alone.
  if (MessageDlg(DeleteFaxQuestion(file), mtConfirmation, mbYesCancel) != mrYes) return;
  DeleteFileAt(file);
  // The item and its row are removed with the same index, which keeps the two in step. The result
  // is the row to select next, or negative when there is none.
  const int next = list_.RemoveAt(index);
  // takeTopLevelItem hands the row over to the caller, so it must be deleted here.
  delete FaxFiles->takeTopLevelItem(index);
  // With no row left to select, the viewer is emptied as well.
  if (next < 0) {
    FaxViewer->SetFileName("");
    FaxViewer->viewport()->update();
  } else {
    SelectIndex(next);
  }
  Key = 0;
}

void TViewFaxForm::BtnExitClick(TObject*) { Close(); }

// Prints the fax in the viewer, which need not be the selected row: SelectIndex moves the
// selection without loading a file. SetFileName comes first because it sets the page range that
// PrintFax runs through.
void TViewFaxForm::BtnPrintClick(TObject*) {
  if (FaxViewer->FileName().empty()) return;
  FaxPrinter->SetFileName(FaxViewer->FileName());
  FaxPrinter->PrintFax();
}

// Scales both directions by percent/100, so 25 gives 25/100 of the size. zoom_ starts at 0, which
// matches no button, so the first click is always carried out, even one on 100%.
void TViewFaxForm::Zoom(int percent) {
  if (percent == zoom_) return;
  zoom_ = percent;
  // Full size needs no fraction: scaling is switched off and the old factors no longer matter.
  if (percent == 100) {
    FaxViewer->SetScaling(false);
    return;
  }
  // The bracket groups the five settings into one update; an early return added between the two
  // calls would leave it open.
  FaxViewer->BeginUpdate();
  FaxViewer->SetScaling(true);
  FaxViewer->SetHorizMult(static_cast<uint32_t>(percent));
  FaxViewer->SetHorizDiv(100);
  FaxViewer->SetVertMult(static_cast<uint32_t>(percent));
  FaxViewer->SetVertDiv(100);
  FaxViewer->EndUpdate();
}

// Counts in quarter turns, not degrees: Rb270 passes 3.
void TViewFaxForm::Rotate(int rotation) { FaxViewer->SetRotation(rotation); }

// Pages count from 1. On page 1 the back button does nothing, and on page PageCount() the forward
// button does nothing; with no pages neither moves. The status text is left to
// FaxViewerPageChange.
void TViewFaxForm::UpDown1Click(TObject*, TUDBtnType Button) {
  const int32_t page = FaxViewer->CurrentPage();
  if (Button == btNext) {
    if (page < FaxViewer->PageCount()) FaxViewer->SetCurrentPage(page + 1);
  } else if (page > 1) {
    FaxViewer->SetCurrentPage(page - 1);
  }
}

void TViewFaxForm::FaxViewerPageChange(TObject*) {
  SetStatus("  Viewing page " + std::to_string(FaxViewer->CurrentPage()) + " of " +
            std::to_string(FaxViewer->PageCount()) + " in " + FaxViewer->FileName());
}

// Reports the viewer's error code as a bare number; the viewer and the status text are not
// touched.
void TViewFaxForm::FaxViewerViewerError(TObject*, int32_t ErrorCode) {
  MessageDlg("Viewer error " + std::to_string(ErrorCode), mtError, mbOK);
}
