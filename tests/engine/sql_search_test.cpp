// The suite's two search queries, the appointment search and the web-mark
// search, run as the search buttons run them: the query text as the data
// module holds it, the term upper-cased and wrapped in "%" as the one value
// of every :searchstring marker.
#include "sql_test_tables.h"

#include "engine/QdbTb.h"
#include "platform/core/strings.h"

#include <algorithm>

namespace {

// The suite's tables carry the user's locale, so UPPER maps accented
// letters as the search buttons' upper-casing of the term does.
const char kSchema[] = R"(
table calappts
  locale 0x0409
  field RecordNumber autoinc required
  field CalDate date required
  field CalTime time required
  field Appt string(50) required
  primary (RecordNumber)
  index datetimeidx (CalDate, CalTime)
table webmarks
  locale 0x0409
  field Name string(40)
  field URL string(120)
  field Category string(20)
  field Notes string(250)
  index wmcategory (Category)
  index wmname (Name)
  index wmaddress (URL)
)";

// The query texts as the data module sets them; folder stands for the
// program's Data folder.
std::vector<std::string> AppointmentSearch(const std::string& folder) {
  return {"SELECT * FROM \"" + folder + "/calappts\"", "WHERE (UPPER(Appt) LIKE :searchstring)"};
}
std::vector<std::string> WebMarkSearch(const std::string& folder) {
  return {"SELECT * FROM \"" + folder + "/webmarks\"",
          "WHERE (",
          "UPPER(Name) LIKE  :searchstring OR",
          "UPPER(URL) LIKE :searchstring OR",
          "UPPER(Category) LIKE :searchstring OR",
          "UPPER(Notes) LIKE :searchstring)"};
}

class SqlSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    CreateSchemaTables(Dir(), kSchema);
    // Times are milliseconds since midnight; the record number is given
    // out by the table.
    InsertRows(folder_.File("calappts"),
               {
                   {TCell::Null(), TCell::Day(2025, 3, 1), TCell::Integer(9 * 3600000), TCell::String("Dentist appointment")},
                   {TCell::Null(), TCell::Day(2025, 3, 2), TCell::Integer(52200000), TCell::String("Lunch with Anna")},
                   {TCell::Null(), TCell::Day(2026, 1, 10), TCell::Integer(29700000), TCell::String("DENTAL check-up")},
                   {TCell::Null(), TCell::Day(2024, 12, 24), TCell::Integer(18 * 3600000),
                    TCell::String("Christmas dinner at Anna's")},
                   {TCell::Null(), TCell::Day(2025, 5, 5), TCell::Integer(10 * 3600000), TCell::String("Car service (50%)")},
                   {TCell::Null(), TCell::Day(2025, 6, 1), TCell::Integer(0), TCell::String("Zo\xEB's birthday")},
               });
    InsertRows(folder_.File("webmarks"),
               {
                   {TCell::String("Quillion home"), TCell::String("http://quillion.example/"),
                    TCell::String("Software"), TCell::String("Our own site")},
                   {TCell::String("News"), TCell::String("https://news.example.org/"), TCell::String("Daily"),
                    TCell::Null()},
                   {TCell::String("Recipes"), TCell::String("https://food.example.com/pasta"),
                    TCell::String("Cooking"), TCell::String("Grandma's pasta sauce")},
                   {TCell::String("Weather"), TCell::String("https://weather.example.net/"), TCell::Null(),
                    TCell::String("Check before cycling")},
                   {TCell::String("Pasta shop"), TCell::String("https://shop.example.com/"),
                    TCell::String("Cooking"), TCell::String("")},
               });
  }
  std::string Dir() const {
    std::string dir = folder_.File("");
    dir.pop_back();
    return dir;
  }
  void TearDown() override { Session().Close(); }
  // Runs the query as a search button does (no database, the term
  // upper-cased and wrapped in "%" as the value of the first parameter,
  // which every :searchstring shares) and answers the sorted values of the
  // named column.
  std::vector<std::string> Search(const std::vector<std::string>& sql, const std::string& term,
                                  const std::string& column) {
    TQdbQuery query(nullptr);
    TStringList lines;
    int markers = 0;
    for (const std::string& line : sql) {
      lines.Add(line);
      for (size_t at = line.find(":searchstring"); at != std::string::npos; at = line.find(":searchstring", at + 1))
        ++markers;
    }
    query.SetSQL(lines);
    EXPECT_EQ(query.ParamCount(), markers);
    for (int i = 0; i < query.ParamCount(); ++i) EXPECT_EQ(query.Params().Items(i)->Name(), "searchstring");
    query.Params().Items(0)->SetAsString("%" + AnsiUpperCase(term) + "%");
    query.Open();
    std::vector<std::string> values;
    for (query.First(); !query.Eof(); query.Next()) values.push_back(query.FieldByName(column)->AsString());
    query.Close();
    std::sort(values.begin(), values.end());
    return values;
  }
  TempFolder folder_;
};

using TNames = std::vector<std::string>;

}  // namespace

TEST_F(SqlSearchTest, AppointmentSearchFindsTheTermInAnyCase) {
  struct Case {
    const char* term;
    TNames found;
  };
  const Case cases[] = {
      {"dent", {"DENTAL check-up", "Dentist appointment"}},
      {"ANNA", {"Christmas dinner at Anna's", "Lunch with Anna"}},
      {"zo\xEB", {"Zo\xEB's birthday"}},
      {"(50%)", {"Car service (50%)"}},
      {"dentist lunch", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(Search(AppointmentSearch(Dir()), c.term, "Appt"), c.found);
  }
}

TEST_F(SqlSearchTest, WebMarkSearchLooksAtNameAddressCategoryAndNotes) {
  struct Case {
    const char* term;
    TNames found;
  };
  const Case cases[] = {
      {"pasta", {"Pasta shop", "Recipes"}},   // the name, the address and the notes
      {"example.org", {"News"}},              // the address only
      {"COOKING", {"Pasta shop", "Recipes"}},  // the category
      {"cycling", {"Weather"}},               // the notes only
      {"example", {"News", "Pasta shop", "Quillion home", "Recipes", "Weather"}},
      {"nowhere", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(Search(WebMarkSearch(Dir()), c.term, "Name"), c.found);
  }
}
