// "  Internet Domain Codes": the top-level domains with their meaning.
#ifndef QN_UTILITIES_UI_DOMAINSFRM_H
#define QN_UTILITIES_UI_DOMAINSFRM_H

#include "utilities/ui/code_list_form.h"

class TDomainsForm : public TCodeListForm {
 public:
  explicit TDomainsForm(QWidget* owner = nullptr);
  // Beside the main window, as its launcher places it.
  void Place(const QWidget& mainWindow) { PlaceBeside(mainWindow, 130, 60); }
  std::string ClassName() const override { return "TDomainsForm"; }
  QTreeWidget* LvDomains;
  void LvDomainsColumnClick(int column) { ListColumnClick(column); }
};

#endif  // QN_UTILITIES_UI_DOMAINSFRM_H
