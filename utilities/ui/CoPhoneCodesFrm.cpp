/*
 * Fills the shared code list window with the PhoneCodeRows, then completes its creation.
 */
#include "utilities/ui/CoPhoneCodesFrm.h"

TCoPhoneCodesForm::TCoPhoneCodesForm(QWidget* owner)
    : TCodeListForm(owner, "CoPhoneCodesForm", "  Country Phone Codes", "PhoneCodes",
                    PhoneCodeRows(), 230, 257, 0, 160, "Country") {
  PhoneCodes = list_;
  Created();
}
