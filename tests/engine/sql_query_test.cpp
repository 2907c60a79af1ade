/*
 * Parses whole SELECT, INSERT, UPDATE and DELETE statements into a query object and checks what it
 * holds afterwards. No table is opened: names, correlations, conditions and clauses are compared
 * as read from the text. The directory has to be set before parsing, since table names are
 * completed during it. Parameter markers become nodes inside the statement's expressions, and the
 * query lists pointers to them. The last tests fill these nodes from descriptors and a byte
 * buffer, including values that must be refused.
 */
#include "engine/sql_query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_error.h"
#include "engine/field_types.h"

namespace {

// The query is returned by pointer and owns the columns, tables and expression nodes that tests
// look at, so it must outlive pointers taken from it. An error raised by the parse is not caught
// here and fails the test.
std::unique_ptr<TDataQuery> Parsed(const std::string& text, const std::string& directory = "") {
  auto query = std::make_unique<TDataQuery>();
  query->SetDirectory(directory);
  EXPECT_EQ(query->Parse(text), 0);
  return query;
}

// Returns "" if the statement parses, which matches no expected message. A failed parse is taken
// to leave at least one entry in the error list; at(0) throws if there is none.
std::string ErrorOf(const std::string& text, const std::string& directory = "") {
  TDataQuery query;
  query.SetDirectory(directory);
  try {
    query.Parse(text);
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.ErrorCode, qeSQLError);
    return e.Errors.at(0).Message;
  }
  return "";
}

// Cuts the expected text to the length that stored messages have, prefix included.
std::string Expected(const std::string& text) { return ("SQL - " + text).substr(0, 127); }

// Follows the order of the source table list, which can differ from the order in the statement
// when there is a right join. The names are copied, so the result may outlive the query.
std::vector<std::string> Correlations(const TDataQuery& q) {
  std::vector<std::string> names;
  for (const auto& t : q.SourceTables()) names.push_back(t->CorrelationName);
  return names;
}

}  // namespace

TEST(SqlSelect, ColumnsNamesAndKinds) {
  auto q = Parsed("select all distinct a, b c, t.d AS e, x.y w.z, SUM(n), COUNT(*), AVG(p + 1) q, "
                  "a * 2, \"Quoted Name\" from contacts;");
  EXPECT_EQ(q->StatementKind(), skSelect);
  EXPECT_TRUE(q->Distinct());
  const auto& c = q->ResultColumns();
  // Ends the test on a wrong count, because the table below is indexed by column.
  ASSERT_EQ(c.size(), 9u);
  struct Want {
    const char* column;
    const char* qualifier;
    const char* result;
    uint8_t aggregate;
    bool computed;
  };
  // An aggregate over a plain column keeps that column's name and is not computed: SUM(n) gives n.
  // AVG(p + 1) has no single column, so its name is empty and it counts as computed. In x.y w.z
  // the result name is z and the w is dropped.
  const Want want[] = {
      {"a", "", "a", akNone, false},     {"b", "", "c", akNone, false},      {"d", "t", "e", akNone, false},
      {"y", "x", "z", akNone, false},    {"n", "", "", akSum, false},        {"*", "", "", akCount, false},
      {"", "", "q", akAvg, true},        {"", "", "", akNone, true},         {"", "", "", akNone, true},
  };
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i]->ColumnName, want[i].column) << i;
    EXPECT_EQ(c[i]->Qualifier, want[i].qualifier) << i;
    EXPECT_EQ(c[i]->ResultName, want[i].result) << i;
    EXPECT_EQ(c[i]->AggregateKind, want[i].aggregate) << i;
    EXPECT_EQ(c[i]->Computed, want[i].computed) << i;
    EXPECT_NE(c[i]->Expression, nullptr);
  }
  // The kept text covers the whole aggregate call but not the result name q that follows it.
  EXPECT_EQ(c[6]->ExpressionText, "AVG(p + 1)");
  EXPECT_EQ(c[7]->ExpressionText, "a * 2");
  // A quoted name is a string constant until binding finds the column.
  EXPECT_EQ(c[8]->ExpressionText, "\"Quoted Name\"");
  // Average and Computed describe the statement as a whole: a single matching column is enough to
  // set them.
  EXPECT_TRUE(q->Average());
  EXPECT_EQ(q->AverageCount(), 1);
  EXPECT_TRUE(q->Computed());
  EXPECT_EQ(Correlations(*q), std::vector<std::string>{"contacts"});
  EXPECT_FALSE(q->HasCondition());
  EXPECT_TRUE(q->Params().empty());
}

TEST(SqlSelect, TablesCorrelationsAndJoins) {
  auto q = Parsed("SELECT * FROM t1, t1 x, \"C:\\Data\\calappts.dat\", MEMORY m AS n WHERE x.a = 1", "D:\\Db\\");
  // A table may appear twice as long as its correlation names differ, here t1 and x. Without a
  // given name, the correlation is the file name with path and extension removed, so the third is
  // calappts.
  EXPECT_EQ(Correlations(*q), (std::vector<std::string>{"t1", "x", "calappts", "n"}));
  const auto& t = q->SourceTables();
  // The directory is put in front of a bare name, while the name with its own path below stays as
  // written.
  EXPECT_EQ(t[0]->TableName, "D:\\Db\\t1");
  EXPECT_EQ(t[2]->TableName, "C:\\Data\\calappts.dat");
  EXPECT_TRUE(t[3]->InMemory);
  EXPECT_FALSE(t[0]->InMemory);
  EXPECT_TRUE(q->SeveralTables());
  EXPECT_TRUE(q->HasCondition());
  // Correlation names are compared without regard to case, so t1 and T1 collide.
  EXPECT_EQ(ErrorOf("SELECT * FROM t1, T1"), Expected("Duplicate table correlation name 'T1' found in source tables"));

  // A single table; WHERE is no correlation name.
  auto one = Parsed("SELECT a FROM t WHERE a = 1");
  EXPECT_EQ(Correlations(*one), std::vector<std::string>{"t"});
  EXPECT_FALSE(one->SeveralTables());

  // Joins: a right outer join's table goes first; ON conditions join the
  // statement's condition with AND, and their two-table comparisons carry
  // the join kind.
  auto j = Parsed("SELECT * FROM a JOIN b ON a.k = b.k AND b.v > 1 LEFT OUTER JOIN c ON c.k = a.k "
                  "RIGHT JOIN d ON d.k = a.k WHERE a.x = 5");
  EXPECT_EQ(Correlations(*j), (std::vector<std::string>{"d", "a", "b", "c"}));
  // The number follows the order of reading and the list position does not: d was read fourth but
  // moved to the front. Code that uses one for the other picks the wrong table.
  EXPECT_EQ(j->SourceTables()[0]->TableNumber, 4);
  EXPECT_TRUE(j->SeveralTables());
  const TExpressionNode* all = j->Condition();
  // Guards the pointer chains below, which would otherwise dereference null.
  ASSERT_NE(all, nullptr);
  // ((( ON1 AND ON2 ) AND ON3 ) AND WHERE)
  EXPECT_EQ(all->Operator, eoAnd);
  // The WHERE part is the right operand of the topmost AND, since it is joined on last. Each step
  // to the left goes back one ON condition.
  EXPECT_EQ(all->Right->JoinKind, jkPlain);
  EXPECT_EQ(all->Left->Right->JoinKind, jkRightOuter);
  EXPECT_EQ(all->Left->Left->Right->JoinKind, jkLeftOuter);
  // The first ON condition is an AND of its own, so the join kind is checked on its two
  // comparisons separately: a.k = b.k links two tables, b.v > 1 does not.
  const TExpressionNode* on1 = all->Left->Left->Left;
  EXPECT_EQ(on1->Left->JoinKind, jkInner);
  EXPECT_EQ(on1->Right->JoinKind, jkPlain);  // b.v > 1 links no second table
  auto inner = Parsed("SELECT * FROM a INNER JOIN b ON a.k = b.k");
  // With one ON condition and no WHERE there is nothing to combine, so the comparison itself is
  // the root.
  EXPECT_EQ(inner->Condition()->JoinKind, jkInner);
}

TEST(SqlSelect, ClausesAfterFrom) {
  auto q = Parsed("SELECT a, b FROM t GROUP BY a, t.b, 2 ORDER BY 1 DESC, t.b ASCENDING, c NOCASE "
                  "WITH LOCKS ENCRYPTED WITH 'secret';");
  ASSERT_EQ(q->GroupItems().size(), 3u);
  EXPECT_EQ(q->GroupItems()[0]->ColumnName, "a");
  EXPECT_EQ(q->GroupItems()[1]->Qualifier, "t");
  EXPECT_EQ(q->GroupItems()[1]->ColumnName, "b");
  // An item given as a number is kept as a column number, counted from 1, and not as a name.
  EXPECT_EQ(q->GroupItems()[2]->ColumnNo, 2);
  EXPECT_TRUE(q->Grouped());
  ASSERT_EQ(q->OrderItems().size(), 3u);
  EXPECT_EQ(q->OrderItems()[0]->ColumnNo, 1);
  EXPECT_TRUE(q->OrderItems()[0]->Descending);
  EXPECT_EQ(q->OrderItems()[1]->Qualifier, "t");
  EXPECT_FALSE(q->OrderItems()[1]->Descending);
  EXPECT_EQ(q->OrderItems()[2]->ColumnName, "c");
  // NOCASE is written after one item but is recorded for the whole statement.
  EXPECT_TRUE(q->NoCase());
  EXPECT_TRUE(q->Ordered());
  EXPECT_TRUE(q->WithLocks());
  EXPECT_TRUE(q->Encrypted());
  EXPECT_EQ(q->ResultPassword(), "secret");

  TDataQuery live;
  // Set before parsing to show that the parse changes it: a SELECT that writes INTO a result
  // cannot stay live, so the request is withdrawn.
  live.SetLiveRequest(true);
  live.Parse("SELECT a INTO MEMORY 'Result' FROM t");
  EXPECT_FALSE(live.LiveRequest());
  EXPECT_TRUE(live.InMemoryResult());
  EXPECT_EQ(live.ResultName(), "Result");
}

TEST(SqlModify, InsertUpdateDelete) {
  auto ins = Parsed("INSERT INTO t (a, 'Last Name', t.c) VALUES (1, 'O''Brien', ?)");
  EXPECT_EQ(ins->StatementKind(), skInsert);
  // An INSERT is live although nobody asked for it, unlike the SELECT above.
  EXPECT_TRUE(ins->LiveRequest());
  ASSERT_EQ(ins->TargetColumns().size(), 3u);
  EXPECT_EQ(ins->TargetColumns()[1]->ColumnName, "Last Name");
  // In a column list a quoted name is a column at once. In a SELECT list the same spelling stays a
  // string constant.
  EXPECT_EQ(ins->TargetColumns()[1]->Expression->NodeClass, ncColumn);
  EXPECT_EQ(ins->TargetColumns()[2]->Qualifier, "t");
  ASSERT_EQ(ins->Values().size(), 3u);
  // Text is the source as written, with quotes and the doubled apostrophe, while the node's value
  // is the decoded string.
  EXPECT_EQ(ins->Values()[1]->Text, "'O''Brien'");
  EXPECT_EQ(StringValue(*ins->Values()[1]->Expression), "O'Brien");
  ASSERT_EQ(ins->Params().size(), 1u);
  // The parameter list points at the very node that the value's expression owns, so a value set
  // through the list is seen by the expression.
  EXPECT_EQ(ins->Params()[0], ins->Values()[2]->Expression.get());

  // Without a column list every column is a target (bound later).
  auto all = Parsed("INSERT INTO t VALUES (1, 'a')");
  EXPECT_TRUE(all->TargetColumns().empty());
  EXPECT_EQ(all->Values().size(), 2u);
  // MEMORY is a keyword here and not the table's name, so t is the table and x its correlation
  // name.
  EXPECT_EQ(Correlations(*Parsed("insert into MEMORY t x values (1)")), std::vector<std::string>{"x"});

  auto upd = Parsed("UPDATE t SET a = ?, 'b' = b + ? WHERE c = ?");
  EXPECT_EQ(upd->StatementKind(), skUpdate);
  ASSERT_EQ(upd->TargetColumns().size(), 2u);
  EXPECT_EQ(upd->TargetColumns()[1]->ColumnName, "b");
  ASSERT_EQ(upd->Params().size(), 3u);
  EXPECT_EQ(upd->Params()[0], upd->Values()[0]->Expression.get());
  // In 'b' = b + ? the first equals sign is the assignment. The value is the sum b + ?, whose
  // right operand is the marker.
  EXPECT_EQ(upd->Params()[1], upd->Values()[1]->Expression->Right);
  // Markers in SET come before those in WHERE, so values are supplied in the order in which the
  // statement is written.
  EXPECT_EQ(upd->Params()[2], upd->Condition()->Right);
  EXPECT_EQ(Correlations(*Parsed("UPDATE t AS u SET a = 1")), std::vector<std::string>{"u"});
  EXPECT_EQ(Correlations(*Parsed("UPDATE MEMORY t 'u' SET a = NULL")), std::vector<std::string>{"u"});

  auto del = Parsed("DELETE FROM t x WHERE x.a IS NULL;");
  EXPECT_EQ(del->StatementKind(), skDelete);
  EXPECT_EQ(Correlations(*del), std::vector<std::string>{"x"});
  EXPECT_TRUE(del->HasCondition());
  // Without a correlation name the word WHERE must not be taken for one; the table's own name is
  // used.
  EXPECT_EQ(Correlations(*Parsed("DELETE FROM t WHERE a = 1")), std::vector<std::string>{"t"});
}

TEST(SqlStatement, ErrorMessages) {
  // In SELECT a t the t is read as a result name, so the complaint is about a missing FROM at the
  // end of the text. A closing semicolon is accepted but a second statement after it is not. A
  // bare column or marker is no boolean condition, since its type is unknown at this point. The
  // long source column has 250 + 3 + 10 = 263 characters, 8 over the limit. The last text needs
  // its explicit length of 37, or the string would end at the NUL and parse without error.
  const std::pair<std::string, std::string> cases[] = {
      {"", "SELECT, INSERT, UPDATE, or DELETE keyword expected, instead found ''"},
      {"DROP TABLE t", "SELECT, INSERT, UPDATE, or DELETE keyword expected, instead found 'DROP'"},
      {"select * from contacts; select * from t", "End of SELECT statement expected, instead found 'select'"},
      {"SELECT a FROM t HAVING a > 1", "End of SELECT statement expected, instead found 'HAVING'"},
      {"SELECT a AS 1 FROM t", "Symbol or string expected after AS keyword, instead found '1'"},
      {"SELECT a b.1 FROM t", "Symbol or string expected after table correlation name, instead found '1'"},
      {"SELECT a INTO MEMORY 1 FROM t", "Result table name expected in INTO MEMORY clause, instead found '1'"},
      {"SELECT a INTO (x) FROM t", "Result table name expected in INTO clause, instead found '('"},
      {"SELECT a t", "FROM keyword expected, instead found ''"},
      {"SELECT a FROM 1", "Table name expected after FROM keyword, instead found '1'"},
      {"SELECT a FROM t AS 2", "Symbol or string expected after AS keyword, instead found '2'"},
      {"SELECT a FROM t JOIN (u) ON 1 = 1", "Table name expected after JOIN keyword, instead found '('"},
      {"SELECT a FROM t INNER u", "JOIN keyword expected after INNER keyword, instead found 'u'"},
      {"SELECT a FROM t LEFT OUTER u", "JOIN keyword expected after LEFT or OUTER keyword, instead found 'u'"},
      {"SELECT a FROM t RIGHT u", "JOIN keyword expected after RIGHT or OUTER keyword, instead found 'u'"},
      {"SELECT a FROM t JOIN u WHERE a = 1", "ON keyword expected in JOIN clause, instead found 'WHERE'"},
      {"SELECT a FROM t FULL JOIN u ON t.a = u.a", "Full outer joins are currently not supported in QDB SQL SELECT statements"},
      {"SELECT a FROM t WHERE a", "WHERE or JOIN clause must be a boolean expression"},
      {"SELECT a FROM t WHERE a + 1", "WHERE or JOIN clause must be a boolean expression"},
      {"SELECT a FROM t WHERE ?", "WHERE or JOIN clause must be a boolean expression"},
      {"SELECT a FROM t JOIN u ON t.k", "WHERE or JOIN clause must be a boolean expression"},
      {"SELECT a FROM t GROUP a", "BY keyword expected after GROUP keyword, instead found 'a'"},
      {"SELECT a FROM t GROUP BY (a)", "Column name or column number expected in GROUP BY clause, instead found '('"},
      {"SELECT a FROM t GROUP BY 0", "Invalid column number '0' specified in GROUP BY clause"},
      {"SELECT a FROM t ORDER a", "BY keyword expected after ORDER keyword, instead found 'a'"},
      {"SELECT a FROM t ORDER BY a, ", "Column name or column number expected in ORDER BY clause, instead found ''"},
      {"SELECT a FROM t ORDER BY 99999", "Invalid column number '99999' specified in ORDER BY clause"},
      {"SELECT a FROM t WITH LOCK", "LOCKS keyword expected after WITH keyword, instead found 'LOCK'"},
      {"SELECT a FROM t ENCRYPTED 'x'", "WITH keyword expected after ENCRYPTED keyword, instead found 'x'"},
      {"SELECT a FROM t ENCRYPTED WITH", "Password expected after ENCRYPTED WITH keywords, instead found ''"},
      {"SELECT ? FROM t", "Parameters are not allowed in source columns"},
      {"SELECT a LIKE 'x' FROM t", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in source columns"},
      {"SELECT SUM(a) + 1 FROM t", "Aggregate function must be the whole column expression in source columns"},
      {"SELECT " + std::string(250, 'a') + " + " + std::string(10, 'b') + " FROM t",
       "Source column expression exceeds maximum expression length of 255 characters"},
      {"INSERT t VALUES (1)", "INTO keyword expected, instead found 't'"},
      {"INSERT INTO (a) VALUES (1)", "Table name expected after INTO clause, instead found '('"},
      {"INSERT INTO MEMORY (a) VALUES (1)", "Table name expected after INTO keyword, instead found '('"},
      {"INSERT INTO t (a, b VALUES (1)", "Right parentheses expected after list of table columns, instead found 'VALUES'"},
      {"INSERT INTO t (a) (1)", "VALUES keyword expected, instead found '('"},
      {"INSERT INTO t VALUES 1", "Left parentheses expected after VALUES keyword, instead found '1'"},
      {"INSERT INTO t VALUES (1, 2", "Right parentheses expected after list of values, instead found ''"},
      {"INSERT INTO t VALUES (1) x", "End of INSERT statement expected, instead found 'x'"},
      {"INSERT INTO t (a + 1) VALUES (1)", "Invalid column name '+' or table correlation name '' specified in table columns"},
      {"INSERT INTO t (?) VALUES (1)", "Parameters are not allowed in table columns"},
      {"INSERT INTO t VALUES (a LIKE 'x')", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in values"},
      {"UPDATE 1 SET a = 1", "Table name expected, instead found '1'"},
      {"UPDATE t a = 1", "SET keyword expected, instead found '='"},
      {"UPDATE t SET a 1", "Assignment (=) operator expected after column name, instead found '1'"},
      {"UPDATE t SET a = 1 b = 2", "End of UPDATE statement expected, instead found 'b'"},
      {"DELETE t", "FROM keyword expected, instead found 't'"},
      {"DELETE FROM (t)", "Table name expected, instead found '('"},
      {"DELETE FROM t WHERE a = 1 ORDER BY a", "End of DELETE statement expected, instead found 'ORDER'"},
      {"SELECT * FROM " + std::string(300, 'n'), "Name '" + std::string(255, 'n') + "' exceeds maximum length"},
      // A NUL is not read as a blank.
      {std::string("SELECT a FROM t WHERE a = 1\0 OR b = 2", 37), "NUL character at position 28 in SQL statement"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(ErrorOf(text), Expected(message)) << text;
}

TEST(SqlStatement, TableNamesTakeTheDirectoryUnlessTheyHaveAPath) {
  // Counts as a path: a drive letter, even without a backslash after it, a leading double
  // backslash or forward slashes. An extension alone does not, so b.dat still gets the directory.
  auto q = Parsed("SELECT * FROM a, 'b.dat', 'C:x', '\\\\srv\\d\\e', \"/home/o'brien/Data/calappts\"", "D:\\Db\\");
  const auto& t = q->SourceTables();
  EXPECT_EQ(t[0]->TableName, "D:\\Db\\a");
  EXPECT_EQ(t[1]->TableName, "D:\\Db\\b.dat");
  EXPECT_EQ(t[1]->CorrelationName, "b");
  EXPECT_EQ(t[2]->TableName, "C:x");
  EXPECT_EQ(t[3]->TableName, "\\\\srv\\d\\e");
  EXPECT_EQ(t[4]->TableName, "/home/o'brien/Data/calappts");
  EXPECT_EQ(t[4]->CorrelationName, "calappts");
  // The directory's 6 characters and 250 letters make 256, one too many. The limit applies to the
  // completed name and not to the one in the statement.
  EXPECT_EQ(ErrorOf("SELECT * FROM '" + std::string(250, 'x') + "'", "D:\\Db\\"),
            Expected("Table name 'D:\\Db\\" + std::string(249, 'x') + "' exceeds maximum length of 255 characters"));
}

TEST(SqlStatement, ExecutedStatementIsNotParsedAgain) {
  TDataQuery q;
  EXPECT_EQ(q.Parse("SELECT a FROM t"), 0);
  // A second text replaces the first instead of adding to it.
  EXPECT_EQ(q.Parse("SELECT b, c FROM u"), 0);
  // Two columns and one table come from the second text alone; leftovers of the first would give 3
  // and 2.
  EXPECT_EQ(q.ResultColumns().size(), 2u);
  EXPECT_EQ(q.SourceTables().size(), 1u);
}

namespace {

// A parameter descriptor and its bytes in the buffer.
struct ParamBuffer {
  // Each value takes one flag byte followed by its data, and its descriptor's offset points at the
  // flag. The three values of the first test start at 0, 9 and 14: 1 + 8 bytes for the string, 1 +
  // 4 for the integer, 1 + 8 for the float, 23 in total.
  std::vector<TFieldDescriptor> descriptors;
  std::vector<uint8_t> bytes;

  void Add(uint8_t type, const void* value, uint8_t size, bool null = false, uint8_t scale = 0) {
    TFieldDescriptor d;
    // Field numbers start at 1, so the number is taken before the descriptor is added to the list.
    d.SetFieldNumber(static_cast<int16_t>(descriptors.size() + 1));
    d.SetFieldType(type);
    d.SetDataSize(size);
    d.SetScale(scale);
    // Must be read before the flag is appended, as it is the flag's own position. It is stored in
    // 16 bits, which limits the buffer to small test values.
    d.SetOffset(static_cast<int16_t>(bytes.size()));
    descriptors.push_back(d);
    // The flag is 1 for a value and 0 for null. A null's data bytes are still appended, so the
    // layout does not depend on it.
    bytes.push_back(null ? 0 : 1);
    const auto* p = static_cast<const uint8_t*>(value);
    bytes.insert(bytes.end(), p, p + size);
  }
};

}  // namespace

TEST(SqlParams, ValuesGoToTheMarkersInStatementOrder) {
  auto q = Parsed("UPDATE t SET a = ?, b = ? WHERE c = ? AND d = ?");
  ParamBuffer p;
  const char text[] = "O'Brien";
  int32_t number = 42;
  double real = 2.5;
  // sizeof counts the terminator, so 8 bytes are passed for 7 characters. Strings have to arrive
  // terminated.
  p.Add(fldString, text, sizeof text);
  p.Add(fldInteger, &number, 4);
  // Marked null although 2.5 is in the buffer: the marker takes over the type and the null flag.
  p.Add(fldFloat, &real, 8, true);
  // Three values for four markers are accepted; the last marker is left as it was.
  q->SetParams(p.descriptors, p.bytes.data(), p.bytes.size());
  const auto& params = q->Params();
  EXPECT_EQ(params[0]->DataType, fldString);
  EXPECT_EQ(StringValue(*params[0]), "O'Brien");
  EXPECT_EQ(params[0]->IsNull, 0);
  EXPECT_EQ(params[1]->DataType, fldInteger);
  EXPECT_EQ(Int32Value(*params[1]), 42);
  EXPECT_EQ(params[2]->DataType, fldFloat);
  EXPECT_EQ(params[2]->IsNull, 1);
  // The fourth keeps its (missing) value.
  EXPECT_EQ(params[3]->DataType, 0);

  // More values than markers: those that exist are set, then an error.
  p.Add(fldInteger, &number, 4);
  // The fifth value for four markers, which is the one that raises the error.
  p.Add(fldInteger, &number, 4);
  try {
    q->SetParams(p.descriptors, p.bytes.data(), p.bytes.size());
    // Reached if no error is raised, and makes the test fail.
    FAIL();
  } catch (const EQdbEngineError& e) {
    EXPECT_EQ(e.Errors.at(0).Message, "SQL - Internal parameter error");
  }
  // The fourth value was stored before the fifth failed, so an error here does not undo earlier
  // assignments.
  EXPECT_EQ(Int32Value(*params[3]), 42);
}

TEST(SqlParams, LongOrMisplacedValuesAreRefused) {
  auto q = Parsed("SELECT * FROM t WHERE UPPER(a) LIKE ?");
  const std::string fits(254, 'x');
  ParamBuffer ok;
  // 254 characters and the terminator make 255, the longest value that fits and also the largest
  // size that Add's 8-bit argument can carry.
  ok.Add(fldString, fits.c_str(), 255);
  q->SetParams(ok.descriptors, ok.bytes.data(), ok.bytes.size());
  EXPECT_EQ(StringValue(*q->Params()[0]), fits);
  EXPECT_EQ(q->Params()[0]->Size, 255);

  // The size is passed separately from the buffer, so a test can announce fewer bytes than it
  // holds. An accepted value gives "", which matches neither expected message.
  auto refused = [&](ParamBuffer& p, size_t size) {
    try {
      q->SetParams(p.descriptors, p.bytes.data(), size);
    } catch (const EQdbEngineError& e) {
      return e.Errors.at(0).Message;
    }
    return std::string();
  };
  const std::string tooLong(255, 'y');
  ParamBuffer longText;
  longText.Add(fldString, tooLong.data(), 255);  // no room for the terminator
  EXPECT_EQ(refused(longText, longText.bytes.size()), "SQL - String parameter exceeds maximum length of 254 characters");
  ParamBuffer shortBuffer;
  int32_t n = 1;
  shortBuffer.Add(fldInteger, &n, 4);
  // Flag and integer take 5 bytes but 4 are announced, so the value would reach past the end.
  EXPECT_EQ(refused(shortBuffer, 4), "SQL - Internal parameter error");
  ParamBuffer blob;
  // The buffer is long enough here, so the refusal comes from the type.
  blob.Add(fldBlob, &n, 4);
  EXPECT_EQ(refused(blob, blob.bytes.size()), "SQL - Internal parameter error");
  // Nothing was taken from the refused values.
  EXPECT_EQ(StringValue(*q->Params()[0]), fits);
}
