// The handlers of the organiser and word-processor pages, by name. The
// pages' own functions come with those pages; until then each button says
// plainly that its function is not available yet.
#include <map>
#include <string>

#include "app/MainFrm.h"
#include "platform/ui/prompts.h"

void RegisterPageHandlers(TMnForm& form, std::map<std::string, TNotifyEvent>& handlers) {
  const std::pair<const char*, const char*> pages[] = {
      {"CbBtnPrintClick", "Printing contacts"},           {"ClBtnPrintClick", "Printing the calendar"},
      {"WmBtnPrintClick", "Printing webmarks"},
  };
  for (const auto& page : pages) {
    std::string what = page.second;
    handlers[page.first] = [what](TObject*) { InformationBox(what + " is not available yet"); };
  }
  form.SetUpContactsPage(handlers);
  form.SetUpCalendarPage(handlers);
  form.SetUpWebMarksPage(handlers);
}
