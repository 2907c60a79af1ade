#include "platform/ui/forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>

#include "platform/core/exceptions.h"
#include "ui_test_support.h"

namespace {

// An entry dialog of the program's kind: two fields, OK refuses an empty
// first field, Enter moves to the next field.
class EntryForm : public TGradientForm {
 public:
  EntryForm() {
    SetName("EntryForm");
    SetCaption("  Add a Webmark");
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetKeyPreview(true);
    first = new QLineEdit(this);
    first->setObjectName("WmEntEditName");
    second = new QLineEdit(this);
    second->setObjectName("WmEntEditAddress");
    ok = new TButton(this, "WmEntBtnOK", "OK");
    cancel = new TButton(this, "CancelBtn", "Cancel");
    cancel->ModalResult = mrCancel;
    cancel->SetCancel(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(ok);
    layout->addWidget(cancel);
    ok->OnClick = [this](TObject*) {
      if (first->text().isEmpty()) {
        WarningBox("Address (URL) must have a value!");
        first->setFocus();
        return;
      }
      SetModalResult(mrOk);
    };
    OnKeyPress = [this](TObject*, char& key) {
      if (key == '\r') {
        key = 0;
        SelectNext();
      }
    };
    OnCloseQuery = [this](TObject*, bool& canClose) { canClose = allowClose; };
    OnCreate = [this](TObject*) { ++created; };
    Created();
  }
  QLineEdit* first;
  QLineEdit* second;
  TButton* ok;
  TButton* cancel;
  bool allowClose = true;
  int created = 0;
};

void PressKey(QWidget* target, Qt::Key key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(target, &release);
}

}  // namespace

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApplication(); }
};

TEST_F(FormsTest, ShowModalAnswersTheResultOfTheButtonThatClosedIt) {
  TTestPrompts prompts;
  prompts.Answer(mrOk, "must have a value");
  EntryForm form;
  EXPECT_EQ(form.created, 1);
  EXPECT_EQ(form.FindChild<QLineEdit>("WmEntEditAddress"), form.second);
  WhenModalOpens([&](QWidget* modal) {
    ASSERT_EQ(modal, &form);
    form.ok->click();  // refused: the warning, the form stays
    WhenModalOpens([&](QWidget* still) {
      EXPECT_EQ(still, &form);
      form.first->setText("http://example.org");
      form.ok->click();
    });
  });
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_FALSE(form.isVisible());

  WhenModalOpens([&](QWidget*) { PressKey(form.first, Qt::Key_Escape, "\x1b"); });
  EXPECT_EQ(form.ShowModal(), mrCancel);
}

TEST_F(FormsTest, CloseQueryCanKeepTheFormOpen) {
  EntryForm form;
  form.allowClose = false;
  WhenModalOpens([&](QWidget*) {
    form.cancel->click();
    WhenModalOpens([&](QWidget* still) {
      EXPECT_EQ(still, &form) << "closed although OnCloseQuery refused";
      EXPECT_EQ(form.ModalResult(), mrNone);
      form.allowClose = true;
      form.Close();
    });
  });
  EXPECT_EQ(form.ShowModal(), mrCancel);
}

TEST_F(FormsTest, KeyPreviewTurnsEnterIntoAMoveToTheNextField) {
  EntryForm form;
  form.show();
  QApplication::setActiveWindow(&form);
  form.first->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == form.first; }));
  PressKey(form.first, Qt::Key_A, "a");
  PressKey(form.first, Qt::Key_Return, "\r");
  EXPECT_EQ(form.first->text(), "a");
  EXPECT_EQ(QApplication::focusWidget(), form.second);
  form.hide();
}

TEST_F(FormsTest, AnExceptionInAButtonHandlerLeavesTheFormWorking) {
  TTestPrompts prompts;
  prompts.Answer(mrOk, "Key violation");
  EntryForm form;
  form.ok->OnClick = [](TObject*) { throw EDatabaseError("Key violation"); };
  WhenModalOpens([&](QWidget*) {
    form.ok->click();
    WhenModalOpens([&](QWidget* still) {
      EXPECT_EQ(still, &form);
      form.cancel->click();
    });
  });
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(prompts.Shown().at(0).Type, mtError);
}

TEST_F(FormsTest, TheGradientStripCarriesTheCaption) {
  EntryForm form;
  form.GradientStartColor = clRed;
  form.GradientStopColor = clRed;
  form.InactiveStartColor = clRed;
  form.InactiveStopColor = clRed;
  form.resize(200, 150);
  QImage shot = form.grab().toImage();
  int strip = form.CaptionHeight();
  ASSERT_GT(strip, 10);
  EXPECT_EQ(shot.pixelColor(shot.width() - 3, 2), QColor(Qt::red));
  EXPECT_NE(shot.pixelColor(shot.width() - 3, strip + 2), QColor(Qt::red));
  // The controls start below the strip.
  EXPECT_GE(form.first->geometry().top(), strip);
}

TEST_F(FormsTest, TimerRunsOnlyWithAnInterval) {
  TTimer timer;
  int ticks = 0;
  timer.OnTimer = [&](TObject*) { ++ticks; };
  timer.SetInterval(0);
  TestApplication().ProcessMessages();
  EXPECT_EQ(ticks, 0);
  timer.SetInterval(1);
  EXPECT_TRUE(PumpUntil([&] { return ticks > 0; }));
  timer.SetEnabled(false);
  int stopped = ticks;
  TestApplication().HandleMessage(20);
  EXPECT_EQ(ticks, stopped);
}

// A frame placed before the window manager has framed the window is stored
// at that place, wherever the window stands until the frame comes (the
// window manager's own placing): a close in that time stores where the
// window was asked to be, not a place the user never saw.
TEST_F(FormsTest, AFramePlaceStillWaitingIsThePlaceStored) {
  TForm form;
  form.resize(300, 200);
  form.PlaceFrame(120, 90);
  EXPECT_EQ(form.FramePlace(), QPoint(120, 90));
  form.move(400, 300);  // as a window manager places a new window
  EXPECT_EQ(form.FramePlace(), QPoint(120, 90));
  // Once shown and framed the form stands at its place, and the place is
  // read from where it stands.
  form.show();
  EXPECT_TRUE(PumpUntil([&form] { return form.FramePlace() == QPoint(120, 90) && form.pos() == QPoint(120, 90); }));
  form.move(200, 150);
  EXPECT_TRUE(PumpUntil([&form] { return form.FramePlace() == QPoint(200, 150); }));
}

namespace {

// The stand-in window manager's report of the frame's place.
std::optional<QPoint> reportedFrame;
std::optional<QPoint> Reported(const QWidget&) { return reportedFrame; }

}  // namespace

// With no report of the window manager at hand (late under load, or the
// window let go at the close), the frame's place is the last one it
// reported or the one asked for, never the client area's corner; with
// nothing of it known there is no place to store.
TEST_F(FormsTest, ACloseWithNoFrameReportKeepsTheLastPlaceKnown) {
  SetFrameReports(&Reported);
  struct TRestore {
    ~TRestore() {
      SetFrameReports(nullptr);
      reportedFrame.reset();
    }
  } restore;
  struct TCase {
    const char* name;
    std::optional<QPoint> asked;        // PlaceFrame's place
    std::optional<QPoint> reportShown;  // reported while the window shows
    std::optional<QPoint> expected;
  } cases[] = {
      {"asked, never reported", QPoint(120, 90), std::nullopt, QPoint(120, 90)},
      {"reported after the place asked", QPoint(120, 90), QPoint(300, 200), QPoint(300, 200)},
      {"reported, nothing asked", std::nullopt, QPoint(310, 210), QPoint(310, 210)},
      {"nothing known", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    reportedFrame.reset();
    TForm form;
    form.resize(300, 200);
    if (c.asked) form.PlaceFrame(c.asked->x(), c.asked->y());
    form.show();
    if (c.asked) ASSERT_TRUE(PumpUntil([&] { return form.pos() == *c.asked; }));
    // The window manager moves the frame and reports where it put it.
    reportedFrame = c.reportShown;
    form.move(form.pos() + QPoint(5, 5));
    if (c.reportShown)
      ASSERT_TRUE(PumpUntil([&] { return form.KnownFramePlace() == c.reportShown; }));
    else
      PumpUntil([] { return false; }, 10);
    // The close: no report, and the client area's corner where a late
    // notice put it.
    reportedFrame.reset();
    form.move(1, 20);
    EXPECT_EQ(form.KnownFramePlace(), c.expected);
    if (c.expected) EXPECT_EQ(form.FramePlace(), *c.expected);
  }
}
