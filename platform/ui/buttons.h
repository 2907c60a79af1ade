// Speed buttons and check boxes in the classic model over Qt.
//
// A speed button is a flat tool button with a glyph, a hint and an
// optional caption; glyphs are shared by copying the icon (SetGlyph of
// another button's Glyph). A check box runs OnClick whenever its state
// changes, whether the user clicked it or code set Checked, as the program's
// handlers expect (setting a box to its other state writes its setting).
#ifndef QN_PLATFORM_UI_BUTTONS_H
#define QN_PLATFORM_UI_BUTTONS_H

#include <QCheckBox>
#include <QIcon>
#include <QToolButton>
#include <string>

#include "platform/core/classes.h"
#include "platform/ui/graphics.h"

class TSpeedButton : public QToolButton, public TComponent {
 public:
  TSpeedButton(QWidget* parent, const std::string& name, const std::string& hint = "",
               const std::string& caption = "");
  std::string ClassName() const override { return "TSpeedButton"; }
  void SetName(const std::string& name) override;
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  std::string Hint() const;
  void SetHint(const std::string& hint);
  bool Flat() const { return autoRaise(); }
  void SetFlat(bool on) { setAutoRaise(on); }
  const QIcon& Glyph() const { return glyph_; }
  void SetGlyph(const QIcon& glyph);
  // The caption's font colour (clWindowText by default).
  void SetFontColor(TColor color);
  TColor FontColor() const { return fontColor_; }
  // Runs OnClick as a click would (handlers are guarded).
  void Click();
  TNotifyEvent OnClick;

 private:
  QIcon glyph_;
  TColor fontColor_ = clWindowText;
};

class TCheckBox : public QCheckBox, public TComponent {
 public:
  TCheckBox(QWidget* parent, const std::string& name, const std::string& caption = "");
  std::string ClassName() const override { return "TCheckBox"; }
  void SetName(const std::string& name) override;
  bool Checked() const { return isChecked(); }
  // A change of state runs OnClick; setting the same state does not.
  void SetChecked(bool on) { setChecked(on); }
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  TNotifyEvent OnClick;
};

// A small glyph drawn from a letter or symbol on a coloured square: the
// buttons' pictures until the program's own glyph resources exist.
QIcon LetterGlyph(const std::string& text, TColor background, int size = 24);

#endif  // QN_PLATFORM_UI_BUTTONS_H
