/*
 * Paints and drives the tabs of a page control and a tab control through one template over either
 * base class. Painting enters at PaintBackground and DrawItem; the latter picks colours and font,
 * binds canvas_ for the duration and passes on to DrawTab, which calls the user's handler or
 * DrawTabContent. Accelerators and user selection go through SelectThroughRules to the setters of
 * the two concrete classes, which refuse disabled items and ask CanChange first. Strip positions
 * and item indexes are different numbers: IndexOfTab turns the first into the second, and
 * captions, hints, images and enabled states all use the second.
 */
#include "controls/ui/ExtPage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cstdlib>

#include "platform/core/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/geometry.h"
#include "platform/ui/qt_text.h"

namespace {

bool IsVerticalSide(TExtTabPosition p) { return p == tabPosLeft || p == tabPosRight; }

TTabPosition StripSide(TExtTabPosition p) {
  switch (p) {
    case tabPosLeft: return tpLeft;
    case tabPosRight: return tpRight;
    case tabPosBottom: return tpBottom;
    default: return tpTop;
  }
}

// The accelerator of a caption: the character after the first single '&'.
char AcceleratorOf(const std::string& caption) {
  // Stopping one character early means that a trailing '&' gives no accelerator.
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] != '&') return caption[i + 1];
    // Steps over both halves of a doubled '&', which stands for a literal one: in "A&&B&C" the
    // answer is 'C', not 'B'.
    ++i;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

void TExtHottrack::SetEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  control_->update();
}

void TExtHottrack::SetTabActiveColor(TColor color) {
  if (color == activeColor_) return;
  activeColor_ = color;
  control_->update();
}

void TExtHottrack::SetTabInactiveColor(TColor color) {
  if (color == inactiveColor_) return;
  inactiveColor_ = color;
  control_->update();
}

// ---------------------------------------------------------------------------

void TExtGlyphs::SetGlyph(const QImage& glyph) {
  glyph_ = glyph;
  Rebuild();
}

void TExtGlyphs::SetNumGlyphs(uint16_t n) {
  if (n == numGlyphs_) return;
  numGlyphs_ = n;
  Rebuild();
}

void TExtGlyphs::SetPosition(TExtGlyphPosition position) {
  if (position == position_) return;
  position_ = position;
  // Position and spacing leave the cut images valid, so they report a layout change only; a new
  // glyph, count or transparent colour needs Rebuild.
  if (OnLayoutChanged) OnLayoutChanged();
}

void TExtGlyphs::SetSpacing(int spacing) {
  if (spacing == spacing_) return;
  spacing_ = spacing;
  if (OnLayoutChanged) OnLayoutChanged();
}

void TExtGlyphs::SetTransparentColor(TColor color) {
  if (color == transparentColor_) return;
  transparentColor_ = color;
  Rebuild();
}

// Cuts the glyph, a horizontal row of numGlyphs_ pictures, into images_ after making the key
// colour transparent. With no glyph or a count of 0 the list stays empty.
void TExtGlyphs::Rebuild() {
  working_ = glyph_;
  images_.clear();
  if (numGlyphs_ != 0 && !working_.isNull()) {
    imageHeight_ = working_.height();
    // Integer division: a row 50 pixels wide with 3 glyphs gives images 16 wide, and the last 2
    // columns are left out.
    imageWidth_ = working_.width() / numGlyphs_;
    // The 32-bit format lets each scan line be read as QRgb values. Writing to the copy leaves
    // glyph_ with its own pixels, so a later change of key colour starts from the untouched
    // picture.
    QImage masked = working_.convertToFormat(QImage::Format_ARGB32);
    // Alpha is forced to full on both sides of the comparison, so only red, green and blue decide;
    // a match becomes 0, which is fully transparent.
    QRgb key = ToQColor(transparentColor_).rgb() | 0xFF000000u;
    for (int y = 0; y < masked.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(masked.scanLine(y));
      for (int x = 0; x < masked.width(); ++x)
        if ((line[x] | 0xFF000000u) == key) line[x] = 0;
    }
    // A row narrower than the number of glyphs gives a width of 0 and therefore no images.
    if (imageWidth_ > 0)
      for (int i = 0; i < numGlyphs_; ++i)
        images_.push_back(masked.copy(i * imageWidth_, 0, imageWidth_, imageHeight_));
  }
  // Reported even when the list came out empty, so that the control can take back the room kept
  // for images.
  if (OnImagesChanged) OnImagesChanged();
}

// ---------------------------------------------------------------------------

template <typename Base>
TExtTabs<Base>::TExtTabs(QWidget* parent, const std::string& name)
    : Base(parent, name), hottrack_(this), glyphs_(this) {
  Base::SetOwnerDraw(true);
  // Without tracking, Qt sends move events only while a button is held, and hot tabs and hints for
  // single tabs would not follow the pointer.
  this->setMouseTracking(true);
  tabActiveFont_.OnChange = [this] { TabFontChanged(); };
  tabInactiveFont_.OnChange = [this] { TabFontChanged(); };
  glyphs_.OnImagesChanged = [this] { ImagesChanged(); };
  glyphs_.OnLayoutChanged = [this] { this->update(); };
  // Called once by hand to give the first strip its measuring font and image size, after the
  // handlers are in place.
  StripRecreated();
}

template <typename Base>
TExtTabs<Base>::~TExtTabs() {
  // The handlers capture this, so they are removed before the members and the base are torn down;
  // a late change report would otherwise reach a half-destroyed control.
  tabActiveFont_.OnChange = nullptr;
  tabInactiveFont_.OnChange = nullptr;
  glyphs_.OnImagesChanged = nullptr;
  glyphs_.OnLayoutChanged = nullptr;
}

template <typename Base>
TColor TExtTabs<Base>::Color() const {
  // The parent's colour is read on each call and never copied, so color_ survives and returns when
  // SetParentColor(false) is called. SetColor clears the flag itself.
  return parentColor_ ? ParentBrushColor() : color_;
}

template <typename Base>
void TExtTabs<Base>::SetColor(TColor color) {
  color_ = color;
  parentColor_ = false;
  this->update();
}

template <typename Base>
void TExtTabs<Base>::SetParentColor(bool on) {
  parentColor_ = on;
  this->update();
}

template <typename Base>
TColor TExtTabs<Base>::ParentBrushColor() const {
  // A form answers with its own Color, any other parent with the palette entry of its background
  // role; without a parent the result is clBtnFace.
  if (auto* form = dynamic_cast<TForm*>(this->parentWidget())) return form->Color();
  QWidget* parent = this->parentWidget();
  return parent ? FromQColor(parent->palette().color(parent->backgroundRole())) : clBtnFace;
}

template <typename Base>
void TExtTabs<Base>::SetTabActiveColor(TColor color) {
  if (color == tabActiveColor_) return;
  tabActiveColor_ = color;
  this->update();
}

template <typename Base>
void TExtTabs<Base>::SetTabInactiveColor(TColor color) {
  if (color == tabInactiveColor_) return;
  tabInactiveColor_ = color;
  this->update();
}

template <typename Base>
void TExtTabs<Base>::SetTabWordWrap(bool on) {
  if (on == tabWordWrap_) return;
  tabWordWrap_ = on;
  this->update();
}

template <typename Base>
void TExtTabs<Base>::SetTabHints(const TStrings& hints) {
  // Assign takes a non-const pointer, hence the cast. The hint in use stays until the pointer
  // reaches another tab, because TabsMouseMove looks a hint up only when the tab changes.
  tabHints_.Assign(const_cast<TStrings*>(&hints));
}

template <typename Base>
void TExtTabs<Base>::ApplyNativeSize() {
  // On the left and right sides the sizes are handed over swapped: with tabWidth_ 70 and
  // tabHeight_ 35 the base receives width 35 and height 70.
  if (IsVerticalSide(tabPosition_)) {
    Base::SetTabWidth(tabHeight_);
    Base::SetTabHeight(tabWidth_);
  } else {
    Base::SetTabWidth(tabWidth_);
    Base::SetTabHeight(tabHeight_);
  }
}

template <typename Base>
void TExtTabs<Base>::SetTabHeight(uint16_t height) {
  if (height == tabHeight_) return;
  tabHeight_ = height;
  ApplyNativeSize();
  RealignAfterSize();
}

template <typename Base>
void TExtTabs<Base>::SetTabWidth(uint16_t width) {
  if (width == tabWidth_) return;
  tabWidth_ = width;
  ApplyNativeSize();
  RealignAfterSize();
}

template <typename Base>
void TExtTabs<Base>::SetTabPosition(TExtTabPosition position) {
  if (position == tabPosition_) return;
  BeginTabUpdate();
  // Ends the update on every way out, an exception included, so that the paint locks cannot stay
  // behind.
  struct EndUpdate {
    TExtTabs* self;
    ~EndUpdate() { self->EndTabUpdate(); }
  } guard{this};
  bool wasVertical = IsVerticalSide(tabPosition_), toVertical = IsVerticalSide(position);
  // Stored before the calls below: ApplyNativeSize reads it to decide whether to swap the sizes.
  tabPosition_ = position;
  if (wasVertical != toVertical) {
    if (toVertical) {
      // Tabs on a vertical side need explicit sizes, so a 0 is replaced here. The replacements
      // stay in force when the tabs later move back to the top or bottom.
      if (tabHeight_ == 0) tabHeight_ = 35;
      if (tabWidth_ == 0) tabWidth_ = 70;
    }
    ApplyNativeSize();
  }
  // Button tabs exist only at the top. SetTabStyle works the other way round and moves the tabs to
  // the top; each setter stores its value first, so the two do not call each other endlessly.
  if (position != tabPosTop && tabStyle_ == tabStButton) SetTabStyle(tabStDefault);
  // The strip is built again for the new side.
  Base::SetTabPosition(StripSide(position));
  RealignAfterSize();
}

template <typename Base>
void TExtTabs<Base>::SetTabStyle(TExtTabStyle style) {
  if (style == tabStyle_) return;
  tabStyle_ = style;
  if (style == tabStButton) SetTabPosition(tabPosTop);
  Base::SetButtons(style == tabStButton);
}

template <typename Base>
const TFont& TExtTabs<Base>::MeasuringFontChoice() const {
  // The strip measures with one font, so the taller is chosen to leave room for both. Heights may
  // be negative, hence the absolute values: -13 against -11 picks the -13 font. On a tie the
  // inactive font is used.
  return std::abs(tabActiveFont_.Height()) > std::abs(tabInactiveFont_.Height()) ? tabActiveFont_
                                                                                   : tabInactiveFont_;
}

template <typename Base>
void TExtTabs<Base>::ChangeScale(int m, int d) {
  // Scales by m/d: with 3/2 a width of 70 becomes 105 and a font height of -12 becomes -18. A size
  // of 0 remains 0.
  SetTabHeight(static_cast<uint16_t>(MulDiv(tabHeight_, m, d)));
  SetTabWidth(static_cast<uint16_t>(MulDiv(tabWidth_, m, d)));
  tabActiveFont_.SetHeight(MulDiv(tabActiveFont_.Height(), m, d));
  tabInactiveFont_.SetHeight(MulDiv(tabInactiveFont_.Height(), m, d));
}

template <typename Base>
void TExtTabs<Base>::Loaded() {
  Base::Loaded();
  // Kept because TabsMouseMove overwrites the control's hint with that of the tab under the
  // pointer; TabsMouseLeave puts this one back.
  savedHint_ = this->Hint();
}

template <typename Base>
void TExtTabs<Base>::StripRecreated() {
  Base::SetMeasuringFont(MeasuringFontChoice());
  ImagesChanged();
}

template <typename Base>
void TExtTabs<Base>::ImagesChanged() {
  // The strip reserves room for images by this size, so without glyphs it is set to 0 by 0.
  if (glyphs_.Attached())
    Base::SetImageSize(glyphs_.ImageWidth(), glyphs_.ImageHeight());
  else
    Base::SetImageSize(0, 0);
  this->update();
}

template <typename Base>
void TExtTabs<Base>::PaintTabBackground(TCanvas& dc, bool active, const TRect& rect) {
  // The canvas is shared with the rest of the painting, so its brush is put back afterwards.
  TBrush saved;
  saved.Assign(dc.Brush());
  dc.Brush().SetStyle(bsSolid);
  dc.Brush().SetColor(active ? tabActiveColor_ : tabInactiveColor_);
  dc.FillRect(rect);
  dc.Brush().Assign(saved);
}

template <typename Base>
int TExtTabs<Base>::GetTabAt(TPoint point) {
  return this->IndexOfTabAt(point.x, point.y);
}

template <typename Base>
void TExtTabs<Base>::TabFontChanged() {
  // Either font may now be the taller one, so the choice is made again before repainting.
  Base::SetMeasuringFont(MeasuringFontChoice());
  this->update();
}

template <typename Base>
TPoint TExtTabs<Base>::DrawTabText(const TRect& rect, TPoint offset, const std::string& text,
                                   int alignment, bool disabled) {
  // canvas_ is bound only while DrawItem runs; at any other time nothing is drawn and the corner
  // of the rectangle is returned.
  if (!canvas_) return Point(rect.Left, rect.Top);
  TCanvas& c = *canvas_;
  // The alignment codes are 1 for right and 2 for centred; anything else is left. The offset is
  // the room kept free for an image before or above the text.
  unsigned format = tabWordWrap_ ? DT_WORDBREAK : DT_SINGLELINE;
  if (alignment == 1) format |= DT_RIGHT;
  else if (alignment == 2) format |= DT_CENTER;
  c.Brush().SetStyle(bsClear);
  TRect r = InflateRect(rect, -2, -2);
  TRect t = r;
  t.Left += offset.x;
  t.Top += offset.y;
  // DT_CALCRECT changes the rectangle it is given and draws nothing, so a copy is measured and
  // then limited to the space available.
  TRect measured = t;
  c.DrawText(text, measured, format | DT_CALCRECT);
  int w = std::min(measured.Width(), t.Width());
  int h = std::min(measured.Height(), t.Height());
  t.Top += std::max(0, (t.Height() - h) / 2);
  if (alignment == 2) {
    // Centres image room and text as one block. With r from 2 to 98, offset 20 and text 40 wide,
    // the text starts at 2 + 20 + 18 = 40, and the block from 20 to 80 has 18 pixels free on each
    // side.
    t.Left = r.Left + offset.x + (r.Width() - w - offset.x) / 2;
    t.Right = t.Left + w;
  }
  if (disabled) {
    TColor saved = c.Font().Color();
    // Disabled text is drawn twice, light and one pixel down and right, then grey on top, which
    // makes it look engraved.
    c.Font().SetColor(clBtnHighlight);
    TRect shadow = OffsetRect(t, 1, 1);
    c.DrawText(text, shadow, format);
    c.Font().SetColor(clGrayText);
    TRect face = t;
    c.DrawText(text, face, format);
    c.Font().SetColor(saved);
  } else {
    TRect face = t;
    c.DrawText(text, face, format);
  }
  // Taking the offset off again gives the start of the whole block, which is where DrawTabContent
  // puts the image.
  return Point(t.Left - offset.x, t.Top - offset.y);
}

template <typename Base>
void TExtTabs<Base>::BeginTabUpdate() {
  // Two counters are raised: eraseLock_ stops PaintBackground here, while paintLock_ belongs to
  // the base class. Calls may nest.
  ++eraseLock_;
  ++this->paintLock_;
}

template <typename Base>
void TExtTabs<Base>::EndTabUpdate() {
  if (eraseLock_ > 0) --eraseLock_;
  if (this->paintLock_ > 0) --this->paintLock_;
  // Only the outermost end repaints, once both counters are back at 0.
  if (eraseLock_ == 0 && this->paintLock_ == 0) this->update();
}

template <typename Base>
void TExtTabs<Base>::DrawTabContent(int index, const TRect& rectFg, TOwnerDrawState state) {
  std::string caption = ItemCaption(index);
  bool disabled = state.Contains(odDisabled);
  bool vertical = IsVerticalSide(tabPosition_);
  int w = glyphs_.ImageWidth(), h = glyphs_.ImageHeight();
  auto drawImage = [&](int x, int y) {
    // An item without an image of its own gets none, but its text still keeps the offset, so
    // captions line up as if it had one.
    if (canvas_ && index >= 0 && index < glyphs_.ImageCount()) canvas_->Draw(x, y, glyphs_.Image(index));
  };
  if (glyphs_.Glyph().isNull()) {
    // Vertical sides align captions to the left with an indent of 8 so that they start in one
    // line; top and bottom tabs centre them.
    if (vertical) DrawTabText(rectFg, Point(8, 0), caption, 0, disabled);
    else DrawTabText(rectFg, Point(0, 0), caption, 2, disabled);
    return;
  }
  if (disabled) {
    // A disabled tab shows its engraved caption alone, without image or room for one.
    DrawTabText(rectFg, Point(0, 0), caption, 2, true);
    return;
  }
  int glyphY = rectFg.Top + (rectFg.Height() - h) / 2;
  if (glyphs_.Position() == glPosLeft) {
    if (!vertical) {
      // The text goes first because its returned origin decides where the image belongs.
      TPoint origin = DrawTabText(rectFg, Point(w + glyphs_.Spacing(), 0), caption, 2, false);
      drawImage(origin.x, glyphY);
    } else {
      // With an image 16 wide and spacing 4 the image covers 8 to 24 from the left edge, and the
      // text starts at 30: 28 of offset plus the 2 pixel margin of DrawTabText.
      DrawTabText(rectFg, Point(w + glyphs_.Spacing() + 8, 0), caption, 0, false);
      drawImage(rectFg.Left + 8, glyphY);
    }
  } else {
    // Here the image sits above the text: the block is centred vertically through the returned
    // origin, while the image is centred horizontally by its own width.
    TPoint origin = DrawTabText(rectFg, Point(0, h + glyphs_.Spacing()), caption, 2, false);
    drawImage(rectFg.Left + (rectFg.Width() - w) / 2, origin.y);
  }
}

template <typename Base>
void TExtTabs<Base>::DrawTab(int index, bool active, TOwnerDrawState state, const TRect& rectFg,
                             const TRect& rectBg) {
  if (!canvas_) return;
  // Uses the brush that DrawItem has set. It comes before the handler, so a handler draws on a
  // filled background and replaces only the content.
  canvas_->FillRect(rectBg);
  if (OnDrawTab)
    OnDrawTab(this, index, active, rectFg, rectBg, state);
  else
    DrawTabContent(index, rectFg, state);
}

template <typename Base>
TRect TExtTabs<Base>::GetPageFrameRect() {
  // The frame extends 4 pixels beyond the page area, but only 2 towards the tabs: with tabs at the
  // top and the area starting at 30, the edge moves to 32 and then to 28.
  TRect r = this->AdjustClientRect();
  switch (tabPosition_) {
    case tabPosLeft: r.Left += 2; break;
    case tabPosRight: r.Right -= 2; break;
    case tabPosTop: r.Top += 2; break;
    case tabPosBottom: r.Bottom -= 2; break;
  }
  return InflateRect(r, 4, 4);
}

template <typename Base>
void TExtTabs<Base>::GetTabRect(int index, TRect& rect) {
  rect = this->TabRect(index);
}

template <typename Base>
void TExtTabs<Base>::HotTabChanged(int, int) {
  this->update();
  // repaint draws at once instead of waiting for the event loop, so the highlight keeps up with
  // the pointer.
  this->repaint();
}

template <typename Base>
void TExtTabs<Base>::PaintBackground(TCanvas& canvas) {
  if (eraseLock_ > 0) return;
  TRect frame = GetPageFrameRect();
  canvas.Brush().SetStyle(bsSolid);
  canvas.Brush().SetColor(Color());
  canvas.FillRect(frame);
  // Called after the fill so that the handler's drawing stays visible; the page passed is -1 when
  // no tab is selected.
  if (OnDrawBkgndInside) {
    int selected = this->SelectedTab();
    int currPage = selected >= 0 ? IndexOfTab(selected) : -1;
    OnDrawBkgndInside(this, canvas, currPage, frame);
  }
  // Starts with the whole client area and loses the frame and each tab; what remains is filled in
  // the parent's colour, so the empty part of the strip blends into its surroundings.
  QRegion region(ToQRect(this->ClientRect()));
  region -= QRegion(ToQRect(frame));
  int selected = this->SelectedTab();
  for (int i = 0; i < this->TabCount(); ++i) {
    TRect r = this->TabRect(i);
    PaintTabBackground(canvas, i == selected, r);
    region -= QRegion(ToQRect(r));
  }
  QPainter* painter = canvas.Handle();
  QColor parent = ToQColor(ParentBrushColor());
  for (const QRect& r : region) painter->fillRect(r, parent);
  if (OnDrawBkgndOutside) OnDrawBkgndOutside(this, canvas, region);
}

template <typename Base>
void TExtTabs<Base>::DrawItem(TCanvas& canvas, int tabIndex, const TRect& itemRect,
                              TOwnerDrawState state) {
  if (tabIndex < 0) return;
  // From here index names the item, for state, caption and image, while tabIndex remains the strip
  // position that is compared with the selected and the hot tab.
  int index = IndexOfTab(tabIndex);
  if (!ItemEnabled(index)) state.Include(odDisabled);
  bool selected = tabIndex == this->SelectedTab();
  TRect rectFg = this->TabRect(tabIndex);
  TRect rectBg = selected && tabStyle_ == tabStDefault ? itemRect : rectFg;
  if (tabStyle_ == tabStDefault) {
    // Only the content rectangle moves. A selected tab shifts outwards, except at the bottom where
    // it stays; unselected ones at the top and bottom shift towards the page, which makes the
    // selected tab stand out.
    int dx = 0, dy = 0;
    if (selected) {
      switch (tabPosition_) {
        case tabPosLeft: dx = -2; break;
        case tabPosRight: dx = 2; break;
        case tabPosTop: dy = -1; break;
        case tabPosBottom: break;
      }
    } else {
      switch (tabPosition_) {
        case tabPosTop: dy = 1; break;
        case tabPosBottom: dy = -2; break;
        default: break;
      }
    }
    rectFg = OffsetRect(rectFg, dx, dy);
  }
  canvas_ = &canvas;
  // Clears the binding even when a drawing handler throws, so canvas_ never points to a canvas
  // whose painting is over.
  struct Unbind {
    TCanvas*& c;
    ~Unbind() { c = nullptr; }
  } unbind{canvas_};
  canvas.Brush().SetStyle(bsSolid);
  canvas.Brush().SetColor(Color());
  canvas.Brush().SetColor(selected ? tabActiveColor_ : tabInactiveColor_);
  canvas.Font().Assign(selected ? tabActiveFont_ : tabInactiveFont_);
  // Must follow the font assignment, which would overwrite the colour. clNone keeps the colour of
  // the tab's own font.
  if (hottrack_.Enabled() && tabIndex == hottrack_.HotTab()) {
    TColor hot = selected ? hottrack_.TabActiveColor() : hottrack_.TabInactiveColor();
    if (hot != clNone) canvas.Font().SetColor(hot);
  }
  DrawTab(index, selected, state, rectFg, rectBg);
}

template <typename Base>
bool TExtTabs<Base>::TabsMouseDown(TPoint point) {
  // At design time disabled tabs stay clickable, in line with the setters, which then accept
  // disabled items too.
  if (this->IsDesigning()) return false;
  int tab = GetTabAt(point);
  // A click on the tab of a disabled page never reaches the strip.
  return tab >= 0 && !ItemEnabled(IndexOfTab(tab));
}

template <typename Base>
void TExtTabs<Base>::TabsMouseMove(TPoint point) {
  int i = GetTabAt(point);
  if (hottrack_.Enabled() && i != hottrack_.HotTab()) {
    int old = hottrack_.HotTab();
    // Stored before HotTabChanged, since that repaints at once and DrawItem compares against the
    // stored value.
    hottrack_.SetHotTab(i);
    HotTabChanged(old, i);
  }
  // Acts only when the tab under the pointer changes, so moving within one tab neither hides the
  // tip nor looks up its hint again.
  if (this->ShowHint() && !this->IsDesigning() && i != hintTab_) {
    hintTab_ = i;
    QToolTip::hideText();
    if (i < 0) {
      this->SetHint("");
    } else {
      int line = IndexOfTab(i);
      // A tab beyond the end of the hint list gets an empty hint, for which TabsToolTip shows
      // nothing.
      this->SetHint(line >= 0 && line < tabHints_.Count() ? tabHints_.Get(line) : std::string());
    }
  }
}

template <typename Base>
void TExtTabs<Base>::TabsMouseLeave() {
  if (hottrack_.Enabled() && hottrack_.HotTab() != -1) {
    int old = hottrack_.HotTab();
    hottrack_.SetHotTab(-1);
    HotTabChanged(old, -1);
  }
  if (this->ShowHint() && hintTab_ != -1) {
    hintTab_ = -1;
    this->SetHint(savedHint_);
  }
}

template <typename Base>
bool TExtTabs<Base>::TabsToolTip(TPoint point, TPoint) {
  if (!this->ShowHint()) return false;
  // Brings the hint up to date for this point first, so the text read next belongs to the tab
  // under the pointer.
  TabsMouseMove(point);
  std::string hint = this->Hint();
  if (hint.empty()) return false;
  int tab = GetTabAt(point);
  TRect r;
  if (tab >= 0) GetTabRect(tab, r);
  // The tip opens just below the tab's lower left corner, or 16 pixels below the pointer when that
  // is over no tab.
  QPoint at = tab >= 0 && !r.IsEmpty() ? this->mapToGlobal(QPoint(r.Left + 3, r.Bottom + 1))
                                       : this->mapToGlobal(QPoint(point.x, point.y + 16));
  QToolTip::showText(at, ToQString(hint), this);
  return true;
}

template <typename Base>
bool TExtTabs<Base>::DialogChar(char key) {
  if (!this->isEnabled() || !this->isVisible()) return false;
  char wanted = AnsiUpperChar(key);
  for (int t = 0; t < this->TabCount(); ++t) {
    char accel = AcceleratorOf(ItemCaption(IndexOfTab(t)));
    if (accel != 0 && AnsiUpperChar(accel) == wanted) {
      // The first match in strip order wins. The key counts as handled even if the rules refuse
      // the selection, for instance because the tab is disabled.
      SelectThroughRules(t);
      return true;
    }
  }
  return false;
}

template <typename Base>
void TExtTabs<Base>::UserSelectTab(int tabIndex) {
  SelectThroughRules(tabIndex);
}

template <typename Base>
void TExtTabs<Base>::mouseMoveEvent(QMouseEvent* event) {
  QPoint p = event->position().toPoint();
  GuardedCall([&] { TabsMouseMove(Point(p.x(), p.y())); });
  Base::mouseMoveEvent(event);
}

template <typename Base>
void TExtTabs<Base>::leaveEvent(QEvent* event) {
  GuardedCall([&] { TabsMouseLeave(); });
  Base::leaveEvent(event);
}

template <typename Base>
void TExtTabs<Base>::changeEvent(QEvent* event) {
  // The parent's colour is read while painting, so a new parent or palette shows only after a
  // repaint.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
    this->update();
  Base::changeEvent(event);
}

// The template's bodies are in this source file, so each base class in use has to be instantiated
// here; a further one would need its own line.
template class TExtTabs<TPageControl>;
template class TExtTabs<TTabControl>;

// ---------------------------------------------------------------------------

TExtPageControl::TExtPageControl(QWidget* parent, const std::string& name)
    : TExtTabs<TPageControl>(parent, name) {}

void TExtPageControl::SetActivePage(TTabSheet* page) {
  if (page == ActivePage()) return;
  // A null page passes this test, so the selection can be cleared; a disabled page is accepted
  // only at design time.
  if (page && !page->Enabled() && !IsDesigning()) return;
  // While loading, the page is set without asking CanChange or reporting Change, so no user
  // handler runs for a restored value.
  if (IsLoading()) {
    TPageControl::SetActivePage(page);
    return;
  }
  if (!CanChange()) return;
  TPageControl::SetActivePage(page);
  // Pages are laid out before Change, so a handler finds the new page at its proper size.
  RealignPages(false);
  Change();
}

int TExtPageControl::GetPageIndexByTabIndex(int tabIndex) const {
  // Starts at tabIndex itself, relying on a page's index never being lower than its tab index:
  // pages without a tab only push later ones further back. If page 1 has no tab, page 2 has tab 1,
  // and the search from 1 ends at 2.
  for (int p = std::max(tabIndex, 0); p < PageCount(); ++p)
    if (Pages(p)->TabIndex() == tabIndex) return p;
  throw EExtPageInvalidCall(Format(
      "Function GetPageIndexByTabIndex of component %s of class %s was called with an invalid "
      "parameter (CurrentTabIndex = %d).",
      Name(), ClassName(), tabIndex));
}

void TExtPageControl::ReleaseInactivePages() {
  // A page's widgets live as long as the page; what can be given back is
  // their place on screen.
  for (int i = 0; i < PageCount(); ++i)
    if (Pages(i) != ActivePage()) Pages(i)->hide();
}

void TExtPageControl::RealignPages(bool force) {
  // An invisible control skips the work unless forced. All pages get the same rectangle, not just
  // the active one, so a page is already in place when it is shown.
  if (!force && !isVisible()) return;
  TRect r = DisplayRect();
  for (int i = 0; i < PageCount(); ++i) Pages(i)->setGeometry(ToQRect(r));
  update();
}

bool TExtPageControl::ItemEnabled(int index) const {
  // An index outside the pages counts as enabled, so such a tab is neither greyed by DrawItem nor
  // blocked by TabsMouseDown.
  return index < 0 || index >= PageCount() || Pages(index)->Enabled();
}

std::string TExtPageControl::ItemCaption(int index) const {
  return index >= 0 && index < PageCount() ? Pages(index)->Caption() : std::string();
}

void TExtPageControl::SelectThroughRules(int tabIndex) {
  TTabSheet* page = PageOfTab(tabIndex);
  if (page) SetActivePage(page);
}

// ---------------------------------------------------------------------------

TExtTabControl::TExtTabControl(QWidget* parent, const std::string& name)
    : TExtTabs<TTabControl>(parent, name) {}

void TExtTabControl::SetTabIndex(int index) {
  if (index == TabIndex()) return;
  // Only the upper end is checked, so a negative index can pass on to the base class.
  if (index >= Tabs().Count()) return;
  if (!ItemEnabled(index) && !IsDesigning()) return;
  if (IsLoading()) {
    TTabControl::SetTabIndex(index);
    return;
  }
  // CanChange can still refuse here with the old index in place; Change follows once the new one
  // is stored, so its handler reads the new value.
  if (!CanChange()) return;
  TTabControl::SetTabIndex(index);
  Change();
}

bool TExtTabControl::ItemEnabled(int index) const {
  // The list names the disabled positions; an index that is not in it, even one beyond the tabs,
  // counts as enabled.
  return std::find(disabledTabs_.begin(), disabledTabs_.end(), index) == disabledTabs_.end();
}

std::string TExtTabControl::ItemCaption(int index) const {
  return index >= 0 && index < Tabs().Count() ? Tabs().Get(index)
                                              : std::string();
}
