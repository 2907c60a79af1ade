// The installer's translatable label and bit button: each keeps its English
// text and its GLID, and shows the text of that GLID in the language asked
// for (GLID 0: the English text's own GLID; an empty text is a spacer).
#pragma once

#include <QPushButton>
#include <string>

#include "installer/translator.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

// Implemented by every control whose text follows the wizard's language.
class TTranslatedText {
 public:
  virtual ~TTranslatedText() = default;
  virtual void ShowIn(TQiLanguage language) = 0;
};

class TTranslateLabel : public TLabel, public TTranslateGlid, public TTranslatedText {
 public:
  TTranslateLabel(QWidget* parent, const std::string& name, int glid, const std::string& english);
  std::string ClassName() const override { return "TTranslateLabel"; }
  int GLID() const override { return glid_; }
  std::string GlidCaption() const override { return Caption(); }
  void SetGlidCaption(const std::string& caption) override { SetCaption(caption); }
  void ShowIn(TQiLanguage language) override;
  const std::string& English() const { return english_; }

 private:
  int glid_;
  std::string english_;
};

class TTranslateBitBtn : public TButton, public TTranslateGlid, public TTranslatedText {
 public:
  TTranslateBitBtn(QWidget* parent, const std::string& name, int glid, const std::string& english);
  std::string ClassName() const override { return "TTranslateBitBtn"; }
  int GLID() const override { return glid_; }
  std::string GlidCaption() const override { return CaptionText(); }
  void SetGlidCaption(const std::string& caption) override { SetCaption(caption); }
  void ShowIn(TQiLanguage language) override;
  const std::string& English() const { return english_; }

 private:
  int glid_;
  std::string english_;
};

// A group box whose caption follows the language the same way.
class TTranslateGroupBox : public TGroupBox, public TTranslatedText {
 public:
  TTranslateGroupBox(QWidget* parent, const std::string& name, int glid, const std::string& english);
  void ShowIn(TQiLanguage language) override;

 private:
  int glid_;
  std::string english_;
};
