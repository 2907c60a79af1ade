// How often writers fail while other programs write the same table: N
// programs that run `qdb sql` statements one after the other (each
// statement a qdb process of its own, as a script would) and M programs
// that write and read through the table component, as the suite does, all
// on one shared table for a fixed time. Not a timing: the figures are
// counts, for comparing two builds of the engine on the same machine.
//
//   bench_engine_lock_contention --qdb PATH [--sql N] [--library M] [--seconds S]
//                                [--scan R] [--seed K] [--no-inserts] [--no-kills] [--dir D]
//
// Defaults: 8 statement programs, 2 component programs, 60 seconds, a table
// that starts with 200 rows with memos (--seed). Each statement program
// runs, for rows of its own, an INSERT, an UPDATE of the row it inserted,
// and a DELETE of that row, in turn; each component program appends a row
// with a memo, posts it (not with --no-inserts), rewrites a row it added
// earlier in place with a memo of another length, deletes the one before
// that, and then scans up to 200 rows (--scan; 0 for none) from the first,
// reading each row's name and memo. Unless --no-kills, one more program
// starts such a component program again and again and kills it at a
// random moment, so that the others meet the changes it leaves half-done.
// Printed per kind: what was tried, what went through, and the failures by
// message.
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
#include "engine_table_defs.h"

namespace {

using Clock = std::chrono::steady_clock;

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
  TCounts inserts, updates, deletes;
  for (int k = 0; Clock::now() < end; ++k) {
    // Built by append: GCC 12 warns of overlapping copies in "s" + ... at -O3.
    std::string name = "s";
    name.append(std::to_string(who)).append("_").append(std::to_string(k / 2));
    if (k % 3 == 0) {
      ++inserts[RunStatement(qdb, dir, "INSERT INTO t (Name, Num) VALUES ('" + name + "', " + std::to_string(k) + ")")];
    } else if (k % 3 == 1) {
      ++updates[RunStatement(qdb, dir, "UPDATE t SET Num = Num + 1 WHERE Name = '" + name + "'")];
    } else {
      ++deletes[RunStatement(qdb, dir, "DELETE FROM t WHERE Name = '" + name + "'")];
    }
  }
  TCounts all;
  for (const auto& [what, n] : inserts) all["INSERT: " + what] += n;
  for (const auto& [what, n] : updates) all["UPDATE: " + what] += n;
  for (const auto& [what, n] : deletes) all["DELETE: " + what] += n;
  WriteCounts(report, all);
}

int gScanRows = 200;
int gSeedRows = 200;
bool gInserts = true;
bool gKills = true;

// The name of row k of component program `who`.
std::string LibraryRowName(int who, int k) {
  std::string name = "L";
  name.append(std::to_string(who)).append("_").append(std::to_string(k));
  return name;
}

// Runs one change of a component program, counting it under `kind`.
template <class Change>
void CountChange(TQdbTable& table, TCounts& all, const std::string& kind, const std::string& dir, Change change) {
  try {
    if (change()) ++all[kind + ": ok"];
  } catch (const Exception& e) {
    ++all[kind + ": " + Outcome(e.Message(), dir)];
    try {
      table.Cancel();
    } catch (const Exception&) {
    }
  }
}

void LibraryProgram(const std::string& dir, int who, Clock::time_point end, const std::string& report) {
  TCounts all;
  try {
    TQdbTable table(nullptr);
    table.SetTableName(dir + "/t");
    table.SetIndexName("ByName");
    table.Open();
    const std::string notes(300, static_cast<char>('a' + who % 26));
    for (int k = 0; Clock::now() < end; ++k) {
      if (gInserts) {
        CountChange(table, all, "insert", dir, [&] {
          table.Append();
          table.FieldByName("Name")->SetAsString(LibraryRowName(who, k));
          table.FieldByName("Num")->SetAsInteger(k);
          table.FieldByName("Notes")->SetAsString(notes);
          table.Post();
          return true;
        });
        // The row added before this one is rewritten in place with a memo
        // of another length, and the one before that deleted.
        CountChange(table, all, "update", dir, [&] {
          if (k < 1 || !table.FindKey({Variant(LibraryRowName(who, k - 1))})) return false;
          table.Edit();
          table.FieldByName("Num")->SetAsInteger(-k);
          table.FieldByName("Notes")->SetAsString(std::string(100 + (k * 37) % 900, notes[0]));
          table.Post();
          return true;
        });
        CountChange(table, all, "delete", dir, [&] {
          if (k < 2 || !table.FindKey({Variant(LibraryRowName(who, k - 2))})) return false;
          table.Delete();
          return true;
        });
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

// Starts a component program again and again (each one named anew) and
// kills it after 20 to 520 ms; its counts die with it. Reports the kills.
void KillingProgram(const std::string& dir, int who, Clock::time_point end, const std::string& report) {
  TCounts all;
  unsigned seed = static_cast<unsigned>(who) * 7919u;
  for (int round = 0; Clock::now() < end; ++round) {
    const pid_t pid = fork();
    if (pid < 0) break;
    if (pid == 0) {
      LibraryProgram(dir, 1000 * who + round, end, "/dev/null");
      _exit(0);
    }
    seed = seed * 1103515245u + 12345u;
    usleep(20000 + (seed >> 8) % 500000);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ++all["kill: ok"];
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
    } else if (arg == "--no-kills") {
      gKills = false;
    } else if (arg == "--dir" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      fprintf(stderr,
              "usage: %s --qdb PATH [--sql N] [--library M] [--seconds S] [--scan R] [--seed K] [--no-inserts] "
              "[--no-kills] [--dir D]\n",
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
  const int programs = sql + library + (gKills ? 1 : 0);
  for (int i = 0; i < programs; ++i) {
    const std::string report = dir + "/report" + std::to_string(i);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      if (i < sql) StatementProgram(qdb, dir, i, end, report);
      else if (i < sql + library) LibraryProgram(dir, i, end, report);
      else KillingProgram(dir, i, end, report);
      _exit(0);
    }
    children.push_back(pid);
  }
  TCounts statements, components, kills;
  for (size_t i = 0; i < children.size(); ++i) {
    waitpid(children[i], nullptr, 0);
    const std::string report = dir + "/report" + std::to_string(i);
    const int at = static_cast<int>(i);
    for (const auto& [what, n] : ReadCounts(report)) (at < sql ? statements : at < sql + library ? components : kills)[what] += n;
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
  if (gKills) printf("component programs killed: %ld\n", kills["kill: ok"]);
  if (keep.empty()) std::filesystem::remove_all(dir);
  return 0;
}
