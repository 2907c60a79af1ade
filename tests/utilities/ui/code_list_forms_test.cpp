#include <gtest/gtest.h>

#include <QHeaderView>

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
