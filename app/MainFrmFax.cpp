// The suite's fax functions on the main window: the view-faxes windows of
// the sent and received fax folders.
#include <map>
#include <string>

#include "app/MainFrm.h"
#include "fax/ui/ViewFaxFrm.h"
#include "fax/view_faxes.h"

namespace {

void ViewFaxes(TMnForm& main, const char* caption) {
  TViewFaxForm form(&main, AppDir, main.MnBtnExit->Glyph(), main.WpBtnFilePrint->Glyph());
  form.SetCaption(caption);
  form.ShowModal();
}

}  // namespace

void TMnForm::BtnViewSentFaxesClick(TObject*) { ViewFaxes(*this, ViewSentFaxesCaption); }

void TMnForm::BtnViewRecvFaxesClick(TObject*) { ViewFaxes(*this, ViewRecvFaxesCaption); }

void RegisterFaxHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers) {
  TMnForm* main = &form;
  handlers["BtnViewSentFaxesClick"] = [main](TObject* s) { main->BtnViewSentFaxesClick(s); };
  handlers["BtnViewRecvFaxesClick"] = [main](TObject* s) { main->BtnViewRecvFaxesClick(s); };
}
