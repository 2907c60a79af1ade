// The suite's fax functions on the main window: show the sent and
// received logs, and open the view-faxes window on either folder.
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <map>
#include <string>

#include "app/DataModu.h"
#include "app/MainFrm.h"
#include "fax/ui/ViewFaxFrm.h"
#include "fax/view_faxes.h"
#include "platform/core/files.h"
#include "platform/ui/qt_text.h"

namespace {

void ViewFaxes(TMnForm& main, const char* caption) {
  TViewFaxForm form(&main, AppDir, main.MnBtnExit->Glyph(), main.WpBtnFilePrint->Glyph());
  form.SetCaption(caption);
  form.ShowModal();
}

// The log window: the zip tool's comment window, read-only, with its OK
// button alone.
class TFaxLogForm : public TGradientForm {
 public:
  TFaxLogForm(QWidget* owner, const std::string& caption, const std::string& text) : TGradientForm(owner) {
    SetName("ZipCommentForm");
    SetCaption(caption);
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, CaptionHeight() + 8, 14, 8);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo1");
    Memo->setFixedWidth(510);
    Memo->setMinimumHeight(220);
    Memo->setReadOnly(true);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setPlainText(ToQString(text));
    layout->addWidget(Memo);
    BtnOK = new TButton(this, "BtnOK", "OK");
    BtnOK->ModalResult = mrOk;
    BtnOK->SetDefault(true);
    auto* row = new QHBoxLayout;
    row->addSpacing(224 - 14);
    row->addWidget(BtnOK);
    row->addStretch(1);
    layout->addLayout(row);
    setFixedWidth(550);
    Created();
  }
  QPlainTextEdit* Memo;
  TButton* BtnOK;
};

void ShowFaxLog(TMnForm& main, const std::string& path, const std::string& caption) {
  DataMod->FaxLog->SetFaxHistoryName(path);
  if (!FileExists(path)) {
    ShowMessage("Can not find the fax log file\r\n\" " + path + " \"");
    return;
  }
  TStringList lines;
  lines.LoadFromFile(path);
  TFaxLogForm form(&main, caption, lines.Text());
  form.ShowModal();
}

}  // namespace

void TMnForm::BtnSentFaxLogClick(TObject*) {
  ShowFaxLog(*this, AppDir + "Fax-Sent\\QnFaxSnd.LOG", "View Sent Fax Log");
}

void TMnForm::BtnRecvFaxLogClick(TObject*) {
  ShowFaxLog(*this, AppDir + "Fax-Recv\\QnFaxRcv.LOG", "View Received Fax Log");
}

void TMnForm::BtnViewSentFaxesClick(TObject*) { ViewFaxes(*this, ViewSentFaxesCaption); }

void TMnForm::BtnViewRecvFaxesClick(TObject*) { ViewFaxes(*this, ViewRecvFaxesCaption); }

void RegisterFaxHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers) {
  TMnForm* main = &form;
  handlers["BtnSentFaxLogClick"] = [main](TObject* s) { main->BtnSentFaxLogClick(s); };
  handlers["BtnRecvFaxLogClick"] = [main](TObject* s) { main->BtnRecvFaxLogClick(s); };
  handlers["BtnViewSentFaxesClick"] = [main](TObject* s) { main->BtnViewSentFaxesClick(s); };
  handlers["BtnViewRecvFaxesClick"] = [main](TObject* s) { main->BtnViewRecvFaxesClick(s); };
}
