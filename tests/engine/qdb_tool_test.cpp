// The qdb tool run as a real process: tables created from a schema, schema
// mistakes reported with their line, engine refusals passed on, SQL run on
// the tables.
#include "data_file_test_support.h"

#include "engine/engine_globals.h"
#include "engine/file_session.h"
#include "engine/index_file.h"
#include "platform/os/large_pages.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>

namespace {

const char kQdb[] = QN_TEST_BINARY_DIR "/engine/tools/qdb";

struct TRun {
  int Exit = -1;
  std::string Output;  // stdout and stderr together
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs qdb with the arguments; env is a shell assignment prefix ("" for none);
// input, when given, is the standard input.
TRun Qdb(const std::vector<std::string>& args, const std::string& env = "env -u QDB_PASSWORD",
         const std::string& input = "") {
  std::string command = (input.empty() ? "" : "printf '%s' " + Quote(input) + " | ") + env + " " + Quote(kQdb);
  for (const std::string& a : args) command += " " + Quote(a);
  command += " 2>&1";
  TRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
  int status = pclose(pipe);
  run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs qdb in a child whose address space is held to `limit` bytes: its
// output (stdout and stderr together), and its exit status or the signal
// that ended it.
struct TLimitedRun {
  int Exit = -1;
  int Signal = 0;
  std::string Output;
};

TLimitedRun QdbWithin(size_t limit, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(kQdb)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  TLimitedRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    unsetenv("QDB_PASSWORD");
    const rlimit space{limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0) _exit(126);
    execv(kQdb, argv.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) run.Output.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
  if (WIFEXITED(status)) run.Exit = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
  return run;
}

const char kSchema[] = R"(# two small tables
table people
  description "People we know"
  field Id autoinc
  field Name string(20) required
  field Born date min "1/1/1900"
  field Score integer default 7 max 100
  field Notes memo
  primary (Id)
  index ByName (Name, Born desc) compress full
  index ByScore (Score) unique

TABLE secrets   # words in any case
  encrypted
  field Code string(8)
  field Price bcd(2) default 1.50
)";

class QdbToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    CurrentFileSession()->RemoveAllPasswords();
  }
  std::string WriteSchema(const std::string& text) {
    std::string path = folder_.File("schema.txt");
    WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  std::string Dir() const { return folder_.File(""); }
  TempFolder folder_;
};

}  // namespace

TEST_F(QdbToolTest, CreatesTheSchemasTablesAndLeavesExistingOnes) {
  std::string schema = WriteSchema(kSchema);
  TRun run = Qdb({"create", Dir(), schema}, "QDB_PASSWORD=Hush");
  ASSERT_EQ(run.Exit, 0) << run.Output;

  TDataFile people;
  people.SetFileName(folder_.File("people"));
  people.OpenFile();
  EXPECT_EQ(people.StoredFieldCount(), 5);
  EXPECT_EQ(StoredDescription(people.Header()), "People we know");
  EXPECT_TRUE(people.StoredDescriptor(2).Required());
  EXPECT_EQ(people.StoredDescriptor(4).DefaultValue(), "7");
  EXPECT_EQ(people.Header().BlobFieldCount(), 1);
  people.CloseFile();
  std::vector<uint8_t> idx = ReadWholeFile(folder_.File("people.IDX"));
  ASSERT_GE(idx.size(), 4096u);
  TIndexDescriptor byName = TIndexDescriptor::Decode(&idx[14 + 120]);
  EXPECT_EQ(byName.Name, "ByName");
  EXPECT_EQ(byName.FieldCount, 2);
  EXPECT_EQ(byName.FieldDescending[1], 1);
  EXPECT_EQ(byName.Compression, 3);
  EXPECT_TRUE(TIndexDescriptor::Decode(&idx[14 + 240]).Unique);

  TDataFile secrets;
  secrets.SetFileName(folder_.File("secrets"));
  EXPECT_EQ(EngineCode([&] { secrets.OpenFile(); }), 10498);
  CurrentFileSession()->AddPassword("Hush");
  secrets.OpenFile();
  EXPECT_EQ(secrets.StoredDescriptor(2).Scale(), 2);
  secrets.CloseFile();

  // A second run leaves both tables alone; --replace makes them anew.
  std::vector<uint8_t> before = ReadWholeFile(folder_.File("people.DAT"));
  std::filesystem::remove(folder_.File("people.IDX"));
  run = Qdb({"create", Dir(), schema}, "QDB_PASSWORD=Hush");
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_NE(run.Output.find("exists"), std::string::npos) << run.Output;
  EXPECT_FALSE(std::filesystem::exists(folder_.File("people.IDX")));
  run = Qdb({"create", "--replace", Dir(), schema}, "QDB_PASSWORD=Hush");
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_TRUE(std::filesystem::exists(folder_.File("people.IDX")));
}

TEST_F(QdbToolTest, SchemaMistakesAreReportedWithTheirLine) {
  struct Case {
    std::string schema;
    const char* message;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"field Id integer\n", ":1: 'field' before the first table"},
      // A UTF-8 byte-order mark in front is skipped, not read as a word.
      {"\xEF\xBB\xBFtable t\n  field Id integr\n", ":2: unknown field type 'integr'"},
      // A control byte, a NUL among them, stops the reading at its line.
      {"table t\n  field Id integer\0\n"s, ":2: control character 0x00 in column 19"},
      {"table t\n  description \"a\x01" "b\"\n", ":2: control character 0x01 in column 17"},
      {"table t\n  field Id integr\n", ":2: unknown field type 'integr'"},
      {"table t\n  field Name string\n", ":2: missing ("},
      {"table t\n  field Id integer\n  index ById (Nr)\n", ":3: index field 'Nr' is not a field declared above"},
      {"table ../t\n", ":1: '../t' is not a plain table name"},
      // Names in messages are the schema's bytes, as the user wrote them.
      {"table 人々\n", ":1: '人々' is not a plain table name"},
      {"table Ärger\n", ":1: 'Ärger' is not a plain table name"},
      {"table t\n  field Größe 数\n", ":2: unknown field type '数'"},
      // What Windows-1252 cannot hold is refused as written, never stored as '?'.
      {"table t\n  field 名前 string(10)\n", ":2: 名前 cannot be stored in a table's names"},
      {"table t\n  field Id integer\n  index 索引 (Id)\n", ":3: 索引 cannot be stored in a table's names"},
      {"table t\n  field Id integer\n  primary (Id, 名前)\n", ":3: 名前 cannot be stored in a table's names"},
      {"table t\n  description \"人々の表\"\n", ":2: '人々の表' cannot be stored in a table's texts"},
      {"table t\n  field Name string(9) default \"名\"\n", ":2: '名' cannot be stored in a table's texts"},
      {"table t\n  description \"open\n", ":2: text without its closing quote"},
      {"table t\n  field Id integer\n  primary (Id) sideways\n", ":3: unknown index option 'sideways'"},
      {"table t\n  blobblock many\n", ":2: 'many' is not a valid blob block size"},
      {"table t\n", "table 't' has no fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    TRun run = Qdb({"create", Dir(), WriteSchema(c.schema)});
    EXPECT_EQ(run.Exit, 2);
    EXPECT_NE(run.Output.find(c.message), std::string::npos) << run.Output;
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.File("t.DAT")));
}

// A Bytes or VarBytes field of size 0 (which creation now refuses) in a
// table made before: the check reports its size.
TEST_F(QdbToolTest, CheckReportsAFieldOfSizeZero) {
  for (uint8_t type : {fldBytes, fldVarBytes}) {
    SCOPED_TRACE(static_cast<int>(type));
    std::vector<TFieldDescriptor> fields = {MakeField(1, "Id", fldInteger, 0, fldstAutoInc),
                                            MakeField(2, "Raw", type, 0)};
    TDataHeader h;
    h.SetVersion(kDataFileVersion);
    h.SetRecordSize(static_cast<uint16_t>(LayoutFields(fields)));
    h.SetNextNewRecord(1);
    TDataFile file;
    file.SetFileName(folder_.File("zero"));
    file.SetExclusive(true);
    file.DefineTable(h, fields);
    file.CreateNew();
    file.CloseFile();
    TRun run = Qdb({"check", folder_.File("zero")});
    EXPECT_EQ(run.Exit, 1) << run.Output;
    EXPECT_NE(run.Output.find("field Raw: declared size 0 (sizes run from 1 to 250)"), std::string::npos)
        << run.Output;
    for (const char* ext : {".DAT", ".IDX"}) std::filesystem::remove(folder_.File(std::string("zero") + ext));
  }
}

TEST_F(QdbToolTest, EngineRefusalsAndMissingPasswordsFailTheRun) {
  // A definition the engine refuses is a wrong schema, as the help says.
  TRun run = Qdb({"create", Dir(), WriteSchema("table t\n  field 9Lives integer\n")});
  EXPECT_EQ(run.Exit, 2);
  EXPECT_NE(run.Output.find("QDB Engine Error # 10038"), std::string::npos) << run.Output;

  run = Qdb({"create", Dir(), WriteSchema("table t\n  encrypted\n  field Id integer\n")});
  EXPECT_EQ(run.Exit, 2);
  EXPECT_NE(run.Output.find("QDB_PASSWORD"), std::string::npos) << run.Output;
  EXPECT_FALSE(std::filesystem::exists(folder_.File("t.DAT")));

  EXPECT_EQ(Qdb({"frobnicate"}).Exit, 2);
  run = Qdb({"--help"});
  EXPECT_EQ(run.Exit, 0);
  EXPECT_NE(run.Output.find("compress none|duplicate|trailing|full"), std::string::npos);
}

namespace {

// The people table of kSchema with three records, the second deleted:
// "Zoë<tab>A" born 2 January 2000, score 5, a two-line memo; "Bob"; "Eve"
// born a day later, score 9, no memo.
class QdbTableTest : public QdbToolTest {
 protected:
  void SetUp() override {
    QdbToolTest::SetUp();
    ASSERT_EQ(Qdb({"create", Dir(), WriteSchema(kSchema)}, "QDB_PASSWORD=Hush").Exit, 0);
    TDataFile file;
    file.SetFileName(Table());
    file.OpenFile();
    auto insert = [&](const std::string& name, int32_t born, int32_t score, const std::string& notes) {
      std::vector<uint8_t> b(file.RecordBufferSize());
      file.InitRecordBuffer(b.data());
      file.SetField(2, b.data(), name.c_str());
      if (born != 0) file.SetField(3, b.data(), &born);
      if (score != 0) file.SetField(4, b.data(), &score);
      if (!notes.empty()) {
        ASSERT_EQ(file.OpenBlob(b.data(), 5), 0);
        ASSERT_EQ(file.WriteBlob(b.data(), 5, 0, static_cast<uint32_t>(notes.size()), notes.data()), 0);
      }
      file.InsertRecord(b.data(), false);
      file.CloseAllBlobs();
    };
    insert("Zo\xEB\tA", 730121, 5, "line 1\nline 2");
    insert("Bob", 730121, 0, "");
    insert("Eve", 730122, 9, "");
    ASSERT_TRUE(file.GoToRecord(2));
    file.DeleteRecord(false);
    file.CloseFile();
  }
  std::string Table() const { return folder_.File("people"); }
  // The data and blob files of another table (its fields not those of
  // people's indexes), made beside the people table.
  std::pair<std::vector<uint8_t>, std::vector<uint8_t>> OtherTablesFiles() {
    EXPECT_EQ(Qdb({"create", Dir(),
                   WriteSchema("table others\n  field Id autoinc\n  field Name string(40)\n  field At timestamp\n"
                               "  field Notes memo\n  primary (Id)\n  index ByAt (At)\n")})
                  .Exit,
              0);
    return {ReadWholeFile(folder_.File("others.DAT")), ReadWholeFile(folder_.File("others.BLB"))};
  }
  // Byte offset of field n of record slot `slot` in the data file.
  size_t At(int slot, int field) {
    TDataFile file;
    file.SetFileName(Table());
    file.OpenFile();
    size_t at = 127 + 768 * 5 + static_cast<size_t>(slot - 1) * file.RecordSize();
    if (field > 0) at += file.StoredDescriptor(field).Offset();
    file.CloseFile();
    return at;
  }
};

}  // namespace

TEST_F(QdbTableTest, DumpPrintsTheActiveRecordsAsText) {
  TRun run = Qdb({"dump", Table()});
  ASSERT_EQ(run.Exit, 0) << run.Output;
  EXPECT_EQ(run.Output,
            "Id\tName\tBorn\tScore\tNotes\n"
            "1\tZo\xC3\xAB\\tA\t2000-01-02\t5\tline 1\\nline 2\n"
            "3\tEve\t2000-01-03\t9\t\n");
}

// create --replace over a table one of whose files nobody may write is
// refused naming that file, and every file of the table stays as it was
// (the records still there); with the files writable it makes the table
// anew, empty.
TEST_F(QdbTableTest, ReplaceRefusedByAReadOnlyFileKeepsTheWholeTable) {
  const std::string dump = Qdb({"dump", Table()}).Output;
  ASSERT_NE(dump.find("Eve"), std::string::npos) << dump;
  const std::string reason = geteuid() == 0 ? "no one has permission to write it" : "Permission denied";
  for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
    SCOPED_TRACE(ext);
    std::vector<std::vector<uint8_t>> before;
    for (const char* e : {".DAT", ".IDX", ".BLB"}) before.push_back(ReadWholeFile(Table() + e));
    chmod((Table() + ext).c_str(), 0444);
    const TRun run = Qdb({"create", "--replace", Dir(), WriteSchema(kSchema)}, "QDB_PASSWORD=Hush");
    chmod((Table() + ext).c_str(), 0644);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Output.find("Access denied to data file " + Table() + ext + ": " + reason), std::string::npos)
        << run.Output;
    std::vector<std::vector<uint8_t>> after;
    for (const char* e : {".DAT", ".IDX", ".BLB"}) after.push_back(ReadWholeFile(Table() + e));
    EXPECT_TRUE(after == before);
    EXPECT_EQ(Qdb({"dump", Table()}).Output, dump);
  }
  ASSERT_EQ(Qdb({"create", "--replace", Dir(), WriteSchema(kSchema)}, "QDB_PASSWORD=Hush").Exit, 0);
  EXPECT_EQ(Qdb({"dump", Table()}).Output, "Id\tName\tBorn\tScore\tNotes\n");
  EXPECT_FALSE(std::filesystem::exists(Table() + ".RPL"));
}

TEST_F(QdbTableTest, CheckFindsNothingInASoundTable) {
  TRun run = Qdb({"check", Table()});
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_NE(run.Output.find("no problems found"), std::string::npos) << run.Output;
}

TEST_F(QdbTableTest, CheckReportsEachDamage) {
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>& dat, std::vector<uint8_t>& idx, std::vector<uint8_t>& blb)> apply;
    std::string report;
  };
  // A file the open refuses is named, with what is wrong in it.
  auto refused = [&](const char* extension, const char* kind, const char* what) {
    return "cannot be opened: the " + std::string(kind) + " file " + Table() + extension + " is damaged: " + what +
           " (QDB Engine Error # ";
  };
  const size_t record1 = At(1, 0), record3 = At(3, 0), name1 = At(1, 2), name3 = At(3, 2), notes3 = At(3, 5);
  const auto others = OtherTablesFiles();
  const Damage damages[] = {
      {"another table's data file beside the index file",
       [&](auto& dat, auto&, auto& blb) {
         dat = others.first;
         blb = others.second;
       },
       "index ByName: its key is 31 bytes long, but the data file's fields Name, At make a key of 55; the index "
       "file is not this data file's"},
      {"a name changed behind the indexes",
       [&](auto& dat, auto&, auto&) { dat[name1 + 1] = 'X'; }, "record 1: its key is missing from index ByName"},
      {"a row id used twice",
       [&](auto& dat, auto&, auto&) { std::memcpy(&dat[record3 + 5], &dat[record1 + 5], 4); },
       "record 3: row id 1 also belongs to record 1"},
      {"a wrong slot number", [&](auto& dat, auto&, auto&) { dat[record3 + 1] = 7; }, "record 3: carries slot number 7"},
      {"a deleted chain into an active record", [&](auto& dat, auto&, auto&) { dat[9] = 3; },
       "the deleted chain leads to record 3, which is not deleted"},
      {"a record count off by one", [&](auto&, auto& idx, auto&) { ++idx[3974]; },
       "the index file counts 3 records, the data file 2"},
      {"a broken memo chain", [&](auto&, auto&, auto& blb) { blb[512 + 10] ^= 0x55; }, "Notes blob unreadable"},
      {"a blob file cut short", [&](auto&, auto&, auto& blb) { blb.resize(512); },
       "record 1: Notes blob unreadable: QDB Engine Error # 8963 BLOB block buffers corrupt in data file " + Table() +
           ".BLB\n"},
      {"a cut index file", [&](auto&, auto& idx, auto&) { idx.resize(4096 + 100); }, "ByName"},
      // Bytes whose values the format defines.
      {"a flag byte neither 0 nor 1", [&](auto& dat, auto&, auto&) { dat[name1] = 2; }, "record 1: Name flag byte 2"},
      {"data under a null field", [&](auto& dat, auto&, auto&) { dat[notes3 + 2] = 7; },
       "record 3: Notes is null but its data is not 0"},
      {"a text without its end", [&](auto& dat, auto&, auto&) { std::memset(&dat[name3 + 1], 'x', 21); },
       "record 3: Name text runs past its size"},
      {"a required flag of 2", [&](auto& dat, auto&, auto&) { dat[127 + 768 + 92] = 2; }, "field Name: required flag 2"},
      {"a wrong scale copy", [&](auto& dat, auto&, auto&) { dat[127 + 768 * 2 + 89] = 1; },
       "field Born: scale 0 but its copy 1"},
      {"a reserved blob header byte", [&](auto&, auto&, auto& blb) { blb[300] = 1; },
       "reserved bytes of the blob file header are not 0"},
      {"a blob append position past the end",
       [&](auto&, auto&, auto& blb) {
         const uint32_t beyond = static_cast<uint32_t>(blb.size()) + 512 * 4;
         std::memcpy(&blb[13], &beyond, 4);
       },
       "beyond its end"},
      {"a byte after a page's last entry", [&](auto&, auto& idx, auto&) { idx[4096 + 4000] = 1; },
       "after the last entry is not 0"},
      {"an unused index slot not empty", [&](auto&, auto& idx, auto&) { idx[14 + 120 * 5 + 40] = 1; },
       "unused index slot 5 is not empty"},
      {"a reserved index header byte", [&](auto&, auto& idx, auto&) { idx[3990] = 1; },
       "reserved bytes of the index file header are not 0"},
      // Damage that stops the open.
      {"an index file of another version", [&](auto&, auto& idx, auto&) { idx[8] = 2; },
       refused(".IDX", "index", "its version is not the one this engine reads")},
      {"an index header overwritten after its first 1 KB",
       [&](auto&, auto& idx, auto&) { std::memset(&idx[1024], 0xA5, 1024); },
       refused(".IDX", "index", "its header is corrupt")},
      {"an index file cut inside its header", [&](auto&, auto& idx, auto&) { idx.resize(100); },
       refused(".IDX", "index", "it is cut short, or cannot be read")},
      {"a data file of another version", [&](auto& dat, auto&, auto&) { dat[8] = 2; },
       refused(".DAT", "data", "its version is not the one this engine reads")},
      {"a blob file of another version", [&](auto&, auto&, auto& blb) { blb[8] ^= 0x7F; },
       refused(".BLB", "blob", "its header or a blob block is corrupt")},
  };
  const std::vector<uint8_t> dat = ReadWholeFile(Table() + ".DAT");
  const std::vector<uint8_t> idx = ReadWholeFile(Table() + ".IDX");
  const std::vector<uint8_t> blb = ReadWholeFile(Table() + ".BLB");
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> a = dat, b = idx, c = blb;
    d.apply(a, b, c);
    WriteWholeFile(Table() + ".DAT", a);
    WriteWholeFile(Table() + ".IDX", b);
    WriteWholeFile(Table() + ".BLB", c);
    TRun run = Qdb({"check", Table()});
    EXPECT_EQ(run.Exit, 1) << run.Output;
    EXPECT_NE(run.Output.find(d.report), std::string::npos) << run.Output;
  }
}

// With a schema file, check also holds the table's fields to those of the
// schema's table of the same name, and names each field that differs.
TEST_F(QdbTableTest, CheckWithASchemaNamesEachFieldThatDiffers) {
  auto edited = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  struct Case {
    const char* what;
    std::string schema;
    std::vector<std::string> reports;  // empty: a sound table
  };
  const Case cases[] = {
      {"the schema the table was made with", kSchema, {}},
      {"names in another case", edited(kSchema, "field Score integer", "field SCORE integer"), {}},
      {"a longer text field", edited(kSchema, "field Name string(20)", "field Name string(30)"),
       {"its field 2 is Name string(20) where the schema has Name string(30)"}},
      {"another type", edited(kSchema, "field Born date", "field Born timestamp"),
       {"its field 3 is Born date where the schema has Born timestamp"}},
      {"another name", edited(kSchema, "field Notes memo", "field Remarks memo"),
       {"its field 5 is Notes memo where the schema has Remarks memo"}},
      {"a field more in the schema", edited(kSchema, "field Notes memo", "field Notes memo\n  field Extra bcd(2)"),
       {"its field 6 Extra bcd(2) is missing"}},
      {"a field fewer in the schema", edited(kSchema, "  field Notes memo\n", ""),
       {"its field 5 Notes memo is one the schema does not have"}},
      {"no such table in the schema", "table others\n  field Id integer\n", {"the schema has no table people"}},
      // What a creation cut short before its indexes were defined leaves:
      // indexes the table declares that its index file lacks.
      {"an index more in the schema", edited(kSchema, "  index ByScore (Score) unique\n",
                                             "  index ByScore (Score) unique\n  index ByBorn (Born) unique\n"),
       {"its index ByBorn (unique) is missing from the index file "}},
      {"a unique index in the schema only", edited(kSchema, "compress full", "compress full unique"),
       {"its index ByName is unique in the schema but not in the index file "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRun run = Qdb({"check", Table(), WriteSchema(c.schema)});
    EXPECT_EQ(run.Exit, c.reports.empty() ? 0 : 1) << run.Output;
    if (c.reports.empty()) EXPECT_NE(run.Output.find("no problems found"), std::string::npos) << run.Output;
    for (const std::string& report : c.reports) {
      const std::string line = Table() + ".DAT: " + report;
      EXPECT_NE(run.Output.find(report.back() == ' ' ? line + Table() + ".IDX\n" : line + "\n"), std::string::npos)
          << run.Output;
    }
  }
  // A schema that cannot be read is a wrong command line.
  TRun run = Qdb({"check", Table(), WriteSchema("table people\n  field Id nonsense\n")});
  EXPECT_EQ(run.Exit, 2) << run.Output;
}

// Every command that a damaged table stops names the damaged file (the
// engine's own text names the file whose version is wrong), says what is
// wrong in it and points at the check that shows it; a dump does not pass
// over an index that a reader along it would fail on.
TEST_F(QdbTableTest, CommandsStoppedByDamageNameTheFileAndTheCheck) {
  const std::string t = Table();
  auto note = [&](const char* extension, const char* kind, const std::string& what) {
    return "qdb: the " + std::string(kind) + " file " + t + extension + " of the table " + t + " is damaged: " +
           what + "; \"qdb check " + t + "\" shows the damage\n";
  };
  const std::string rows = folder_.File("rows.txt");
  WriteWholeFile(rows, std::vector<uint8_t>{'N', 'a', 'm', 'e', '\n', 'X', '\n'});
  const std::vector<std::vector<std::string>> commands = {{"dump", t},
                                                          {"sql", Dir(), "-e", "SELECT Name, Notes FROM people ORDER BY Name"},
                                                          {"load", t, rows},
                                                          {"sql", Dir(), "-e", "INSERT INTO people (Name) VALUES ('n')"}};
  const auto others = OtherTablesFiles();
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>& dat, std::vector<uint8_t>& idx, std::vector<uint8_t>& blb)> apply;
    std::vector<size_t> commands;  // of the list above
    std::string engineText;        // "" when the commands differ in it
    std::string says;
  };
  const Case cases[] = {
      {"an index file replaced by noise",
       [](auto&, auto& idx, auto&) {
         std::mt19937 noise(50);
         for (uint8_t& b : idx) b = static_cast<uint8_t>(noise());
       },
       {0, 1, 2}, "QDB Engine Error # 12035 Data file " + t + ".IDX is not the correct version\n",
       note(".IDX", "index", "its version is not the one this engine reads")},
      {"an index file cut short", [](auto&, auto& idx, auto&) { idx.resize(4096 + 100); }, {0, 1}, "",
       note(".IDX", "index", "it is cut short, or cannot be read")},
      {"a data file of another version", [](auto& dat, auto&, auto&) { dat[8] = 2; }, {0, 1, 2},
       "QDB Engine Error # 12035 Data file " + t + ".DAT is not the correct version\n",
       note(".DAT", "data", "its version is not the one this engine reads")},
      // The engine's line names the blob file too.
      {"a blob file cut short", [](auto&, auto&, auto& blb) { blb.resize(512); }, {0},
       "BLOB block buffers corrupt in data file " + t + ".BLB)\n",
       "qdb: the blob file " + t + ".BLB of the table " + t + " is damaged: "},
      {"a blob file cut short", [](auto&, auto&, auto& blb) { blb.resize(512); }, {1},
       "Error reading from data file " + t + ".BLB\n",
       "qdb: the blob file " + t + ".BLB of the table " + t + " is damaged: "},
      // The index file's definitions do not make keys of these records: the
      // index file is named, as the check names it.
      {"another table's data file beside the index file",
       [&](auto& dat, auto&, auto& blb) {
         dat = others.first;
         blb = others.second;
       },
       {3}, "QDB Engine Error # 8965 Index page buffers corrupt in data file " + t + ".IDX\n",
       note(".IDX", "index", "an index page is corrupt, or an index does not fit the data file's fields")},
  };
  const std::vector<uint8_t> dat = ReadWholeFile(t + ".DAT");
  const std::vector<uint8_t> idx = ReadWholeFile(t + ".IDX");
  const std::vector<uint8_t> blb = ReadWholeFile(t + ".BLB");
  for (const Case& c : cases) {
    for (size_t command : c.commands) {
      SCOPED_TRACE(std::string(c.what) + ", qdb " + commands[command][0]);
      std::vector<uint8_t> a = dat, b = idx, d = blb;
      c.apply(a, b, d);
      WriteWholeFile(t + ".DAT", a);
      WriteWholeFile(t + ".IDX", b);
      WriteWholeFile(t + ".BLB", d);
      TRun run = Qdb(commands[command]);
      EXPECT_EQ(run.Exit, 1) << run.Output;
      if (!c.engineText.empty()) EXPECT_NE(run.Output.find(c.engineText), std::string::npos) << run.Output;
      EXPECT_NE(run.Output.find(c.says), std::string::npos) << run.Output;
      EXPECT_NE(run.Output.find("; \"qdb check " + t + "\" shows the damage\n"), std::string::npos) << run.Output;
      // The check the note points at finds the damage, in the file named.
      const TRun check = Qdb({"check", t});
      EXPECT_EQ(check.Exit, 1) << check.Output;
      EXPECT_EQ(check.Output.find("no problems found"), std::string::npos) << check.Output;
    }
  }
}

TEST_F(QdbTableTest, SqlStopsAtTheFirstFailingStatement) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char* message;
  };
  const std::string dir = Dir();
  const Case cases[] = {
      {{"sql", dir, "-e", "SELEC Name FROM people; DELETE FROM people"},
       1,
       "qdb: QDB Engine Error # 11949 SQL - SELECT, INSERT, UPDATE, or DELETE keyword expected, instead found 'SELEC'"},
      {{"sql", dir, "-e", "SELECT Name FROM people WHERE Name = 'a;b' x"},
       1,
       "End of SELECT statement expected, instead found 'x'"},
      {{"sql", dir, "-e", "SELECT Nme FROM people"},
       1,
       "QDB Engine Error # 11949 SQL - Invalid column name 'Nme' or table correlation name '' specified in source "
       "columns"},
      {{"sql", dir, "-e", "SELECT * FROM nowhere"}, 1, "QDB Engine Error # 11010"},
      // Names and texts Windows-1252 cannot hold are refused as written,
      // never read with '?' (a parameter marker) in their place.
      {{"sql", dir, "-e", "SELECT 数 FROM people"}, 1, "qdb: 数 cannot be stored in a table's names\n"},
      {{"sql", dir, "-e", "SELECT * FROM 人々"}, 1, "qdb: 人々 cannot be stored in a table's names\n"},
      {{"sql", dir, "-e", "SELECT people.名前x FROM people"}, 1, "qdb: 名前x cannot be stored in a table's names\n"},
      {{"sql", dir, "-e", "SELECT \"名 前\" FROM people"}, 1, "qdb: 名 前 cannot be stored in a table's names\n"},
      {{"sql", dir, "-e", "SELECT Name FROM people WHERE Name <> 'It''s 名'"}, 1,
       "qdb: 'It''s 名' cannot be stored in a table's texts\n"},
      {{"sql", dir, "-e", "INSERT INTO people (Name) VALUES ('名')"}, 1, "qdb: '名' cannot be stored in a table's texts\n"},
      {{"sql", dir, "-e", "UPDATE people SET Name = '名' WHERE Name = 'Eve'"}, 1,
       "qdb: '名' cannot be stored in a table's texts\n"},
      {{"sql", dir, "-e", "SELECT Name FROM people WHERE UPPER(Name) = '名'"}, 1,
       "qdb: '名' cannot be stored in a table's texts\n"},
      {{"sql"}, 2, "sql takes a folder"},
      {{"sql", dir, "-e"}, 2, "-e takes a statement text"},
      {{"sql", dir, dir}, 2, "sql takes one folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    TRun run = Qdb(c.args);
    EXPECT_EQ(run.Exit, c.exit) << run.Output;
    EXPECT_NE(run.Output.find(c.message), std::string::npos) << run.Output;
  }
  // The DELETE after the failing statement did not run.
  EXPECT_NE(Qdb({"dump", Table()}).Output.find("Eve"), std::string::npos);
}

// A text Windows-1252 cannot hold, compared with a column after a WHERE,
// is one no row holds: the condition matches no row, beside the others.
TEST_F(QdbTableTest, SqlTextNoRowCanHoldMatchesNoRow) {
  struct Case {
    const char* sql;
    const char* output;
  };
  const Case cases[] = {
      {"SELECT Name FROM people WHERE Name = 'Иванов'", "Name\n"},
      {"SELECT Name FROM people WHERE people.Name LIKE '%Иван%'", "Name\n"},
      {"SELECT Name FROM people WHERE Name = 'It''s 名' OR Name = 'Eve'", "Name\nEve\n"},
      {"UPDATE people SET Name = 'X' WHERE Name = 'Иванов'", "0 rows affected\n"},
      {"DELETE FROM people WHERE \"Name\" = 'Иванов'", "0 rows affected\n"},
  };
  const std::string before = Qdb({"dump", Table()}).Output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TRun run = Qdb({"sql", Dir(), "-e", c.sql});
    EXPECT_EQ(run.Exit, 0) << run.Output;
    EXPECT_EQ(run.Output, c.output);
  }
  EXPECT_EQ(Qdb({"dump", Table()}).Output, before);
}

TEST_F(QdbTableTest, SqlPrintsResultsAndRowCounts) {
  // Statements from the standard input, separated by ";" outside quotes.
  TRun run = Qdb({"sql", Dir()}, "env -u QDB_PASSWORD",
                 "INSERT INTO people (Name, Born, Score) VALUES ('Al;an', '3/4/1999', 3);\n"
                 "UPDATE people SET Score = 8 WHERE Name = 'Eve';\n"
                 "DELETE FROM people WHERE Score > 50;\n"
                 "SELECT Name, Born, Score, Notes FROM people ORDER BY Score\n");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  EXPECT_EQ(run.Output,
            "1 row affected\n"
            "1 row affected\n"
            "0 rows affected\n"
            "Name\tBorn\tScore\tNotes\n"
            "Al;an\t1999-03-04\t3\t\n"
            "Zo\xC3\xAB\\tA\t2000-01-02\t5\tline 1\\nline 2\n"
            "Eve\t2000-01-03\t8\t\n");
  // Without ";" each line is a statement.
  run = Qdb({"sql", Dir(), "-e", "SELECT COUNT(*) FROM people\nSELECT Name FROM people WHERE Score = 3"});
  ASSERT_EQ(run.Exit, 0) << run.Output;
  EXPECT_EQ(run.Output, "Count Of *\n3\nName\nAl;an\n");
}

// load reads back what dump printed (every kind of text cell, dates, times,
// Booleans and numbers, nulls), fills only an empty table and names the line
// it cannot read.
TEST_F(QdbToolTest, LoadFillsAnEmptyTableWithDumpsText) {
  const char schema[] = R"(table kinds
  field Id autoinc
  field Name string(20)
  field Day date
  field At time
  field Stamp timestamp
  field Flag boolean
  field Count integer
  field Price bcd(2)
  field Notes memo
)";
  ASSERT_EQ(Qdb({"create", Dir(), WriteSchema(schema)}).Exit, 0);
  const std::string rows =
      "Name\tDay\tAt\tStamp\tFlag\tCount\tPrice\tNotes\tId\n"
      "Caf\xC3\xA9 \\t tab\t2000-03-05\t14:30:00\t2000-03-05 14:30:00.250\tTrue\t-7\t12.50\tline\\r\\nnext \\\\ end\t99\n"
      "\n"
      "\t\t\t\tFalse\t\t\t\t\n";
  std::string file = folder_.File("kinds.rows");
  WriteWholeFile(file, std::vector<uint8_t>(rows.begin(), rows.end()));
  TRun run = Qdb({"load", folder_.File("kinds"), file});
  ASSERT_EQ(run.Exit, 0) << run.Output;
  EXPECT_NE(run.Output.find("2 records loaded"), std::string::npos) << run.Output;
  run = Qdb({"dump", folder_.File("kinds")});
  EXPECT_EQ(run.Output,
            "Id\tName\tDay\tAt\tStamp\tFlag\tCount\tPrice\tNotes\n"
            "1\tCaf\xC3\xA9 \\t tab\t2000-03-05\t14:30:00\t2000-03-05 14:30:00.250\tTrue\t-7\t12.50\tline\\r\\nnext \\\\ end\n"
            "2\t\t\t\t\tFalse\t\t\t\n");

  // A second load is refused and leaves the table as it was.
  run = Qdb({"load", folder_.File("kinds"), file});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_NE(run.Output.find("already holds 2 records"), std::string::npos) << run.Output;

  struct Case {
    const char* rows;
    const char* message;
  };
  const Case cases[] = {
      {"Name\tNope\nA\tB\n", "line 1: the table has no field 'Nope'"},
      {"Name\tDay\nA\t2000-13-01\n", "line 2: '2000-13-01' is not a date"},
      {"Name\tFlag\nA\tyes\n", "line 2: 'yes' is not True or False"},
      {"Name\tCount\nA\t12x\n", "line 2: '12x' is not a whole number"},
      {"Name\tDay\nA\n", "line 2: 1 cells where the first line names 2 fields"},
      {"Name\t名前\nA\tB\n", "line 1: 名前 cannot be stored in a table's names"},
      {"Name\nA\n名前\n", "line 3: '名前' cannot be stored in a table's texts"},
      // Latin-1, not UTF-8: the file is named as not UTF-8, at its first such line.
      {"Name\nA\nCaf\xE9\nNa\xEFve\n", "line 3: the file is not UTF-8 text: this line holds bytes UTF-8 does not allow"},
      {"Name\nA\n\xE5\x90\n", "line 3: the file is not UTF-8 text"},
      // Lines that load come before the one that does not: none of them stays.
      {"Name\tCount\nA\t1\nB\t2\nC\t12x\n", "line 4: '12x' is not a whole number"},
      {"Name\tNotes\nA\tfirst memo\n\nB\tsecond\\nmemo\nC\n", "line 5: 1 cells where the first line names 2 fields"},
  };
  const std::vector<std::string> extensions = {".DAT", ".IDX", ".BLB"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    for (const std::string& ext : extensions) std::filesystem::remove(folder_.File("kinds" + ext));
    ASSERT_EQ(Qdb({"create", Dir(), WriteSchema(schema)}).Exit, 0);
    std::vector<std::vector<uint8_t>> before;
    for (const std::string& ext : extensions) before.push_back(ReadWholeFile(folder_.File("kinds" + ext)));
    WriteWholeFile(file, std::vector<uint8_t>(c.rows, c.rows + std::strlen(c.rows)));
    run = Qdb({"load", folder_.File("kinds"), file});
    EXPECT_EQ(run.Exit, 1) << c.rows;
    EXPECT_NE(run.Output.find(c.message), std::string::npos) << run.Output;
    // A load that fails writes nothing: the files are as they were made
    // (but for the data file's change counter, which moves on so that
    // other programs read the table again), and the mended text then loads.
    for (size_t i = 0; i < extensions.size(); ++i) {
      std::vector<uint8_t> after = ReadWholeFile(folder_.File("kinds" + extensions[i]));
      if (extensions[i] == ".DAT" && after.size() >= 4 && before[i].size() >= 4)
        std::copy_n(before[i].begin(), 4, after.begin());
      EXPECT_TRUE(after == before[i]) << extensions[i];
    }
    EXPECT_FALSE(std::filesystem::exists(folder_.File("kinds.JNL")));
    EXPECT_EQ(Qdb({"dump", folder_.File("kinds")}).Output,
              "Id\tName\tDay\tAt\tStamp\tFlag\tCount\tPrice\tNotes\n");
  }
  // The mended text, saved with a byte-order mark before its names (as
  // some editors save UTF-8): the mark is skipped, as sqlite3's .import does.
  WriteWholeFile(file, std::vector<uint8_t>{0xEF, 0xBB, 0xBF, 'N', 'a', 'm', 'e', '\n', 'A', '\n', 'B', '\n'});
  run = Qdb({"load", folder_.File("kinds"), file});
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_NE(run.Output.find("2 records loaded"), std::string::npos) << run.Output;
  EXPECT_EQ(Qdb({"load", folder_.File("kinds")}).Exit, 2);

  // A table whose name Windows-1252 cannot hold is named as it was given.
  for (const std::string& ext : extensions) std::filesystem::remove(folder_.File("kinds" + ext));
  ASSERT_EQ(Qdb({"create", Dir(), WriteSchema(schema)}).Exit, 0);
  for (const std::string& ext : extensions)
    std::filesystem::rename(folder_.File("kinds" + ext), folder_.File("人々" + ext));
  WriteWholeFile(file, std::vector<uint8_t>{'N', 'a', 'm', 'e', '\n', 'A', '\n'});
  run = Qdb({"load", folder_.File("人々"), file});
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_NE(run.Output.find(folder_.File("人々") + ": 1 records loaded"), std::string::npos) << run.Output;
}

// A record the table refuses after others have gone in (a duplicate key,
// a missing required value, a value below its minimum) ends the load with
// its line, and the table keeps none of the records; the next load, and a
// dump, find the table as it was made.
TEST_F(QdbToolTest, ALoadStoppedByARefusedRecordKeepsNoneOfItsRecords) {
  const char schema[] = R"(table coded
  locale 0x0409
  field Id autoinc
  field Code integer required min 1
  field Name string(30) required
  field Notes memo
  primary (Id)
  index ByCode (Code) unique
  index ByName (Name)
)";
  ASSERT_EQ(Qdb({"create", Dir(), WriteSchema(schema)}).Exit, 0);
  const std::vector<std::string> extensions = {".DAT", ".IDX", ".BLB"};
  std::vector<std::vector<uint8_t>> before;
  for (const std::string& ext : extensions) before.push_back(ReadWholeFile(folder_.File("coded" + ext)));
  struct Case {
    const char* rows;
    const char* message;
  };
  const Case cases[] = {
      {"Code\tName\tNotes\n1\tA\tone\n2\tB\ttwo\n1\tC\tthree\n",
       "line 4: QDB Engine Error # 9729 Duplicate key found in index ByCode of data file"},
      {"Code\tName\n1\tA\n2\t\n", "line 3: Field 'Name' must have a value"},
      {"Code\tName\n1\tA\n0\tB\n", "line 3: QDB Engine Error # 9730 The value for the field Code"},
  };
  const std::string file = folder_.File("coded.rows");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    WriteWholeFile(file, std::vector<uint8_t>(c.rows, c.rows + std::strlen(c.rows)));
    TRun run = Qdb({"load", folder_.File("coded"), file});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Output.find(c.message), std::string::npos) << run.Output;
    for (size_t i = 0; i < extensions.size(); ++i) {
      std::vector<uint8_t> after = ReadWholeFile(folder_.File("coded" + extensions[i]));
      if (extensions[i] == ".DAT" && after.size() >= 4 && before[i].size() >= 4)
        std::copy_n(before[i].begin(), 4, after.begin());
      EXPECT_TRUE(after == before[i]) << extensions[i];
    }
    EXPECT_EQ(Qdb({"dump", folder_.File("coded")}).Output, "Id\tCode\tName\tNotes\n");
  }
  const std::string rows = "Code\tName\tNotes\n3\tA\tone\n1\tC\t\n2\tB\ttwo\n";
  WriteWholeFile(file, std::vector<uint8_t>(rows.begin(), rows.end()));
  TRun run = Qdb({"load", folder_.File("coded"), file});
  ASSERT_EQ(run.Exit, 0) << run.Output;
  EXPECT_EQ(Qdb({"sql", Dir(), "-e", "SELECT Code, Name, Notes FROM coded ORDER BY Code"}).Output,
            "Code\tName\tNotes\n1\tC\t\n2\tB\ttwo\n3\tA\tone\n");
}

// Generated rows (a fixed seed) of escapes (of a tab and a carriage return
// too), bare carriage returns, long
// plain runs, characters of Windows-1252 and a backslash that ends a line:
// each cell loads as the escapes say, read byte by byte, and the dump
// prints it so.
TEST_F(QdbToolTest, LoadReadsEveryEscapeOfGeneratedRows) {
  ASSERT_EQ(Qdb({"create", Dir(), WriteSchema("table cells\n  field Id autoinc\n  field Name string(80)\n"
                                              "  field Notes memo\n")}).Exit, 0);
  // What a cell holds, read a byte at a time; and how the dump writes it.
  auto unescape = [](const std::string& cell) {
    std::string out;
    for (size_t i = 0; i < cell.size(); ++i) {
      if (cell[i] == '\r') continue;
      if (cell[i] != '\\') {
        out += cell[i];
      } else if (++i == cell.size()) {
        out += '\\';
      } else {
        const char e = cell[i];
        out += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
      }
    }
    return out;
  };
  auto escape = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\\') out += "\\\\";
      else if (c == '\t') out += "\\t";
      else if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else out += c;
    }
    return out;
  };
  uint32_t seed = 95;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const char* pieces[] = {"\\t", "\\n", "\\r", "\\\\", "\\x", "\r", "caf\xC3\xA9", "\xE2\x82\xAC", " ", "\\\\t",
                          "\\\t", "\\\r"};
  auto cell = [&](int count) {
    std::string text;
    for (int k = 0; k < count; ++k) {
      if (next() % 3 == 0) text.append(next() % 40, static_cast<char>('a' + next() % 26));
      else text += pieces[next() % std::size(pieces)];
    }
    return text;
  };
  std::string rows = "Name\tNotes\n", dump = "Id\tName\tNotes\n";
  for (int n = 1; n <= 300; ++n) {
    std::string name = cell(static_cast<int>(next() % 3));
    while (unescape(name).size() > 60) name = cell(1);
    std::string notes = cell(static_cast<int>(next() % 12));
    if (n % 7 == 0) notes += "\\";  // a backslash that ends the line stands for itself
    rows += name + "\t" + notes + "\n";
    // A string field keeps its text without the blanks that end it.
    std::string stored = unescape(name);
    stored.erase(stored.find_last_not_of(' ') + 1);
    dump += std::to_string(n) + "\t" + escape(stored) + "\t" + escape(unescape(notes)) + "\n";
  }
  // The dump writes Windows-1252's characters back as UTF-8.
  const std::string file = folder_.File("cells.rows");
  WriteWholeFile(file, std::vector<uint8_t>(rows.begin(), rows.end()));
  TRun run = Qdb({"load", folder_.File("cells"), file});
  ASSERT_EQ(run.Exit, 0) << run.Output;
  EXPECT_NE(run.Output.find("300 records loaded"), std::string::npos) << run.Output;
  EXPECT_EQ(Qdb({"dump", folder_.File("cells")}).Output, dump);
}

// Each stored type in its whole range, through every door: a load of the
// values, a dump that prints them, WHERE and ORDER BY (through the field's
// index and without it) in the type's own order, INSERT and UPDATE, and a
// load of the dump into the table made anew that dumps the same. A value
// the type cannot hold is refused by load, INSERT and UPDATE naming the
// field, never kept as its low bits.
TEST_F(QdbToolTest, EachStoredTypeGoesThroughLoadSqlAndDumpWhole) {
  struct TRefusal {
    const char* Value;
    const char* LoadSays;  // after "line 2: "
    const char* SqlSays;   // null: SQL takes it
  };
  struct TTypeCase {
    const char* Type;
    std::vector<std::string> Loaded;  // in load order, as dump prints them
    const char* Inserted;             // an INSERT's value, as dump prints it
    const char* Above;                // WHERE V > Above ...
    std::vector<std::string> Sorted;  // every value in ascending order
    std::vector<TRefusal> Refused;
  };
  const TTypeCase cases[] = {
      {"longword",
       {"5", "2147483647", "2147483648", "4294967295", "0"},
       "4000000000",
       "2147483647",
       {"0", "5", "2147483647", "2147483648", "4000000000", "4294967295"},
       {{"-1", "-1 is not a valid value for field 'V'. The allowed range is 0 to 4294967295",
         "out of range for column V"},
        {"4294967296", "4294967296 is not a valid value for field 'V'. The allowed range is 0 to 4294967295",
         "out of range for column V"},
        {"5.5", "'5.5' is not a valid integer value for field 'V'", nullptr}}},
      {"extended",
       {"1.5", "-2.25", "1E300", "0", "3"},
       "7.125",
       "1",
       {"-2.25", "0", "1.5", "3", "7.125", "1E300"},
       {{"abc", "'abc' is not a number", nullptr}}},
      {"word",
       {"7", "65535", "0"},
       "40000",
       "7",
       {"0", "7", "40000", "65535"},
       {{"-1", "-1 is not a valid value for field 'V'. The allowed range is 0 to 65535", "out of range for column V"}}},
  };
  const auto lines = [](const std::vector<std::string>& values) {
    std::string text = "V\n";
    for (const std::string& v : values) text += v + "\n";
    return text;
  };
  for (const TTypeCase& c : cases) {
    SCOPED_TRACE(c.Type);
    for (const char* index : {"  index ByV (V)\n", ""}) {
      SCOPED_TRACE(*index ? "with an index" : "without an index");
      const std::string schema =
          std::string("table t\n  field Id autoinc\n  field V ") + c.Type + "\n  primary (Id)\n" + index;
      ASSERT_EQ(Qdb({"create", "--replace", Dir(), WriteSchema(schema)}).Exit, 0);
      const std::string rows = folder_.File("t.rows");
      const std::string loaded = lines(c.Loaded);
      WriteWholeFile(rows, std::vector<uint8_t>(loaded.begin(), loaded.end()));
      TRun run = Qdb({"load", folder_.File("t"), rows});
      ASSERT_EQ(run.Exit, 0) << run.Output;
      run = Qdb({"sql", Dir(), "-e", std::string("INSERT INTO t (V) VALUES (") + c.Inserted + ")"});
      ASSERT_EQ(run.Exit, 0) << run.Output;
      run = Qdb({"sql", Dir(), "-e", "SELECT V FROM t ORDER BY V"});
      EXPECT_EQ(run.Output, lines(c.Sorted));
      std::vector<std::string> above;
      for (const std::string& v : c.Sorted)
        if (std::strtod(v.c_str(), nullptr) > std::strtod(c.Above, nullptr)) above.push_back(v);
      run = Qdb({"sql", Dir(), "-e", std::string("SELECT V FROM t WHERE V > ") + c.Above + " ORDER BY V"});
      EXPECT_EQ(run.Output, lines(above));
      run = Qdb({"sql", Dir(), "-e", std::string("SELECT V FROM t WHERE V = ") + c.Inserted});
      EXPECT_EQ(run.Output, lines({c.Inserted}));
      run = Qdb({"check", folder_.File("t")});
      EXPECT_NE(run.Output.find("no problems found"), std::string::npos) << run.Output;

      // The dump prints each value as loaded, and loads back into the
      // table made anew as the same text.
      const TRun dump = Qdb({"dump", folder_.File("t")});
      ASSERT_EQ(dump.Exit, 0) << dump.Output;
      std::string expected = "Id\tV\n";
      for (size_t i = 0; i < c.Loaded.size(); ++i) expected += std::to_string(i + 1) + "\t" + c.Loaded[i] + "\n";
      expected += std::to_string(c.Loaded.size() + 1) + "\t" + c.Inserted + "\n";
      EXPECT_EQ(dump.Output, expected);
      ASSERT_EQ(Qdb({"create", "--replace", Dir(), WriteSchema(schema)}).Exit, 0);
      WriteWholeFile(rows, std::vector<uint8_t>(dump.Output.begin(), dump.Output.end()));
      run = Qdb({"load", folder_.File("t"), rows});
      ASSERT_EQ(run.Exit, 0) << run.Output;
      EXPECT_EQ(Qdb({"dump", folder_.File("t")}).Output, dump.Output);

      for (const TRefusal& r : c.Refused) {
        SCOPED_TRACE(r.Value);
        ASSERT_EQ(Qdb({"create", "--replace", Dir(), WriteSchema(schema)}).Exit, 0);
        const std::string one = lines({r.Value});
        WriteWholeFile(rows, std::vector<uint8_t>(one.begin(), one.end()));
        run = Qdb({"load", folder_.File("t"), rows});
        EXPECT_EQ(run.Exit, 1);
        EXPECT_NE(run.Output.find(std::string("line 2: ") + r.LoadSays), std::string::npos) << run.Output;
        if (!r.SqlSays) continue;
        run = Qdb({"sql", Dir(), "-e", std::string("INSERT INTO t (V) VALUES (") + r.Value + ")"});
        EXPECT_NE(run.Output.find(r.SqlSays), std::string::npos) << run.Output;
        ASSERT_EQ(Qdb({"sql", Dir(), "-e", "INSERT INTO t (V) VALUES (0)"}).Exit, 0);
        run = Qdb({"sql", Dir(), "-e", std::string("UPDATE t SET V = ") + r.Value});
        EXPECT_NE(run.Output.find(r.SqlSays), std::string::npos) << run.Output;
        EXPECT_EQ(Qdb({"dump", folder_.File("t")}).Output, "Id\tV\n1\t0\n");
      }
    }
  }
}

// Float and Extended values that need all 17 significant digits, the
// smallest and largest doubles and values either side of 0.3: the dump
// writes each as the shortest text that reads back as the same number, so
// a load of the dump answers every comparison as the table did before.
TEST_F(QdbToolTest, DumpWritesEachFloatSoItsLoadGivesBackTheSameNumber) {
  struct TValue {
    const char* Loaded;
    const char* Dumped;
  };
  const TValue values[] = {
      {"0.30000000000000004", "0.30000000000000004"},
      {"0.3", "0.3"},
      {"0.29999999999999993", "0.29999999999999993"},
      {"1.2345678901234567891", "1.2345678901234567"},
      {"-0.1", "-0.1"},
      {"5e-324", "5E-324"},
      {"2.2250738585072014e-308", "2.2250738585072014E-308"},
      {"1.7976931348623157e308", "1.7976931348623157E308"},
      {"9007199254740993", "9007199254740992"},
      {"123456789012345678", "1.2345678901234568E17"},
      {"0.000123456789012345678", "0.00012345678901234567"},
  };
  const std::string schema = "table t\n  field Id autoinc\n  field F float\n  field E extended\n  primary (Id)\n";
  std::string rows = "F\tE\n", expected = "Id\tF\tE\n";
  int id = 0;
  for (const TValue& v : values) {
    rows += std::string(v.Loaded) + "\t" + v.Loaded + "\n";
    expected += std::to_string(++id) + "\t" + v.Dumped + "\t" + v.Dumped + "\n";
  }
  const std::string file = folder_.File("t.rows");
  // Each comparison's answer, one number a line.
  const auto answers = [&] {
    std::string said;
    for (const char* field : {"F", "E"}) {
      for (const TValue& v : values) {
        for (const char* op : {"=", ">"}) {
          const std::string where = std::string(field) + " " + op + " " + v.Loaded;
          const TRun run = Qdb({"sql", Dir(), "-e", "SELECT COUNT(*) FROM t WHERE " + where});
          said += where + ": " + run.Output;
        }
      }
    }
    return said;
  };
  ASSERT_EQ(Qdb({"create", Dir(), WriteSchema(schema)}).Exit, 0);
  WriteWholeFile(file, std::vector<uint8_t>(rows.begin(), rows.end()));
  TRun run = Qdb({"load", folder_.File("t"), file});
  ASSERT_EQ(run.Exit, 0) << run.Output;
  const std::string before = answers();
  EXPECT_NE(before.find("F = 0.30000000000000004: Count Of *\n1\n"), std::string::npos) << before;
  EXPECT_NE(before.find("E = 1.2345678901234567891: Count Of *\n1\n"), std::string::npos) << before;
  const TRun dump = Qdb({"dump", folder_.File("t")});
  ASSERT_EQ(dump.Exit, 0) << dump.Output;
  EXPECT_EQ(dump.Output, expected);

  ASSERT_EQ(Qdb({"create", "--replace", Dir(), WriteSchema(schema)}).Exit, 0);
  WriteWholeFile(file, std::vector<uint8_t>(dump.Output.begin(), dump.Output.end()));
  run = Qdb({"load", folder_.File("t"), file});
  ASSERT_EQ(run.Exit, 0) << run.Output;
  EXPECT_EQ(answers(), before);
  EXPECT_EQ(Qdb({"dump", folder_.File("t")}).Output, dump.Output);
}

// The tool held to a small address space: a SELECT on an empty table
// answers at 16 MB; a load of 200,000 rows fits in 32 MB (under a limit,
// the heap, the index pages and the file writes map little ahead of use);
// and at every limit from 12 MB up,
// a load either takes every row or ends with the engine's out-of-memory
// error, keeping none of them, never ended by a signal or an abort.
TEST_F(QdbToolTest, LowAddressSpaceEndsInTheEnginesOutOfMemoryErrorOrAnAnswer) {
  if constexpr (kSanitizedHeap) GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than the limit";
  constexpr size_t kMegabyte = size_t(1) << 20;
  constexpr int kRows = 200000;
  const std::string schema =
      "table t\n  field Id autoinc\n  field Last string(20)\n  field First string(20)\n  field City string(20)\n"
      "  field Age integer\n  primary (Id)\n  index ByLast (Last)\n";
  ASSERT_EQ(Qdb({"create", Dir(), WriteSchema(schema)}).Exit, 0);
  TLimitedRun run = QdbWithin(16 * kMegabyte, {"sql", Dir(), "-e", "SELECT COUNT(*) FROM t"});
  EXPECT_TRUE(run.Exit == 0 && run.Output == "Count Of *\n0\n") << run.Exit << " " << run.Signal << " " << run.Output;

  std::string rows = "Last\tFirst\tCity\tAge\n";
  std::minstd_rand next(7);
  for (int i = 0; i < kRows; ++i) {
    rows += "L" + std::to_string(next() % 1000000) + "\tF" + std::to_string(i) + "\tCity" + std::to_string(i % 500) +
            "\t" + std::to_string(i % 90) + "\n";
  }
  const std::string file = folder_.File("t.rows");
  WriteWholeFile(file, std::vector<uint8_t>(rows.begin(), rows.end()));
  const std::string table = folder_.File("t");
  const std::string loaded = table + ": " + std::to_string(kRows) + " records loaded\n";
  const std::string refused =
      "qdb: QDB Engine Error # 11016 There is insufficient operating system memory available for the current "
      "operation; nothing was loaded, and " + table + " stays as it was\n";
  for (size_t megabytes : {40, 32, 12, 15, 18, 21, 24, 27, 30, 33, 34, 35, 36}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    ASSERT_EQ(Qdb({"create", "--replace", Dir(), WriteSchema(schema)}).Exit, 0);
    run = QdbWithin(megabytes * kMegabyte, {"load", table, file});
    EXPECT_EQ(run.Signal, 0) << run.Output;
    if (megabytes == 40 || megabytes == 32) EXPECT_EQ(run.Output, loaded);
    EXPECT_TRUE((run.Exit == 0 && run.Output == loaded) || (run.Exit == 1 && run.Output == refused)) << run.Output;
    const TRun check = Qdb({"check", table});
    EXPECT_NE(check.Output.find("no problems found"), std::string::npos) << check.Output;
    const TRun count = Qdb({"sql", Dir(), "-e", "SELECT COUNT(*) FROM t"});
    EXPECT_EQ(count.Output, "Count Of *\n" + std::to_string(run.Exit == 0 ? kRows : 0) + "\n");
  }
}

// The example schema of the help creates its table as printed.
TEST_F(QdbToolTest, TheHelpsExampleSchemaCreatesItsTable) {
  TRun help = Qdb({"--help"});
  ASSERT_EQ(help.Exit, 0) << help.Output;
  const size_t from = help.Output.find("  table contacts");
  ASSERT_NE(from, std::string::npos) << help.Output;
  const size_t to = help.Output.find("\n\n", from);
  const std::string schema = help.Output.substr(from, to - from) + "\n";
  TRun run = Qdb({"create", Dir(), WriteSchema(schema)}, "QDB_PASSWORD=secret");
  ASSERT_EQ(run.Exit, 0) << run.Output;
  run = Qdb({"dump", folder_.File("contacts")}, "QDB_PASSWORD=secret");
  EXPECT_EQ(run.Exit, 0) << run.Output;
  EXPECT_EQ(run.Output, "Id\tLastName\tBorn\tBalance\tNumber\tNotes\n");
}

// sql prints dates, times, timestamps and money as dump does, so the two
// tools' texts can be compared and dump's text loads back.
TEST_F(QdbToolTest, SqlAndDumpPrintDatesTimesAndMoneyAlike) {
  ASSERT_EQ(Qdb({"create", Dir(), WriteSchema("table m\n  field Day date\n  field At time\n"
                                              "  field Stamp timestamp\n  field Cost money\n")})
                .Exit,
            0);
  TRun run = Qdb({"sql", Dir(), "-e",
                  "INSERT INTO m (Day, At, Stamp, Cost) VALUES ('12/31/1899', '11:05:09 PM', "
                  "'2/29/2000 00:00:01', 1234.5)"});
  ASSERT_EQ(run.Exit, 0) << run.Output;
  const std::string row = "1899-12-31\t23:05:09\t2000-02-29 00:00:01\t1234.5\n";
  run = Qdb({"sql", Dir(), "-e", "SELECT * FROM m"});
  EXPECT_EQ(run.Output, "Day\tAt\tStamp\tCost\n" + row);
  run = Qdb({"dump", folder_.File("m")});
  EXPECT_EQ(run.Output, "Day\tAt\tStamp\tCost\n" + row);
}

// A record whose memo cannot be read is named in its cell and fails the run;
// the error output names the record, the field, the blob file and the
// damage, and so does a SELECT that meets the memo.
TEST_F(QdbTableTest, DumpOfADamagedTableExitsNonZero) {
  std::vector<uint8_t> blb = ReadWholeFile(Table() + ".BLB");
  blb[512 + 10] ^= 0x55;
  WriteWholeFile(Table() + ".BLB", blb);
  TRun run = Qdb({"dump", Table()});
  EXPECT_EQ(run.Exit, 1) << run.Output;
  EXPECT_NE(run.Output.find("<unreadable"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("Eve"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("qdb: record 1, field Notes: the blob in " + Table() + ".BLB cannot be read (engine code "),
            std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("BLOB block buffers corrupt"), std::string::npos) << run.Output;
  TRun select = Qdb({"sql", Dir(), "-e", "SELECT Name, Notes FROM people"});
  EXPECT_EQ(select.Exit, 1) << select.Output;
  EXPECT_NE(select.Output.find("QDB Engine Error # 11047 The blob of record 1, field Notes, in " + Table() +
                               ".BLB cannot be read: BLOB block buffers corrupt"),
            std::string::npos)
      << select.Output;
}
