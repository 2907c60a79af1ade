// Owner-drawn page and tab controls: every tab is painted by the control
// (or by OnDrawTab) with its own colour and font for the selected tab and
// another pair for the others, a hot-tracking font colour for the tab under
// the mouse, a strip of glyphs, one hint line per tab, four tab sides and a
// button look. Tabs of disabled pages (of disabled tab indexes for the tab
// control) are drawn greyed and cannot be selected by click, Alt+letter,
// keys or a program setting ActivePage / TabIndex (design time excepted).
//
// TabHeight and TabWidth are the tab size as the user sees it on the top
// or bottom; on the left or right the strip's item size is the two swapped.
// Moving the tabs to a side with both sizes 0 gives them 35 and 70, which
// stay.
//
// TExtPageControl and TExtTabControl are one design: TExtTabs holds it
// over either platform control; the two classes add what differs (page
// mapping and realignment for pages, the disabled-tab set for tabs).
#ifndef QN_CONTROLS_UI_EXTPAGE_H
#define QN_CONTROLS_UI_EXTPAGE_H

#include <QImage>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/classes.h"
#include "platform/core/exceptions.h"
#include "platform/ui/canvas.h"
#include "platform/ui/comctrls.h"

enum TExtTabPosition { tabPosLeft, tabPosRight, tabPosTop, tabPosBottom };
enum TExtTabStyle { tabStDefault, tabStButton };
enum TExtGlyphPosition { glPosLeft, glPosTop };

// The only error of the unit: a tab index that no page shows.
QN_DECLARE_EXCEPTION(EExtPageInvalidCall, Exception);

// Index is the page index (page control) or tab index (tab control).
using TExtNbDrawTabEvent =
    std::function<void(TObject* Control, int Index, bool ActiveTab, const TRect& RectFg,
                       const TRect& RectBg, TOwnerDrawState State)>;
// RectBg is the page frame rectangle, already filled.
using TExtDrawBkgndInside =
    std::function<void(TObject* Control, TCanvas& DC, int CurrPage, const TRect& RectBg)>;
// RgnBg is the area outside the page frame and the tabs, already filled.
using TExtDrawBkgndOutside =
    std::function<void(TObject* Control, TCanvas& DC, const QRegion& RgnBg)>;

// Hot tracking: the font colour of the tab under the mouse. clNone means
// no hot colour for that kind of tab.
class TExtHottrack : public TPersistent {
 public:
  // REQUIRES: control outlives this object (it owns it).
  explicit TExtHottrack(QWidget* control) : control_(control) {}
  std::string ClassName() const override { return "TExtHottrack"; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on);
  TColor TabActiveColor() const { return activeColor_; }
  void SetTabActiveColor(TColor color);
  TColor TabInactiveColor() const { return inactiveColor_; }
  void SetTabInactiveColor(TColor color);
  // The tab under the mouse, -1 when none.
  int HotTab() const { return hotTab_; }
  void SetHotTab(int tab) { hotTab_ = tab; }

 private:
  QWidget* control_;
  bool enabled_ = false;
  TColor activeColor_ = clHighlight;
  TColor inactiveColor_ = clHighlight;
  int hotTab_ = -1;
};

// The glyph strip: one bitmap cut into NumGlyphs images of equal width;
// image i belongs to the tab (page) of index i. TransparentColor pixels are
// left out.
class TExtGlyphs : public TPersistent {
 public:
  explicit TExtGlyphs(QWidget* control) : control_(control) {}
  std::string ClassName() const override { return "TExtGlyphs"; }
  const QImage& Glyph() const { return glyph_; }
  // Copies the bitmap and rebuilds the images.
  void SetGlyph(const QImage& glyph);
  uint16_t NumGlyphs() const { return numGlyphs_; }
  void SetNumGlyphs(uint16_t n);
  TExtGlyphPosition Position() const { return position_; }
  void SetPosition(TExtGlyphPosition position);
  int Spacing() const { return spacing_; }
  void SetSpacing(int spacing);
  TColor TransparentColor() const { return transparentColor_; }
  void SetTransparentColor(TColor color);

  // The image list: its size (16 x 16 until a strip sets it) and images.
  int ImageCount() const { return static_cast<int>(images_.size()); }
  int ImageWidth() const { return imageWidth_; }
  int ImageHeight() const { return imageHeight_; }
  // REQUIRES: 0 <= index < ImageCount().
  const QImage& Image(int index) const { return images_.at(static_cast<size_t>(index)); }
  // True when the list is attached to the strip: NumGlyphs is not 0 and
  // the bitmap is not empty.
  bool Attached() const { return numGlyphs_ != 0 && !working_.isNull(); }

  std::function<void()> OnLayoutChanged;
  std::function<void()> OnImagesChanged;

 private:
  void Rebuild();
  QWidget* control_;
  QImage glyph_;
  QImage working_;
  std::vector<QImage> images_;
  int imageWidth_ = 16, imageHeight_ = 16;
  uint16_t numGlyphs_ = 0;
  TExtGlyphPosition position_ = glPosLeft;
  int spacing_ = 5;
  TColor transparentColor_ = 16711935;  // magenta
};

// The shared design over Base (TPageControl or TTabControl).
template <typename Base>
class TExtTabs : public Base {
 public:
  TExtTabs(QWidget* parent, const std::string& name);
  ~TExtTabs() override;

  TColor Color() const;
  void SetColor(TColor color);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool on);
  TExtHottrack& Hottrack() { return hottrack_; }
  TExtGlyphs& TabGlyphs() { return glyphs_; }
  TColor TabActiveColor() const { return tabActiveColor_; }
  void SetTabActiveColor(TColor color);
  TColor TabInactiveColor() const { return tabInactiveColor_; }
  void SetTabInactiveColor(TColor color);
  TFont& TabActiveFont() { return tabActiveFont_; }
  void SetTabActiveFont(const TFont& font) { tabActiveFont_.Assign(font); }
  TFont& TabInactiveFont() { return tabInactiveFont_; }
  void SetTabInactiveFont(const TFont& font) { tabInactiveFont_.Assign(font); }
  uint16_t TabHeight() const { return tabHeight_; }
  void SetTabHeight(uint16_t height);
  uint16_t TabWidth() const { return tabWidth_; }
  void SetTabWidth(uint16_t width);
  TStringList& TabHints() { return tabHints_; }
  void SetTabHints(const TStrings& hints);
  TExtTabPosition TabPosition() const { return tabPosition_; }
  void SetTabPosition(TExtTabPosition position);
  TExtTabStyle TabStyle() const { return tabStyle_; }
  void SetTabStyle(TExtTabStyle style);
  bool TabWordWrap() const { return tabWordWrap_; }
  void SetTabWordWrap(bool on);
  // The strip's own item size (the size on screen, across and down).
  int NativeTabWidth() const { return Base::TabWidth(); }
  int NativeTabHeight() const { return Base::TabHeight(); }
  // The font the strip measures with: of the two tab fonts the one with
  // the larger absolute height, the inactive one on a tie.
  const TFont& MeasuringFontChoice() const;
  // The form scales by m / d: tab sizes and both font heights follow.
  void ChangeScale(int m, int d);
  // The owner-draw canvas while a tab is drawn; nullptr otherwise.
  TCanvas* Canvas() const { return canvas_; }

  TExtDrawBkgndInside OnDrawBkgndInside;
  TExtDrawBkgndOutside OnDrawBkgndOutside;
  TExtNbDrawTabEvent OnDrawTab;

  // Added operations (slot order as declared).
  virtual void PaintTabBackground(TCanvas& dc, bool active, const TRect& rect);
  virtual int GetTabAt(TPoint point);
  virtual void TabFontChanged();
  virtual TPoint DrawTabText(const TRect& rect, TPoint offset, const std::string& text,
                             int alignment, bool disabled);
  virtual void BeginTabUpdate();
  virtual void DrawTabContent(int index, const TRect& rectFg, TOwnerDrawState state);
  virtual void DrawTab(int index, bool active, TOwnerDrawState state, const TRect& rectFg,
                       const TRect& rectBg);
  virtual void EndTabUpdate();
  virtual TRect GetPageFrameRect();
  virtual void GetTabRect(int index, TRect& rect);
  virtual void HotTabChanged(int oldIndex, int newIndex);

 protected:
  // What the two controls answer differently.
  // The index events and drawing use for a tab (page index or tab index);
  // raises EExtPageInvalidCall for a tab no page shows.
  virtual int IndexOfTab(int tabIndex) = 0;
  virtual bool ItemEnabled(int index) const = 0;
  virtual std::string ItemCaption(int index) const = 0;
  // Selects the tab through the control's own rules.
  virtual void SelectThroughRules(int tabIndex) = 0;
  virtual void RealignAfterSize() {}

  void Loaded() override;
  void StripRecreated() override;
  void PaintBackground(TCanvas& canvas) override;
  void DrawItem(TCanvas& canvas, int tabIndex, const TRect& itemRect,
                TOwnerDrawState state) override;
  bool TabsMouseDown(TPoint point) override;
  void TabsMouseMove(TPoint point) override;
  void TabsMouseLeave() override;
  bool TabsToolTip(TPoint point, TPoint globalPoint) override;
  bool DialogChar(char key) override;
  void UserSelectTab(int tabIndex) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ApplyNativeSize();
  void ImagesChanged();
  TColor ParentBrushColor() const;

  TCanvas* canvas_ = nullptr;
  TExtHottrack hottrack_;
  std::string savedHint_;
  int hintTab_ = -1;
  TColor tabActiveColor_ = clBtnFace;
  TFont tabActiveFont_;
  TExtGlyphs glyphs_;
  uint16_t tabHeight_ = 0;
  TStringList tabHints_;
  TColor tabInactiveColor_ = 0xA4A0A0;
  TFont tabInactiveFont_;
  TExtTabPosition tabPosition_ = tabPosTop;
  TExtTabStyle tabStyle_ = tabStDefault;
  uint16_t tabWidth_ = 0;
  bool tabWordWrap_ = false;
  int eraseLock_ = 0;
  TColor color_ = clWindow;
  bool parentColor_ = true;
};

extern template class TExtTabs<TPageControl>;
extern template class TExtTabs<TTabControl>;

class TExtPageControl : public TExtTabs<TPageControl> {
 public:
  TExtPageControl(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TExtPageControl"; }

  // Ignored for the active page, and for a disabled page outside design
  // time; while loading only the platform's setter; otherwise, when
  // OnChanging allows: select, realign, OnChange.
  void SetActivePage(TTabSheet* page) override;
  // The index of the page that shows tab tabIndex. Raises
  // EExtPageInvalidCall when no page does.
  int GetPageIndexByTabIndex(int tabIndex) const;

  virtual void ReleaseInactivePages();
  virtual void RealignPages(bool force);

 protected:
  int IndexOfTab(int tabIndex) override { return GetPageIndexByTabIndex(tabIndex); }
  bool ItemEnabled(int index) const override;
  std::string ItemCaption(int index) const override;
  void SelectThroughRules(int tabIndex) override;
  void RealignAfterSize() override { RealignPages(false); }
};

class TExtTabControl : public TExtTabs<TTabControl> {
 public:
  TExtTabControl(QWidget* parent, const std::string& name);
  std::string ClassName() const override { return "TExtTabControl"; }

  // Ignored when equal to the current index, when not below the number of
  // tabs, or for a disabled tab outside design time; while loading only
  // the platform's setter; otherwise, when OnChanging allows: select, then
  // OnChange.
  void SetTabIndex(int index);
  int TabIndex() const { return TTabControl::TabIndex(); }
  // The disabled tab indexes (empty at creation).
  std::vector<int>& DisabledTabs() { return disabledTabs_; }

 protected:
  int IndexOfTab(int tabIndex) override { return tabIndex; }
  bool ItemEnabled(int index) const override;
  std::string ItemCaption(int index) const override;
  void SelectThroughRules(int tabIndex) override { SetTabIndex(tabIndex); }

 private:
  std::vector<int> disabledTabs_;
};

#endif  // QN_CONTROLS_UI_EXTPAGE_H
