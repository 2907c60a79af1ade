// Shared by the user-interface tests: one application object for the whole
// test program, and scripted prompts that report to GoogleTest.
#ifndef QN_TESTS_PLATFORM_UI_UI_TEST_SUPPORT_H
#define QN_TESTS_PLATFORM_UI_UI_TEST_SUPPORT_H

#include <QImage>
#include <functional>
#include <string>

#include "platform/ui/application.h"
#include "platform/ui/scripted_prompts.h"

// The application, created on first use and kept until the program ends.
TApplication& TestApplication();

// Scripted prompts installed for the lifetime of the object. Every failure
// of the script (an unexpected prompt, a wrong text or button) is a test
// failure, and so is an answer still queued when the object ends.
class TTestPrompts : public TScriptedPrompts {
 public:
  TTestPrompts();
  ~TTestPrompts() override;

 private:
  TPromptsScope scope_;
};

// Runs fn from inside the event loop once the next modal dialog is open and
// passes that dialog to it (nullptr if none opened after a while of waiting).
void WhenModalOpens(std::function<void(class QWidget* modal)> fn);

// Sends a key press and its release to target, as typing it there would.
void TypeKey(class QWidget* target, int key, const char* text = "", int modifiers = 0);

// Pumps until done() holds or a fixed number of rounds went by; answers done().
bool PumpUntil(const std::function<bool()>& done, int rounds = 200);

// A fresh temporary folder, removed with everything in it at the end.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a command and answers what it printed on standard output.
std::string RunCommand(const std::string& command);

// Renders a widget as the user sees it and keeps a copy as <name>.png in
// folder (made when missing), for a look by eye.
QImage RenderTo(class QWidget* w, const std::string& folder, const char* name);
#ifdef QN_TEST_BINARY_DIR
// The copy goes to png/ beside the tests' binaries.
inline QImage Render(class QWidget* w, const char* name) { return RenderTo(w, QN_TEST_BINARY_DIR "/png", name); }
#endif

#endif  // QN_TESTS_PLATFORM_UI_UI_TEST_SUPPORT_H
