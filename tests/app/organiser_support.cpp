#include "organiser_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "ui_test_support.h"

namespace {

// Polls for the named modal dialog from the event loop, then frees itself.
class TDialogWaiter : public QObject {
 public:
  TDialogWaiter(std::string name, std::function<void(QWidget*)> fn) : name_(std::move(name)), fn_(std::move(fn)) {
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(10);
  }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    const bool found = modal && modal->objectName() == QString::fromStdString(name_);
    if (!found && ++tries_ < 1000) return;
    timer_.stop();
    deleteLater();
    fn_(found ? modal : nullptr);
  }

  std::string name_;
  std::function<void(QWidget*)> fn_;
  QTimer timer_;
  int tries_ = 0;
};

}  // namespace

void WhenDialogOpens(const std::string& name, std::function<void(QWidget* dialog)> fn) {
  new TDialogWaiter(name, [fn](QWidget* dialog) {
    if (dialog) {
      dialog->activateWindow();
      PumpUntil([dialog] { return dialog->isActiveWindow(); }, 500);
    }
    fn(dialog);
  });
}

TModalResult RunModal(TForm& form, const std::function<void()>& inside) {
  WhenDialogOpens(form.objectName().toStdString(), [&form, inside](QWidget* dialog) {
    if (!dialog) {
      ADD_FAILURE() << "the dialog " << form.objectName().toStdString() << " did not open";
      return;
    }
    // Focus moves only in the active window: wait until the dialog is it.
    form.activateWindow();
    PumpUntil([&form] { return form.isActiveWindow(); }, 500);
    inside();
    // A dialog the steps left open is closed, so that the test goes on.
    if (form.isVisible() && form.ModalResult() == mrNone) {
      QTimer::singleShot(0, &form, [&form] {
        if (form.isVisible()) form.Close();
      });
    }
  });
  return form.ShowModal();
}

void TypeText(QWidget* target, const std::string& text) {
  target->activateWindow();
  target->setFocus();
  for (char c : text) {
    const char typed[2] = {c, 0};
    TypeKey(target, QChar(QLatin1Char(c)).toUpper().unicode(), typed);
  }
}
