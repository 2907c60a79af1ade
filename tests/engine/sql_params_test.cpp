/*
 * Checks how ConvertParamMarkers rewrites :name markers as ? and collects their names. A table of
 * statements runs through one loop, which compares both the rewritten text and the name list.
 */
#include "engine/sql_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SqlParamMarkers, ConvertsNamedMarkersOutsideQuotes) {
  struct Case {
    std::string sql;
    std::string text;
    std::vector<std::string> names;
  };
  // A name used twice is listed twice, so p1, p2, p1 lines up with three ? marks by position.
  // Outside quotes :: shrinks to one colon, and an unclosed quote shields the rest of the text.
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = :x", "SELECT * FROM t WHERE a = ?", {"x"}},
      {"WHERE (UPPER(Appt) LIKE :searchstring)", "WHERE (UPPER(Appt) LIKE ?)", {"searchstring"}},
      {"a = :p1,b = :p2;c = :p1\r\n", "a = ?,b = ?;c = ?\r\n", {"p1", "p2", "p1"}},
      {"a = '10:30' AND b = \"c:\\x\" AND c = :v", "a = '10:30' AND b = \"c:\\x\" AND c = ?", {"v"}},
      // An apostrophe in a double-quoted path or a doubled one in a string
      // leaves the markers after it alone.
      {"SELECT * FROM \"/home/o'brien/Data/webmarks\" WHERE Name LIKE  :s OR URL LIKE :s",
       "SELECT * FROM \"/home/o'brien/Data/webmarks\" WHERE Name LIKE  ? OR URL LIKE ?", {"s", "s"}},
      {"a = 'O''Brien:x' AND b = :y", "a = 'O''Brien:x' AND b = ?", {"y"}},
      {"a = \"say \"\"hi\"\":\" AND b = :y", "a = \"say \"\"hi\"\":\" AND b = ?", {"y"}},
      {"t = '12::30' AND u = 12::30", "t = '12::30' AND u = 12:30", {}},
      {"a = :\"my name\" AND b = :'x,y'", "a = ? AND b = ?", {"my name", "x,y"}},
      {"a = : b AND c = x:", "a = : b AND c = x:", {}},
      {"a = 'open :x", "a = 'open :x", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    EXPECT_EQ(ConvertParamMarkers(c.sql, &names), c.text) << c.sql;
    EXPECT_EQ(names, c.names) << c.sql;
  }
  // The name list is optional: with null the text is still converted.
  EXPECT_EQ(ConvertParamMarkers("a = :x", nullptr), "a = ?");
}
