// TWordForm: the "Word Count" form that shows the counts while the checker
// counts the words of a text; OK closes it, which also stops a count.
#ifndef QN_CONTROLS_UI_WORDS_H
#define QN_CONTROLS_UI_WORDS_H

#include "controls/Spell32.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

class TWordForm : public TForm, public TWordCountView {
 public:
  explicit TWordForm(QWidget* owner = nullptr);
  std::string ClassName() const override { return "TWordForm"; }

  void ShowCounts() override;
  bool IsVisible() const override { return isVisible(); }
  void SetCounts(int words, int uniqueWords) override;

  TLabel* lblWords = nullptr;
  TLabel* lblUniqueWords = nullptr;
  TButton* btnOk = nullptr;
};

#endif  // QN_CONTROLS_UI_WORDS_H
