/*
 * Builds the port connections window and fills its text box from the connection tables. Showing
 * the window and pressing Refresh take the same path: the box is cleared, FillConnectionList has
 * ConnList read the tables again and turns each row into one line of text, and the label then
 * tells when that was done. ConnList is made in FormCreate, so nothing can be listed before that
 * has run.
 */
#include "utilities/ui/NetStatFrm.h"

#include "platform/core/datetime.h"
#include "platform/core/strings.h"
#include "platform/ui/application.h"

TNetStatForm::TNetStatForm(QWidget* owner, const QIcon& exitGlyph, TVexmorIpConnectionList::TTableSource source)
    : TGradientForm(owner), exitGlyph_(exitGlyph), source_(std::move(source)) {
  SetName("NetStatForm");
  SetCaption("  Port Connections");
  SetPosition(poScreenCenter);
  // The heights below are counted from under the caption: panel 40, header 20 and memo 231 pixels
  // make up the 291 of setFixedSize.
  const int top = CaptionHeight();
  Panel1 = new TPanel(this, "Panel1");
  Panel1->setGeometry(0, top, 552, 40);
  Label1 = new TLabel(Panel1, "Label1");
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setAutoFillBackground(true);
  QPalette yellow = Label1->palette();
  yellow.setColor(QPalette::Window, QColor(0xFE, 0xFE, 0xDA));
  Label1->setPalette(yellow);
  Label1->setGeometry(8, 8, 380, 24);
  BtnRefresh = new TButton(Panel1, "BtnRefresh", "Refresh");
  BtnRefresh->setGeometry(400, 6, 80, 28);
  BtnExit = new TButton(Panel1, "BtnExit", "");
  BtnExit->setToolTip("Exit");
  BtnExit->setGeometry(488, 6, 56, 28);
  HeaderControl1 = new THeaderControl(this, "HeaderControl1");
  for (auto [text, width] : {std::pair{"", 40}, {"Local IP", 112}, {"Port", 42}, {"Remote IP", 112}, {"Port", 36},
                             {"State", 80}, {"Remote Name", 200}})
    HeaderControl1->AddSection(text, width);
  HeaderControl1->setEnabled(false);
  HeaderControl1->setGeometry(0, top + 40, 552, 20);
  Memo = new TRichEdit(this, "Memo");
  Memo->SetPlainText(true);
  Memo->SetReadOnly(true);
  Memo->SetWordWrap(false);
  // The columns are lined up with spaces alone, so the font must be a fixed-pitch one.
  Memo->Font().SetName("Courier New");
  Memo->Font().SetSize(9);
  Memo->SetScrollBars(ssVertical);
  Memo->setGeometry(0, top + 60, 552, 291 - 60);
  setFixedSize(552, top + 291);
  BtnRefresh->OnClick = [this](TObject* s) { BtnRefreshClick(s); };
  BtnExit->OnClick = [this](TObject* s) { BtnExitClick(s); };
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  Created();
}

void TNetStatForm::FormCreate(TObject*) {
  if (!exitGlyph_.isNull()) BtnExit->setIcon(exitGlyph_);
  else BtnExit->SetCaption("Exit");
  ConnList = new TVexmorIpConnectionList(this, source_);
}

void TNetStatForm::FormShow(TObject* Sender) { BtnRefreshClick(Sender); }

void TNetStatForm::BtnRefreshClick(TObject*) {
  Memo->Clear();
  Label1->SetCaption("updating connection info .....");
  // The fill below holds this thread, so the waiting text has to be painted now to be seen at all.
  if (Application) Application->ProcessMessages();
  FillConnectionList();
  Label1->SetCaption("Connection list updated  " + FormatDateTime("mm/dd/yyyy  hh:mm am/pm", Now()));
}

void TNetStatForm::FillConnectionList() {
  // Null until FormCreate has run.
  if (!ConnList) return;
  ConnList->Refresh();
  std::string text = "\n";
  for (int i = 0; i < ConnList->Count(); ++i) {
    TIpConnInfo& row = ConnList->Items(i);
    text += Format("%-5s %-15s:%-5d %-15s:%-3d  %-11s %-25s", row.Protocol, row.LocalAddressText(), row.LocalPort,
                   row.RemoteAddressText(), row.ShownRemotePort(), row.StateText(), ConnList->RemoteHostName(row));
    text += "\n";
  }
  Memo->SetText(text);
}

void TNetStatForm::BtnExitClick(TObject*) { Close(); }
