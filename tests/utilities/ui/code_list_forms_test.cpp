/*
 * Drives the two code list forms as real widgets and checks their captions, row counts, cell texts
 * and window positions against fixed figures. One test sorts by emitting the header's signal and
 * saves a picture of each form; the other places both forms against a main window in three
 * layouts. Both call TestApplication before making a widget.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>

#include "ui_test_support.h"
#include "utilities/ui/CoPhoneCodesFrm.h"
#include "utilities/ui/DomainsFrm.h"

TEST(CodeListForms, ShowTheirRowsAndSortOnHeaderClicks) {
  TestApplication();
  TDomainsForm domains;
  EXPECT_EQ(domains.Caption(), "  Internet Domain Codes");
  ASSERT_EQ(domains.LvDomains->topLevelItemCount(), 251);
  EXPECT_EQ(domains.CellText(0, 0), "arpa");
  EXPECT_EQ(domains.CellText(0, 1), "Old-style Arpanet");
  emit domains.LvDomains->header()->sectionClicked(0);
  EXPECT_EQ(domains.CellText(0, 0), "zw");
  emit domains.LvDomains->header()->sectionClicked(1);
  // The records behind the list must be reordered with the shown cells, or a row number would mean
  // different entries in each.
  EXPECT_EQ(domains.Rows().front().Name, domains.CellText(0, 1));
  domains.grab().save(QString::fromLatin1(QN_TEST_BINARY_DIR) + "/domains_form.png");

  TCoPhoneCodesForm phones;
  EXPECT_EQ(phones.Caption(), "  Country Phone Codes");
  ASSERT_EQ(phones.PhoneCodes->topLevelItemCount(), 151);
  EXPECT_EQ(phones.CellText(0, 1), "United States");
  emit phones.PhoneCodes->header()->sectionClicked(1);
  EXPECT_EQ(phones.CellText(0, 1), "Albania");
  phones.grab().save(QString::fromLatin1(QN_TEST_BINARY_DIR) + "/phone_codes_form.png");
}

// Each list opens 105 pixels below the main window's top, its right edge
// the launcher's inset (another when the main window is maximized) left of
// the main window's right edge, and wholly on the screen however the main
// window lies.
TEST(CodeListForms, OpenBesideTheMainWindowAndStayOnTheScreen) {
  TestApplication();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case { QRect main; bool maximized; int domainsInset, phonesInset; bool clamped; };
  // In the last case the main window's top is 120 pixels above the screen's bottom, so a list 105
  // pixels lower would have only about 15 pixels left and has to be moved.
  const Case cases[] = {
      {QRect(screen.left() + 40, screen.top() + 30, 640, 480), false, 60, 0, false},
      {screen, true, 130, 30, false},
      {QRect(screen.right() - 100, screen.bottom() - 120, 640, 480), false, 60, 0, true},
  };
  for (const Case& c : cases) {
    QWidget main;
    main.setGeometry(c.main);
    if (c.maximized) main.showMaximized();
    else main.show();
    // Showing and maximizing may take effect only after events are handled, and the geometry read
    // below depends on both.
    ASSERT_TRUE(PumpUntil([&] { return main.isVisible() && main.isMaximized() == c.maximized; }));
    // Declared after main, so both forms are destroyed before the window they were given.
    TDomainsForm domains(&main);
    TCoPhoneCodesForm phones(&main);
    domains.Place(main);
    phones.Place(main);
    for (auto placed : {std::pair<TCodeListForm*, int>{&domains, c.domainsInset}, {&phones, c.phonesInset}}) {
      TCodeListForm* form = placed.first;
      const int inset = placed.second;
      form->show();
      PumpUntil([&] { return form->isVisible(); });
      const QRect m = main.frameGeometry(), own = form->frameGeometry();
      EXPECT_TRUE(screen.contains(own)) << form->Caption() << " at " << own.x() << "," << own.y();
      if (!c.clamped) {
        EXPECT_EQ(own.top(), m.top() + 105) << form->Caption();
        EXPECT_EQ(own.left(), m.left() + m.width() - own.width() - inset) << form->Caption();
      }
      form->hide();
    }
  }
}
