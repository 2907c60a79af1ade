#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "platform/core/exceptions.h"
#include "ui_test_support.h"

namespace {

// An object whose event handler fails: the exception reaches the event loop
// through Qt's own dispatch, not through a bound handler.
class FailingObject : public QObject {
 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw EInOutError("Disk full", 28);
    return QObject::event(e);
  }
};

}  // namespace

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApplication(); }
};

TEST_F(ApplicationTest, AnExceptionFromAHandlerIsShownAndTheProgramGoesOn) {
  TTestPrompts prompts;
  prompts.Answer(mrOk, "Must enter a valid number").Answer(mrOk, "Disk full");
  int clicks = 0;
  QPushButton button;
  Bind(&button, &QPushButton::clicked, [&] {
    ++clicks;
    if (clicks == 1) throw EConvertError("Must enter a valid number");
    if (clicks == 2) throw EAbort("quiet");  // ends the operation without a box
  });
  button.click();
  button.click();
  button.click();
  EXPECT_EQ(clicks, 3);

  FailingObject failing;
  QEvent event(QEvent::User);
  QCoreApplication::sendEvent(&failing, &event);

  ASSERT_EQ(prompts.Shown().size(), 2u);
  EXPECT_EQ(prompts.Shown()[0].Type, mtError);
  EXPECT_EQ(prompts.Shown()[0].Buttons, TMsgDlgButtons(mbOK));
}

TEST_F(ApplicationTest, HandleMessageWaitsForAMessageAndRunsIt) {
  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  // The time-out is far longer than the wait: the timer's message ends it.
  TestApplication().HandleMessage(60000);
  EXPECT_TRUE(fired);
}

TEST_F(ApplicationTest, EventPumpScopesNestAndScriptedStepsRunOnePerPump) {
  EXPECT_EQ(&EventPump(), &TestApplication());
  std::vector<int> order;
  TScriptedEventPump pump;
  {
    TEventPumpScope scope(pump);
    // A step that waits again (a nested wait) moves on to the next step.
    pump.Then([&] {
      order.push_back(1);
      EventPump().HandleMessage(100);
      order.push_back(3);
    });
    pump.Then([&] { order.push_back(2); });
    EventPump().ProcessMessages();
    EventPump().ProcessMessages();
    EXPECT_EQ(&EventPump(), &pump);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(pump.Calls(), 3u);
  EXPECT_EQ(&EventPump(), &TestApplication());
}

TEST_F(ApplicationTest, ASecondStartAsksTheFirstToComeForward) {
  std::string key = "quillion-test-" + std::to_string(getpid());
  TSingleInstance first(key);
  int activations = 0;
  first.OnActivate = [&] { ++activations; };
  ASSERT_TRUE(first.Claim());

  TSingleInstance second(key);
  EXPECT_FALSE(second.Claim());
  EXPECT_TRUE(PumpUntil([&] { return activations == 1; }));

  // Once the first copy ends, the next start is the only one again.
  {
    TSingleInstance gone(key + "-x");
    ASSERT_TRUE(gone.Claim());
  }
  TSingleInstance after(key + "-x");
  EXPECT_TRUE(after.Claim());
}

TEST_F(ApplicationTest, AStartThatLosesTheLockNeverClaims) {
  // The winner of a start in the same instant holds the lock but does not
  // listen yet (here: never): the loser must not take over its socket.
  std::string key = "quillion-race-" + std::to_string(getpid());
  TSingleInstance loser(key);
  int winner = ::open(loser.LockName().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(winner, 0) << loser.LockName();
  ASSERT_EQ(::flock(winner, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(loser.Claim());
  EXPECT_FALSE(std::filesystem::exists(loser.ServerName())) << "the loser listened";
  ::close(winner);
  // With the lock free the next start claims.
  TSingleInstance next(key);
  EXPECT_TRUE(next.Claim());
  EXPECT_TRUE(std::filesystem::exists(next.ServerName()));
}

TEST_F(ApplicationTest, ARestoredMainFormComesBackInTheStateItHad) {
  for (bool maximised : {true, false}) {
    SCOPED_TRACE(maximised ? "maximised" : "normal");
    QWidget form;
    form.resize(300, 200);
    TestApplication().SetMainForm(&form);
    if (maximised) form.showMaximized();
    else form.show();
    TestApplication().Minimize();
    ASSERT_TRUE(TestApplication().Minimized());
    TestApplication().Restore();
    EXPECT_FALSE(form.isMinimized());
    EXPECT_EQ(form.isMaximized(), maximised);
    EXPECT_TRUE(form.isVisible());
    TestApplication().SetMainForm(nullptr);
  }
}

TEST_F(ApplicationTest, WithoutANotificationAreaTheTrayIconDoesNothing) {
  // The headless test platform has no notification area.
  if (TTrayIcon::Available()) GTEST_SKIP() << "this desktop has a notification area";
  TTrayIcon tray;
  tray.SetHint("    Quillion 1.7   ");
  EXPECT_FALSE(tray.SetVisible(true));
  EXPECT_FALSE(tray.Visible());
}
