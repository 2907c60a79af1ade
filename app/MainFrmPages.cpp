// The handlers of the organiser pages, by name.
#include <map>
#include <string>

#include "app/MainFrm.h"

// The closures keep a reference to form, so the window must outlive the map. A name assigned twice
// keeps the later handler, without any error.
void RegisterPageHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers) {
  handlers["CbBtnPrintClick"] = [&form](TObject* s) { form.CbBtnPrintClick(s); };
  handlers["ClBtnPrintClick"] = [&form](TObject* s) { form.ClBtnPrintClick(s); };
  handlers["WmBtnPrintClick"] = [&form](TObject* s) { form.WmBtnPrintClick(s); };
  form.SetUpContactsPage(handlers);
  form.SetUpCalendarPage(handlers);
  form.SetUpWebMarksPage(handlers);
}
