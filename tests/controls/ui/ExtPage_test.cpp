/*
 * Exercises a page control and a tab control as live Qt widgets on a shown form. A fresh fixture
 * per test builds the form and control and hooks the change events. The tests then set properties
 * or send mouse and key events to the inner QTabBar, and judge the outcome by reading back
 * properties, event counters or pixels of a rendered image. Positions come from TabRect, in the
 * control's own coordinates, so a change in tab layout moves the clicks and pixel probes with it.
 */
#include "controls/ui/ExtPage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QTabBar>
#include <memory>

#include "ui_test_support.h"

namespace {

// Converts to TColor so that a pixel can be compared with the result of ColorToRGB.
TColor PixelAt(const QImage& image, int x, int y) { return FromQColor(image.pixelColor(x, y)); }

// Takes p in the control's coordinates and maps it to the strip, which works because the strip is
// a direct child. sendEvent delivers at once, so the effects can be checked as soon as this
// returns.
void ClickAt(TCustomTabControl* control, TPoint p) {
  QTabBar* strip = control->findChild<QTabBar*>();
  QPoint local = strip->mapFromParent(QPoint(p.x, p.y));
  QMouseEvent press(QEvent::MouseButtonPress, local, strip->mapToGlobal(local), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(strip, &press);
  // The buttons argument is the state after the event: left is held during the press, and nothing
  // is held after the release.
  QMouseEvent release(QEvent::MouseButtonRelease, local, strip->mapToGlobal(local),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(strip, &release);
}

// Sends a move with no button held, so that it counts as hovering and not as dragging.
void MoveTo(TCustomTabControl* control, TPoint p) {
  QTabBar* strip = control->findChild<QTabBar*>();
  QPoint local = strip->mapFromParent(QPoint(p.x, p.y));
  QMouseEvent move(QEvent::MouseMove, local, strip->mapToGlobal(local), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(strip, &move);
}

TPoint CentreOf(const TRect& r) { return Point((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2); }

class ExtPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs an application object before the first widget is made, so this comes first.
    TestApplication();
    form = std::make_unique<TForm>();
    form->resize(400, 300);
    pc = new TExtPageControl(form.get(), "MnPageControl");
    pc->setGeometry(0, 0, 400, 300);
    // The ampersands give the accelerators C, A and W, which the keyboard checks use with Alt.
    for (const char* caption : {"&Contacts", "C&alendar", "&Web Marks"}) {
      auto* page = new TTabSheet(pc, "", caption);
      pages.push_back(page);
    }
    // Hooked up after the pages are added, so building the control cannot disturb the counters.
    pc->OnChanging = [this](TObject*, bool& allow) {
      ++changing;
      allow = allowChange;
    };
    pc->OnChange = [this](TObject*) { ++changed; };
    form->show();
  }

  std::unique_ptr<TForm> form;
  TExtPageControl* pc = nullptr;
  std::vector<TTabSheet*> pages;
  // changing counts the times OnChanging asks, changed the switches that went through. A refused
  // switch raises the first and not the second.
  int changing = 0, changed = 0;
  bool allowChange = true;
};

TEST_F(ExtPageTest, TabSizeMapsByPosition) {
  // Height and width are the properties as set; the native pair is what the strip uses on screen.
  // At the left and right the two swap: height 20 and width 90 give a native width of 20 and a
  // native height of 90.
  struct Case {
    TExtTabPosition position;
    int height, width;          // set before the move
    int wantHeight, wantWidth;  // the properties after it
    int nativeWidth, nativeHeight;
  };
  const Case cases[] = {
      {tabPosLeft, 0, 0, 35, 70, 35, 70},     // zero sizes take 35 and 70
      {tabPosRight, 20, 90, 20, 90, 20, 90},  // sizes kept, swapped on screen
      {tabPosBottom, 16, 25, 16, 25, 25, 16},
      {tabPosTop, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A new control for each case, so that sizes filled in by an earlier position cannot carry
    // over.
    TExtPageControl control(nullptr, "Probe");
    control.SetTabHeight(static_cast<uint16_t>(c.height));
    control.SetTabWidth(static_cast<uint16_t>(c.width));
    control.SetTabPosition(c.position);
    EXPECT_EQ(control.TabHeight(), c.wantHeight) << c.position;
    EXPECT_EQ(control.TabWidth(), c.wantWidth) << c.position;
    EXPECT_EQ(control.NativeTabWidth(), c.nativeWidth) << c.position;
    EXPECT_EQ(control.NativeTabHeight(), c.nativeHeight) << c.position;
  }
  // Left and back to the top: the kept sizes, unswapped.
  TExtPageControl control(nullptr, "Probe");
  // Both sizes start at zero, so the left position fills in height 35 and width 70. They stay
  // after the move to the top, where width is again horizontal: 70 by 35.
  control.SetTabPosition(tabPosLeft);
  control.SetTabPosition(tabPosTop);
  EXPECT_EQ(control.NativeTabWidth(), 70);
  EXPECT_EQ(control.NativeTabHeight(), 35);
  // Left to right changes no size.
  control.SetTabPosition(tabPosLeft);
  // With side tabs the width runs down the screen, so 80 shows up as the native height while the
  // native width stays 35.
  control.SetTabWidth(80);
  control.SetTabPosition(tabPosRight);
  EXPECT_EQ(control.NativeTabHeight(), 80);
  EXPECT_EQ(control.NativeTabWidth(), 35);
}

// Button style goes with tabs at the top. The setter called last wins: choosing buttons pulls the
// position to the top, and choosing another side drops the style to the default.
TEST_F(ExtPageTest, ButtonStyleAndPositionPullEachOther) {
  pc->SetTabPosition(tabPosBottom);
  pc->SetTabStyle(tabStButton);
  EXPECT_EQ(pc->TabPosition(), tabPosTop);
  EXPECT_TRUE(pc->Buttons());
  pc->SetTabPosition(tabPosLeft);
  EXPECT_EQ(pc->TabStyle(), tabStDefault);
  EXPECT_FALSE(pc->Buttons());
}

TEST_F(ExtPageTest, TheLargerTabFontMeasures) {
  pc->TabActiveFont().SetHeight(-11);
  pc->TabInactiveFont().SetHeight(-13);
  // Compares addresses, since the question is which font object is picked. Heights count by
  // absolute value: 13 beats 11 here, and 15 beats 13 below.
  EXPECT_EQ(&pc->MeasuringFontChoice(), &pc->TabInactiveFont());
  pc->TabActiveFont().SetHeight(-15);
  EXPECT_EQ(&pc->MeasuringFontChoice(), &pc->TabActiveFont());
  EXPECT_EQ(pc->MeasuringFont().Height(), -15);
  pc->TabActiveFont().SetHeight(15);  // equal absolute heights: the inactive one
  pc->TabInactiveFont().SetHeight(-15);
  EXPECT_EQ(&pc->MeasuringFontChoice(), &pc->TabInactiveFont());
}

TEST_F(ExtPageTest, PageIndexOfATabSkipsHiddenTabs) {
  // With page 0 hidden, two tabs remain: tab 0 shows page 1 and tab 1 shows page 2. Index 2 is
  // therefore out of range although a page 2 exists.
  pages[0]->SetTabVisible(false);
  EXPECT_EQ(pc->GetPageIndexByTabIndex(0), 1);
  EXPECT_EQ(pc->GetPageIndexByTabIndex(1), 2);
  // Caught by hand because the message text matters as well as the exception type.
  try {
    pc->GetPageIndexByTabIndex(2);
    FAIL() << "no page shows tab 2";
  } catch (const EExtPageInvalidCall& e) {
    EXPECT_EQ(e.Message(),
              "Function GetPageIndexByTabIndex of component MnPageControl of class "
              "TExtPageControl was called with an invalid parameter (CurrentTabIndex = 2).");
  }
}

// Tries the property, a click, the arrow key and the accelerator in turn. Each must leave page 0
// active.
TEST_F(ExtPageTest, ADisabledPageCannotBeSelectedAnyWay) {
  pages[1]->SetEnabled(false);
  pc->SetActivePage(pages[1]);
  EXPECT_EQ(pc->ActivePage(), pages[0]);
  ClickAt(pc, CentreOf(pc->TabRect(1)));
  EXPECT_EQ(pc->ActivePage(), pages[0]);
  // Page 1 is the next one to the right. The key must not skip over it to page 2 either.
  TypeKey(pc->findChild<QTabBar*>(), Qt::Key_Right);
  EXPECT_EQ(pc->ActivePage(), pages[0]);
  TypeKey(pc->findChild<QTabBar*>(), Qt::Key_A, "a", Qt::AltModifier);
  EXPECT_EQ(pc->ActivePage(), pages[0]);
  // A disabled page is turned down before OnChanging is asked, so a handler never hears of the
  // attempt.
  EXPECT_EQ(changing, 0);
  // An enabled page by accelerator, then by click.
  TypeKey(pages[0], Qt::Key_W, "w", Qt::AltModifier);
  EXPECT_EQ(pc->ActivePage(), pages[2]);
  ClickAt(pc, CentreOf(pc->TabRect(0)));
  EXPECT_EQ(pc->ActivePage(), pages[0]);
  EXPECT_EQ(changed, 2);
  // At design time the disabled page can be chosen.
  pc->SetDesigning(true, false);
  pc->SetActivePage(pages[1]);
  EXPECT_EQ(pc->ActivePage(), pages[1]);
}

TEST_F(ExtPageTest, OnChangingCanRefuse) {
  allowChange = false;
  pc->SetActivePage(pages[2]);
  ClickAt(pc, CentreOf(pc->TabRect(1)));
  EXPECT_EQ(pc->ActivePage(), pages[0]);
  // One question for the property and one for the click. Both paths ask, and neither reaches
  // OnChange.
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(changed, 0);
  allowChange = true;
  pc->SetActivePage(pages[2]);
  EXPECT_EQ(pc->ActivePage(), pages[2]);
  EXPECT_EQ(pc->SelectedTab(), 2);
  EXPECT_EQ(changed, 1);
  // isVisible is true only if the parents are visible too, which relies on the form having been
  // shown in SetUp.
  EXPECT_TRUE(pages[2]->isVisible());
  EXPECT_FALSE(pages[0]->isVisible());
}

TEST_F(ExtPageTest, HintsFollowTheTabUnderTheMouse) {
  pc->SetShowHint(true);
  pc->SetHint("Pages");
  pc->BeginLoading();
  pc->EndLoading();  // keeps "Pages" as the hint stored with the form
  // One line for three pages, matched by position: page 0 has a hint and page 2 has none. The
  // missing line gives an empty hint and not the stored "Pages", which returns when the mouse
  // leaves.
  pc->TabHints().Add("All your contacts");
  MoveTo(pc, CentreOf(pc->TabRect(0)));
  EXPECT_EQ(pc->Hint(), "All your contacts");
  MoveTo(pc, CentreOf(pc->TabRect(2)));  // no line for this page
  EXPECT_EQ(pc->Hint(), "");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(pc->findChild<QTabBar*>(), &leave);
  EXPECT_EQ(pc->Hint(), "Pages");
}

TEST_F(ExtPageTest, TabsAreDrawnInTheirColoursOnEverySide) {
  pc->SetTabActiveColor(clInfoBk);
  pc->SetTabInactiveColor(clWindow);
  // Disabling a page must not change its tab's background, so tab 1 is still expected in the
  // inactive colour.
  pages[1]->SetEnabled(false);
  const struct {
    TExtTabPosition position;
    const char* name;
  } sides[] = {{tabPosTop, "extpage_top"}, {tabPosBottom, "extpage_bottom"},
               {tabPosLeft, "extpage_left"}, {tabPosRight, "extpage_right"}};
  for (const auto& side : sides) {
    pc->SetTabPosition(side.position);
    QImage image = Render(pc, side.name);
    // Probe inside each tab, clear of its caption: near the corner away
    // from the page (selected tabs move towards it).
    for (int t = 0; t < 3; ++t) {
      TRect r = pc->TabRect(t);
      ASSERT_FALSE(r.IsEmpty()) << side.name << " tab " << t;
      TPoint probe = Point(r.Left + 3, r.Top + 4);
      // Right and Bottom lie one past the last pixel, so Right - 4 is the fourth pixel in from
      // that edge, just as Left + 3 is from the other.
      if (side.position == tabPosBottom) probe.y = r.Bottom - 4;
      if (side.position == tabPosRight) probe.x = r.Right - 4;
      EXPECT_EQ(PixelAt(image, probe.x, probe.y), ColorToRGB(t == 0 ? clInfoBk : clWindow))
          << side.name << " tab " << t;
    }
  }
}

TEST_F(ExtPageTest, TheHotTabTakesItsColourUnlessItIsNone) {
  pc->Hottrack().SetEnabled(true);
  pc->Hottrack().SetTabInactiveColor(clRed);
  pc->Hottrack().SetTabActiveColor(clNone);
  // Both normal font colours are set to black, so red pixels can come only from hot tracking.
  pc->TabInactiveFont().SetColor(clBlack);
  pc->TabActiveFont().SetColor(clBlack);
  auto countRed = [](const QImage& image, const TRect& r) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) {
        QColor c = image.pixelColor(x, y);
        // The limits leave room for slightly blended text edges. Red mixed half with white has
        // green near 128 and is not counted.
        if (c.red() > 180 && c.green() < 90 && c.blue() < 90) ++n;
      }
    return n;
  };
  TRect tab2 = pc->TabRect(2), tab0 = pc->TabRect(0);
  EXPECT_EQ(countRed(Render(pc, "extpage_cold"), tab2), 0);
  MoveTo(pc, CentreOf(tab2));
  EXPECT_EQ(pc->Hottrack().HotTab(), 2);
  EXPECT_GT(countRed(Render(pc, "extpage_hot"), tab2), 5);
  // The selected tab is hot now, but its hot colour is clNone.
  MoveTo(pc, CentreOf(tab0));
  QImage image = Render(pc, "extpage_hot_none");
  EXPECT_EQ(countRed(image, tab0), 0);
  EXPECT_EQ(countRed(image, tab2), 0);
}

TEST_F(ExtPageTest, AGlyphStripIsCutIntoImages) {
  // Six glyphs in 96 pixels make 16 by 16 cells. The two left columns of each are magenta, to
  // become transparent, and the rest is the cell's own colour.
  QImage strip(96, 16, QImage::Format_RGB32);
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::black};
  for (int i = 0; i < 6; ++i)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        strip.setPixelColor(i * 16 + x, y, x < 2 ? QColor(Qt::magenta) : colours[i]);
  pc->TabGlyphs().SetGlyph(strip);
  EXPECT_EQ(pc->TabGlyphs().ImageCount(), 0);  // NumGlyphs 0: no images, detached
  EXPECT_EQ(pc->ImageWidth(), 0);
  pc->TabGlyphs().SetNumGlyphs(6);
  ASSERT_EQ(pc->TabGlyphs().ImageCount(), 6);
  EXPECT_EQ(pc->TabGlyphs().ImageWidth(), 16);
  EXPECT_EQ(pc->ImageWidth(), 16);  // attached: tabs reserve room
  // Image 1 is cut from columns 16 to 31. Its pixel (8, 8) is green, while column 0 falls in the
  // magenta margin.
  EXPECT_EQ(pc->TabGlyphs().Image(1).pixelColor(8, 8), QColor(Qt::green));
  EXPECT_EQ(pc->TabGlyphs().Image(1).pixelColor(0, 8).alpha(), 0);  // transparent colour
  // White tabs keep the background from matching the glyph colours searched for below.
  pc->SetTabActiveColor(clWhite);
  pc->SetTabInactiveColor(clWhite);
  QImage image = Render(pc, "extpage_glyphs");
  for (int t = 0; t < 3; ++t) {
    TRect r = pc->TabRect(t);
    bool found = false;
    for (int y = r.Top; y < r.Bottom && !found; ++y)
      for (int x = r.Left; x < r.Right && !found; ++x)
        found = image.pixelColor(x, y) == colours[t];
    EXPECT_TRUE(found) << "glyph of tab " << t;
  }
  // A disabled page's tab leaves its glyph out.
  pages[1]->SetEnabled(false);
  image = Render(pc, "extpage_glyphs_disabled");
  TRect r = pc->TabRect(1);
  // ASSERT stops at the first wrong pixel; EXPECT would report each one in the tab.
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) ASSERT_NE(image.pixelColor(x, y), colours[1]);
  pc->TabGlyphs().SetNumGlyphs(0);
  EXPECT_EQ(pc->ImageWidth(), 0);
}

TEST_F(ExtPageTest, ADisabledCaptionIsGreyOverWhite) {
  // On black tabs, neither the grey text nor its white companion can be mistaken for the
  // background.
  pc->SetTabActiveColor(clBlack);
  pc->SetTabInactiveColor(clBlack);
  pages[1]->SetEnabled(false);
  QImage image = Render(pc, "extpage_disabled");
  TRect r = pc->TabRect(1);
  int grey = 0, white = 0;
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x) {
      TColor c = PixelAt(image, x, y);
      if (c == ColorToRGB(clGrayText)) ++grey;
      if (c == ColorToRGB(clBtnHighlight)) ++white;
    }
  EXPECT_GT(grey, 5);
  EXPECT_GT(white, 5);
}

TEST_F(ExtPageTest, ButtonTabsAreDrawnApartFromThePage) {
  pc->SetTabStyle(tabStButton);
  pc->SetTabActiveColor(clInfoBk);
  QImage image = Render(pc, "extpage_buttons");
  TRect r = pc->TabRect(0);
  // Three pixels in from the corner clears the frame and lands on the button's fill.
  EXPECT_EQ(PixelAt(image, r.Left + 3, r.Top + 3), ColorToRGB(clInfoBk));
  // The button's own frame: sunken for the selected tab.
  EXPECT_EQ(PixelAt(image, r.Left, r.Top + 5), ColorToRGB(clBtnShadow));
}

TEST_F(ExtPageTest, ScalingFollowsTheForm) {
  pc->SetTabHeight(16);
  pc->SetTabWidth(25);
  pc->TabActiveFont().SetHeight(-11);
  // The factor is 120 / 96 = 1.25, with results rounded to the nearest whole: 16 gives 20, 25
  // gives 31.25 and so 31, and -11 gives -13.75 and so -14. Truncation would leave the font at
  // -13.
  pc->ChangeScale(120, 96);
  EXPECT_EQ(pc->TabHeight(), 20);
  EXPECT_EQ(pc->TabWidth(), 31);
  EXPECT_EQ(pc->TabActiveFont().Height(), -14);
  EXPECT_EQ(pc->NativeTabHeight(), 20);
}

TEST_F(ExtPageTest, OwnerEventsGetPageIndexesAndAreas) {
  pages[0]->SetTabVisible(false);  // tabs 0 and 1 show pages 1 and 2
  std::vector<std::pair<int, bool>> drawn;
  pc->OnDrawTab = [&](TObject* control, int index, bool active, const TRect& fg, const TRect& bg,
                      TOwnerDrawState) {
    EXPECT_EQ(control, pc);
    EXPECT_FALSE(fg.IsEmpty());
    EXPECT_FALSE(bg.IsEmpty());
    drawn.emplace_back(index, active);
  };
  // Starts at a value that is no page index, so a handler that never ran is noticed.
  int currPage = -2;
  TRect frame;
  pc->OnDrawBkgndInside = [&](TObject*, TCanvas&, int page, const TRect& rect) {
    currPage = page;
    frame = rect;
  };
  QRegion outside;
  pc->OnDrawBkgndOutside = [&](TObject*, TCanvas&, const QRegion& region) { outside = region; };
  pc->SetActivePage(pages[2]);
  Render(pc, "extpage_owner_events");
  // One call for each visible tab in a single render; the hidden page gets none. The index passed
  // is that of the page, so tab 0 reports 1.
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0], std::make_pair(1, false));
  EXPECT_EQ(drawn[1], std::make_pair(2, true));
  EXPECT_EQ(currPage, 2);
  EXPECT_EQ(frame, pc->GetPageFrameRect());
  EXPECT_FALSE(outside.isEmpty());
  // The outside region must leave out both the page frame and the tabs, so a handler filling it
  // cannot paint over either.
  EXPECT_FALSE(outside.contains(QPoint(frame.Left + 10, frame.Top + 10)));
  EXPECT_FALSE(outside.contains(ToQRect(pc->TabRect(0)).center()));
}

// Fixture for the tab control, which has captions but no pages. Its 26 tabs of 25 pixels need 650,
// more than the 600 available, so the tests click tabs near the start.
class ExtTabControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApplication();
    form = std::make_unique<TForm>();
    form->resize(600, 60);
    tabs = new TExtTabControl(form.get(), "TabCtlContacts");
    tabs->setGeometry(0, 0, 600, 22);
    for (char c = 'A'; c <= 'Z'; ++c) tabs->Tabs().Add(std::string(1, c));
    tabs->SetTabPosition(tabPosBottom);
    tabs->SetTabHeight(16);
    tabs->SetTabWidth(25);
    tabs->OnChanging = [this](TObject*, bool& allow) { allow = allowChange; };
    tabs->OnChange = [this](TObject*) { ++changed; };
    form->show();
  }
  std::unique_ptr<TForm> form;
  TExtTabControl* tabs = nullptr;
  bool allowChange = true;
  int changed = 0;
};

TEST_F(ExtTabControlTest, TabIndexKeepsItsRules) {
  EXPECT_EQ(tabs->TabIndex(), 0);
  EXPECT_EQ(tabs->NativeTabWidth(), 25);
  EXPECT_EQ(tabs->NativeTabHeight(), 16);
  // Valid indexes run from 0 to 25. A larger one is ignored: it is neither clamped to the last tab
  // nor reported as an error.
  tabs->SetTabIndex(26);  // not below the number of tabs
  EXPECT_EQ(tabs->TabIndex(), 0);
  // Holds tab indexes. Tab 3 now refuses both the property and the click, and OnChange stays
  // silent.
  tabs->DisabledTabs().push_back(3);
  tabs->SetTabIndex(3);
  EXPECT_EQ(tabs->TabIndex(), 0);
  ClickAt(tabs, CentreOf(tabs->TabRect(3)));
  EXPECT_EQ(tabs->TabIndex(), 0);
  EXPECT_EQ(changed, 0);
  ClickAt(tabs, CentreOf(tabs->TabRect(2)));
  EXPECT_EQ(tabs->TabIndex(), 2);
  EXPECT_EQ(changed, 1);
  allowChange = false;
  tabs->SetTabIndex(5);
  EXPECT_EQ(tabs->TabIndex(), 2);
  // Permission is restored first, so the last step tests the disabled tab alone: at design time it
  // can be selected.
  allowChange = true;
  tabs->SetDesigning(true, false);
  tabs->SetTabIndex(3);
  EXPECT_EQ(tabs->TabIndex(), 3);
  Render(tabs, "exttab_letters");
}

}  // namespace
