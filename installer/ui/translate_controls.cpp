/*
 * Every control here starts with its English text as the base class's caption, and ShowIn later
 * replaces it with whatever TextIn finds for the GLID in the language a form passes down.
 */
#include "installer/ui/translate_controls.h"

#include "installer/ui/wizard.h"
#include "platform/ui/qt_text.h"

TTranslateLabel::TTranslateLabel(QWidget* parent, const std::string& name, int glid, const std::string& english)
    : TLabel(parent, name, english), glid_(glid), english_(english) {
  setWordWrap(true);
}

void TTranslateLabel::ShowIn(TQiLanguage language) {
  // A spacer is left alone, so a GLID given along with an empty text cannot make it visible.
  if (!english_.empty()) SetCaption(TextIn(language, glid_, english_));
}

TTranslateBitBtn::TTranslateBitBtn(QWidget* parent, const std::string& name, int glid, const std::string& english)
    : TButton(parent, name, english), glid_(glid), english_(english) {}

void TTranslateBitBtn::ShowIn(TQiLanguage language) { SetCaption(TextIn(language, glid_, english_)); }

TTranslateGroupBox::TTranslateGroupBox(QWidget* parent, const std::string& name, int glid, const std::string& english)
    : TGroupBox(parent, name, english), glid_(glid), english_(english) {}

void TTranslateGroupBox::ShowIn(TQiLanguage language) {
  setTitle(ToQString(TextIn(language, glid_, english_)));
}
