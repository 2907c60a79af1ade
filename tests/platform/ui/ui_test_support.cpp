/*
 * Gives the tests one shared application and the means to act on it: scripted prompts, key events,
 * a hook into modal dialogs, event pumping, temporary folders and pictures of widgets.
 * TestApplication makes the application on first need and leaves its deletion to a GoogleTest
 * environment. WhenModalOpens works from a timer, so it must be called before the code that opens
 * the dialog and blocks.
 */
#include "ui_test_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Qt needs argc and argv to stay valid as long as the application lives, so they are globals.
int argc = 1;
char name[] = "quillion-test";
char* argv[] = {name, nullptr};
TApplication* testApplication = nullptr;

// Qt's application must end before the exit handlers run, while Qt's own
// globals still exist: the test environment's tear-down frees it.
class TApplicationEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete testApplication;
    // Cleared so that a later call makes a new application instead of returning a freed one; a
    // repeated tear-down then deletes null, which does nothing.
    testApplication = nullptr;
  }
};

}  // namespace

TApplication& TestApplication() {
  if (!testApplication) {
    testApplication = new TApplication(argc, argv);
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);
  }
  return *testApplication;
}

namespace {

// The application installs its own prompts when it is made; making it first
// keeps the scripted prompts above them, whatever order a test uses.
TPrompts& AfterTheApplication(TPrompts& prompts) {
  TestApplication();
  return prompts;
}

}  // namespace

TTestPrompts::TTestPrompts() : scope_(AfterTheApplication(*this)) {
  OnFailure = [](const std::string& failure) { ADD_FAILURE() << failure; };
}

TTestPrompts::~TTestPrompts() {
  // EXPECT, because GoogleTest's ASSERT macros cannot be used in a destructor.
  EXPECT_EQ(Unused(), 0u) << "answers were queued for prompts that never came";
}

namespace {

// Polls for the modal dialog from the event loop, then frees itself.
class TModalWaiter : public QObject {
 public:
  explicit TModalWaiter(std::function<void(QWidget*)> fn) : fn_(std::move(fn)) {
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(10);
  }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // One try every 10 ms: the 300th that finds nothing, after about 3 seconds, goes on and passes
    // null to fn_.
    if (!modal && ++tries_ < 300) return;
    // Stopped before fn_ runs, since an event loop inside fn_ would fire the timer again. The
    // object is still in use on this call stack, so its deletion is left to the event loop.
    timer_.stop();
    deleteLater();
    fn_(modal);
  }

  std::function<void(QWidget*)> fn_;
  QTimer timer_;
  int tries_ = 0;
};

}  // namespace

void WhenModalOpens(std::function<void(QWidget* modal)> fn) { new TModalWaiter(std::move(fn)); }

bool PumpUntil(const std::function<bool()>& done, int rounds) {
  // done() is asked before each round, so a condition that already holds pumps nothing.
  for (int i = 0; i < rounds && !done(); ++i) TestApplication().HandleMessage(20);
  return done();
}

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qnuiXXXXXX").string();
  // mkdtemp writes the folder's real name over the X's, so pattern holds the path afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TTempDir::~TTempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

void TypeKey(QWidget* target, int key, const char* text, int modifiers) {
  auto mods = Qt::KeyboardModifiers::fromInt(modifiers);
  QKeyEvent press(QEvent::KeyPress, key, mods, QString::fromLatin1(text));
  // sendEvent delivers directly and returns when the event is handled, so target needs no focus
  // and the event can live on the stack.
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, QString::fromLatin1(text));
  QApplication::sendEvent(target, &release);
}

QImage RenderTo(QWidget* w, const std::string& folder, const char* name) {
  QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QDir().mkpath(QString::fromStdString(folder));
  image.save(QString::fromStdString(folder + "/" + name + ".png"));
  return image;
}
