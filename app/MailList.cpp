#include "app/MailList.h"

TDBListView* CreateMailList(QWidget* parent, TDataSource* source) {
  auto* list = new TDBListView(parent, "MlDBListView");
  list->BeginLoading();
  list->SetViewStyle(vsReport);
  static const struct {
    const char* field;
    const char* caption;
    int width;
  } kColumns[] = {{"SenderAddress", "Address", 150}, {"Subject", "Subject", 180}, {"MailDate", "Date", 60},
                  {"MailTime", "Time", 60}};
  for (const auto& c : kColumns) {
    TDBListColumn* column = list->DBColumns().Add();
    column->SetDataField(c.field);
    column->SetCaption(c.caption);
    column->SetWidth(c.width);
  }
  list->DBColumns()[2]->SetSorted(lcsDown);
  list->SetDataSource(source);
  list->EndLoading();
  return list;
}
