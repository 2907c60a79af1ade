/*
 * Builds a fixed-size dialog around a two-column list and keeps the list in step with the rows it
 * holds. The rows are the master copy: a header click lets the sorter reorder them, then the
 * widget is emptied and refilled, so item n shows element n. Placement is separate and works from
 * the main window's geometry at the moment of the call.
 */
#include "utilities/ui/code_list_form.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>

#include <algorithm>

#include "platform/ui/qt_text.h"

TCodeListForm::TCodeListForm(QWidget* owner, const std::string& name, const std::string& caption,
                             const std::string& listName, std::vector<TCodeRow> rows,
                             int clientWidth, int clientHeight, int codeWidth, int nameWidth,
                             const std::string& nameTitle)
    : TGradientForm(owner), rows_(std::move(rows)) {
  SetName(name);
  SetCaption(caption);
  SetBorderStyle(bsDialog);
  // The caption occupies the top of the widget itself, so each y below is shifted by its height
  // and the window grows by as much.
  int top = CaptionHeight();
  list_ = new QTreeWidget(this);
  list_->setObjectName(QString::fromLatin1(listName.c_str()));
  list_->setRootIsDecorated(false);
  list_->setColumnCount(2);
  list_->setHeaderLabels({QStringLiteral("Code"), ToQString(nameTitle)});
  // Zero or less keeps Qt's default width for the code column.
  if (codeWidth > 0) list_->setColumnWidth(0, codeWidth);
  list_->setColumnWidth(1, nameWidth);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->header()->setSectionsClickable(true);
  list_->header()->setSectionsMovable(false);
  list_->setGeometry(4, top + 4, clientWidth - 8, clientHeight - 44);
  okButton_ = new TButton(this, "OKBtn", "OK");
  okButton_->ModalResult = mrOk;
  okButton_->SetDefault(true);
  okButton_->setGeometry((clientWidth - 75) / 2, top + clientHeight - 34, 75, 25);
  setFixedSize(clientWidth, top + clientHeight);
  connect(list_->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { ListColumnClick(column); });
  Fill();
}

void TCodeListForm::ListColumnClick(int column) {
  sort_.ColumnClick(column, rows_);
  Fill();
}

void TCodeListForm::Fill() {
  // Deletes the old items, so item pointers and the selection do not survive a sort.
  list_->clear();
  QList<QTreeWidgetItem*> items;
  for (const TCodeRow& r : rows_)
    items.append(new QTreeWidgetItem(QStringList{ToQString(r.Code), ToQString(r.Name)}));
  list_->addTopLevelItems(items);
}

// Qt answers null for a row out of range, which becomes an empty text here.
std::string TCodeListForm::CellText(int row, int column) const {
  QTreeWidgetItem* item = list_->topLevelItem(row);
  return item ? FromQString(item->text(column)) : std::string();
}

void TCodeListForm::PlaceBeside(const QWidget& mainWindow, int insetMaximized, int inset) {
  const QRect main = mainWindow.frameGeometry();
  // A window not yet shown has no frame: it is taken to get one as wide as
  // the main window's.
  const QSize own = isVisible() ? frameGeometry().size() : size() + (main.size() - mainWindow.size());
  // With the main window at left 100 and 1000 wide, a 300 wide dialog and an inset of 20 give 780.
  int left = main.left() + main.width() - own.width() - (mainWindow.isMaximized() ? insetMaximized : inset);
  int top = main.top() + 105;
  const QScreen* screen = mainWindow.screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    // The outer max wins when the dialog is wider than the screen area, so its left edge stays
    // visible; the next line does the same for the top edge.
    left = std::max(area.left(), std::min(left, area.left() + area.width() - own.width()));
    top = std::max(area.top(), std::min(top, area.top() + area.height() - own.height()));
  }
  move(left, top);
}
