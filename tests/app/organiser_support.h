// What the organiser tests share: modal dialogs driven from inside their
// own loop, typing into a control, and waiting for a dialog by name.
#ifndef QN_TESTS_APP_ORGANISER_SUPPORT_H
#define QN_TESTS_APP_ORGANISER_SUPPORT_H

#include <functional>
#include <string>

#include "platform/ui/forms.h"

class QWidget;

// Shows the form modally and runs inside() once it is open; answers the
// modal result. inside() must end the dialog (or leave it to the form).
TModalResult RunModal(TForm& form, const std::function<void()>& inside);
// Runs fn from the event loop once the active modal dialog has that object
// name (nullptr after a generous wait without it).
void WhenDialogOpens(const std::string& name, std::function<void(QWidget* dialog)> fn);
// Focuses the control and types the text into it, key by key.
void TypeText(QWidget* target, const std::string& text);

#endif  // QN_TESTS_APP_ORGANISER_SUPPORT_H
