// `qdb load` over arbitrary rows: the input is the text after a line of the
// table's field names, loaded into an empty table with a locale, a unique
// key with a minimum, a required text under an index, a memo, a whole
// number without sign, a Float and an Extended. The rows follow a line of
// the first four names, unless the input opens with a line of names of its
// own (its first name Code). A load that is refused (a line it cannot read,
// a record the table refuses) must leave every file of the table as it
// was; one that is taken must leave a table that checks clean and dumps its
// records, and that dump must load into the table made anew and dump the
// same text again (every value read back as it was written). A second load of the same rows then answers as the first left
// the table (refused, and without a change, once it holds records): never
// a crash, a hang or a leak.
#include "engine/data_file.h"
#include "engine/engine_globals.h"
#include "engine/tools/qdb_schema.h"
#include "engine/tools/qdb_tool.h"
#include "platform/core/exceptions.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kSchema[] = R"(table load
  locale 0x0409
  field Id autoinc
  field Code integer required min 1
  field Name string(30) required
  field Notes memo
  field Count longword
  field Ratio float
  field Wide extended
  primary (Id)
  index ByCode (Code) unique
  index ByName (Name)
)";

const std::array<const char*, 3> kExtensions = {".DAT", ".IDX", ".BLB"};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

struct TFuzzTable {
  std::string Path;    // without extension
  std::string Second;  // the same table, for the dump's reload
  std::vector<std::string> Empty;  // each file's bytes as made
};

const TFuzzTable& FuzzTable() {
  static const TFuzzTable table = [] {
    StartEngine();
    std::string pattern = (std::filesystem::temp_directory_path() / "qnfuzzXXXXXX").string();
    TFuzzTable t;
    t.Path = std::string(mkdtemp(pattern.data())) + "/load";
    std::vector<TSchemaTable> schema = ParseSchema(kSchema, "the fuzz schema");
    TDataFile file;
    file.SetFileName(t.Path + ".DAT");
    file.SetExclusive(true);
    file.CreateTable(schema.at(0).Definition);
    for (const char* ext : kExtensions) t.Empty.push_back(ReadAll(t.Path + ext));
    t.Second = t.Path + "2";
    return t;
  }();
  return table;
}

// The table's files; the data file's first four bytes (the stamp every
// open of a shared table moves on) left out.
std::vector<std::string> Files(const TFuzzTable& t) {
  std::vector<std::string> files;
  for (const char* ext : kExtensions) files.push_back(ReadAll(t.Path + ext));
  if (files[0].size() >= 4) files[0].replace(0, 4, 4, '\0');
  return files;
}

// Loads the rows into the table at path: how many records the load took,
// -1 when it was refused.
int Load(const std::string& path, const std::string& rows) {
  std::istringstream in(rows);
  std::ostringstream out;
  try {
    if (LoadTable(path + ".DAT", in, out) != 0) return -1;
  } catch (const Exception&) {
    return -1;
  }
  const std::string said = out.str();
  const size_t colon = said.rfind(": ");
  if (colon == std::string::npos) std::abort();
  return std::atoi(said.c_str() + colon + 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TFuzzTable& t = FuzzTable();
  for (size_t i = 0; i < kExtensions.size(); ++i) WriteAll(t.Path + kExtensions[i], t.Empty[i]);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string rows = input.starts_with("Code\t") ? input : "Code\tName\tNotes\tCount\n" + input;
  const std::vector<std::string> before = Files(t);
  const int taken = Load(t.Path, rows);
  const std::vector<std::string> after = Files(t);
  if (taken < 0 && after != before) {
    std::fprintf(stderr, "a refused load changed the table\n");
    std::abort();
  }
  if (taken > 0) {
    auto reading = [](TDataFile& file, const std::string& path) {
      file.SetFileName(path + ".DAT");
      file.SetReadOnly(true);
      file.SetExclusive(true);
    };
    TDataFile check;
    reading(check, t.Path);
    std::ostringstream report;
    if (CheckTable(check, report) != 0) {
      std::fprintf(stderr, "the loaded table does not check clean:\n%s", report.str().c_str());
      std::abort();
    }
    TDataFile dump;
    reading(dump, t.Path);
    std::ostringstream text;
    const bool dumps = DumpTable(dump, text) == 0;
    const std::string dumped = text.str();
    if (!dumps || std::count(dumped.begin(), dumped.end(), '\n') != taken + 1) {
      std::fprintf(stderr, "the loaded table does not dump its %d records:\n%s", taken, dumped.c_str());
      std::abort();
    }
    for (size_t i = 0; i < kExtensions.size(); ++i) WriteAll(t.Second + kExtensions[i], t.Empty[i]);
    if (Load(t.Second, dumped) != taken) {
      std::fprintf(stderr, "the dump of %d records does not load back:\n%s", taken, dumped.c_str());
      std::abort();
    }
    TDataFile second;
    reading(second, t.Second);
    std::ostringstream again;
    if (DumpTable(second, again) != 0 || again.str() != dumped) {
      std::fprintf(stderr, "the reloaded dump differs:\n%s\nfrom:\n%s", again.str().c_str(), dumped.c_str());
      std::abort();
    }
  }
  // The table holds what the first load left: a second load of the same
  // rows answers as the first did, or is refused when the first took
  // records, and a refused one changes nothing.
  const int again = Load(t.Path, rows);
  if (again != (taken > 0 ? -1 : taken) || (again < 0 && Files(t) != after)) {
    std::fprintf(stderr, "a second load changed the table\n");
    std::abort();
  }
  return 0;
}
