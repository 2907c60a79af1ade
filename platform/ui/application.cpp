#include "platform/ui/application.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/core/classes.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"
#include "platform/core/process.h"
#include "platform/ui/printer.h"
#include "platform/ui/qt_prompts.h"
#include "platform/ui/qt_text.h"

TApplication* Application = nullptr;

// Qt's application with the default exception handler around every event.
class TApplication::QtApp : public QApplication {
 public:
  QtApp(int& argc, char** argv, TApplication& owner) : QApplication(argc, argv), owner_(owner) {}

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      owner_.HandleException(std::current_exception());
      return false;
    }
  }

 private:
  TApplication& owner_;
};

TApplication::TApplication(int& argc, char** argv)
    : qt_(std::make_unique<QtApp>(argc, argv, *this)),
      prompts_(std::make_unique<TQtPrompts>()),
      promptsScope_(std::make_unique<TPromptsScope>(*prompts_)),
      pumpScope_(std::make_unique<TEventPumpScope>(*this)) {
  Application = this;
  // Errors inside notifications of components go to the same handler.
  SetApplicationExceptionHandler([this](std::exception_ptr error) { HandleException(error); });
  // The main form ends the loop through Run, not through the last window.
  qt_->setQuitOnLastWindowClosed(false);
  // Messages and calls that other threads address to this thread's hidden
  // windows run inside Qt's event loop, and in every pumped wait.
  QObject* app = qt_.get();
  SetThreadMessageWaker([app] {
    QMetaObject::invokeMethod(app, [] { PumpThreadMessages(); }, Qt::QueuedConnection);
  });
  title_ = FromQString(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
}

TApplication::~TApplication() {
  SetThreadMessageWaker({});
  FreePrinter();
  SetApplicationExceptionHandler(nullptr);
  pumpScope_.reset();
  promptsScope_.reset();
  Application = nullptr;
}

void TApplication::SetTitle(const std::string& title) {
  // The title names the program in message boxes. It is not Qt's display
  // name, which the window system would append to every window's caption.
  title_ = title;
}

std::string TApplication::ExeName() const {
  return FileNameFromQString(QCoreApplication::applicationFilePath());
}

namespace {

// Ends a loop once the watched form is closed (hidden for good) or freed.
class TMainFormWatch : public QObject {
 public:
  TMainFormWatch(QWidget* form, QEventLoop& loop) : form_(form), loop_(loop) {
    form->installEventFilter(this);
    QObject::connect(form, &QObject::destroyed, &loop, &QEventLoop::quit);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide)
      QMetaObject::invokeMethod(this, [this] {
        if (!form_ || !form_->isVisible()) loop_.quit();
      }, Qt::QueuedConnection);
    return false;
  }

 private:
  QPointer<QWidget> form_;
  QEventLoop& loop_;
};

}  // namespace

int TApplication::Run() {
  if (terminated_) return 0;
  QEventLoop loop;
  loop_ = &loop;
  std::unique_ptr<TMainFormWatch> watch;
  if (mainForm_) {
    watch = std::make_unique<TMainFormWatch>(mainForm_, loop);
    if (!mainForm_->isVisible()) mainForm_->show();
  }
  int code = loop.exec();
  loop_ = nullptr;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}

void TApplication::Terminate() {
  terminated_ = true;
  if (loop_) loop_->exit(0);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::HandleMessage(int timeoutMs) {
  // The timer is itself a message: the wait below ends at the latest when
  // it fires.
  QTimer limit;
  limit.setSingleShot(true);
  limit.start(timeoutMs > 0 ? timeoutMs : 0);
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (dispatcher)
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  QCoreApplication::sendPostedEvents();
}

void TApplication::HandleException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    try {
      if (OnException)
        OnException(e);
      else
        ShowException(e);
    } catch (...) {
      // A failing handler must not take the event loop down with it.
    }
  } catch (...) {
    try {
      ShowException(Exception("Unknown exception"));
    } catch (...) {
    }
  }
}

void TApplication::ShowException(const std::exception& error) {
  const auto* own = dynamic_cast<const Exception*>(&error);
  std::string text = own ? own->Message()
                     : dynamic_cast<const std::bad_alloc*>(&error) ? std::string(kOutOfMemoryText)
                                                                    : std::string(error.what());
  MessageBox(text, title_, mtError, mbOK);
}

namespace {

// Keeps the state a form last had while it was not minimised, which the
// window system may no longer tell once the form is minimised.
class TShownStateWatch : public QObject {
 public:
  TShownStateWatch(QWidget* form, Qt::WindowStates& shown) : shown_(shown) {
    Remember(form->windowState());
    form->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange) Remember(static_cast<QWidget*>(watched)->windowState());
    return false;
  }

 private:
  void Remember(Qt::WindowStates state) {
    if (!(state & Qt::WindowMinimized)) shown_ = state & (Qt::WindowMaximized | Qt::WindowFullScreen);
  }
  Qt::WindowStates& shown_;
};

}  // namespace

void TApplication::SetMainForm(QWidget* form) {
  stateWatch_.reset();
  mainForm_ = form;
  if (form) stateWatch_ = std::make_unique<TShownStateWatch>(form, shownState_);
}

// A main form not shown yet is left alone: it shows itself when start-up
// ends, and showing it earlier would run its first-show step too soon.
void TApplication::Restore() {
  if (!mainForm_ || !mainForm_->isVisible()) return;
  if (mainForm_->isMinimized()) mainForm_->setWindowState(shownState_);
  BringToFront();
}

void TApplication::BringToFront() {
  if (!mainForm_ || !mainForm_->isVisible()) return;
  mainForm_->show();
  mainForm_->raise();
  mainForm_->activateWindow();
}

void TApplication::Minimize() {
  if (mainForm_) mainForm_->showMinimized();
}

bool TApplication::Minimized() const { return mainForm_ && mainForm_->isMinimized(); }

void GuardedCall(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    if (!Application) throw;
    Application->HandleException(std::current_exception());
  }
}

// ---------------------------------------------------------------------------

namespace {

// FNV-1a: a short stable name for a key of any bytes and length.
std::string KeyDigest(const std::string& key) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

TSingleInstance::TSingleInstance(const std::string& key) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime != nullptr && *runtime != '\0' && QFileInfo(QString::fromLocal8Bit(runtime)).isDir()
                           ? std::string(runtime)
                           : QDir::tempPath().toLocal8Bit().toStdString();
  const std::string base = folder + "/qn-instance-" + std::to_string(getuid()) + "-" + KeyDigest(key);
  lockName_ = base + ".lock";
  serverName_ = base + ".sock";
  OnActivate = [] {
    if (Application) Application->Restore();
  };
}

TSingleInstance::~TSingleInstance() {
  server_.reset();
  if (lock_ >= 0) ::close(lock_);  // ends the lock
}

bool TSingleInstance::Claim() {
  // Not inherited by the programs this one starts: a helper that outlives
  // the program must not keep its claim.
  lock_ = ::open(lockName_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ < 0) return true;  // no rule can be kept; run rather than refuse to start
  // The holder listens right after it took the lock; a start that loses
  // the race knocks as soon as it does. One that never answers (stopped,
  // or unable to listen) still runs: this start ends all the same.
  constexpr int kTries = 100;
  for (int attempt = 0;; ++attempt) {
    if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
      Listen();
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(lock_);
      lock_ = -1;
      return true;
    }
    if (Knock() || attempt == kTries) {
      ::close(lock_);
      lock_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool TSingleInstance::Knock() {
  QLocalSocket probe;
  probe.connectToServer(ToQString(serverName_));
  if (!probe.waitForConnected(1000)) return false;
  probe.write("activate\n");
  probe.flush();
  probe.waitForBytesWritten(1000);
  probe.disconnectFromServer();
  return true;
}

void TSingleInstance::Listen() {
  const QString name = ToQString(serverName_);
  // With the lock held no other copy runs: a socket file left by one that
  // crashed is stale.
  QLocalServer::removeServer(name);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    // Later starts find the lock taken and end without being answered.
    server_.reset();
    return;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
        QByteArray line = peer->readAll();
        if (line.startsWith("activate") && OnActivate) GuardedCall(OnActivate);
      });
      if (peer->bytesAvailable() > 0) emit peer->readyRead();
    }
  });
}

// ---------------------------------------------------------------------------

TTrayIcon::TTrayIcon() {
  if (!Available()) return;
  icon_ = std::make_unique<QSystemTrayIcon>();
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger && OnClick) GuardedCall(OnClick);
                     if (reason == QSystemTrayIcon::Context && PopupMenu)
                       PopupMenu->popup(QCursor::pos());
                   });
}

TTrayIcon::~TTrayIcon() = default;

bool TTrayIcon::Available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TTrayIcon::SetHint(const std::string& hint) {
  if (icon_) icon_->setToolTip(ToQString(hint));
}

void TTrayIcon::SetIcon(const QIcon& icon) {
  if (icon_) icon_->setIcon(icon);
}

bool TTrayIcon::SetVisible(bool visible) {
  if (!icon_) return false;
  icon_->setVisible(visible);
  return icon_->isVisible();
}

bool TTrayIcon::Visible() const { return icon_ && icon_->isVisible(); }

// ---------------------------------------------------------------------------

THourglass::THourglass() { QApplication::setOverrideCursor(Qt::WaitCursor); }
THourglass::~THourglass() { QApplication::restoreOverrideCursor(); }

uint32_t StartWatchedProgram(const std::vector<std::string>& argv, std::function<void(int exitCode)> ended) {
  int report = -1;
  const uint32_t error = StartProcessDetached(argv, "", &report);
  if (error != 0) return error;
  // The program's end is read from the event loop: the windows stay usable
  // while it runs (a browser the opener keeps in the foreground).
  auto* notifier = new QSocketNotifier(report, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, report, ended] {
    int code = -1;
    ssize_t got;
    while ((got = ::read(report, &code, sizeof code)) < 0 && errno == EINTR) {
    }
    notifier->setEnabled(false);
    ::close(report);
    notifier->deleteLater();
    if (got == static_cast<ssize_t>(sizeof code) && ended) GuardedCall([&] { ended(code); });
  });
  return 0;
}
