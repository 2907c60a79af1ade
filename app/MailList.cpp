#include "app/MailList.h"

#include <QFontMetrics>
#include <algorithm>

#include "app/MailStore.h"
#include "platform/core/datetime.h"
#include "platform/ui/canvas.h"
#include "platform/ui/qt_text.h"

namespace {

// The width a column needs for the widest time the list shows ("10:30:00
// AM", the long time format) in the list's font, with the margins the list
// leaves around a cell's text: narrower, every time is cut.
int TimeColumnWidth(TDBListView& list) {
  const QFontMetrics metrics(ToQFont(list.Font(), list.viewport()->logicalDpiY()), list.viewport());
  int widest = 0;
  for (int hour : {0, 10, 12, 20, 23})
    widest = std::max(widest, metrics.horizontalAdvance(ToQString(FormatDateTime("tt", EncodeTime(hour, 58, 58, 0)))));
  return widest + 2 * kListCellTextInset;
}

// The width the mark of an unconfirmed Sent mail needs, whole.
int MarkColumnWidth(TDBListView& list) {
  const QFontMetrics metrics(ToQFont(list.Font(), list.viewport()->logicalDpiY()), list.viewport());
  return metrics.horizontalAdvance(ToQString(kUnconfirmedMark)) + 2 * kListCellTextInset;
}

}  // namespace

TDBListView* CreateMailList(QWidget* parent, TDataSource* source) {
  auto* list = new TDBListView(parent, "MlDBListView");
  list->BeginLoading();
  list->SetViewStyle(vsReport);
  static const struct {
    const char* field;
    const char* caption;
    int width;
  } kColumns[] = {{"SenderAddress", "Address", 150}, {"Subject", "Subject", 180}, {"MailDate", "Date", 60},
                  {"MailTime", "Time", 60}, {"SenderName", "", 160}};
  for (const auto& c : kColumns) {
    TDBListColumn* column = list->DBColumns().Add();
    column->SetDataField(c.field);
    column->SetCaption(c.caption);
    column->SetWidth(c.width);
  }
  TDBListColumn* time = list->DBColumns()[3];
  time->SetWidth(std::max(time->Width(), TimeColumnWidth(*list)));
  TDBListColumn* mark = list->DBColumns()[4];
  mark->SetWidth(std::max(mark->Width(), MarkColumnWidth(*list)));
  list->DBColumns()[2]->SetSorted(lcsDown);
  // A name or subject with characters Windows-1252 lacks is kept in its
  // column as encoded words (MailColumnText) and shown decoded.
  list->OnShowText = [](TObject*, TField* field, const std::string& text, std::string& utf8) {
    if (field->FieldName() == "Subject" || field->FieldName() == "SenderName") utf8 = MailColumnShown(text);
  };
  list->SetDataSource(source);
  list->EndLoading();
  return list;
}
