/*
 * Lets the user edit a preview printer's units, margins, orientation, header, footer and page
 * number settings. The constructor builds the controls without values; FormShow fills them from
 * the printer on each show, and OKButClick writes them back. In between, edits live only in the
 * controls and in the form's own three font copies, so Cancel has nothing to undo. Radio buttons
 * carry the enum value they stand for as their group id, which is how both directions translate
 * between a choice and a setting.
 */
#include "controls/ui/PageSetupDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>

#include "controls/ui/PrevPrinter.h"
#include "platform/core/strings.h"
#include "platform/core/sysutils.h"
#include "platform/ui/prompts.h"

namespace {

// The id given to the group is what button() looks up in FormShow and checkedId() returns in
// OKButClick, so tag must be the enum value itself and unique within its group.
QRadioButton* Radio(QWidget* parent, QButtonGroup* group, const char* name, const char* caption,
                    int tag) {
  auto* b = new QRadioButton(QString::fromLatin1(caption), parent);
  b->setObjectName(name);
  group->addButton(b, tag);  // the tag is the ordinal of what it sets
  return b;
}

// The buddy link makes the letter after & in the label move the focus to the edit. Label and edit
// take columns 0 and 1 of the given row.
TEdit* Edit(QWidget* parent, QGridLayout* grid, const char* name, const char* label, int row) {
  auto* l = new QLabel(QString::fromLatin1(label), parent);
  auto* e = new TEdit(parent, name);
  l->setBuddy(e);
  grid->addWidget(l, row, 0);
  grid->addWidget(e, row, 1);
  return e;
}

// Radios by tag: the classic group order Left 0, Center 2, Right 1.
void AlignRadios(QWidget* parent, QButtonGroup* group, QGridLayout* grid, int row, const char* prefix) {
  const std::pair<const char*, int> radios[] = {{"Left", taLeftJustify}, {"Center", taCenter}, {"Right", taRightJustify}};
  int column = 0;
  // Column and tag differ on purpose: Center stands in column 1 but has tag 2. The temporary name
  // string lives until the whole call ends, and setObjectName has copied it by then.
  for (const auto& r : radios)
    grid->addWidget(Radio(parent, group, (std::string(prefix) + r.first).c_str(), r.first, r.second), row, column++);
}

std::string FontCaption(const TFont& f) { return f.Name() + " " + std::to_string(f.Size()) + " pt"; }

// Gives three decimals, and OKButClick parses this same text back, so a field the user never
// touched also returns to the options through it.
std::string Number(double v) { return Format("%1.3n", v); }

}  // namespace

// The outer grid has two columns: margins and orientation in row 0, header and footer in row 1,
// then page number and buttons, each spanning both columns.
TPageSetupForm::TPageSetupForm(TPreviewPrinter& printer, QWidget* owner)
    : TForm(owner), printer_(printer) {
  SetName("PageSetupForm");
  SetCaption("Page Setup");
  SetBorderStyle(bsDialog);
  auto* outer = new QGridLayout(this);

  auto* margins = new QGroupBox("Page Margins", this);
  auto* mg = new QGridLayout(margins);
  LeftEdit = Edit(margins, mg, "LeftEdit", "&Left", 0);
  RightEdit = Edit(margins, mg, "RightEdit", "&Right", 1);
  TopEdit = Edit(margins, mg, "TopEdit", "&Top", 2);
  BotEdit = Edit(margins, mg, "BotEdit", "&Bottom", 3);
  // The group is owned by the form but has no visual part; the radios still need their place in
  // the layout, given below.
  UnitsGroup = new QButtonGroup(this);
  InchBut = Radio(margins, UnitsGroup, "InchBut", "&Inches", unInches);
  CmBut = Radio(margins, UnitsGroup, "CmBut", "&Centimeters", unCentimeters);
  mg->addWidget(InchBut, 4, 0);
  mg->addWidget(CmBut, 4, 1);
  outer->addWidget(margins, 0, 0);

  auto* orient = new QGroupBox("Page Orientation", this);
  auto* og = new QGridLayout(orient);
  OrientGroup = new QButtonGroup(this);
  PortBut = Radio(orient, OrientGroup, "PortBut", "&Portrait", poPortrait);
  LandBut = Radio(orient, OrientGroup, "LandBut", "Land&scape", poLandscape);
  PortShape = new QFrame(orient);
  PortShape->setFrameShape(QFrame::Box);
  PortShape->setFixedSize(34, 44);
  LandShape = new QFrame(orient);
  LandShape->setFrameShape(QFrame::Box);
  LandShape->setFixedSize(44, 34);
  og->addWidget(PortBut, 0, 0);
  og->addWidget(LandBut, 1, 0);
  og->addWidget(PortShape, 0, 1, 2, 1);
  og->addWidget(LandShape, 0, 2, 2, 1);
  outer->addWidget(orient, 0, 1);

  auto* header = new QGroupBox("Header Options", this);
  auto* hg = new QGridLayout(header);
  HeaderEdit = Edit(header, hg, "HeaderEdit", "&Header", 0);
  HdrMarginEdit = Edit(header, hg, "HdrMarginEdit", "Header &Margin", 1);
  HeaderAlignGroup = new QButtonGroup(this);
  AlignRadios(header, HeaderAlignGroup, hg, 2, "Hdr");
  HeaderFontBut = new TButton(header, "HeaderFontBut", "&Font...");
  hg->addWidget(HeaderFontBut, 3, 0, 1, 3);
  outer->addWidget(header, 1, 0);

  auto* footer = new QGroupBox("Footer Options", this);
  auto* fg = new QGridLayout(footer);
  FooterEdit = Edit(footer, fg, "FooterEdit", "&Footer", 0);
  FtrMarginEdit = Edit(footer, fg, "FtrMarginEdit", "Footer &Margin", 1);
  FooterAlignGroup = new QButtonGroup(this);
  AlignRadios(footer, FooterAlignGroup, fg, 2, "Ftr");
  FooterFontBut = new TButton(footer, "FooterFontBut", "&Font...");
  fg->addWidget(FooterFontBut, 3, 0, 1, 3);
  outer->addWidget(footer, 1, 1);

  auto* number = new QGroupBox("Page Number Options", this);
  auto* ng = new QGridLayout(number);
  PageNumEdit = Edit(number, ng, "PageNumEdit", "Page Number Text (%d = Page)", 0);
  // Position and alignment radios share one parent box, so each set needs its own group; otherwise
  // choosing Top would clear the chosen alignment.
  PageNumPosGroup = new QButtonGroup(this);
  ng->addWidget(Radio(number, PageNumPosGroup, "PnBottom", "Bottom", pnBottom), 1, 0);
  ng->addWidget(Radio(number, PageNumPosGroup, "PnTop", "Top", pnTop), 1, 1);
  ng->addWidget(Radio(number, PageNumPosGroup, "PnNone", "None", pnNone), 1, 2);
  PageNumAlignGroup = new QButtonGroup(this);
  AlignRadios(number, PageNumAlignGroup, ng, 2, "Pn");
  PageNumFontBut = new TButton(number, "PageNumFontBut", "&Font...");
  ng->addWidget(PageNumFontBut, 3, 0, 1, 3);
  outer->addWidget(number, 2, 0, 1, 2);

  auto* buttons = new QHBoxLayout;
  // Unlike Cancel, this button is given no ModalResult here. OKButClick sets mrOk as its last
  // step, so a number that fails to parse does not close the dialog.
  OKBut = new TButton(this, "OKBut", "OK");
  OKBut->SetDefault(true);
  CancelBut = new TButton(this, "CancelBut", "Cancel");
  CancelBut->ModalResult = mrCancel;
  CancelBut->SetCancel(true);
  PrinterSetupBut = new TButton(this, "PrinterSetupBut", "Printer &Setup...");
  buttons->addStretch(1);
  for (TButton* b : {OKBut, CancelBut, PrinterSetupBut}) buttons->addWidget(b);
  outer->addLayout(buttons, 3, 0, 1, 2);

  OKBut->OnClick = [this](TObject* s) { OKButClick(s); };
  PrinterSetupBut->OnClick = [this](TObject* s) { PrinterSetupButClick(s); };
  for (TButton* b : {HeaderFontBut, FooterFontBut, PageNumFontBut})
    b->OnClick = [this](TObject* s) { FontButClick(s); };
  // idClicked comes from user clicks, not from setChecked, which is why FormShow calls
  // PortButClick itself.
  QObject::connect(OrientGroup, &QButtonGroup::idClicked, this, [this] { PortButClick(this); });
  OnShow = [this](TObject* s) { FormShow(s); };
  Created();
}

// Runs on every show, so values left in the controls by a cancelled visit are replaced with the
// printer's current ones.
void TPageSetupForm::FormShow(TObject*) {
  TTextOptions& o = printer_.TextOptions();
  UnitsGroup->button(printer_.Units())->setChecked(true);
  OrientGroup->button(printer_.Orientation)->setChecked(true);
  PortButClick(this);
  LeftEdit->SetText(Number(o.MarginLeft));
  RightEdit->SetText(Number(o.MarginRight));
  TopEdit->SetText(Number(o.MarginTop));
  BotEdit->SetText(Number(o.MarginBottom));
  HdrMarginEdit->SetText(Number(o.HeaderMargin));
  FtrMarginEdit->SetText(Number(o.FooterMargin));
  // button() returns null when the stored value has no radio, and the group is then left as it is.
  // If no radio is checked, checkedId() gives -1 and OKButClick keeps the stored value.
  if (QAbstractButton* b = PageNumPosGroup->button(o.PrintPageNumber)) b->setChecked(true);
  if (QAbstractButton* b = PageNumAlignGroup->button(o.PageNumAlign)) b->setChecked(true);
  if (QAbstractButton* b = HeaderAlignGroup->button(o.HeaderAlign)) b->setChecked(true);
  if (QAbstractButton* b = FooterAlignGroup->button(o.FooterAlign)) b->setChecked(true);
  PageNumEdit->SetText(o.PageNumText);
  HeaderEdit->SetText(o.Header);
  FooterEdit->SetText(o.Footer);
  // The fonts are copied so that FontButClick can change them freely; the options get them only on
  // OK.
  HeaderFont.Assign(o.HeaderFont);
  FooterFont.Assign(o.FooterFont);
  PageNumFont.Assign(o.PageNumFont);
  HeaderFontBut->SetCaption(FontCaption(HeaderFont));
  FooterFontBut->SetCaption(FontCaption(FooterFont));
  PageNumFontBut->SetCaption(FontCaption(PageNumFont));
}

// Shows one of the two page outlines. Only PortBut is tested, so the landscape shape also appears
// when neither radio is checked.
void TPageSetupForm::PortButClick(TObject*) {
  PortShape->setVisible(PortBut->isChecked());
  LandShape->setVisible(!PortBut->isChecked());
}

void TPageSetupForm::FontButClick(TObject* Sender) {
  // Both selections must test the senders in the same order, so that the font and the button whose
  // caption shows it stay a pair. Any sender other than the first two means the page number font.
  TFont& font = Sender == HeaderFontBut ? HeaderFont : Sender == FooterFontBut ? FooterFont : PageNumFont;
  TButton* button = Sender == HeaderFontBut ? HeaderFontBut : Sender == FooterFontBut ? FooterFontBut : PageNumFontBut;
  // The prompt works on local values. When it returns false, the font and its caption remain as
  // they were.
  std::string name = font.Name();
  int size = font.Size();
  uint8_t style = font.Style();
  uint32_t color = static_cast<uint32_t>(font.Color());
  if (!Prompts().FontDialog(name, size, style, color)) return;
  font.SetName(name);
  font.SetSize(size);
  font.SetStyle(style);
  font.SetColor(static_cast<TColor>(color));
  button->SetCaption(FontCaption(font));
}

// Reads nothing back into the controls, so OK still stores the orientation chosen by the radios
// here.
void TPageSetupForm::PrinterSetupButClick(TObject*) { Prompts().PrinterSetupDialog(); }

void TPageSetupForm::OKButClick(TObject*) {
  TTextOptions& o = printer_.TextOptions();
  // Every number is read before anything is stored: a margin that is no
  // number leaves the options as they were and the dialog open.
  const double left = StrToFloat(Trim(LeftEdit->Text()));
  const double right = StrToFloat(Trim(RightEdit->Text()));
  const double top = StrToFloat(Trim(TopEdit->Text()));
  const double bottom = StrToFloat(Trim(BotEdit->Text()));
  const double headerMargin = StrToFloat(Trim(HdrMarginEdit->Text()));
  const double footerMargin = StrToFloat(Trim(FtrMarginEdit->Text()));
  const int units = UnitsGroup->checkedId();
  // Units are set before the margins, so the typed numbers are what finally stands in the options.
  // They are stored without conversion: 1.000 typed under Inches is still stored as 1.0 if the
  // user then picks Centimeters.
  printer_.SetUnits(units == unCentimeters ? unCentimeters : unInches);
  o.MarginLeft = left;
  o.MarginRight = right;
  o.MarginTop = top;
  o.MarginBottom = bottom;
  printer_.Orientation = OrientGroup->checkedId() == poLandscape ? poLandscape : poPortrait;
  const int pos = PageNumPosGroup->checkedId();
  // Only the three known ids are accepted; -1, meaning no radio checked, falls through to the
  // value already stored.
  o.PrintPageNumber = pos == pnTop ? pnTop : pos == pnNone ? pnNone : pos == pnBottom ? pnBottom : o.PrintPageNumber;
  // Checks the id before the cast, so that an id outside the three alignments never becomes a
  // TAlignment. For example, id 2 gives taCenter, while -1 returns keep, the current setting.
  auto align = [](int id, TAlignment keep) {
    return id == taLeftJustify || id == taRightJustify || id == taCenter ? static_cast<TAlignment>(id) : keep;
  };
  o.PageNumAlign = align(PageNumAlignGroup->checkedId(), o.PageNumAlign);
  o.PageNumText = PageNumEdit->Text();
  o.SetPageNumFont(PageNumFont);
  o.Header = HeaderEdit->Text();
  o.HeaderMargin = headerMargin;
  o.HeaderAlign = align(HeaderAlignGroup->checkedId(), o.HeaderAlign);
  o.SetHeaderFont(HeaderFont);
  o.Footer = FooterEdit->Text();
  o.FooterMargin = footerMargin;
  o.FooterAlign = align(FooterAlignGroup->checkedId(), o.FooterAlign);
  o.SetFooterFont(FooterFont);
  // Reached only after every field has been parsed and stored; this is what ends the dialog with
  // mrOk.
  SetModalResult(mrOk);
}
