// `qdb load` against `sqlite3 .import` of the same rows: both programs
// read one tab-separated file of N contacts (names, a city, an age and a
// memo of 0 to 2,048 characters, generated from a fixed seed) into an empty
// table with a primary key and one index on the last name. Each run starts
// from a fresh table (made outside the timing) and times the whole program,
// start to exit; the row shows the median of the runs of each side and
// their ratio (ours / SQLite's), in wall time and in processor time (user
// and system, which a machine busy with other work disturbs less). Both
// tables must then hold N rows.
//
// The load is one journalled change of a table other programs may have
// open; SQLite's import is one transaction with its rollback journal.
//
// A second row loads the same rows into a table with a locale (0x0409,
// United States English) whose last name is required and whose age has a
// minimum, so that every record is checked under the locale's format
// settings, against a direct `.import` into a table of the file's six
// columns (NOT NULL last name, CHECK on the age, the same index; no view,
// no trigger).
//
// Two more rows load tables with the locale against direct imports: short
// keyed rows (a required code with a minimum under a unique index and a
// required name of 30 characters under an index, no memo), where the
// per-record work and the keys' comparisons in the locale are all there is;
// and the contacts into a table with indexes on all four of its text fields.
//
// Random lowercase text lets a first letter decide most comparisons. The
// last two rows load realistic names instead: words of the word lists the
// spell dictionaries are built from (English, French, German and Spanish,
// those Windows-1252 holds), capitalised, with their accents and the long
// prefixes that words of one language share, as last name, first name,
// company (two words) and city, under indexes on the last and the first
// name, into a table with the locale and checks and into one without.
//
//   bench_qdb_load [--n N] [--runs R]
//
// N rows (default 20,000), R runs of each side (default 5).
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_random.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kSeed = 20261216;

using bench::Mix;
using bench::TRandom;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The rows file: a line of field names, then one line per contact.
void WriteRows(const std::string& path, int n) {
  std::ofstream out(path, std::ios::binary);
  out << "LastName\tFirstName\tCompany\tCity\tAge\tNotes\n";
  for (int i = 1; i <= n; ++i) {
    TRandom r(Mix(kSeed + static_cast<uint64_t>(i)));
    out << r.Text(10, 60) << '\t' << r.Text(10, 60) << '\t' << r.Text(10, 60) << '\t' << r.Text(10, 40) << '\t'
        << r.Below(100) << '\t' << r.Text(0, 2048) << '\n';
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The short keyed rows: a code and a name, in a shuffled order of codes.
void WriteKeyedRows(const std::string& path, int n) {
  std::ofstream out(path, std::ios::binary);
  out << "Code\tName\n";
  for (int i = 1; i <= n; ++i) {
    TRandom r(Mix(kSeed + static_cast<uint64_t>(i)));
    const uint64_t code = (static_cast<uint64_t>(i) * 7919u) % static_cast<uint64_t>(n) + 1;
    out << code << '\t' << r.Text(5, 30) << '\n';
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The words of the lists the spell dictionaries are built from that
// Windows-1252 holds (letters of Latin-1 only), each capitalised, in UTF-8.
std::vector<std::string> RealisticWords() {
  std::vector<std::string> words;
  for (const char* list : {"/usr/share/dict/american-english-large", "/usr/share/dict/french",
                           "/usr/share/dict/ngerman", "/usr/share/dict/spanish"}) {
    std::ifstream in(list, std::ios::binary);
    if (!in) throw std::runtime_error(std::string(list) + " is missing (the Makefile's word list packages)");
    std::string line;
    while (std::getline(in, line)) {
      // To Latin-1, capitalised, and back; words with other letters are skipped.
      std::string latin;
      bool ok = !line.empty();
      for (size_t i = 0; ok && i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x80) {
          ok = std::isalpha(c) || c == '-' || c == '\'';
          latin += static_cast<char>(c);
        } else if ((c == 0xC3 || c == 0xC2) && i + 1 < line.size()) {
          const auto d = static_cast<unsigned char>(line[++i]);
          const int code = ((c & 0x1F) << 6) | (d & 0x3F);
          ok = code >= 0xC0 && code != 0xD7 && code != 0xF7;
          latin += static_cast<char>(code);
        } else {
          ok = false;
        }
      }
      if (!ok || latin.size() < 3) continue;
      auto first = static_cast<unsigned char>(latin[0]);
      if (first >= 'a' && first <= 'z') first = static_cast<unsigned char>(first - 32);
      if (first >= 0xE0 && first != 0xF7 && first != 0xFF) first = static_cast<unsigned char>(first - 32);
      latin[0] = static_cast<char>(first);
      std::string utf8;
      for (char ch : latin) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x80) {
          utf8 += ch;
        } else {
          utf8 += static_cast<char>(0xC0 | (u >> 6));
          utf8 += static_cast<char>(0x80 | (u & 0x3F));
        }
      }
      words.push_back(utf8);
    }
  }
  if (words.size() < 1000) throw std::runtime_error("too few words in the word lists");
  return words;
}

// The contacts of realistic names: the rows file's columns, each text a
// word (the company two), notes of up to 200 characters.
void WriteNameRows(const std::string& path, int n) {
  const std::vector<std::string> words = RealisticWords();
  std::ofstream out(path, std::ios::binary);
  out << "LastName\tFirstName\tCompany\tCity\tAge\tNotes\n";
  const int count = static_cast<int>(words.size());
  for (int i = 1; i <= n; ++i) {
    TRandom r(Mix(kSeed + 7 * static_cast<uint64_t>(i)));
    out << words[r.Below(count)] << '\t' << words[r.Below(count)] << '\t' << words[r.Below(count)] << ' '
        << words[r.Below(count)] << '\t' << words[r.Below(count)] << '\t' << r.Below(100) << '\t'
        << r.Text(0, 200) << '\n';
  }
  if (!out) throw std::runtime_error("cannot write " + path);
}

const char kSchema[] =
    "table contacts\n"
    "  field Id autoinc\n"
    "  field LastName string(60)\n"
    "  field FirstName string(60)\n"
    "  field Company string(60)\n"
    "  field City string(40)\n"
    "  field Age integer\n"
    "  field Notes memo\n"
    "  primary (Id)\n"
    "  index ByLastName (LastName)\n";

// The same table with a locale and a check on every record.
const char kLocaleSchema[] =
    "table contacts\n"
    "  locale 0x0409\n"
    "  field Id autoinc\n"
    "  field LastName string(60) required\n"
    "  field FirstName string(60)\n"
    "  field Company string(60)\n"
    "  field City string(40)\n"
    "  field Age integer min 0\n"
    "  field Notes memo\n"
    "  primary (Id)\n"
    "  index ByLastName (LastName)\n";

// Short keyed rows under the locale, every record checked.
const char kKeyedSchema[] =
    "table contacts\n"
    "  locale 0x0409\n"
    "  field Id autoinc\n"
    "  field Code integer required min 1\n"
    "  field Name string(30) required\n"
    "  primary (Id)\n"
    "  index ByCode (Code) unique\n"
    "  index ByName (Name)\n";

const char kSqliteKeyedSchema[] =
    "CREATE TABLE contacts (Code INTEGER NOT NULL CHECK (Code >= 1), Name TEXT NOT NULL);"
    "CREATE UNIQUE INDEX bycode ON contacts(Code);"
    "CREATE INDEX byname ON contacts(Name);";

// The contacts under the locale with every text field indexed.
const std::string kTextIndexSchema = std::string(kLocaleSchema) +
    "  index ByFirstName (FirstName)\n"
    "  index ByCompany (Company)\n"
    "  index ByCity (City)\n";

const char kSqliteTextIndexSchema[] =
    "CREATE TABLE contacts (LastName TEXT NOT NULL, FirstName TEXT, Company TEXT, City TEXT, "
    "Age INTEGER CHECK (Age >= 0), Notes TEXT);"
    "CREATE INDEX bylastname ON contacts(LastName);"
    "CREATE INDEX byfirstname ON contacts(FirstName);"
    "CREATE INDEX bycompany ON contacts(Company);"
    "CREATE INDEX bycity ON contacts(City);";

// Realistic names under indexes on the last and the first name, with the
// locale and its checks, and without locale.
const std::string kNamesLocaleSchema = std::string(kLocaleSchema) + "  index ByFirstName (FirstName)\n";
const std::string kNamesSchema = std::string(kSchema) + "  index ByFirstName (FirstName)\n";

const char kSqliteNamesLocaleSchema[] =
    "CREATE TABLE contacts (LastName TEXT NOT NULL, FirstName TEXT, Company TEXT, City TEXT, "
    "Age INTEGER CHECK (Age >= 0), Notes TEXT);"
    "CREATE INDEX bylastname ON contacts(LastName);"
    "CREATE INDEX byfirstname ON contacts(FirstName);";

const char kSqliteNamesSchema[] =
    "CREATE TABLE contacts (LastName TEXT, FirstName TEXT, Company TEXT, City TEXT, Age INTEGER, Notes TEXT);"
    "CREATE INDEX bylastname ON contacts(LastName);"
    "CREATE INDEX byfirstname ON contacts(FirstName);";

const char kSqliteDirectSchema[] =
    "CREATE TABLE contacts (LastName TEXT NOT NULL, FirstName TEXT, Company TEXT, City TEXT, "
    "Age INTEGER CHECK (Age >= 0), Notes TEXT);"
    "CREATE INDEX bylastname ON contacts(LastName);";

const char kSqliteSchema[] =
    "CREATE TABLE contacts (Id INTEGER PRIMARY KEY AUTOINCREMENT, LastName TEXT, FirstName TEXT, Company TEXT, "
    "City TEXT, Age INTEGER, Notes TEXT);"
    "CREATE INDEX bylastname ON contacts(LastName);"
    "CREATE VIEW rows AS SELECT LastName, FirstName, Company, City, Age, Notes FROM contacts;"
    "CREATE TRIGGER rows_in INSTEAD OF INSERT ON rows BEGIN INSERT INTO contacts (LastName, FirstName, Company, "
    "City, Age, Notes) VALUES (NEW.LastName, NEW.FirstName, NEW.Company, NEW.City, NEW.Age, NEW.Notes); END;";

// A program's wall time and processor time (user and system), in seconds.
struct TTimes {
  double Wall = -1;
  double Cpu = -1;
};

// Runs a program (output to the file `output`); answers its times, the
// wall time negative when it did not exit with 0.
TTimes Run(const std::vector<std::string>& args, const std::string& output) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);  // what this program printed is not printed again by the child
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(output.c_str(), "w", stdout) || !freopen(output.c_str(), "a", stderr)) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return {};
  TTimes times;
  times.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.Cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) times.Wall = -1;
  return times;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 20000, runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--n" && i + 1 < argc) {
      n = std::atoi(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--n N] [--runs R]\n", argv[0]);
      return 2;
    }
  }
  if (n < 1 || runs < 1) {
    std::fprintf(stderr, "N and R must be at least 1\n");
    return 2;
  }
  const std::string qdb = QN_BENCH_BINARY_DIR "/engine/tools/qdb";
  const std::string sqlite = "/usr/bin/sqlite3";
  if (!fs::exists(sqlite)) {
    std::fprintf(stderr, "%s is missing (Debian's sqlite3 package)\n", sqlite.c_str());
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "qnloadXXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  const std::string dir = pattern;
  int rc = 0;
  try {
    const std::string rows = dir + "/rows.txt", schema = dir + "/schema.txt", output = dir + "/output.txt";
    const std::string db = dir + "/contacts.db", keyedRows = dir + "/keyed.txt", nameRows = dir + "/names.txt";
    WriteRows(rows, n);
    WriteKeyedRows(keyedRows, n);
    WriteNameRows(nameRows, n);
    std::printf("qdb load against sqlite3 .import, %d rows (%.1f MB), %d runs each, in %s\n", n,
                static_cast<double>(fs::file_size(rows)) / 1048576.0, runs, dir.c_str());
    auto fail = [&](const char* what) {
      throw std::runtime_error(std::string(what) + " failed: " + ReadFile(output));
    };
    // The medians of R loads of each side: ours of the schema, theirs of
    // sqlite3's schema into `into`; both tables must then hold every row.
    auto measure = [&](const char* ourSchema, const char* theirSchema, const char* into,
                       const std::string& rows) {
      WriteFile(schema, ourSchema);
      std::vector<double> ours, theirs, ourCpu, theirCpu;
      for (int run = 0; run < runs; ++run) {
        for (const char* ext : {".DAT", ".IDX", ".BLB", ".JNL"}) fs::remove(dir + "/contacts" + ext);
        if (Run({qdb, "create", dir, schema}, output).Wall < 0) fail("qdb create");
        const TTimes a = Run({qdb, "load", dir + "/contacts", rows}, output);
        if (a.Wall < 0) fail("qdb load");
        ours.push_back(a.Wall);
        ourCpu.push_back(a.Cpu);

        fs::remove(db);
        if (Run({sqlite, db, theirSchema}, output).Wall < 0) fail("sqlite3 schema");
        const TTimes b = Run({sqlite, db, "-cmd", ".mode tabs", ".import --skip 1 " + rows + " " + into}, output);
        if (b.Wall < 0) fail("sqlite3 .import");
        theirs.push_back(b.Wall);
        theirCpu.push_back(b.Cpu);
      }
      if (Run({qdb, "sql", dir, "-e", "SELECT COUNT(*) FROM contacts"}, output).Wall < 0) fail("qdb sql");
      const std::string ourCount = ReadFile(output);
      if (Run({sqlite, db, "SELECT COUNT(*) FROM contacts"}, output).Wall < 0) fail("sqlite3 count");
      const std::string theirCount = ReadFile(output);
      if (ourCount.find("\n" + std::to_string(n) + "\n") == std::string::npos ||
          theirCount != std::to_string(n) + "\n") {
        throw std::runtime_error("the tables differ: qdb " + ourCount + ", sqlite3 " + theirCount);
      }
      return std::array<double, 4>{Median(ours), Median(theirs), Median(ourCpu), Median(theirCpu)};
    };
    const auto print = [](const char* what, const std::array<double, 4>& t) {
      std::printf("%-36s %9.3fs %9.3fs %6.2f %9.3fs %9.3fs %6.2f\n", what, t[0], t[1], t[0] / t[1], t[2], t[3],
                  t[2] / t[3]);
    };
    const auto plain = measure(kSchema, kSqliteSchema, "rows", rows);
    const auto locale = measure(kLocaleSchema, kSqliteDirectSchema, "contacts", rows);
    const auto keyed = measure(kKeyedSchema, kSqliteKeyedSchema, "contacts", keyedRows);
    const auto textIndexes = measure(kTextIndexSchema.c_str(), kSqliteTextIndexSchema, "contacts", rows);
    const auto namesLocale = measure(kNamesLocaleSchema.c_str(), kSqliteNamesLocaleSchema, "contacts", nameRows);
    const auto names = measure(kNamesSchema.c_str(), kSqliteNamesSchema, "contacts", nameRows);
    std::printf("%-36s %10s %10s %6s %10s %10s %6s\n", "medians", "qdb wall", "sqlite3", "ratio", "qdb cpu",
                "sqlite3", "ratio");
    print("load (sqlite3 through a view)", plain);
    print("load, locale 0x0409 (direct import)", locale);
    print("short keyed rows, locale, checked", keyed);
    print("locale, four text indexes", textIndexes);
    print("real names, locale, two indexes", namesLocale);
    print("real names, no locale, two indexes", names);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
