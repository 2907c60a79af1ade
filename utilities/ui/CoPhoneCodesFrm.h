// "  Country Phone Codes": international telephone codes with their country.
#ifndef QN_UTILITIES_UI_COPHONECODESFRM_H
#define QN_UTILITIES_UI_COPHONECODESFRM_H

#include "utilities/ui/code_list_form.h"

class TCoPhoneCodesForm : public TCodeListForm {
 public:
  explicit TCoPhoneCodesForm(QWidget* owner = nullptr);
  // Beside the main window, as its launcher places it.
  void Place(const QWidget& mainWindow) { PlaceBeside(mainWindow, 30, 0); }
  std::string ClassName() const override { return "TCoPhoneCodesForm"; }
  QTreeWidget* PhoneCodes;
  void PhoneCodesColumnClick(int column) { ListColumnClick(column); }
};

#endif  // QN_UTILITIES_UI_COPHONECODESFRM_H
