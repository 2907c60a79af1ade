/*
 * Passes the domain rows and layout numbers on to the shared code list window.
 */
#include "utilities/ui/DomainsFrm.h"

TDomainsForm::TDomainsForm(QWidget* owner)
    : TCodeListForm(owner, "DomainsForm", "  Internet Domain Codes", "LvDomains", DomainRows(),
                    241, 273, 40, 180, "Domain") {
  LvDomains = list_;
  Created();
}
