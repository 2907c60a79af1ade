// The contact card over a real contacts table: two grid columns (titles
// and the current contact), one grid row per designed row, following the
// table as it moves. The card is printed into a PDF page and read back with
// pdftotext to see where each text landed; a PNG is kept for a look.
#include "app/ContactCard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <cstdlib>
#include <map>
#include <sstream>

#include "engine/QdbTb.h"
#include "ui_test_support.h"

namespace {

struct TWord {
  double xMin, yMin;
};

// Words of the first page with their top-left corners (points).
std::multimap<std::string, TWord> WordsOf(const std::string& pdf) {
  std::string html = RunCommand("pdftotext -bbox -f 1 -l 1 '" + pdf + "' - 2>/dev/null");
  std::multimap<std::string, TWord> words;
  std::istringstream in(html);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("<word ");
    if (at == std::string::npos) continue;
    auto value = [&](const char* key) {
      auto k = line.find(std::string(key) + "=\"");
      return k == std::string::npos ? 0.0 : std::atof(line.c_str() + k + std::strlen(key) + 2);
    };
    auto open = line.find('>', at), close = line.find("</word>");
    words.insert({line.substr(open + 1, close - open - 1), TWord{value("xMin"), value("yMin")}});
  }
  return words;
}

}  // namespace

TEST(ContactCard, ShowsTheCurrentContactBesideTheTitles) {
  TestApplication();
  TTempDir dir;
  const std::string qdb = QN_TEST_BINARY_DIR "/engine/tools/qdb";
  ASSERT_EQ(std::system((qdb + " create " + dir.Path() + " " + QN_TEST_SOURCE_DIR +
                         "/app/schema/contacts.schema >/dev/null").c_str()),
            0);
  TQdbTable table(nullptr);
  table.SetTableName(dir.File("contacts"));
  table.Open();
  table.AppendRecord({Variant(1), Variant("Adams"), Variant(), Variant(), Variant("Ann"),
                      Variant("12 Mill Road"), Variant("Leeds"), Variant(), Variant("0113 555 0101")});
  table.AppendRecord({Variant(2), Variant("Baker"), Variant(), Variant(), Variant("Bob"),
                      Variant("7 Quay Street"), Variant("Bristol"), Variant(), Variant("0117 555 0199")});
  table.First();
  TDataSource source(nullptr);
  source.SetDataSet(&table);

  std::unique_ptr<TVDBGrid> card(CreateContactCard(nullptr, &source));
  card->resize(380, 260);
  card->show();
  ASSERT_TRUE(PumpUntil([&] { return card->isVisible(); }));
  EXPECT_FALSE(card->isEnabled());
  EXPECT_EQ(card->ColCount(), 2);
  EXPECT_GE(card->ColWidths(0), 76) << "as designed, or wider for a wider title";
  EXPECT_EQ(card->ColWidths(1), 280);
  EXPECT_EQ(card->RowCount(), card->Columns().Count());
  EXPECT_EQ(card->Columns()[3]->Title().Caption(), "Phone Number");
  EXPECT_EQ(card->CellText(0, 0), "12 Mill Road");
  table.Next();
  EXPECT_EQ(card->CellText(0, 0), "7 Quay Street");
  EXPECT_EQ(card->ColCount(), 2) << "whatever the number of contacts";

  QDir().mkpath(QN_TEST_BINARY_DIR "/png");
  card->grab().toImage().save(QN_TEST_BINARY_DIR "/png/contact_card.png");
  std::string pdf = dir.File("card.pdf");
  {
    QPdfWriter writer(QString::fromStdString(pdf));
    writer.setResolution(72);  // one pixel is one point
    QPainter painter(&writer);
    card->render(&painter);
  }
  auto words = WordsOf(pdf);
  auto x = [&](const std::string& word) {
    auto it = words.find(word);
    return it == words.end() ? -1.0 : it->second.xMin;
  };
  auto y = [&](const std::string& word) {
    auto it = words.find(word);
    return it == words.end() ? -1.0 : it->second.yMin;
  };
  // Titles in grid column 0, the contact's values in column 1, row by row.
  ASSERT_GE(x("Address"), 0) << "title text on the page";
  const int titles = card->ColWidths(0);
  EXPECT_LT(x("Address"), titles);
  EXPECT_LT(x("Phone"), titles);
  EXPECT_GE(x("Quay"), titles);
  EXPECT_GE(x("Bristol"), titles);
  EXPECT_LT(y("Quay"), y("Bristol")) << "Address1 above Address2";
  EXPECT_NEAR(y("Phone"), y("0117"), 2) << "a title and its value share a row";
  EXPECT_LT(x("Phone"), x("0117"));
}
