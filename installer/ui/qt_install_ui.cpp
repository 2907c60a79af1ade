/*
 * Shows the installer's windows through Qt and lets a script from QN_UI_SCRIPT answer them in
 * place of a user. The UI object creates the application first and then the script, which hooks
 * into shown forms, copy progress and messages. RunInstall puts up a backdrop window and starts
 * the engine from inside the event loop. Each form or message is checked against the script's next
 * step, and one that does not fit is reported as a failure. Forms, messages and kills share one
 * step index, so steps have to stand in the order in which the windows appear.
 */
#include "installer/ui/qt_install_ui.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <iostream>

#include "installer/install.h"
#include "installer/qn_inst_form.h"
#include "installer/ui/backdrop.h"
#include "installer/ui/wizard.h"
#include "installer/ui/wizard_forms.h"
#include "platform/os/process_control.h"
#include "platform/os/user_dirs.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

// --- the script ---

std::vector<std::string> ScriptWords(const std::string& step) {
  std::vector<std::string> words;
  std::string w;
  // The second flag tells an empty quoted word from no word at all: "" yields an empty word, while
  // repeated blanks yield nothing.
  bool quoted = false, any = false;
  for (char c : step) {
    // Quotes are dropped and only switch the meaning of blanks, so "Edit1=a b" in quotes is one
    // word, and so is Edit1="a b".
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) words.push_back(w);
      w.clear();
      any = false;
    } else {
      w += c;
      any = true;
    }
  }
  if (any) words.push_back(w);
  return words;
}

TUiScript::TUiScript(const std::string& text) {
  std::string step;
  // The added ";" ends the last step, so it is stored like the others. Quotes are not considered
  // here, so a step cannot contain a ";" or a line break.
  for (char c : text + ";") {
    if (c == ';' || c == '\n' || c == '\r') {
      if (!Trim(step).empty()) steps_.push_back(Trim(step));
      step.clear();
    } else {
      step += c;
    }
  }
  // By default a failure ends the process with code 3. A replaced handler may return, which is why
  // the callers of Fail leave their function right after it.
  OnFailure = [](const std::string& step, const std::string& reason) {
    std::cerr << "qninstall: script step \"" << FileNameToUtf8(step) << "\": " << FileNameToUtf8(reason) << std::endl;
    ExitProcessNow(3);
  };
}

TUiScript::~TUiScript() { Uninstall(); }

void TUiScript::Install(bool asPrompts) {
  FormShownHook() = [this](TForm* form) {
    QPointer<TForm> guard(form);
    // The zero timer puts the work off to a later pass of the event loop, when the show has
    // finished. The form may be gone by then, which the QPointer detects.
    QTimer::singleShot(0, form, [this, guard] {
      if (guard) FormShown(guard);
    });
  };
  CopyStatusHook() = [this] { CopyProgress(); };
  if (asPrompts) scope_ = std::make_unique<TPromptsScope>(*this);
}

void TUiScript::Uninstall() {
  // The hooks capture this object, so they have to be cleared before it is destroyed.
  FormShownHook() = nullptr;
  CopyStatusHook() = nullptr;
  scope_.reset();
}

void TUiScript::Fail(const std::string& step, const std::string& reason) {
  if (OnFailure) OnFailure(step, reason);
}

// A plain "kill" ends the process when the next window or message comes up. "kill 3" only arms the
// countdown that CopyProgress runs down, and the step stays the current one.
bool TUiScript::TakeKill() {
  if (next_ >= steps_.size()) return false;
  std::vector<std::string> w = ScriptWords(steps_[next_]);
  if (w.empty() || w[0] != "kill") return false;
  if (w.size() > 1) {
    // A negative countdown means not armed yet, so further windows do not restart it. Text that is
    // not a number counts as 1.
    if (killCountdown_ < 0) killCountdown_ = std::max(1, std::atoi(w[1].c_str()));
    return false;
  }
  KillThisProcess();
}

void TUiScript::CopyProgress() {
  if (next_ >= steps_.size()) return;
  std::vector<std::string> w = ScriptWords(steps_[next_]);
  if (w.empty() || w[0] != "kill") return;
  // Arms the countdown if no window did so before. "kill 3" goes 3, 2, 1, 0 and ends the process
  // on the third progress call; a plain "kill" does so on the first.
  if (killCountdown_ < 0) killCountdown_ = w.size() > 1 ? std::max(1, std::atoi(w[1].c_str())) : 1;
  if (--killCountdown_ <= 0) KillThisProcess();
}

void TUiScript::FormShown(TForm* form) {
  // Comes before the matching, as a kill step would not fit any form.
  TakeKill();
  TForm* page = form;
  if (auto* c = dynamic_cast<TBaseFormContainer*>(form)) {
    if (!c->isVisible() || !c->Modal()) return;  // closed meanwhile
    // In a container the script addresses the page now shown, not the container itself.
    page = c->CurrentPage();
  } else if (!form->isVisible()) {
    return;
  }
  if (next_ >= steps_.size()) {
    Fail("(none left)", "the window " + (page ? page->ClassName() : std::string("?")) + " was shown");
    return;
  }
  ApplyForm(form);
}

void TUiScript::ApplyForm(TForm* form) {
  const std::string step = steps_[next_];
  std::vector<std::string> w = ScriptWords(step);
  TForm* page = form;
  if (auto* c = dynamic_cast<TBaseFormContainer*>(form)) page = c->CurrentPage();
  // The step reads: form, page class, any number of control=value words, press, button. Four words
  // is the shortest, with nothing to set.
  if (w.size() < 4 || w[0] != "form" || w[w.size() - 2] != "press") {
    Fail(step, "the window " + (page ? page->ClassName() : std::string("?")) + " was shown");
    return;
  }
  if (!page || page->ClassName() != w[1]) {
    Fail(step, "the window shown is " + (page ? page->ClassName() : std::string("?")));
    return;
  }
  // The step is used up before it is carried out: the click below can bring up a message at once,
  // and that has to find the following step.
  ++next_;
  done_.push_back(step);
  // Covers the words between the class and "press": of six words, numbers 2 and 3.
  for (size_t i = 2; i + 2 < w.size(); ++i) {
    // Splits at the first "=", so the value may contain more of them.
    const size_t eq = w[i].find('=');
    if (eq == std::string::npos) {
      Fail(step, "\"" + w[i] + "\" is not control=value");
      return;
    }
    const std::string name = w[i].substr(0, eq), value = w[i].substr(eq + 1);
    QWidget* control = page->FindChild<QWidget>(name);
    if (!control) {
      Fail(step, "no control " + name);
      return;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
      edit->setText(ToQString(value));
    } else if (auto* grid = qobject_cast<QTableWidget*>(control)) {
      const auto found = grid->findItems(ToQString(value), Qt::MatchExactly);
      if (found.isEmpty()) {
        Fail(step, "no entry " + value + " in " + name);
        return;
      }
      grid->setCurrentItem(found.first());
      // Selecting an item from code does not emit the click signal, so it is emitted here for
      // handlers that wait for a click.
      emit grid->cellClicked(found.first()->row(), found.first()->column());
    } else if (auto* list = qobject_cast<QListWidget*>(control)) {
      const auto found = list->findItems(ToQString(value), Qt::MatchExactly);
      if (found.isEmpty()) {
        Fail(step, "no entry " + value + " in " + name);
        return;
      }
      list->setCurrentItem(found.first());
      emit list->itemClicked(found.first());
    } else {
      Fail(step, name + " cannot be set");
      return;
    }
  }
  auto* button = page->FindChild<QAbstractButton>(w.back());
  // The button has to be one a user could press. Visibility is judged relative to the page,
  // whatever the state of the windows around it.
  if (!button || !button->isVisibleTo(page) || !button->isEnabled()) {
    Fail(step, "no button " + w.back() + " to press");
    return;
  }
  // The handlers run inside this call and may close the page, so nothing after it uses the page or
  // the button.
  button->click();
}

TModalResult TUiScript::Message(const TMessageRequest& request) {
  TakeKill();
  const std::string text = request.Text;
  if (next_ >= steps_.size()) {
    Fail("(none left)", "the message \"" + text + "\" was shown");
    return mrCancel;
  }
  const std::string step = steps_[next_];
  std::vector<std::string> w = ScriptWords(step);
  // The step reads: prompt, part of the text, button. The part may stand anywhere in the message,
  // and an empty "" fits any message.
  if (w.size() != 3 || w[0] != "prompt" || text.find(w[1]) == std::string::npos) {
    Fail(step, "the message \"" + text + "\" was shown");
    return mrCancel;
  }
  const std::pair<const char*, TMsgDlgBtn> names[] = {{"OK", mbOK},         {"Yes", mbYes},     {"No", mbNo},
                                                      {"Cancel", mbCancel}, {"Abort", mbAbort}, {"Retry", mbRetry},
                                                      {"Ignore", mbIgnore}};
  for (const auto& [name, button] : names) {
    if (!AnsiSameText(w[2], name)) continue;
    // A known button that the message does not offer goes to the failure below, and the step is
    // not used up.
    if (!request.Buttons.Contains(button)) break;
    ++next_;
    done_.push_back(step);
    return ModalResultOf(button);
  }
  Fail(step, "the message has no button " + w[2]);
  return mrCancel;
}

bool TUiScript::InputQuery(const std::string& caption, const std::string&, std::string&, bool) {
  // Steps exist for forms and messages only, so this question and the dialogs below are reported
  // as failures and answered with false.
  Fail(next_ < steps_.size() ? steps_[next_] : "(none left)", "the question \"" + caption + "\" was asked");
  return false;
}
bool TUiScript::OpenDialog(TFileDialogRequest& r) {
  Fail("(open dialog)", r.Title);
  return false;
}
bool TUiScript::SaveDialog(TFileDialogRequest& r) {
  Fail("(save dialog)", r.Title);
  return false;
}
bool TUiScript::SelectDirectory(const std::string& caption, std::string&) {
  Fail("(folder dialog)", caption);
  return false;
}
bool TUiScript::PrintDialog(TPrintDialogRequest&) {
  Fail("(print dialog)", "");
  return false;
}
bool TUiScript::PrinterSetupDialog() {
  Fail("(printer setup)", "");
  return false;
}
bool TUiScript::FontDialog(std::string&, int&, uint8_t&, uint32_t&) {
  Fail("(font dialog)", "");
  return false;
}

// --- the windows side ---

bool QtInstallUIAvailable() {
  if (!GetEnvironmentText("QN_UI_SCRIPT").empty()) return true;
  // Without a script nobody could answer windows nobody sees.
  const std::string platform = GetEnvironmentText("QT_QPA_PLATFORM");
  if (platform == "offscreen" || platform == "minimal") return false;
  // Needs either a platform named explicitly or a display to connect to.
  return !platform.empty() || !GetEnvironmentText("DISPLAY").empty() || !GetEnvironmentText("WAYLAND_DISPLAY").empty();
}

TQtInstallUI::TQtInstallUI(int& argc, char** argv) {
  const std::string script = GetEnvironmentText("QN_UI_SCRIPT");
  // Has to come before the application is created, because Qt reads the variable then. A platform
  // already set is kept.
  if (!script.empty() && GetEnvironmentText("QT_QPA_PLATFORM").empty()) SetEnvironmentText("QT_QPA_PLATFORM", "offscreen");
  app_ = std::make_unique<TApplication>(argc, argv);
  app_->SetTitle("QnInstall");
  if (!script.empty()) {
    script_ = std::make_unique<TUiScript>(script);
    script_->Install();
  }
}

TQtInstallUI::~TQtInstallUI() {
  // The script goes first, so its hooks are gone before the application is.
  script_.reset();
  app_.reset();
}

void AddQuillionWizard(TComponent* form, TInstall* engine, const std::vector<std::string>& licence) {
  int managerNumber = 0;
  // One manager per phase, named in this order: DialogManager1 has dmBeforeInstall and
  // DialogManager6 dmReboot.
  for (TManagerType type : {dmBeforeInstall, dmAfterGoodInstall, dmAfterBadInstall, dmDuringCopyFiles, dmChangeDisk,
                            dmReboot}) {
    auto* m = new TDialogManager(form);
    m->SetName("DialogManager" + std::to_string(++managerNumber));
    m->ManagerType = type;
    m->SetContainer(engine);
  }
  // Names a dialog and ties it to the engine. It returns the base type, so the licence dialog is
  // cast back before its lines are added.
  auto place = [&](TCustomBaseInstallDlg* d, const std::string& name) {
    d->SetName(name);
    d->SetContainer(engine);
    return d;
  };
  place(new TSelectLanguageDlg(form), "SelectLanguageDlg1");
  place(new TWelcomeDlg(form), "WelcomeDlg1");
  auto* licenceDlg = static_cast<TLicenseDlg*>(place(new TLicenseDlg(form), "LicenseDlg1"));
  for (const std::string& line : licence) licenceDlg->LicenseAgreement.Add(line);
  place(new TSelectDestinationDlg(form), "SelectDestinationDlg1");
  place(new TGoodInstallationDlg(form), "GoodInstallationDlg1");
  place(new TBadInstallationDlg(form), "BadInstallationDlg1");
  place(new TCopyFileDlg(form), "CopyFileDlg1");
  place(new TInstallStatusDlg(form), "InstallStatusDlg1");
}

void TQtInstallUI::AddWizardComponents(TComponent* form, TInstall* engine) {
  auto* qn = dynamic_cast<TQnInstForm*>(form);
  // A form of another class gives an empty licence text.
  AddQuillionWizard(form, engine, qn ? qn->LicenseAgreement : std::vector<std::string>{});
}

void TQtInstallUI::AddAfterFileComponents(TComponent*, TInstall*) {}

void TQtInstallUI::RunInstall(TInstall* engine) {
  TForm main;
  main.SetName("QnInstForm");
  main.SetCaption("Install Quillion");
  main.resize(435, 300);
  auto* layout = new QVBoxLayout(&main);
  layout->setContentsMargins(0, 0, 0, 0);
  // The window owns the backdrop and lives on the stack, so both go when this function returns,
  // and the backdrop's destructor clears the main reference.
  auto* backdrop = new TBackdrop(&main);
  layout->addWidget(backdrop);
  backdrop->SetStartColor(clAqua);
  backdrop->SetEndColor(clFuchsia);
  backdrop->SetDirection(bdUp);
  backdrop->SetBackdropTag(-1);
  app_->SetMainForm(&main);
  if (engine->AutoMaximizeWindow())
    main.showMaximized();
  else
    main.show();
  terminated_ = false;
  // Start runs from a timer so that the event loop is already going when it shows its windows. If
  // nothing has called Terminate by its end, that is done here, since otherwise Run would not
  // return.
  QTimer::singleShot(0, &main, [this, engine] {
    GuardedCall([engine] { engine->Start(); });
    if (!terminated_) Terminate();
  });
  app_->Run();
  // The window is about to be destroyed, so the application must not keep its address.
  app_->SetMainForm(nullptr);
  // A script has to be used up completely; steps left over count as a failure.
  if (script_ && script_->Remaining() > 0) script_->OnFailure("(end of run)", "steps were left unused");
}

void TQtInstallUI::Terminate() {
  // Set even without an application, so RunInstall can tell that the end was already requested.
  terminated_ = true;
  if (app_) app_->Terminate();
}
