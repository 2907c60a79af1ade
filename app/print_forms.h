// The pieces the print dialogs and reports of the organiser pages share: the paper-size
// choice, the category picker and the row with the action and Cancel
// buttons.
#ifndef QN_APP_PRINT_FORMS_H
#define QN_APP_PRINT_FORMS_H

#include <QBoxLayout>
#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QRadioButton>
#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/reports.h"

// "Paper Size" (RgPaperSize) with the letter page (checked) and the half page.
QGroupBox* NewPaperSizeGroup(QWidget* form, QRadioButton*& letter, QRadioButton*& small);

// The all-categories box (CkBxAllCats, checked) above the sorted list of
// categories (CkLstBxCats), which stays disabled while the box is checked.
void AddCategoryPicker(QWidget* form, QBoxLayout* into, const std::string& allCaption, QCheckBox*& all,
                       QListWidget*& list);

// The action button (default) and Cancel (Escape, modal result Cancel),
// right-aligned in a row.
QHBoxLayout* NewActionCancelRow(QWidget* form, TButton*& action, const std::string& name, const std::string& caption,
                                TButton*& cancel);

// The half-letter page (5.5 x 8.5 inches) with the lists' narrow margins.
void SetHalfLetterPaper(TQuickRep& report);

#endif
