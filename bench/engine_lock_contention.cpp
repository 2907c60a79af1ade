// How often writers fail while other programs write the same table: N
// programs that run `qdb sql` statements one after the other (each
// statement a qdb process of its own, as a script would) and M programs
// that write and read through the table component, as the suite does, all
// on one shared table for a fixed time. Not a timing: the figures are
// counts, for comparing two builds of the engine on the same machine.
//
//   bench_engine_lock_contention --qdb PATH [--sql N] [--library M] [--seconds S]
//                                [--scan R] [--seed K] [--no-inserts] [--dir D]
//
// Defaults: 8 statement programs, 2 component programs, 60 seconds, a table
// that starts with 200 rows with memos (--seed). Each statement program
// alternates an INSERT of a row of its own with an UPDATE of the row it
// inserted before; each component program appends a row with a memo, posts
// it (not with --no-inserts), and then scans up to 200 rows (--scan; 0 for
// none) from the first, reading each row's name and memo. Printed per
// kind: what was tried, what went through, and the failures by message.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/QdbTb.h"
#include "engine/data_file.h"
#include "engine/engine_globals.h"
#include "engine/index_file.h"

namespace {

using Clock = std::chrono::steady_clock;

TFieldDescriptor Field(int number, const char* name, uint8_t type, uint8_t size = 0, uint8_t subtype = 0) {
  TFieldDescriptor f;
  f.SetFieldNumber(static_cast<int16_t>(number));
  f.SetFieldName(name);
  f.SetFieldType(type);
  f.SetSubtype(subtype);
  f.SetDeclaredSize(size);
  return f;
}

TDataFile::TIndexDefinition IndexDef(const char* name, uint16_t field, bool unique) {
  TIndexDescriptor d;
  d.Name = name;
  d.Unique = unique;
  d.FieldCount = 1;
  d.FieldNumbers[0] = field;
  TDataFile::TIndexDefinition bytes{};
  d.Encode(bytes.data());
  return bytes;
}

// Table t: Id autoinc (primary), Name String(20) (indexed), Num Integer,
// Notes memo.
void CreateTable(const std::string& path) {
  TQdbSessionLock lock(Session());
  TDataFile file;
  file.SetFileName(path);
  file.SetExclusive(true);
  TDataFile::TTableDefinition def;
  def.Fields = {Field(1, "Id", fldInteger, 0, fldstAutoInc), Field(2, "Name", fldString, 20),
                Field(3, "Num", fldInteger), Field(4, "Notes", fldBlob, 0, fldstMemo)};
  def.PrimaryIndex = IndexDef("", 1, true);
  def.SecondaryIndexes = {IndexDef("ByName", 2, false)};
  file.CreateTable(def);
}

// Counts of one program, by outcome ("ok" or a failure's message).
using TCounts = std::map<std::string, long>;

// The message without the table's folder, so that counts of different
// runs add up; one with no file name keeps its text as it stands.
std::string Outcome(std::string message, const std::string& dir) {
  for (size_t at; (at = message.find(dir)) != std::string::npos;) message.replace(at, dir.size(), "DIR");
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

void WriteCounts(const std::string& path, const TCounts& counts) {
  std::ofstream out(path);
  for (const auto& [what, n] : counts) out << n << '\t' << what << '\n';
}

TCounts ReadCounts(const std::string& path) {
  TCounts counts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) counts[line.substr(tab + 1)] += std::atol(line.c_str());
  }
  return counts;
}

// One qdb sql run of one statement: "ok" or the message on its errors.
std::string RunStatement(const std::string& qdb, const std::string& dir, const std::string& statement) {
  const std::string command = qdb + " sql '" + dir + "' -e \"" + statement + "\" 2>&1 >/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string output;
  char buffer[1024];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "ok";
  return output.empty() ? "exit " + std::to_string(status) : Outcome(output, dir);
}

void StatementProgram(const std::string& qdb, const std::string& dir, int who, Clock::time_point end,
                      const std::string& report) {
  TCounts inserts, updates;
  for (int k = 0; Clock::now() < end; ++k) {
    // Built by append: GCC 12 warns of overlapping copies in "s" + ... at -O3.
    std::string name = "s";
    name.append(std::to_string(who)).append("_").append(std::to_string(k / 2));
    if (k % 2 == 0) {
      ++inserts[RunStatement(qdb, dir, "INSERT INTO t (Name, Num) VALUES ('" + name + "', " + std::to_string(k) + ")")];
    } else {
      ++updates[RunStatement(qdb, dir, "UPDATE t SET Num = Num + 1 WHERE Name = '" + name + "'")];
    }
  }
  TCounts all;
  for (const auto& [what, n] : inserts) all["INSERT: " + what] += n;
  for (const auto& [what, n] : updates) all["UPDATE: " + what] += n;
  WriteCounts(report, all);
}

int gScanRows = 200;
int gSeedRows = 200;
bool gInserts = true;

void LibraryProgram(const std::string& dir, int who, Clock::time_point end, const std::string& report) {
  TCounts all;
  try {
    TQdbTable table(nullptr);
    table.SetTableName(dir + "/t");
    table.Open();
    const std::string notes(300, static_cast<char>('a' + who % 26));
    for (int k = 0; Clock::now() < end; ++k) {
      if (gInserts) {
        try {
          table.Append();
          std::string name = "L";
          name.append(std::to_string(who)).append("_").append(std::to_string(k));
          table.FieldByName("Name")->SetAsString(name);
          table.FieldByName("Num")->SetAsInteger(k);
          table.FieldByName("Notes")->SetAsString(notes);
          table.Post();
          ++all["insert: ok"];
        } catch (const Exception& e) {
          ++all["insert: " + Outcome(e.Message(), dir)];
          try {
            table.Cancel();
          } catch (const Exception&) {
          }
        }
      }
      if (gScanRows > 0) {
        try {
          int rows = 0;
          for (table.First(); !table.Eof() && rows < gScanRows; table.Next(), ++rows) {
            (void)table.FieldByName("Name")->AsString();
            (void)table.FieldByName("Notes")->AsString();
          }
          ++all["scan: ok"];
        } catch (const Exception& e) {
          ++all["scan: " + Outcome(e.Message(), dir)];
        }
      }
    }
    table.Close();
  } catch (const Exception& e) {
    ++all["program: " + Outcome(e.Message(), dir)];
  }
  WriteCounts(report, all);
}

}  // namespace

int main(int argc, char** argv) {
  std::string qdb, keep;
  int sql = 8, library = 2, seconds = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--qdb" && i + 1 < argc) {
      qdb = argv[++i];
    } else if (arg == "--sql" && i + 1 < argc) {
      sql = std::atoi(argv[++i]);
    } else if (arg == "--library" && i + 1 < argc) {
      library = std::atoi(argv[++i]);
    } else if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (arg == "--scan" && i + 1 < argc) {
      gScanRows = std::atoi(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      gSeedRows = std::atoi(argv[++i]);
    } else if (arg == "--no-inserts") {
      gInserts = false;
    } else if (arg == "--dir" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      fprintf(stderr,
              "usage: %s --qdb PATH [--sql N] [--library M] [--seconds S] [--scan R] [--seed K] [--no-inserts] "
              "[--dir D]\n",
              argv[0]);
      return 2;
    }
  }
  if (qdb.empty() || sql < 0 || library < 0 || sql + library == 0 || seconds < 1) {
    fprintf(stderr, "give the qdb program, at least one writer and a time of at least one second\n");
    return 2;
  }
  std::string dir;
  if (!keep.empty()) {
    std::filesystem::create_directories(keep);
    dir = std::filesystem::absolute(keep).string();
    for (const char* ext : {".DAT", ".IDX", ".BLB", ".JNL"}) std::filesystem::remove(dir + "/t" + ext);
  } else {
    std::string pattern = (std::filesystem::temp_directory_path() / "qnlocksXXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    dir = pattern;
  }
  StartEngine();
  CreateTable(dir + "/t");
  {
    // Rows with memos for the scans to read from the start.
    TQdbTable table(nullptr);
    table.SetTableName(dir + "/t");
    table.SetExclusive(true);
    table.Open();
    for (int k = 0; k < gSeedRows; ++k) {
      table.Append();
      table.FieldByName("Name")->SetAsString("seed" + std::to_string(k));
      table.FieldByName("Num")->SetAsInteger(k);
      table.FieldByName("Notes")->SetAsString(std::string(300, 's'));
      table.Post();
    }
    table.Close();
  }
  Session().Close();

  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<pid_t> children;
  for (int i = 0; i < sql + library; ++i) {
    const std::string report = dir + "/report" + std::to_string(i);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      if (i < sql) StatementProgram(qdb, dir, i, end, report);
      else LibraryProgram(dir, i, end, report);
      _exit(0);
    }
    children.push_back(pid);
  }
  TCounts statements, components;
  for (size_t i = 0; i < children.size(); ++i) {
    waitpid(children[i], nullptr, 0);
    const std::string report = dir + "/report" + std::to_string(i);
    for (const auto& [what, n] : ReadCounts(report)) (static_cast<int>(i) < sql ? statements : components)[what] += n;
    std::filesystem::remove(report);
  }
  auto print = [](const char* title, const TCounts& counts) {
    std::map<std::string, long> tried;
    for (const auto& [what, n] : counts) tried[what.substr(0, what.find(':'))] += n;
    printf("%s\n", title);
    for (const auto& [what, n] : counts) {
      const std::string kind = what.substr(0, what.find(':'));
      printf("  %7ld  %5.1f %%  %s\n", n, 100.0 * static_cast<double>(n) / static_cast<double>(tried[kind]),
             what.c_str());
    }
  };
  printf("%d statement programs, %d component programs, %d s\n", sql, library, seconds);
  print("statements (qdb sql):", statements);
  print("table component:", components);
  if (keep.empty()) std::filesystem::remove_all(dir);
  return 0;
}
