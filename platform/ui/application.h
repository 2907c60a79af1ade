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
#include <exception>
#include <functional>
#include <memory>
#include <string>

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
  void SetMainForm(QWidget* form) { mainForm_ = form; }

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

  // The main form back from the minimised state, to the front and active.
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

// Only one running copy per user: the first start listens on a per-user
// local socket named after key; a later start finds it, asks it to come to
// the front and learns that it must end.
class TSingleInstance {
 public:
  explicit TSingleInstance(std::string key);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // True when no other copy runs: this one now listens and runs OnActivate
  // (default: Application->Restore) whenever a later start knocks. False
  // when another copy runs and has been asked to come to the front.
  bool Claim();
  std::function<void()> OnActivate;

  // The socket name: the key and the user's number.
  const std::string& ServerName() const { return serverName_; }

 private:
  std::string serverName_;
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
