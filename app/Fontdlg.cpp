/*
 * Builds the font dialog and paints its preview. The three edit fields and two colour buttons hold
 * the values: a click in a list copies its item into the edit above it, a change handler marks the
 * preview for repainting, and SampleTextPaint reads the controls anew. Only previewFont_ and
 * previewText_ are kept from one painting to the next.
 */
#include "app/Fontdlg.h"

#include <QVBoxLayout>

#include "platform/core/strings.h"
#include "platform/ui/screen.h"

namespace {

// The sizes a font can take here: whole points from 1 to 1638.
constexpr int kMinSize = 1, kMaxSize = 1638;

}  // namespace

TFontForm::TFontForm(QWidget* owner) : TGradientForm(owner) {
  SetName("FontForm");
  SetCaption("  Fonts");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* client = new QWidget(this);
  layout->addWidget(client);
  SetClientSize(436, 330 + CaptionHeight());

  Label1 = new TLabel(client, "Label1", "&Font");
  Label1->setGeometry(8, 8, 160, 16);
  FontName = new TEdit(client, "FontName");
  FontName->setGeometry(8, 24, 160, 22);
  Label1->SetFocusControl(FontName);
  FontNameList = new TListBox(client, "FontNameList");
  FontNameList->setGeometry(8, 48, 160, 130);
  FontNameList->SetSorted(true);

  Label2 = new TLabel(client, "Label2", "F&ont Style");
  Label2->setGeometry(176, 8, 110, 16);
  FontStyle = new TEdit(client, "FontStyle");
  FontStyle->setGeometry(176, 24, 110, 22);
  Label2->SetFocusControl(FontStyle);
  FontStyleList = new TListBox(client, "FontStyleList");
  FontStyleList->setGeometry(176, 48, 110, 130);
  // SampleTextPaint compares the style text with these words exactly, so both places must change
  // together.
  for (const char* s : {"Regular", "Italic", "Bold", "Bold Italic"}) FontStyleList->Items().Add(s);

  Label3 = new TLabel(client, "Label3", "&Size");
  Label3->setGeometry(294, 8, 50, 16);
  FontSize = new TEdit(client, "FontSize");
  FontSize->setGeometry(294, 24, 50, 22);
  Label3->SetFocusControl(FontSize);
  FontSizeList = new TListBox(client, "FontSizeList");
  FontSizeList->setGeometry(294, 48, 50, 130);
  for (int s : {4, 6, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72})
    FontSizeList->Items().Add(IntToStr(s));

  Label4 = new TLabel(client, "Label4", "Font Color");
  Label4->setGeometry(8, 188, 80, 16);
  FontColor = new TColorButton(client, "FontColor");
  FontColor->setGeometry(90, 184, 60, 24);
  FontColor->SetColor(clBlack);
  Label5 = new TLabel(client, "Label5", "Background");
  Label5->setGeometry(176, 188, 80, 16);
  BackgroundColor = new TColorButton(client, "BackgroundColor");
  BackgroundColor->setGeometry(260, 184, 60, 24);
  BackgroundColor->SetColor(clWhite);

  GroupBox1 = new TGroupBox(client, "GroupBox1", "Preview");
  GroupBox1->setGeometry(8, 216, 336, 104);
  SampleText = new TPaintBox(GroupBox1, "SampleText");
  SampleText->setGeometry(10, 22, 316, 72);
  SampleText->SetColor(clWhite);

  OKBtn = new TButton(client, "OKBtn", "OK");
  OKBtn->setGeometry(354, 24, 75, 25);
  OKBtn->ModalResult = mrOk;
  OKBtn->SetDefault(true);
  CancelBtn = new TButton(client, "CancelBtn", "Cancel");
  CancelBtn->setGeometry(354, 56, 75, 25);
  CancelBtn->ModalResult = mrCancel;
  CancelBtn->SetCancel(true);

  FontNameList->OnClick = [this](TObject* s) { FontNameListClick(s); };
  FontStyleList->OnClick = [this](TObject* s) { FontStyleListClick(s); };
  FontSizeList->OnClick = [this](TObject* s) { FontSizeListClick(s); };
  FontName->OnChange = [this](TObject* s) { FontNameChange(s); };
  FontStyle->OnChange = [this](TObject* s) { FontStyleChange(s); };
  FontSize->OnChange = [this](TObject* s) { FontSizeChange(s); };
  FontColor->OnChange = [this](TObject* s) { FontColorChange(s); };
  BackgroundColor->OnChange = [this](TObject* s) { BackgroundColorChange(s); };
  SampleText->OnPaint = [this](TObject* s) { SampleTextPaint(s); };
  // Assigned before Created, the last call of the constructor; FormCreate is what gives the
  // preview its text.
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  // Focus given to the form itself goes to OK.
  setFocusProxy(OKBtn);
  Created();
}

void TFontForm::FormCreate(TObject*) {
  previewText_ = "This is sample text.";
  // Kept between paintings, so it still has the last valid size when the size field holds none.
  previewFont_ = TFont();
}

// Reads the font names anew at every showing and selects the entries that match what the caller
// wrote into the edits. The style list is not touched.
void TFontForm::FormShow(TObject*) {
  FontNameList->Items().BeginUpdate();
  FontNameList->Items().Clear();
  for (const std::string& name : ScreenFontNames()) FontNameList->Items().Add(name);
  FontNameList->Items().EndUpdate();
  // The match is exact, case included. A text that is not in the list, such as size 13, gives -1,
  // so no entry stays selected from an earlier showing.
  auto selectExact = [](TListBox* list, const std::string& text) {
    int found = -1;
    for (int i = 0; i < list->Items().Count(); ++i)
      if (list->Items().Get(i) == text) { found = i; break; }
    list->SetItemIndex(found);
  };
  selectExact(FontNameList, FontName->Text());
  selectExact(FontSizeList, FontSize->Text());
  OKBtn->setFocus(Qt::OtherFocusReason);
  SampleText->Invalidate();
}

void TFontForm::FontNameListClick(TObject*) {
  // With no item selected the index is negative, and the edit keeps its text.
  int i = FontNameList->ItemIndex();
  if (i >= 0) FontName->SetText(FontNameList->Items().Get(i));
}

void TFontForm::FontStyleListClick(TObject*) {
  int i = FontStyleList->ItemIndex();
  if (i >= 0) FontStyle->SetText(FontStyleList->Items().Get(i));
}

void TFontForm::FontSizeListClick(TObject*) {
  int i = FontSizeList->ItemIndex();
  if (i >= 0) FontSize->SetText(FontSizeList->Items().Get(i));
}

void TFontForm::FontNameChange(TObject*) { SampleText->Invalidate(); }
void TFontForm::FontStyleChange(TObject*) { SampleText->Invalidate(); }
void TFontForm::FontSizeChange(TObject*) { SampleText->Invalidate(); }
void TFontForm::FontColorChange(TObject*) { SampleText->Invalidate(); }
void TFontForm::BackgroundColorChange(TObject*) { SampleText->Invalidate(); }

void TFontForm::SampleTextPaint(TObject*) {
  TCanvas* canvas = SampleText->Canvas();
  if (!canvas) return;
  previewFont_.SetName(FontName->Text());
  // A size that is not a whole number of points from 1 to 1638 keeps the
  // previous size, as an empty one does: painting must not fail, or the
  // error would come back with every repaint.
  int32_t size = 0;
  // With "12" the size becomes 12; "0", "1639" and "abc" leave it as it was.
  if (TryStrToInt(Trim(FontSize->Text()), size) && size >= kMinSize && size <= kMaxSize)
    previewFont_.SetSize(size);
  previewFont_.SetColor(FontColor->Color());
  // Any other text, "Regular" included, leaves the styles at 0, so a style half typed is drawn as
  // regular. The leading :: is needed because the member FontStyle, an edit, hides the function of
  // that name.
  const std::string style = FontStyle->Text();
  TFontStyles styles = 0;
  if (style == "Italic") styles = ::FontStyle(fsItalic);
  else if (style == "Bold Italic") styles = ::FontStyle(fsBold) | ::FontStyle(fsItalic);
  else if (style == "Bold") styles = ::FontStyle(fsBold);
  previewFont_.SetStyle(styles);
  canvas->Brush().SetStyle(bsSolid);
  canvas->Brush().SetColor(BackgroundColor->Color());
  // The background goes first, as it would cover the text.
  canvas->FillRect(Bounds(0, 0, SampleText->Width(), SampleText->Height()));
  // Must precede the measuring, which depends on the canvas font.
  canvas->Font().Assign(previewFont_);
  int tw = canvas->TextWidth(previewText_), th = canvas->TextHeight(previewText_);
  // Centres the text: at a width of 316 a text 100 wide starts at 158 - 50 = 108, one 400 wide at
  // 158 - 200 = -42, so that it is cut at both ends alike.
  canvas->TextOut(SampleText->Width() / 2 - tw / 2, SampleText->Height() / 2 - th / 2, previewText_);
}
