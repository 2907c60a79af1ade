// The handlers of the organiser and word-processor pages, by name. The
// pages' own functions come with those pages; until then each button says
// plainly that its function is not available yet.
#include <map>
#include <string>

#include "app/MainFrm.h"
#include "platform/ui/prompts.h"

void RegisterPageHandlers(TMnForm&, std::map<std::string, TNotifyEvent>& handlers) {
  const std::pair<const char*, const char*> pages[] = {
      {"CbBtnAddClick", "Adding a contact"},              {"CbBtnDeleteClick", "Deleting a contact"},
      {"CbBtnEditClick", "Editing a contact"},            {"CbBtnPhoneClick", "Dialling a contact"},
      {"CbBtnPrintClick", "Printing contacts"},           {"CbBtnAddNoteClick", "Adding a note"},
      {"CbBtnNoteDeleteClick", "Deleting a note"},        {"CbBtnNoteEditClick", "Editing a note"},
      {"ClBtnTaskAddClick", "Adding a task"},             {"ClBtnTaskDeleteClick", "Deleting a task"},
      {"ClBtnTaskEditClick", "Editing a task"},           {"ClBtnApptAddClick", "Adding an appointment"},
      {"ClBtnApptDeleteClick", "Deleting an appointment"}, {"ClBtnApptEditClick", "Editing an appointment"},
      {"ClBtnPrintClick", "Printing the calendar"},       {"ClBtnSearchClick", "Searching appointments"},
      {"ClBtnMonthViewClick", "The month calendar"},      {"ClBtnYearDownClick", "Calendar navigation"},
      {"ClBtnMonthDownClick", "Calendar navigation"},     {"ClBtnMonthUpClick", "Calendar navigation"},
      {"ClBtnYearUpClick", "Calendar navigation"},        {"WmBtnAddClick", "Adding a webmark"},
      {"WmBtnDeleteClick", "Deleting a webmark"},         {"WmBtnEditClick", "Editing a webmark"},
      {"WmBtnPrintClick", "Printing webmarks"},           {"WmBtnSearchClick", "Searching webmarks"},
      {"BtnDelProxyClick", "Deleting a proxy"},           {"RfBtnDocSrchClick", "Showing a reference document"},
      {"BtnRefDocFileClick", "Reference documents"},
  };
  for (const auto& page : pages) {
    std::string what = page.second;
    handlers[page.first] = [what](TObject*) { InformationBox(what + " is not available yet"); };
  }
}
