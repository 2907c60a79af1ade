// The common controls of the classic model over Qt: the tab strip with
// pages (TPageControl, TTabSheet) and without (TTabControl), the status bar
// and the progress bar.
//
// The tab strip is a QTabBar that lays out and hit-tests the tabs; the
// control paints them itself. Every selection the user makes (a click, the
// arrow keys on the strip, Ctrl+Tab, Alt+letter) goes through one virtual
// step, UserSelectTab, which asks OnChanging, selects and reports OnChange;
// a derived control that refuses some tabs overrides that one step and
// covers every road at once. Qt's own tab mnemonics are off for the same
// reason: an '&' in a caption is drawn by the control, and Alt+letter comes
// to DialogChar.
//
// Tab indexes count the shown tabs only: a page whose tab is hidden has no
// tab index (-1), so a page index is never below its tab index.
#ifndef QN_PLATFORM_UI_COMCTRLS_H
#define QN_PLATFORM_UI_COMCTRLS_H

#include <QProgressBar>
#include <QTabBar>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/data/db.h"
#include "platform/ui/canvas.h"
#include "platform/ui/forms.h"

enum TTabPosition { tpTop, tpBottom, tpLeft, tpRight };

// The states of one owner-drawn item.
enum TOwnerDrawStateItem {
  odSelected, odGrayed, odDisabled, odChecked, odFocus, odDefault, odHotLight, odInactive,
  odNoAccel, odNoFocusRect, odComboBoxEdit
};
using TOwnerDrawState = TSet<TOwnerDrawStateItem>;

using TTabChangingEvent = std::function<void(TObject* Sender, bool& AllowChange)>;

class TTabStrip;

// What the page control and the tab control share: the strip, its side,
// the item size, the measuring font, owner drawing and the change events.
class TCustomTabControl : public QWidget, public TComponent {
 public:
  TCustomTabControl(QWidget* parent, const std::string& name);
  ~TCustomTabControl() override;
  std::string ClassName() const override { return "TCustomTabControl"; }
  void SetName(const std::string& name) override;

  // Number of shown tabs.
  int TabCount() const;
  // The selected tab, -1 when none.
  int SelectedTab() const;

  TTabPosition TabPosition() const { return position_; }
  void SetTabPosition(TTabPosition position);
  // The button look (TCS_BUTTONS): tabs as separate buttons, no page frame.
  bool Buttons() const { return buttons_; }
  void SetButtons(bool on);
  // Tabs drawn by DrawItem instead of the default look.
  bool OwnerDraw() const { return ownerDraw_; }
  void SetOwnerDraw(bool on);
  // The item size in screen pixels across (width) and down (height); 0
  // takes that side from the caption, the measuring font and the image.
  int TabHeight() const { return itemHeight_; }
  void SetTabHeight(int height);
  int TabWidth() const { return itemWidth_; }
  void SetTabWidth(int width);
  // The font the strip measures captions with.
  const TFont& MeasuringFont() const { return measuringFont_; }
  void SetMeasuringFont(const TFont& font);
  // The size of the attached image list (0 x 0: none): every tab reserves
  // room for one image.
  void SetImageSize(int width, int height);
  int ImageWidth() const { return imageWidth_; }
  int ImageHeight() const { return imageHeight_; }

  // The tab's item rectangle in client coordinates; empty when there is no
  // such tab.
  TRect TabRect(int tabIndex) const;
  // The tab under a client point, or -1.
  int IndexOfTabAt(int x, int y) const;
  // The client rectangle turned into the area inside the page frame.
  TRect AdjustClientRect() const;
  // Where pages go: AdjustClientRect with its top lowered by 2.
  TRect DisplayRect() const;
  TRect ClientRect() const { return Bounds(0, 0, width(), height()); }

  TColor Color() const { return color_; }
  void SetColor(TColor color);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool on) { showHint_ = on; }
  std::string Hint() const { return hint_; }
  void SetHint(const std::string& hint) { hint_ = hint; }

  TTabChangingEvent OnChanging;
  TNotifyEvent OnChange;

 protected:
  friend class TTabStrip;
  // OnChanging's answer (true when unassigned).
  virtual bool CanChange();
  // Runs OnChange.
  virtual void Change();
  // The user asked for this tab (click, arrow keys, Ctrl+Tab): the base
  // asks CanChange, selects the tab and reports Change.
  virtual void UserSelectTab(int tabIndex);
  // Selects a tab in the strip without events (-1: none).
  void SelectTab(int tabIndex);
  // Alt plus a character: true when the control took it.
  virtual bool DialogChar(char key);
  // The caption of a shown tab.
  virtual std::string TabCaption(int tabIndex) const = 0;
  // Builds the strip's tabs again: count tabs with TabCaption's texts,
  // selectedTab selected (-1: none).
  void UpdateTabs(int count, int selectedTab);

  // Painting. PaintControl draws everything: PaintBackground, then each
  // tab (DrawItem when owner-drawn, else the default look) with its frame,
  // then the page frame's border.
  virtual void PaintBackground(TCanvas& canvas);
  // An owner-drawn tab: itemRect is the draw request's rectangle (the
  // selected tab of the default look reaches 2 pixels beyond its item).
  virtual void DrawItem(TCanvas& canvas, int tabIndex, const TRect& itemRect,
                        TOwnerDrawState state);
  // The draw request's rectangle of a tab.
  TRect DrawItemRect(int tabIndex) const;
  // Mouse on the strip, in client coordinates. TabsMouseDown answers true
  // when it swallowed the press.
  virtual bool TabsMouseDown(TPoint point);
  virtual void TabsMouseMove(TPoint point);
  virtual void TabsMouseLeave();
  // A tool tip is asked for at a client point; answers true when shown.
  virtual bool TabsToolTip(TPoint point, TPoint globalPoint);
  // The pages or whatever lies in the display area take their place.
  virtual void LayoutContent() {}
  // Called after the strip was rebuilt for a new side (the window was
  // "recreated"): the measuring font and images are given again.
  virtual void StripRecreated() {}
  // While above 0 nothing is painted.
  int paintLock_ = 0;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Layout();
  void DrawDefaultTab(TCanvas& canvas, int tabIndex, const TRect& itemRect, bool selected);
  void DrawTabFrame(TCanvas& canvas, const TRect& itemRect, bool selected);
  void DrawPageFrame(TCanvas& canvas);
  int StripThickness() const;

  TTabStrip* strip_ = nullptr;
  int selected_ = -1;
  TTabPosition position_ = tpTop;
  bool buttons_ = false;
  bool ownerDraw_ = false;
  int itemWidth_ = 0, itemHeight_ = 0;
  int imageWidth_ = 0, imageHeight_ = 0;
  TFont measuringFont_;
  TColor color_ = clBtnFace;
  bool showHint_ = false;
  std::string hint_;
};

class TPageControl;

// One page: a panel of controls with its tab.
class TTabSheet : public QWidget, public TComponent {
 public:
  // REQUIRES: pageControl, when given, outlives the page or frees it.
  TTabSheet(TPageControl* pageControl, const std::string& name, const std::string& caption = "");
  ~TTabSheet() override;
  std::string ClassName() const override { return "TTabSheet"; }
  void SetName(const std::string& name) override;

  TPageControl* PageControl() const { return pageControl_; }
  // Moves the page to another control (nullptr: none).
  void SetPageControl(TPageControl* pageControl);
  std::string Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  // A disabled page keeps its tab but cannot be used; its controls are
  // disabled with it.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  bool TabVisible() const { return tabVisible_; }
  void SetTabVisible(bool on);
  // The page's place among all pages of its control (-1 without one).
  int PageIndex() const;
  void SetPageIndex(int index);
  // The page's place among the shown tabs (-1 when its tab is hidden).
  int TabIndex() const;
  int ImageIndex = 0;

 private:
  friend class TPageControl;
  TPageControl* pageControl_ = nullptr;
  std::string caption_;
  bool enabled_ = true;
  bool tabVisible_ = true;
};

class TPageControl : public TCustomTabControl {
 public:
  TPageControl(QWidget* parent, const std::string& name);
  ~TPageControl() override;
  std::string ClassName() const override { return "TPageControl"; }

  int PageCount() const { return static_cast<int>(pages_.size()); }
  // REQUIRES: 0 <= index < PageCount().
  TTabSheet* Pages(int index) const { return pages_.at(static_cast<size_t>(index)); }
  TTabSheet* ActivePage() const { return activePage_; }
  // Shows the page and selects its tab, without OnChanging or OnChange.
  // A page of another control, or nullptr, leaves no page shown.
  virtual void SetActivePage(TTabSheet* page);
  int ActivePageIndex() const { return activePage_ ? activePage_->PageIndex() : -1; }
  void SetActivePageIndex(int index);
  // The page after (or before) current among the pages with a shown tab,
  // wrapping around; nullptr when there is none.
  TTabSheet* FindNextPage(TTabSheet* current, bool goForward, bool checkTabVisible) const;
  void SelectNextPage(bool goForward);
  // The page whose tab has this tab index, or nullptr.
  TTabSheet* PageOfTab(int tabIndex) const;

 protected:
  void UserSelectTab(int tabIndex) override;
  std::string TabCaption(int tabIndex) const override;
  void LayoutContent() override;

 private:
  friend class TTabSheet;
  void InsertPage(TTabSheet* page);
  void RemovePage(TTabSheet* page);
  void MovePage(TTabSheet* page, int index);
  void PagesChanged();

  std::vector<TTabSheet*> pages_;
  TTabSheet* activePage_ = nullptr;
};

// A strip of tabs over a list of texts; no pages.
class TTabControl : public TCustomTabControl {
 public:
  TTabControl(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TTabControl"; }

  // The tab texts; changing the list rebuilds the strip.
  TStringList& Tabs() { return tabs_; }
  const TStringList& Tabs() const { return tabs_; }
  int TabIndex() const { return SelectedTab(); }
  // Selects a tab without events; a value out of range selects none.
  void SetTabIndex(int index);

 protected:
  std::string TabCaption(int tabIndex) const override;
  void UserSelectTab(int tabIndex) override;

 private:
  TStringList tabs_;
};

enum TStatusPanelBevel { pbNone, pbLowered, pbRaised };

struct TStatusPanel {
  std::string Text;
  int Width = 50;
  TAlignment Alignment = taLeftJustify;
  TStatusPanelBevel Bevel = pbLowered;
};

// The status bar: panels from the left, each its width wide and the last
// one to the right edge, or one simple text across. The base holds no
// child controls; a derived bar that accepts them says so.
class TStatusBar : public QWidget, public TComponent {
 public:
  TStatusBar(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TStatusBar"; }
  void SetName(const std::string& name) override;

  int PanelCount() const { return static_cast<int>(panels_.size()); }
  TStatusPanel& AddPanel(const std::string& text = "", int width = 50);
  // REQUIRES: 0 <= index < PanelCount().
  TStatusPanel& Panels(int index) { return panels_.at(static_cast<size_t>(index)); }
  void SetPanelText(int index, const std::string& text);
  void ClearPanels();
  bool SimplePanel() const { return simplePanel_; }
  void SetSimplePanel(bool on);
  std::string SimpleText() const { return simpleText_; }
  void SetSimpleText(const std::string& text);
  // The panel's rectangle in client coordinates (empty when none).
  TRect PanelRect(int index) const;
  TFont& Font() { return font_; }

  bool AcceptsControls() const { return acceptsControls_; }
  // Makes child a child control of the bar at bounds (client coordinates):
  // it is shown inside the bar and moves with it. Raises EInvalidOperation
  // when the bar does not accept child controls.
  void InsertControl(QWidget* child, const TRect& bounds);

 protected:
  void SetAcceptsControls(bool on) { acceptsControls_ = on; }
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<TStatusPanel> panels_;
  bool simplePanel_ = false;
  std::string simpleText_;
  bool acceptsControls_ = false;
  TFont font_;
};

class TProgressBar : public QProgressBar, public TComponent {
 public:
  TProgressBar(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TProgressBar"; }
  void SetName(const std::string& name) override;
  int Min() const { return minimum(); }
  void SetMin(int v) { setMinimum(v); }
  int Max() const { return maximum(); }
  void SetMax(int v) { setMaximum(v); }
  int Position() const { return value(); }
  // Kept within Min..Max.
  void SetPosition(int v);
  int Step = 10;
  // Advances by Step (by n); past Max it starts again at Min, as the
  // classic bar does.
  void StepIt() { StepBy(Step); }
  void StepBy(int n);
};

#endif  // QN_PLATFORM_UI_COMCTRLS_H
