/*
 * Turns the text of a schema, one statement per line, into table definitions, and compares a
 * definition's fields with those of an open table. Each line is split into tokens, and a cursor
 * over them is moved on by the method that handles the statement. Order matters in the text: the
 * other statements act on the table opened last, and an index can name just the fields already
 * read. The first error throws with source and line, so no partial result comes back. One list of
 * type words serves both reading and printing, and the comparison relies on the printed form.
 */
#include "engine/tools/qdb_schema.h"

#include "engine/field_types.h"
#include "engine/index_page.h"
#include "platform/core/strings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The Quoted flag is what separates data from syntax: a quoted "(" or "desc" has the same Text as
// the bare one but is not taken as punctuation or as a keyword. Length limits are tested on Text,
// where a character such as é is one byte, not on the two bytes it has in Shown.
struct TToken {
  std::string Text;   // Windows-1252, as stored
  std::string Shown;  // the schema's own bytes, for messages: what the user wrote
  bool Quoted = false;
  bool Is(const char* word) const { return !Quoted && SameText(Text, word); }
  // Text holds what was written: no character became '?'.
  bool Whole() const { return Utf8FitsAnsi(Shown); }
};

struct TTypeName {
  const char* Name;
  uint8_t Type;
  uint8_t Subtype;
  bool Sized;   // takes (size)
  bool Scaled;  // takes (scale)
};

// Several words share a Type and differ in Subtype alone, as integer and autoinc do.
// SchemaTypeText searches by that pair and takes the first hit, so a new row needs a pair of its
// own to be printed under its own word.
const TTypeName kTypes[] = {
    {"string", fldString, 0, true, false},      {"bytes", fldBytes, 0, true, false},
    {"varbytes", fldVarBytes, 0, true, false},  {"date", fldDate, 0, false, false},
    {"time", fldTime, 0, false, false},         {"timestamp", fldTimeStamp, 0, false, false},
    {"boolean", fldBoolean, 0, false, false},   {"smallint", fldSmallInt, 0, false, false},
    {"integer", fldInteger, 0, false, false},   {"autoinc", fldInteger, fldstAutoInc, false, false},
    {"word", fldWord, 0, false, false},         {"longword", fldLongWord, 0, false, false},
    {"float", fldFloat, 0, false, false},       {"money", fldFloat, fldstMoney, false, false},
    {"bcd", fldBCD, 0, false, true},            {"extended", fldExtended, 0, false, false},
    {"blob", fldBlob, 0, false, false},         {"memo", fldBlob, fldstMemo, false, false},
    {"fmtmemo", fldBlob, fldstFmtMemo, false, false}, {"graphic", fldBlob, fldstGraphic, false, false},
    {"typedbinary", fldBlob, fldstTypedBinary, false, false},
};

// Good for one text: Read moves the tables out at the end, while the line count and the primary
// index flag are not set back.
class TSchemaReader {
 public:
  TSchemaReader(const std::string& source) : FSource(source) {}

  std::vector<TSchemaTable> Read(const std::string& text) {
    // Editors that save UTF-8 may put a byte-order mark in front; it is no
    // part of the first line.
    size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    // With <= a last line without a line feed is still read, and so is an empty text. After a
    // final line feed this gives one more empty line, which yields no tokens and does nothing.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      ++FLine;
      Tokenize(text.substr(start, end - start));
      // Skipping lines that are blank or hold just a comment lets Statement and Table rely on a
      // first token being there.
      if (!FTokens.empty()) Statement();
      start = end + 1;
    }
    // FTables is a member, so a plain return would copy it; the move hands over the contents.
    return std::move(FTables);
  }

 private:
  [[noreturn]] void Error(const std::string& message) const {
    throw ESchemaError(FSource + ":" + std::to_string(FLine) + ": " + message);
  }

  void Tokenize(const std::string& line) {
    FTokens.clear();
    FAt = 0;
    // A control byte has no place in a schema (a NUL would match every
    // separator test below and stop the word scan from moving on).
    for (size_t k = 0; k < line.size(); ++k) {
      // Without the cast, bytes of UTF-8 characters would be negative where char is signed, and
      // would pass for control bytes. The column in the message counts bytes from 1, and the test
      // covers comments and quoted text too.
      const auto b = static_cast<unsigned char>(line[k]);
      if ((b < 0x20 && b != '\t' && b != '\r') || b == 0x7F) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", b);
        Error(std::string("control character ") + code + " in column " + std::to_string(k + 1));
      }
    }
    size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (c == '#') {
        break;
      } else if (c == '(' || c == ')' || c == ',') {
        FTokens.push_back({std::string(1, c), std::string(1, c), false});
        ++i;
      } else if (c == '"') {
        std::string text;
        ++i;
        // A quote ends the text unless another follows at once: "a""b" gives a"b, and "" alone
        // gives an empty quoted token. Text cannot run on to the next line.
        for (;;) {
          if (i >= line.size()) Error("text without its closing quote");
          if (line[i] == '"') {
            if (i + 1 < line.size() && line[i + 1] == '"') {
              text += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          text += line[i++];
        }
        FTokens.push_back({Utf8ToAnsi(text), text, true});
      } else {
        // The first character is no separator, so at least one is taken and the outer loop moves
        // on. Words end at punctuation without a blank: string(15) becomes the four tokens string,
        // (, 15 and ).
        size_t from = i;
        while (i < line.size() && !std::strchr(" \t\r#(),\"", line[i])) ++i;
        const std::string word = line.substr(from, i - from);
        FTokens.push_back({Utf8ToAnsi(word), word, false});
      }
    }
  }

  bool AtEnd() const { return FAt >= FTokens.size(); }
  // Past the end this answers an empty unquoted token, which matches no keyword or parenthesis, so
  // callers can look ahead without testing AtEnd first.
  const TToken& Peek() const {
    static const TToken kNone;
    return AtEnd() ? kNone : FTokens[FAt];
  }
  // The reference stays good while the statement is handled, because FTokens changes only in
  // Tokenize; callers keep one token while they fetch the next.
  const TToken& Next(const char* what) {
    if (AtEnd()) Error(std::string("missing ") + what);
    return FTokens[FAt++];
  }
  void Expect(const char* punctuation) {
    const TToken& t = Next(punctuation);
    if (t.Quoted || t.Text != punctuation) Error(std::string("expected ") + punctuation + " before '" + t.Shown + "'");
  }
  void EndOfStatement() {
    if (!AtEnd()) Error("unexpected '" + Peek().Shown + "'");
  }
  uint32_t Number(const char* what, uint32_t limit) {
    const TToken& t = Next(what);
    // strtoull sets errno on overflow but does not clear it, so an old error would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose: 0x10 is 16 and 010 is 8, while 08 stops at the 8 and is
    // refused by the test on end. A minus sign needs its own test because strtoull wraps
    // negatives: -18446744073709551615 would come out as 1. Since value is at most limit, the cast
    // below loses nothing.
    unsigned long long value = std::strtoull(t.Text.c_str(), &end, 0);
    if (t.Quoted || t.Text.empty() || *end != 0 || errno != 0 || t.Text[0] == '-' || value > limit) {
      Error(std::string("'") + t.Shown + "' is not a valid " + what);
    }
    return static_cast<uint32_t>(value);
  }
  // A name or a text must reach the table as written, never with '?' for
  // what Windows-1252 cannot hold.
  const TToken& NameToken(const char* what) {
    const TToken& t = Next(what);
    if (!t.Whole()) Error(t.Shown + " cannot be stored in a table's names");
    return t;
  }
  const TToken& TextToken(const char* what) {
    const TToken& t = Next(what);
    if (!t.Whole()) Error("'" + t.Shown + "' cannot be stored in a table's texts");
    return t;
  }
  // The reference is good until the next table statement, whose push_back may move the tables.
  TSchemaTable& Table() {
    if (FTables.empty()) Error("'" + FTokens[0].Shown + "' before the first table");
    return FTables.back();
  }

  // Branches that return leave it to the called method to use up the line; the others fall through
  // to EndOfStatement, which refuses leftover words.
  void Statement() {
    const TToken& keyword = Next("statement");
    if (keyword.Is("table")) return TableStatement();
    // Fetched before the keyword is tested, so whatever word other than table comes first, even an
    // unknown one, is reported as standing before the first table.
    TDataFile::TTableDefinition& d = Table().Definition;
    if (keyword.Is("description")) {
      d.Description = TextToken("description").Text;
      if (d.Description.size() > 50) Error("the description is longer than 50 characters");
    } else if (keyword.Is("locale")) {
      d.Locale = static_cast<uint16_t>(Number("language id", 0xFFFF));
      if (!AtEnd()) d.SortId = static_cast<uint16_t>(Number("sort id", 0xFFFF));
    } else if (keyword.Is("blobblock")) {
      d.BlobBlockSize = Number("blob block size", 0xFFFFFFFF);
    } else if (keyword.Is("encrypted")) {
      d.Encrypted = true;
    } else if (keyword.Is("field")) {
      return FieldStatement(d);
    } else if (keyword.Is("primary")) {
      if (FPrimarySeen) Error("a second primary index");
      FPrimarySeen = true;
      return IndexStatement(d.PrimaryIndex, d, true);
    } else if (keyword.Is("index")) {
      TDataFile::TIndexDefinition index{};
      const TToken& name = NameToken("index name");
      // Must come before the copy: the length goes to byte 0 and the text to bytes 1 to 30 at
      // most, clear of the option bytes that IndexStatement sets from 33 on.
      if (name.Text.size() > 30) Error("the index name '" + name.Shown + "' is longer than 30 characters");
      index[0] = static_cast<uint8_t>(name.Text.size());
      std::memcpy(&index[1], name.Text.data(), name.Text.size());
      IndexStatement(index, d, false);
      d.SecondaryIndexes.push_back(index);
      return;
    } else {
      Error("unknown statement '" + keyword.Shown + "'");
    }
    EndOfStatement();
  }

  void TableStatement() {
    // No NameToken is needed here: a character that became '?' fails the test for letters, digits
    // and _ below.
    const TToken& name = Next("table name");
    bool plain = !name.Text.empty() && name.Text.size() <= 64;
    for (char c : name.Text) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) plain = false;
    }
    // The name becomes a file name in the target folder: nothing in it may
    // lead elsewhere.
    if (!plain) Error("'" + name.Shown + "' is not a plain table name (letters, digits and _)");
    for (const TSchemaTable& t : FTables) {
      if (SameText(t.Name, name.Text)) Error("table '" + name.Shown + "' appears twice");
    }
    EndOfStatement();
    FTables.push_back({name.Text, {}});
    // The limit of one primary index holds per table, so each new table starts afresh.
    FPrimarySeen = false;
  }

  void FieldStatement(TDataFile::TTableDefinition& d) {
    const TToken& name = NameToken("field name");
    const TToken& typeWord = Next("field type");
    const TTypeName* type = nullptr;
    for (const TTypeName& t : kTypes) {
      if (typeWord.Is(t.Name)) type = &t;
    }
    if (!type) Error("unknown field type '" + typeWord.Shown + "'");
    TFieldDescriptor f;
    // Field numbers count from 1 in the order of the lines: with two fields read, the next gets 3.
    f.SetFieldNumber(static_cast<int16_t>(d.Fields.size() + 1));
    f.SetFieldName(name.Text.substr(0, 255));
    if (name.Text.size() > 30) Error("the field name '" + name.Shown + "' is longer than 30 characters");
    f.SetFieldType(type->Type);
    f.SetSubtype(type->Subtype);
    // A size is required, so string without "(" is an error; a scale may be left out, and bcd
    // alone then keeps the scale the descriptor started with.
    if (type->Sized) {
      Expect("(");
      f.SetDeclaredSize(static_cast<uint8_t>(Number("size", 255)));
      Expect(")");
    } else if (type->Scaled && Peek().Text == "(" && !Peek().Quoted) {
      Expect("(");
      f.SetScale(static_cast<uint8_t>(Number("scale", 255)));
      Expect(")");
    }
    while (!AtEnd()) {
      const TToken& option = Next("field option");
      if (option.Is("required")) {
        f.SetRequired(true);
      } else if (option.Is("default") || option.Is("min") || option.Is("max")) {
        // The next token is the value whatever it says, quoted or bare: default required stores
        // the text required and does not set the flag. It is not checked against the field's type
        // here.
        const TToken& given = TextToken("value");
        const std::string& value = given.Text;
        if (value.size() > 50) Error("the value '" + given.Shown + "' is longer than 50 characters");
        if (option.Is("default")) f.SetDefaultValue(value);
        if (option.Is("min")) f.SetMinValue(value);
        if (option.Is("max")) f.SetMaxValue(value);
      } else {
        Error("unknown field option '" + option.Shown + "'");
      }
    }
    d.Fields.push_back(f);
  }

  // Fills the definition by byte offset. Each key field has a direction byte from 38 on and a
  // two-byte field number from 54 on; with 16 fields these take 38 to 53 and 54 to 85, so the two
  // areas meet without overlapping.
  void IndexStatement(TDataFile::TIndexDefinition& index, const TDataFile::TTableDefinition& d, bool primary) {
    Expect("(");
    int count = 0;
    for (;;) {
      // An empty list or a comma before the closing parenthesis ends in an error, since ")" is
      // then taken as a field name and not found.
      const TToken& field = NameToken("index field");
      int number = 0;
      for (size_t i = 0; i < d.Fields.size(); ++i) {
        if (SameText(d.Fields[i].FieldName(), field.Text)) number = static_cast<int>(i + 1);
      }
      if (number == 0) Error("index field '" + field.Shown + "' is not a field declared above");
      // Tested before the writes: a seventeenth field would put its direction byte at 54, on top
      // of the first field number.
      if (count == kMaxKeyFieldsInSchema) Error("more than 16 fields in one index");
      le::Put16(&index[54 + 2 * count], static_cast<uint16_t>(number));
      if (Peek().Is("desc")) {
        index[38 + count] = 1;
        ++FAt;
      } else if (Peek().Is("asc")) {
        ++FAt;
      }
      ++count;
      const TToken& separator = Next(")");
      if (separator.Quoted || (separator.Text != "," && separator.Text != ")")) {
        Error("expected , or ) before '" + separator.Shown + "'");
      }
      if (separator.Text == ")") break;
    }
    while (!AtEnd()) {
      const TToken& option = Next("index option");
      if (option.Is("descending")) {
        index[33] = 1;
      } else if (option.Is("nocase")) {
        // On a primary index unique is refused, and falls through to the message about an unknown
        // option.
        index[34] = 1;
      } else if (option.Is("unique") && !primary) {
        index[35] = 1;
      } else if (option.Is("compress")) {
        const TToken& mode = Next("compression");
        // The position in this list is the value stored at byte 36, from 0 for none to 3 for full,
        // so the order must not change.
        const char* modes[] = {"none", "duplicate", "trailing", "full"};
        int found = -1;
        for (int i = 0; i < 4; ++i) {
          if (mode.Is(modes[i])) found = i;
        }
        if (found < 0) Error("unknown compression '" + mode.Shown + "' (none, duplicate, trailing, full)");
        index[36] = static_cast<uint8_t>(found);
      } else {
        Error("unknown index option '" + option.Shown + "'");
      }
    }
  }

  static constexpr int kMaxKeyFieldsInSchema = 16;
  std::string FSource;
  int FLine = 0;
  std::vector<TToken> FTokens;
  size_t FAt = 0;
  std::vector<TSchemaTable> FTables;
  bool FPrimarySeen = false;
};

}  // namespace

// The two checks here need the whole text, as a table's fields may follow on later lines; their
// messages therefore carry no line number.
std::vector<TSchemaTable> ParseSchema(const std::string& text, const std::string& source) {
  TSchemaReader reader(source);
  std::vector<TSchemaTable> tables = reader.Read(text);
  if (tables.empty()) throw ESchemaError(source + ": no table in the schema");
  for (const TSchemaTable& t : tables) {
    if (t.Definition.Fields.empty()) throw ESchemaError(source + ": table '" + t.Name + "' has no fields");
  }
  return tables;
}

bool Utf8FitsAnsi(std::string_view utf8) {
  std::string room;
  return Utf8ToAnsiWhole(utf8, room);
}

// Inverse of the lookup in FieldStatement. A pair that kTypes lacks is printed as its two numbers,
// such as "type 40/2", so the comparison still works for it.
std::string SchemaTypeText(const TFieldDescriptor& field) {
  for (const TTypeName& t : kTypes) {
    if (t.Type != field.FieldType() || t.Subtype != field.Subtype()) continue;
    if (t.Sized) return std::string(t.Name) + "(" + std::to_string(field.DeclaredSize()) + ")";
    if (t.Scaled) return std::string(t.Name) + "(" + std::to_string(field.Scale()) + ")";
    return t.Name;
  }
  return "type " + std::to_string(field.FieldType()) + "/" + std::to_string(field.Subtype());
}

std::vector<std::string> SchemaFieldDifferences(const TDataFile& file, const TSchemaTable& table,
                                                const std::string& source) {
  const std::vector<TFieldDescriptor>& wanted = table.Definition.Fields;
  const int count = file.StoredFieldCount();
  auto shown = [](const TFieldDescriptor& d) { return d.FieldName() + " " + SchemaTypeText(d); };
  std::vector<std::string> differences;
  // Fields are paired by position up to the longer list: with 3 stored and 5 wanted, 4 and 5 are
  // reported missing. One field inserted early can thus make those after it differ as well. Both
  // range tests come before the list in question is read at n.
  for (int n = 1; n <= std::max<int>(count, static_cast<int>(wanted.size())); ++n) {
    const std::string number = "field " + std::to_string(n);
    if (n > count) {
      differences.push_back(number + " " + shown(wanted[n - 1]) + " is missing");
      continue;
    }
    const TFieldDescriptor& d = file.StoredDescriptor(n);
    if (static_cast<size_t>(n) > wanted.size()) {
      differences.push_back(number + " " + shown(d) + " is one " + source + " does not have");
      continue;
    }
    const TFieldDescriptor& w = wanted[n - 1];
    // Names are matched as the engine finds fields: without regard to case.
    if (!AnsiSameText(d.FieldName(), w.FieldName()) || SchemaTypeText(d) != SchemaTypeText(w))
      differences.push_back(number + " is " + shown(d) + " where " + source + " has " + shown(w));
  }
  return differences;
}
