/*
 * Implements tab controls, a status bar and a progress bar with a classic interface on top of Qt
 * widgets. The tab strip is a QTabBar that measures, scrolls and hit-tests, while the control
 * around it paints the tabs and holds the selection. Mouse and key input ends in UserSelectTab,
 * which asks CanChange, switches and then calls Change; selecting from code takes SelectTab or
 * SetActivePage and raises no events. Derived controls own the captions or pages and must call
 * UpdateTabs after changing them, because the strip reads them back through TabCaption. Layout
 * then places the strip and, through LayoutContent, the pages.
 */
#include "platform/ui/comctrls.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "platform/core/exceptions.h"
#include "platform/ui/application.h"
#include "platform/core/strings.h"
#include "platform/ui/qt_text.h"

namespace {

// The caption as the strip measures it: "&x" counts as "x", "&&" as "&".
std::string WithoutPrefix(const std::string& caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    // Skipping the '&' and copying what follows handles both forms: "&File" gives "File" and
    // "A&&B" gives "A&B". A lone '&' at the end has nothing to mark and is kept.
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    out += caption[i];
  }
  return out;
}

bool Vertical(TTabPosition p) { return p == tpLeft || p == tpRight; }

}  // namespace

// The strip lays out and hit-tests the tabs and takes the user's mouse and
// keys; it paints nothing (the control paints the tabs under it) and never
// changes the selection by itself.
class TTabStrip : public QTabBar {
 public:
  explicit TTabStrip(TCustomTabControl* owner) : QTabBar(owner), owner_(owner) {
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(true);
    setElideMode(Qt::ElideNone);
    // Without tracking, moves would arrive only while a button is held, and TabsMouseMove would
    // miss plain hovering.
    setMouseTracking(true);
    // Qt itself gives focus by the Tab key only; mousePressEvent sets it for clicks, after the
    // selection has been dealt with.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_NoSystemBackground);
  }

  // The size of one tab in control pixels. A caption 40 wide and 13 high gives 52 x 19; a 16 x 16
  // image makes that 74 x 22. Vertical strips swap the two values.
  QSize ItemSize(int index) const {
    QFontMetrics fm(ToQFont(owner_->MeasuringFont(), 96));
    int textW = fm.horizontalAdvance(ToQString(WithoutPrefix(owner_->TabCaption(index))));
    int textH = fm.height();
    bool vertical = Vertical(owner_->TabPosition());
    int along = textW + 12, across = textH + 6;
    if (owner_->ImageWidth() > 0 && owner_->ImageHeight() > 0) {
      along += owner_->ImageWidth() + 6;
      across = std::max(across, owner_->ImageHeight() + 6);
    }
    int w = vertical ? across : along, h = vertical ? along : across;
    // Fixed sizes are applied after the swap, so TabWidth is the horizontal extent on screen and
    // TabHeight the vertical one in every tab position.
    if (owner_->TabWidth() > 0) w = owner_->TabWidth();
    if (owner_->TabHeight() > 0) h = owner_->TabHeight();
    return QSize(w, h);
  }

 protected:
  QSize tabSizeHint(int index) const override { return ItemSize(index); }
  // With the minimum equal to the hint, QTabBar cannot squeeze tabs when space runs out and offers
  // its scroll buttons instead.
  QSize minimumTabSizeHint(int index) const override { return ItemSize(index); }
  void paintEvent(QPaintEvent*) override {}
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    QPoint p = mapToParent(event->position().toPoint());
    GuardedCall([&] {
      // The owner sees the press first, in its own coordinates, and may consume it. This return
      // leaves only the lambda, so the strip still takes the focus below.
      if (owner_->TabsMouseDown(Point(p.x(), p.y()))) return;
      int tab = tabAt(event->position().toPoint());
      if (tab >= 0 && tab != owner_->SelectedTab()) owner_->UserSelectTab(tab);
    });
    if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  }
  // Release and double-click are swallowed so that QTabBar's own handling of them does not run
  // beside the press logic above.
  void mouseReleaseEvent(QMouseEvent*) override {}
  void mouseDoubleClickEvent(QMouseEvent*) override {}
  void mouseMoveEvent(QMouseEvent* event) override {
    QPoint p = mapToParent(event->position().toPoint());
    GuardedCall([&] { owner_->TabsMouseMove(Point(p.x(), p.y())); });
  }
  void leaveEvent(QEvent*) override {
    GuardedCall([&] { owner_->TabsMouseLeave(); });
  }
  // QTabBar would switch tabs on the wheel; ignoring the event passes it to the parent instead.
  void wheelEvent(QWheelEvent* event) override { event->ignore(); }
  void keyPressEvent(QKeyEvent* event) override {
    // The arrow keys stop at the ends instead of wrapping. With no selection (-1), Right goes to
    // tab 0 and Left does nothing; in an empty strip each case yields -1.
    int n = count(), cur = owner_->SelectedTab(), next = -1;
    switch (event->key()) {
      case Qt::Key_Left: case Qt::Key_Up: next = cur > 0 ? cur - 1 : -1; break;
      case Qt::Key_Right: case Qt::Key_Down: next = cur + 1 < n ? cur + 1 : -1; break;
      case Qt::Key_Home: next = n > 0 ? 0 : -1; break;
      case Qt::Key_End: next = n - 1; break;
      default: event->ignore(); return;
    }
    if (next >= 0 && next != cur) GuardedCall([&] { owner_->UserSelectTab(next); });
  }
  // The focus mark is part of the owner's painting (odFocus), so it is the owner that must be
  // repainted when focus comes or goes.
  void focusInEvent(QFocusEvent*) override { owner_->update(); }
  void focusOutEvent(QFocusEvent*) override { owner_->update(); }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      QPoint p = mapToParent(help->pos());
      bool shown = false;
      GuardedCall([&] {
        shown = owner_->TabsToolTip(Point(p.x(), p.y()),
                                    Point(help->globalPos().x(), help->globalPos().y()));
      });
      // Moving from a tab with a tip to a place without one must remove the old tip. The event
      // counts as handled either way, so QTabBar shows no tip of its own.
      if (!shown) QToolTip::hideText();
      return true;
    }
    return QTabBar::event(event);
  }

 private:
  TCustomTabControl* owner_;
};

// ---------------------------------------------------------------------------

TCustomTabControl::TCustomTabControl(QWidget* parent, const std::string& name)
    : QWidget(parent), TComponent(nullptr) {
  if (!name.empty()) SetName(name);
  // The strip must exist before Layout, which measures and places it.
  strip_ = new TTabStrip(this);
  setFocusPolicy(Qt::NoFocus);
  // Key presses go to the focused widget, which may be anywhere in the window, so the filter sits
  // on the application to catch Ctrl+Tab and Alt keys.
  qApp->installEventFilter(this);
  Layout();
}

TCustomTabControl::~TCustomTabControl() {
  // The application object may already be gone when a control is destroyed late.
  if (qApp) qApp->removeEventFilter(this);
}

void TCustomTabControl::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

int TCustomTabControl::TabCount() const { return strip_->count(); }
// The strip can be shorter than the stored index while tabs are being removed; such a stale index
// reads as no selection.
int TCustomTabControl::SelectedTab() const { return selected_ < strip_->count() ? selected_ : -1; }

// Selects without asking or notifying anyone. An index out of range means no selection: selected_
// becomes -1 while the strip keeps its own current tab, which is why callers must use SelectedTab
// and not the strip's index.
void TCustomTabControl::SelectTab(int tabIndex) {
  if (tabIndex < 0 || tabIndex >= strip_->count()) tabIndex = -1;
  selected_ = tabIndex;
  if (tabIndex >= 0) strip_->setCurrentIndex(tabIndex);
  update();
}

void TCustomTabControl::SetTabPosition(TTabPosition position) {
  if (position == position_) return;
  position_ = position;
  // Indexed by the enum value, so the entries must stay in the order of TTabPosition.
  static const QTabBar::Shape shapes[] = {QTabBar::RoundedNorth, QTabBar::RoundedSouth,
                                          QTabBar::RoundedWest, QTabBar::RoundedEast};
  strip_->setShape(shapes[position]);
  Layout();
  StripRecreated();
  update();
}

void TCustomTabControl::SetButtons(bool on) {
  if (on == buttons_) return;
  buttons_ = on;
  Layout();
  update();
}

void TCustomTabControl::SetOwnerDraw(bool on) {
  ownerDraw_ = on;
  update();
}

void TCustomTabControl::SetTabHeight(int height) {
  // Zero, which negative values also become, means that ItemSize measures the tab instead of using
  // a fixed size.
  itemHeight_ = std::max(0, height);
  Layout();
  update();
}

void TCustomTabControl::SetTabWidth(int width) {
  itemWidth_ = std::max(0, width);
  Layout();
  update();
}

void TCustomTabControl::SetMeasuringFont(const TFont& font) {
  measuringFont_.Assign(font);
  Layout();
}

void TCustomTabControl::SetImageSize(int width, int height) {
  imageWidth_ = std::max(0, width);
  imageHeight_ = std::max(0, height);
  Layout();
  update();
}

void TCustomTabControl::SetColor(TColor color) {
  color_ = color;
  update();
}

// Tabs are added and removed at the end and then relabelled, so a tab is known by its index alone.
// The caller's list must already be up to date, since TabCaption is asked for each index.
void TCustomTabControl::UpdateTabs(int count, int selectedTab) {
  // The strip's own texts double '&' so that Qt grabs no mnemonic.
  while (strip_->count() > count) strip_->removeTab(strip_->count() - 1);
  while (strip_->count() < count) strip_->addTab(QString());
  for (int i = 0; i < count; ++i) {
    QString text = ToQString(TabCaption(i));
    text.replace("&", "&&");
    strip_->setTabText(i, text);
  }
  // QTabBar picks a current tab by itself as tabs come and go, so the wanted selection is set
  // again once the count is final.
  SelectTab(selectedTab);
  Layout();
  update();
}

// The strip's depth, measured away from the page edge: the largest tab height, or the largest
// width when the tabs stand at the side.
int TCustomTabControl::StripThickness() const {
  int t = 0;
  bool vertical = Vertical(position_);
  for (int i = 0; i < strip_->count(); ++i) {
    QSize s = strip_->ItemSize(i);
    t = std::max(t, vertical ? s.width() : s.height());
  }
  // An empty strip still reserves room: the fixed size if one is set, otherwise one line of text
  // plus 6, so a font 13 high gives 19.
  if (t == 0) {
    QFontMetrics fm(ToQFont(measuringFont_, 96));
    t = (vertical ? itemWidth_ : itemHeight_) > 0 ? (vertical ? itemWidth_ : itemHeight_)
                                                  : fm.height() + 6;
  }
  return t;
}

// Keeps the strip 2 pixels inside the control, the room by which the selected tab grows. A 300 x
// 200 control with tabs 19 high on top puts the strip at (2, 2), 296 wide. The clamps keep sizes
// from going negative in a tiny control.
void TCustomTabControl::Layout() {
  int t = StripThickness();
  int w = width(), h = height();
  switch (position_) {
    case tpTop: strip_->setGeometry(2, 2, std::max(0, w - 4), t); break;
    case tpBottom: strip_->setGeometry(2, h - 2 - t, std::max(0, w - 4), t); break;
    case tpLeft: strip_->setGeometry(2, 2, t, std::max(0, h - 4)); break;
    case tpRight: strip_->setGeometry(w - 2 - t, 2, t, std::max(0, h - 4)); break;
  }
  LayoutContent();
}

// The area beside the strip with a 4-pixel margin. For a 300 x 200 control with a 19-pixel strip
// on top, zone is 21 and the answer is (4, 23, 296, 196); DisplayRect then starts at 25.
TRect TCustomTabControl::AdjustClientRect() const {
  int zone = StripThickness() + 2;
  int w = width(), h = height();
  switch (position_) {
    case tpTop: return Rect(4, zone + 2, w - 4, h - 4);
    case tpBottom: return Rect(4, 4, w - 4, h - zone - 2);
    case tpLeft: return Rect(zone + 2, 4, w - 4, h - 4);
    case tpRight: return Rect(4, 4, w - zone - 2, h - 4);
  }
  return ClientRect();
}

TRect TCustomTabControl::DisplayRect() const {
  TRect r = AdjustClientRect();
  r.Top += 2;
  return r;
}

TRect TCustomTabControl::TabRect(int tabIndex) const {
  if (tabIndex < 0 || tabIndex >= strip_->count()) return TRect{};
  // tabRect answers in strip coordinates; adding the strip's position makes them the control's,
  // which painting and the mouse hooks use.
  QRect r = strip_->tabRect(tabIndex).translated(strip_->pos());
  return FromQRect(r);
}

int TCustomTabControl::IndexOfTabAt(int x, int y) const {
  QPoint p = strip_->mapFromParent(QPoint(x, y));
  if (!strip_->rect().contains(p)) return -1;
  return strip_->tabAt(p);
}

// The rectangle a tab is painted in. The selected tab grows by 2 pixels on three sides and by 1
// towards the page, overlapping its neighbours: on top, (10, 2, 62, 21) becomes (8, 0, 64, 22).
// Hit-testing does not use the larger size.
TRect TCustomTabControl::DrawItemRect(int tabIndex) const {
  TRect r = TabRect(tabIndex);
  if (r.IsEmpty() || buttons_ || tabIndex != SelectedTab()) return r;
  switch (position_) {
    case tpTop: return Rect(r.Left - 2, r.Top - 2, r.Right + 2, r.Bottom + 1);
    case tpBottom: return Rect(r.Left - 2, r.Top - 1, r.Right + 2, r.Bottom + 2);
    case tpLeft: return Rect(r.Left - 2, r.Top - 2, r.Right + 1, r.Bottom + 2);
    case tpRight: return Rect(r.Left - 1, r.Top - 2, r.Right + 2, r.Bottom + 2);
  }
  return r;
}

bool TCustomTabControl::CanChange() {
  // Starts as true, so a control without a handler lets the change through.
  bool allow = true;
  if (OnChanging) OnChanging(this, allow);
  return allow;
}

void TCustomTabControl::Change() {
  if (OnChange) OnChange(this);
}

// The order matters to handlers: OnChanging still sees the old selection and OnChange sees the new
// one. A refusal leaves everything as it was.
void TCustomTabControl::UserSelectTab(int tabIndex) {
  if (!CanChange()) return;
  SelectTab(tabIndex);
  Change();
}

// The defaults of the hooks for derived controls. False means not handled: the key travels on, the
// press selects a tab, and no tip is shown.
bool TCustomTabControl::DialogChar(char) { return false; }
bool TCustomTabControl::TabsMouseDown(TPoint) { return false; }
void TCustomTabControl::TabsMouseMove(TPoint) {}
void TCustomTabControl::TabsMouseLeave() {}
bool TCustomTabControl::TabsToolTip(TPoint, TPoint) { return false; }

void TCustomTabControl::PaintBackground(TCanvas& canvas) {
  canvas.Brush().SetColor(color_);
  canvas.FillRect(ClientRect());
}

void TCustomTabControl::DrawItem(TCanvas& canvas, int tabIndex, const TRect& itemRect,
                                 TOwnerDrawState) {
  DrawDefaultTab(canvas, tabIndex, itemRect, tabIndex == SelectedTab());
}

void TCustomTabControl::DrawDefaultTab(TCanvas& canvas, int tabIndex, const TRect& itemRect,
                                       bool) {
  canvas.Brush().SetColor(clBtnFace);
  canvas.FillRect(itemRect);
  canvas.Font().Assign(measuringFont_);
  canvas.Brush().SetStyle(bsClear);
  // DrawText takes its rectangle by reference and may change it, so it gets a copy. Without
  // DT_NOPREFIX the '&' becomes an underline, which agrees with the width ItemSize measured.
  TRect r = itemRect;
  canvas.DrawText(TabCaption(tabIndex), r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  canvas.Brush().SetStyle(bsSolid);
}

void TCustomTabControl::DrawTabFrame(TCanvas& canvas, const TRect& r, bool selected) {
  if (r.IsEmpty()) return;
  if (buttons_) {
    // In button style the frame closes on four sides, and swapping the two colours makes the
    // selected button look pressed.
    canvas.Frame3D(r, selected ? clBtnShadow : clBtnHighlight,
                   selected ? clBtnHighlight : clBtnShadow, 1);
    return;
  }
  // The three outer sides: light on the top and left, shadow on the right
  // and bottom; the side towards the page stays open.
  TPen& pen = canvas.Pen();
  // LineTo leaves out its end point. Each line therefore starts on the corner where the previous
  // one stopped, and the last runs one pixel further (b + 1, t - 1, rr + 1 or l - 1) to cover its
  // final pixel.
  auto line = [&](int x1, int y1, int x2, int y2, TColor c) {
    pen.SetColor(c);
    canvas.MoveTo(x1, y1);
    canvas.LineTo(x2, y2);
  };
  // Right and Bottom lie outside the rectangle, so the last pixels drawn are one less.
  int l = r.Left, t = r.Top, rr = r.Right - 1, b = r.Bottom - 1;
  switch (position_) {
    case tpTop:
      line(l, b, l, t, clBtnHighlight);
      line(l, t, rr, t, clBtnHighlight);
      line(rr, t, rr, b + 1, clBtnShadow);
      break;
    case tpBottom:
      line(l, t, l, b, clBtnHighlight);
      line(l, b, rr, b, clBtnShadow);
      line(rr, b, rr, t - 1, clBtnShadow);
      break;
    case tpLeft:
      line(rr, t, l, t, clBtnHighlight);
      line(l, t, l, b, clBtnHighlight);
      line(l, b, rr + 1, b, clBtnShadow);
      break;
    case tpRight:
      line(l, t, rr, t, clBtnHighlight);
      line(rr, t, rr, b, clBtnShadow);
      line(rr, b, l - 1, b, clBtnShadow);
      break;
  }
  (void)selected;
}

void TCustomTabControl::DrawPageFrame(TCanvas& canvas) {
  // Growing by 4 undoes the margin of AdjustClientRect and reaches the control's edges. With tabs
  // on top in the 300 x 200 example the frame is (0, 17, 300, 200), its upper edge running under
  // the strip, so it must be drawn before the tabs.
  TRect frame = InflateRect(AdjustClientRect(), 4, 4);
  switch (position_) {
    case tpTop: frame.Top -= 2; break;
    case tpBottom: frame.Bottom += 2; break;
    case tpLeft: frame.Left -= 2; break;
    case tpRight: frame.Right += 2; break;
  }
  canvas.Brush().SetStyle(bsClear);
  canvas.Frame3D(frame, clBtnHighlight, clBtnShadow, 1);
  canvas.Brush().SetStyle(bsSolid);
}

void TCustomTabControl::paintEvent(QPaintEvent*) {
  if (paintLock_ > 0) return;
  QPainter painter(this);
  TCanvas canvas(&painter);
  GuardedCall([&] {
    PaintBackground(canvas);
    if (!buttons_) DrawPageFrame(canvas);
    // The 2 extra pixels on each side leave room for the enlarged selected tab; the clip keeps
    // scrolled tabs from painting outside the strip.
    QRect stripArea = strip_->geometry().adjusted(-2, -2, 2, 2);
    painter.save();
    painter.setClipRect(stripArea);
    int selected = SelectedTab();
    auto drawOne = [&](int i) {
      TRect r = DrawItemRect(i);
      TOwnerDrawState state;
      if (i == selected) {
        state.Include(odSelected);
        if (strip_->hasFocus()) state.Include(odFocus);
      }
      if (ownerDraw_)
        DrawItem(canvas, i, r, state);
      else
        DrawDefaultTab(canvas, i, r, i == selected);
      // Drawn after the content, so that an owner-drawn tab cannot paint over its frame.
      DrawTabFrame(canvas, r, i == selected);
    };
    for (int i = 0; i < strip_->count(); ++i)
      if (i != selected) drawOne(i);
    // Painted last because its enlarged rectangle covers the edges of its neighbours.
    if (selected >= 0) drawOne(selected);
    painter.restore();
  });
}

void TCustomTabControl::resizeEvent(QResizeEvent*) { Layout(); }

void TCustomTabControl::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

// Sees the events of the whole application, so it must answer false for whatever is not meant for
// this control; true stops the key from reaching its target.
bool TCustomTabControl::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* target = static_cast<QWidget*>(watched);
  if (target->window() != window() || !isVisible() || !isEnabled()) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  // The keypad flag is dropped so that Alt with a keypad digit still compares equal to plain Alt
  // below.
  Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
      (mods & Qt::ControlModifier) && (target == this || isAncestorOf(target))) {
    int n = TabCount();
    if (n == 0) return true;
    // Qt usually reports Shift+Tab as Key_Backtab, so both forms count as going back.
    bool back = key->key() == Qt::Key_Backtab || (mods & Qt::ShiftModifier);
    int cur = SelectedTab();
    // Wraps in both directions: with 3 tabs, forward from 2 gives (2 + 1) % 3 = 0 and back from 0
    // gives (0 + 2) % 3 = 2. With no selection it starts at tab 0.
    int next = cur < 0 ? 0 : (cur + (back ? n - 1 : 1)) % n;
    if (next != cur) GuardedCall([&] { UserSelectTab(next); });
    return true;
  }
  // An exact comparison: Alt together with Ctrl or Shift is not treated as a caption shortcut.
  if (mods == Qt::AltModifier) {
    char ch = 0;
    int k = key->key();
    // Letters and digits come from the key code, so DialogChar gets lower-case letters whatever
    // the Caps Lock state; other keys depend on their text.
    if (k >= Qt::Key_A && k <= Qt::Key_Z) ch = static_cast<char>('a' + (k - Qt::Key_A));
    else if (k >= Qt::Key_0 && k <= Qt::Key_9) ch = static_cast<char>('0' + (k - Qt::Key_0));
    else if (!key->text().isEmpty()) ch = UnicodeToChar1252(key->text().at(0).unicode());
    if (ch == 0) return false;
    bool taken = false;
    GuardedCall([&] { taken = DialogChar(ch); });
    return taken;
  }
  return false;
}

// ---------------------------------------------------------------------------

TTabSheet::TTabSheet(TPageControl* pageControl, const std::string& name, const std::string& caption)
    : QWidget(nullptr), TComponent(nullptr), caption_(caption) {
  if (!name.empty()) SetName(name);
  hide();
  SetPageControl(pageControl);
}

// Leaves the control first, so that it keeps no pointer to a dead page. When the control died
// earlier, pageControl_ is already null and this does nothing.
TTabSheet::~TTabSheet() { SetPageControl(nullptr); }

void TTabSheet::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

// The pageControl_ field is not set here: RemovePage clears it and InsertPage sets it. Moving
// between controls therefore always leaves the old one before entering the new one.
void TTabSheet::SetPageControl(TPageControl* pageControl) {
  if (pageControl == pageControl_) return;
  if (pageControl_) pageControl_->RemovePage(this);
  if (pageControl) pageControl->InsertPage(this);
}

void TTabSheet::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  if (pageControl_) pageControl_->PagesChanged();
}

void TTabSheet::SetEnabled(bool on) {
  // Kept apart from Qt's own state, which also turns false when a parent is disabled.
  enabled_ = on;
  setEnabled(on);
  if (pageControl_) pageControl_->update();
}

// Affects the tab, not the page: hiding the tab of the active page leaves that page on show with
// no tab selected.
void TTabSheet::SetTabVisible(bool on) {
  if (on == tabVisible_) return;
  tabVisible_ = on;
  if (pageControl_) pageControl_->PagesChanged();
}

int TTabSheet::PageIndex() const {
  if (!pageControl_) return -1;
  auto& pages = pageControl_->pages_;
  return static_cast<int>(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

void TTabSheet::SetPageIndex(int index) {
  if (pageControl_) pageControl_->MovePage(this, index);
}

// Counts only pages whose tabs are visible, unlike PageIndex. With pages A, B and C and the tab of
// B hidden, C has page index 2 and tab index 1. PageOfTab is the reverse.
int TTabSheet::TabIndex() const {
  if (!pageControl_ || !tabVisible_) return -1;
  int n = 0;
  for (TTabSheet* p : pageControl_->pages_) {
    if (p == this) return n;
    if (p->tabVisible_) ++n;
  }
  return -1;
}

// ---------------------------------------------------------------------------

TPageControl::TPageControl(QWidget* parent, const std::string& name)
    : TCustomTabControl(parent, name) {}

TPageControl::~TPageControl() {
  // The pages are Qt children and die after this part of the control:
  // they must not find their way back into it.
  for (TTabSheet* p : pages_) p->pageControl_ = nullptr;
  pages_.clear();
  activePage_ = nullptr;
}

void TPageControl::InsertPage(TTabSheet* page) {
  // Must be set before SetActivePage, which treats a page of another control as no page.
  page->pageControl_ = this;
  page->setParent(this);
  page->hide();
  pages_.push_back(page);
  PagesChanged();
  // The first page of an empty control is shown at once.
  if (!activePage_) SetActivePage(page);
}

void TPageControl::RemovePage(TTabSheet* page) {
  TTabSheet* next = nullptr;
  if (page == activePage_) {
    // The successor is looked up while the page is still in the list, as the search starts from
    // its position. From the last page it wraps to the first, and it comes back to the page itself
    // when no other tab is visible.
    next = FindNextPage(page, true, true);
    if (next == page) next = nullptr;
  }
  pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
  page->pageControl_ = nullptr;
  page->hide();
  // The page is detached, not deleted; without a Qt parent it is no longer destroyed along with
  // this control.
  page->setParent(nullptr);
  if (page == activePage_) {
    // Cleared before PagesChanged, so that the removed page is not asked for its tab.
    activePage_ = nullptr;
    PagesChanged();
    SetActivePage(next);
  } else {
    PagesChanged();
  }
}

void TPageControl::MovePage(TTabSheet* page, int index) {
  auto it = std::find(pages_.begin(), pages_.end(), page);
  if (it == pages_.end()) return;
  pages_.erase(it);
  // Clamped after the erase, when the list is one shorter: of 3 pages, an index of 5 becomes 2,
  // the last place.
  index = std::clamp(index, 0, static_cast<int>(pages_.size()));
  pages_.insert(pages_.begin() + index, page);
  PagesChanged();
}

// To be called after any change of order, visibility or captions: it turns the active page into
// its present tab index, so the selection follows the page and not the position.
void TPageControl::PagesChanged() {
  int shown = 0;
  for (TTabSheet* p : pages_)
    if (p->tabVisible_) ++shown;
  UpdateTabs(shown, activePage_ ? activePage_->TabIndex() : -1);
}

std::string TPageControl::TabCaption(int tabIndex) const {
  TTabSheet* p = PageOfTab(tabIndex);
  return p ? p->caption_ : std::string();
}

TTabSheet* TPageControl::PageOfTab(int tabIndex) const {
  if (tabIndex < 0) return nullptr;
  int n = 0;
  for (TTabSheet* p : pages_) {
    if (!p->tabVisible_) continue;
    if (n == tabIndex) return p;
    ++n;
  }
  return nullptr;
}

// A null page or one of another control leaves no page active. The new page is shown and raised
// before the old one is hidden, so the page area is not left bare in between.
void TPageControl::SetActivePage(TTabSheet* page) {
  if (page && page->pageControl_ != this) page = nullptr;
  if (page == activePage_) return;
  TTabSheet* old = activePage_;
  activePage_ = page;
  if (page) {
    page->setGeometry(ToQRect(DisplayRect()));
    page->show();
    page->raise();
  }
  if (old) old->hide();
  SelectTab(page ? page->TabIndex() : -1);
}

void TPageControl::SetActivePageIndex(int index) {
  SetActivePage(index >= 0 && index < PageCount() ? Pages(index) : nullptr);
}

TTabSheet* TPageControl::FindNextPage(TTabSheet* current, bool goForward,
                                      bool checkTabVisible) const {
  int n = PageCount();
  if (n == 0) return nullptr;
  auto it = std::find(pages_.begin(), pages_.end(), current);
  // For a page not in the list the start is chosen so that the first step lands on page 0 going
  // forward or on the last page going back. The loop makes n steps, so a known page is itself the
  // last candidate.
  int start = it == pages_.end() ? (goForward ? n - 1 : 0) : static_cast<int>(it - pages_.begin());
  int i = start;
  for (int k = 0; k < n; ++k) {
    i = goForward ? (i + 1) % n : (i + n - 1) % n;
    if (!checkTabVisible || pages_[i]->tabVisible_) return pages_[i];
  }
  return nullptr;
}

void TPageControl::SelectNextPage(bool goForward) {
  TTabSheet* page = FindNextPage(activePage_, goForward, true);
  // Goes through UserSelectTab so that the handlers are asked and told, as with a click.
  if (page && page != activePage_ && page->TabIndex() >= 0) UserSelectTab(page->TabIndex());
}

void TPageControl::UserSelectTab(int tabIndex) {
  // The page is looked up before the handler runs and then activated by pointer, so a handler that
  // changes the tabs cannot shift the choice to another page.
  TTabSheet* page = PageOfTab(tabIndex);
  if (!page || !CanChange()) return;
  SetActivePage(page);
  Change();
}

void TPageControl::LayoutContent() {
  TRect r = DisplayRect();
  for (TTabSheet* p : pages_) {
    // Hidden pages are resized too, so their size is right whenever one is shown.
    p->setGeometry(ToQRect(r));
    p->setVisible(p == activePage_);
  }
}

// ---------------------------------------------------------------------------

TTabControl::TTabControl(QWidget* parent, const std::string& name)
    : TCustomTabControl(parent, name) {
  tabs_.OnChange = [this](TObject*) {
    int n = tabs_.Count(), selected = SelectedTab();
    // Like the native strip, a first tab is selected as soon as one exists.
    UpdateTabs(n, selected >= 0 && selected < n ? selected : (n > 0 ? 0 : -1));
  };
}

std::string TTabControl::TabCaption(int tabIndex) const {
  return tabIndex >= 0 && tabIndex < tabs_.Count() ? tabs_.Get(tabIndex) : std::string();
}

void TTabControl::SetTabIndex(int index) { SelectTab(index); }

void TTabControl::UserSelectTab(int tabIndex) {
  if (tabIndex < 0 || tabIndex >= tabs_.Count() || !CanChange()) return;
  SelectTab(tabIndex);
  Change();
}

// ---------------------------------------------------------------------------

TStatusBar::TStatusBar(QWidget* parent, const std::string& name)
    : QWidget(parent), TComponent(nullptr) {
  if (!name.empty()) SetName(name);
  setMinimumHeight(19);
  setFixedHeight(19);
}

void TStatusBar::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

// Text or width changed later through the returned reference does not ask for a repaint;
// SetPanelText does.
TStatusPanel& TStatusBar::AddPanel(const std::string& text, int width) {
  panels_.push_back(TStatusPanel{text, width});
  update();
  return panels_.back();
}

void TStatusBar::SetPanelText(int index, const std::string& text) {
  Panels(index).Text = text;
  update();
}

void TStatusBar::ClearPanels() {
  panels_.clear();
  update();
}

void TStatusBar::SetSimplePanel(bool on) {
  simplePanel_ = on;
  update();
}

void TStatusBar::SetSimpleText(const std::string& text) {
  simpleText_ = text;
  update();
}

// Panels stand 2 pixels apart and the last one takes the rest of the bar: with widths 50 and 80 in
// a bar 300 wide, the second runs from 52 to 300. In a bar too narrow for it, the last panel
// becomes empty and not negative.
TRect TStatusBar::PanelRect(int index) const {
  if (index < 0 || index >= PanelCount()) return TRect{};
  int x = 0;
  for (int i = 0; i < index; ++i) x += panels_[i].Width + 2;
  int right = index == PanelCount() - 1 ? width() : x + panels_[index].Width;
  return Rect(x, 2, std::max(x, right), height());
}

void TStatusBar::InsertControl(QWidget* child, const TRect& bounds) {
  if (!acceptsControls_)
    throw EInvalidOperation("The status bar " + Name() + " cannot hold other controls");
  child->setParent(this);
  child->setGeometry(ToQRect(bounds));
  // Giving a widget a new parent hides it, so it has to be shown again.
  child->show();
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  TCanvas canvas(&painter);
  canvas.Brush().SetColor(clBtnFace);
  canvas.FillRect(Bounds(0, 0, width(), height()));
  canvas.Font().Assign(font_);
  auto panel = [&](TRect r, const std::string& text, TAlignment align, TStatusPanelBevel bevel) {
    if (bevel != pbNone)
      canvas.Frame3D(r, bevel == pbLowered ? clBtnShadow : clBtnHighlight,
                     bevel == pbLowered ? clBtnHighlight : clBtnShadow, 1);
    // The inset keeps the text off the one-pixel bevel. DT_NOPREFIX shows an '&' in the text as it
    // is.
    TRect t = InflateRect(r, -3, -1);
    unsigned flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX |
                     (align == taRightJustify ? DT_RIGHT : align == taCenter ? DT_CENTER : DT_LEFT);
    canvas.Brush().SetStyle(bsClear);
    canvas.DrawText(text, t, flags);
    canvas.Brush().SetStyle(bsSolid);
  };
  if (simplePanel_) {
    panel(Rect(0, 2, width(), height()), simpleText_, taLeftJustify, pbNone);
    return;
  }
  for (int i = 0; i < PanelCount(); ++i)
    panel(PanelRect(i), panels_[i].Text, panels_[i].Alignment, panels_[i].Bevel);
}

// ---------------------------------------------------------------------------

TProgressBar::TProgressBar(QWidget* parent, const std::string& name)
    : QProgressBar(parent), TComponent(nullptr) {
  if (!name.empty()) SetName(name);
  setTextVisible(false);
  setRange(0, 100);
  setValue(0);
}

void TProgressBar::SetName(const std::string& name) {
  TComponent::SetName(name);
  setObjectName(QString::fromLatin1(name.c_str()));
}

// QProgressBar ignores a value outside its range, so the clamp is what moves the bar to its end.
void TProgressBar::SetPosition(int v) { setValue(std::clamp(v, minimum(), maximum())); }

void TProgressBar::StepBy(int n) {
  int v = value() + n;
  // Running past the end starts over with the remainder: in 0 to 100, a step of 10 from 95 gives
  // 105 and ends at 5. The max avoids dividing by zero when both limits are equal. Steps below the
  // minimum do not wrap; SetPosition stops them there.
  if (v > maximum()) v = minimum() + (v - maximum()) % std::max(1, maximum() - minimum());
  SetPosition(v);
}
