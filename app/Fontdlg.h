// The suite's own font chooser. It holds no result: the caller writes the
// starting values into its controls, shows it modally and, after OK, reads
// the controls back (the settings dialog takes name and size, the word
// processor name, size, style, colour and background).
#ifndef QN_APP_FONTDLG_H
#define QN_APP_FONTDLG_H

#include <string>

#include "platform/ui/forms.h"
#include "platform/ui/graphctrls.h"
#include "platform/ui/graphics.h"
#include "platform/ui/stdctrls.h"

class TFontForm : public TGradientForm {
 public:
  explicit TFontForm(QWidget* owner = nullptr);
  std::string ClassName() const override { return "TFontForm"; }

  TLabel* Label1;
  TEdit* FontName;
  TListBox* FontNameList;
  TLabel* Label2;
  TEdit* FontStyle;
  TListBox* FontStyleList;
  TLabel* Label3;
  TEdit* FontSize;
  TListBox* FontSizeList;
  TLabel* Label4;
  TColorButton* FontColor;
  TLabel* Label5;
  TColorButton* BackgroundColor;
  TGroupBox* GroupBox1;
  TPaintBox* SampleText;
  TButton* OKBtn;
  TButton* CancelBtn;

  // The preview's font as the last painting left it.
  const TFont& PreviewFont() const { return previewFont_; }
  const std::string& PreviewText() const { return previewText_; }

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FontNameListClick(TObject* Sender);
  void FontStyleListClick(TObject* Sender);
  void FontSizeListClick(TObject* Sender);
  void FontNameChange(TObject* Sender);
  void FontStyleChange(TObject* Sender);
  void FontSizeChange(TObject* Sender);
  void FontColorChange(TObject* Sender);
  void BackgroundColorChange(TObject* Sender);
  void SampleTextPaint(TObject* Sender);

 private:
  TFont previewFont_;
  std::string previewText_;
};

#endif  // QN_APP_FONTDLG_H
