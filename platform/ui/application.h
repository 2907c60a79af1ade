// The application object: Qt's application, the event pump that waiting
// code calls, the default exception handler, the program's title and main
// form, the single-instance rule, the tray icon and the hourglass cursor.
//
// Every handler that the user interface runs (button clicks, menu items,
// timers, form events) is run through GuardedCall or reaches the event loop
// through Qt's notify: an exception that leaves it is shown in an error box
// and the program goes on. EAbort ends an operation without a message.
#ifndef QN_PLATFORM_UI_APPLICATION_H
#define QN_PLATFORM_UI_APPLICATION_H

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/event_pump.h"
#include "platform/ui/prompts.h"

class QEventLoop;
class QMenu;
class QLocalServer;
class QSystemTrayIcon;

class TApplication : public TEventPump {
 public:
  // Creates Qt's application and installs the Qt prompts and this object as
  // the event pump. REQUIRES: one TApplication at a time; argc and argv
  // outlive it.
  TApplication(int& argc, char** argv);
  ~TApplication() override;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title);
  // The full path of the running program.
  std::string ExeName() const;

  // The main form: closing it ends Run.
  QWidget* MainForm() const { return mainForm_; }
  void SetMainForm(QWidget* form);

  // Runs the event loop until the main form closes or Terminate is called;
  // answers the exit code.
  int Run();
  void Terminate();

  void ProcessMessages() override;
  void HandleMessage(int timeoutMs) override;
  bool Terminated() const override { return terminated_; }

  // Shows the exception (error box, OK) unless it is an EAbort; with
  // OnException set, that handler gets it instead. Never throws.
  void HandleException(std::exception_ptr error);
  std::function<void(const std::exception&)> OnException;
  // The error box of the default handler.
  void ShowException(const std::exception& error);

  // The main form back from the minimised state to the state it had
  // before (a maximised window comes back maximised), to the front and
  // active.
  void Restore();
  void BringToFront();
  void Minimize();
  bool Minimized() const;

 private:
  class QtApp;
  std::unique_ptr<QtApp> qt_;
  std::unique_ptr<TPrompts> prompts_;
  std::unique_ptr<TPromptsScope> promptsScope_;
  std::unique_ptr<TEventPumpScope> pumpScope_;
  std::string title_;
  QPointer<QWidget> mainForm_;
  // Follows the main form's state while it is not minimised.
  std::unique_ptr<QObject> stateWatch_;
  Qt::WindowStates shownState_ = Qt::WindowNoState;
  bool terminated_ = false;
  QEventLoop* loop_ = nullptr;
};

// The application object while one exists, else null.
extern TApplication* Application;

// Runs fn; an exception that leaves it goes to Application->HandleException
// (rethrown when no application exists).
void GuardedCall(const std::function<void()>& fn);

// Connects a Qt signal to a handler that runs guarded.
template <typename Sender, typename Signal, typename Handler>
void Bind(Sender* sender, Signal signal, Handler handler) {
  QObject::connect(sender, signal, sender,
                   [handler = std::move(handler)]() { GuardedCall(handler); });
}

// Starts a program as StartProcessDetached does (argv[0] looked up in PATH,
// each argument whole, never through a shell) without waiting; once it
// ends, ended runs guarded from the event loop with its exit status (128 +
// the signal number for a signal). Answers 0, or the Windows error of a
// failed start (ended never runs then).
uint32_t StartWatchedProgram(const std::vector<std::string>& argv, std::function<void(int exitCode)> ended);

// Only one running copy per user and key (the program keys it on its
// display and program folder). The claim is atomic: the first start takes
// an exclusive lock on a file in the user's runtime folder and holds it
// while it runs, then listens on a local socket beside it. A later start
// that finds the lock taken knocks on that socket, asking the running copy
// to come to the front, and learns that it must end. Of two starts in the
// same instant only one can win the lock; the other knocks once the winner
// listens.
class TSingleInstance {
 public:
  explicit TSingleInstance(const std::string& key);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // True when no other copy runs: this one now holds the lock, listens, and
  // runs OnActivate (default: Application->Restore) whenever a later start
  // knocks. False when another copy holds the lock (it has been asked to
  // come to the front when it answered). Where no lock file can be made the
  // rule cannot be kept, and the answer is true.
  bool Claim();
  std::function<void()> OnActivate;

  // The lock file and the socket: the runtime folder ($XDG_RUNTIME_DIR,
  // else the temporary folder) + "/qn-instance-<user>-<digest of the key>"
  // + ".lock" or ".sock".
  const std::string& LockName() const { return lockName_; }
  const std::string& ServerName() const { return serverName_; }

 private:
  bool Knock();
  void Listen();

  std::string lockName_, serverName_;
  int lock_ = -1;
  std::unique_ptr<QLocalServer> server_;
};

// The notification-area icon. Where the desktop has no notification area it
// stays hidden and does nothing; the program works without it.
class TTrayIcon {
 public:
  TTrayIcon();
  ~TTrayIcon();
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  static bool Available();
  void SetHint(const std::string& hint);
  void SetIcon(const QIcon& icon);
  // Shows or removes the icon; answers whether it is shown.
  bool SetVisible(bool visible);
  bool Visible() const;

  std::function<void()> OnClick;  // left button
  // Right button: pops this menu up at the cursor when set.
  QMenu* PopupMenu = nullptr;

 private:
  std::unique_ptr<QSystemTrayIcon> icon_;
};

// The hourglass cursor for the lifetime of the scope (nests).
class THourglass {
 public:
  THourglass();
  ~THourglass();
  THourglass(const THourglass&) = delete;
  THourglass& operator=(const THourglass&) = delete;
};

#endif  // QN_PLATFORM_UI_APPLICATION_H
