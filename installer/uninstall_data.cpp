/*
 * Keeps the lists an uninstaller works from: ownership records under Installed, and the paths to
 * remove under Files and its numbered siblings. RecordInstalled must run before
 * AddUninstallFileLine, which lists a path only if InstalledUnchanged finds a matching record and
 * otherwise hands it to ForgetInstalled. The lists share one form, items numbered from 1 plus an
 * "Entries" count, and readers trust the count. Nothing is cached: each call reads the store
 * again, and a changed record list is written back whole.
 */
#include "installer/uninstall_data.h"

#include "installer/install.h"
#include "installer/qi_routines.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/os/registry_store.h"
#include "platform/os/sha256.h"

namespace {

// Some registry calls take the root as this number and others take TRegRoot::LocalMachine. Both
// must mean the same root, or what one call writes another will not find.
constexpr uint8_t kLocalMachine = 4;
constexpr int kLastFilesKey = 999;

// The first subkey has no number: 0 gives "\Files", 1 gives "\Files1", and kLastFilesKey gives
// "\Files999".
std::string FilesKey(const std::string& key, int i) {
  return key + "\\Files" + (i == 0 ? std::string() : std::to_string(i));
}

// "Entries" as a number; a missing value counts as 0, any other non-number
// raises (so the caller moves on to the next subkey).
int Entries(const std::string& key) {
  const std::string text = RegReadString(kLocalMachine, key, "Entries", "0");
  size_t used = 0;
  int n = std::stoi(text, &used);
  // std::stoi stops at the first character that is no digit, so "12x" would pass as 12; comparing
  // the 2 characters used with the length 3 catches that.
  if (used != text.size() || n < 0) throw EConvertError("'" + text + "' is not a valid integer value");
  return n;
}

// For readers that should go on past a damaged count: the -1 makes their loops from 1 to n run
// zero times.
int SafeEntries(const std::string& key) {
  try {
    return Entries(key);
  } catch (const std::exception&) {
    return -1;
  }
}

std::string RecordText(const TInstalledRecord& r) {
  return std::string(InstalledKindName(r.Kind)) + ";" + std::to_string(r.Size) + ";" + r.Sha256 + ";" + r.Path;
}

bool ParseRecord(const std::string& text, TInstalledRecord& r) {
  // Splits at the first three semicolons only, so the path, which comes last, may hold more of
  // them. "File;12;ab;/opt/a;b" splits at 4, 7 and 10 and leaves "/opt/a;b". Once one search
  // fails, the later ones pass npos along, so testing c is enough.
  size_t a = text.find(';'), b = a == std::string::npos ? a : text.find(';', a + 1),
         c = b == std::string::npos ? b : text.find(';', b + 1);
  if (c == std::string::npos) return false;
  const std::string kind = text.substr(0, a);
  bool known = false;
  for (TInstalledKind k : {TInstalledKind::File, TInstalledKind::Entry, TInstalledKind::Folder, TInstalledKind::Value,
                           TInstalledKind::Counter})
    if (kind == InstalledKindName(k)) r.Kind = k, known = true;
  if (!known) return false;
  try {
    r.Size = std::stoll(text.substr(a + 1, b - a - 1));
  } catch (const std::exception&) {
    return false;
  }
  r.Sha256 = text.substr(b + 1, c - b - 1);
  r.Path = text.substr(c + 1);
  return true;
}

void WriteRecords(const std::string& key, const std::vector<TInstalledRecord>& records) {
  const std::string sub = key + "\\Installed";
  // Clearing the subkey first keeps higher-numbered items of a longer old list from staying
  // behind. The count is written last, so a run stopped in between leaves a list that reads as
  // empty, not one that promises missing items.
  RegDeleteKeyTree(kLocalMachine, sub);
  for (size_t i = 0; i < records.size(); ++i)
    RegWriteString(kLocalMachine, sub, "Item" + std::to_string(i + 1), RecordText(records[i]));
  RegWriteString(kLocalMachine, sub, "Entries", std::to_string(records.size()));
}

bool SamePath(const std::string& a, const std::string& b) { return NativePath(a) == NativePath(b); }

}  // namespace

std::string UninstallKey(const std::string& productName) {
  return "\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productName;
}

std::string UninstallCommand(const std::string& destDir, const std::string& destName,
                             const std::string& productName) {
  std::string program = NativePath(IncludeTrailingPathDelimiter(destDir) + destName);
  if (program.find_first_of(" \t") != std::string::npos) program = "\"" + program + "\"";
  return program + " " + Trim(productName);
}

void WriteUninstallProgramEntry(const std::string& key, const std::string& destDir, const std::string& destName,
                                const std::string& productName) {
  // The product's key is passed twice: as the place of the value and as the key whose Installed
  // list records it.
  WriteInstalledString(key, key, "DisplayName", Trim(productName));
  WriteInstalledString(key, key, "UninstallString", UninstallCommand(destDir, destName, productName));
}

std::string InstalledValuePath(const std::string& valueKey, const std::string& name) {
  return RegRootName(TRegRoot::LocalMachine) + valueKey + "\\" + name;
}

void WriteInstalledString(const std::string& key, const std::string& valueKey, const std::string& name,
                          const std::string& value) {
  TRegValue before;
  // Has to be read before the write below, after which the value exists and holds the new text in
  // any case.
  const bool existed = RegQueryValue(TRegRoot::LocalMachine, valueKey, name, &before) == 0;
  const bool same = existed && before.kind == TRegValue::TKind::String && before.data == value;
  RegWriteString(kLocalMachine, valueKey, name, value);
  // The engine is told only of a value that was not there before; an overwritten one is recorded
  // below but not reported as created.
  if (!existed)
    if (TCustomInstall* e = InstallEngine()) e->NoteCreated(TInstalledKind::Value, valueKey, name);
  if (!same && !key.empty()) RecordInstalled(key, TInstalledKind::Value, InstalledValuePath(valueKey, name));
}

void AddUninstallActiveXLine(const std::string& key, const std::string& fullTargetPath,
                             const std::string& fileName) {
  const std::string sub = key + "\\ActiveX";
  // Uses the strict count, so a damaged one raises here instead of restarting the numbering over
  // existing lines.
  const int n = Entries(sub);
  const std::string line = fullTargetPath + ";" + (UpperCase(ExtractFileExt(fileName)) == ".EXE" ? "1" : "0");
  RegWriteString(kLocalMachine, sub, "File" + std::to_string(n + 1), line);
  RegWriteString(kLocalMachine, sub, "Entries", std::to_string(n + 1));
}

bool AddUninstallFileLine(const std::string& key, const std::string& fullPath, const std::string& contentPath) {
  if (!InstalledUnchanged(key, fullPath, contentPath)) {
    ForgetInstalled(key, fullPath);
    return false;
  }
  // Listed once: a later install over this one, or a rerun after a stopped
  // run, writes the same file again.
  for (const std::string& line : UninstallFileLines(key))
    if (SamePath(line, fullPath)) return true;
  for (int i = 0; i <= kLastFilesKey; ++i) {
    const std::string sub = FilesKey(key, i);
    int n;
    try {
      n = Entries(sub);
      // The line goes in before the count is raised, so the count never covers a line that was not
      // written. If reading the count or writing the line raises, the next subkey is tried.
      RegWriteString(kLocalMachine, sub, "File" + std::to_string(n + 1), fullPath);
    } catch (const std::exception&) {
      continue;
    }
    RegWriteString(kLocalMachine, sub, "Entries", std::to_string(n + 1));
    return true;
  }
  throw EIRCannotWriteValue(Format("Cannot install into registry. Key: %s Ident: %s Value %s",
                                   FilesKey(key, kLastFilesKey), "File", fullPath));
}

// These names are stored in the records and matched again by ParseRecord, so renaming one makes
// records already in a store unreadable.
const char* InstalledKindName(TInstalledKind kind) {
  switch (kind) {
    case TInstalledKind::File: return "File";
    case TInstalledKind::Entry: return "Entry";
    case TInstalledKind::Folder: return "Folder";
    case TInstalledKind::Value: return "Value";
    case TInstalledKind::Counter: return "Counter";
  }
  return "File";
}

std::vector<TInstalledRecord> InstalledRecords(const std::string& key) {
  const std::string sub = key + "\\Installed";
  std::vector<TInstalledRecord> out;
  const int n = SafeEntries(sub);
  for (int i = 1; i <= n; ++i) {
    TInstalledRecord r;
    // An item that does not parse is dropped, and the next WriteRecords renumbers the rest without
    // it.
    if (ParseRecord(RegReadString(kLocalMachine, sub, "Item" + std::to_string(i), ""), r)) out.push_back(r);
  }
  return out;
}

void RecordInstalled(const std::string& key, TInstalledKind kind, const std::string& path,
                     const std::string& contentPath) {
  const std::string content = contentPath.empty() ? path : contentPath;
  std::vector<TInstalledRecord> records = InstalledRecords(key);
  // The kind is part of the match, so a File and an Entry record for one path can stand side by
  // side.
  std::erase_if(records, [&](const TInstalledRecord& r) { return r.Kind == kind && SamePath(r.Path, path); });
  TInstalledRecord r;
  r.Kind = kind;
  r.Path = path;
  if (kind == TInstalledKind::File || kind == TInstalledKind::Entry) {
    int64_t size = -1;
    GetFileSizeOf(content, &size);
    r.Size = size;
    r.Sha256 = Sha256FileHex(content);
  }
  records.push_back(r);
  WriteRecords(key, records);
}

bool InstalledUnchanged(const std::string& key, const std::string& path, const std::string& contentPath) {
  const std::string content = contentPath.empty() ? path : contentPath;
  for (const TInstalledRecord& r : InstalledRecords(key)) {
    if ((r.Kind != TInstalledKind::File && r.Kind != TInstalledKind::Entry) || !SamePath(r.Path, path)) continue;
    int64_t size = -1;
    // The size is compared first, which spares hashing the whole file when it already differs. The
    // first record for the path decides; later ones are not looked at.
    if (GetFileSizeOf(content, &size) != 0 || size != r.Size) return false;
    return Sha256FileHex(content) == r.Sha256;
  }
  return false;
}

void ForgetInstalled(const std::string& key, const std::string& path) {
  std::vector<TInstalledRecord> records = InstalledRecords(key);
  const size_t before = records.size();
  std::erase_if(records, [&](const TInstalledRecord& r) { return SamePath(r.Path, path); });
  if (records.size() != before) WriteRecords(key, records);
  for (int i = 0; i <= kLastFilesKey; ++i) {
    const std::string sub = FilesKey(key, i);
    if (!RegKeyExists(TRegRoot::LocalMachine, sub)) {
      // Only the unnumbered subkey may be absent with others after it, since AddUninstallFileLine
      // can pass over it. The first gap among the numbered ones ends the search.
      if (i > 0) break;
      continue;
    }
    const int n = SafeEntries(sub);
    if (n <= 0) continue;
    std::vector<std::string> lines;
    for (int j = 1; j <= n; ++j) lines.push_back(RegReadString(kLocalMachine, sub, "File" + std::to_string(j), ""));
    const size_t count = lines.size();
    std::erase_if(lines, [&](const std::string& l) { return SamePath(l, path); });
    if (lines.size() == count) continue;
    // Removes all old lines before writing the rest from File1 up. Dropping B from A, B, C leaves
    // File1 = A, File2 = C and a count of 2, with no stale File3.
    for (int j = 1; j <= n; ++j) RegDeleteValue(TRegRoot::LocalMachine, sub, "File" + std::to_string(j));
    for (size_t j = 0; j < lines.size(); ++j)
      RegWriteString(kLocalMachine, sub, "File" + std::to_string(j + 1), lines[j]);
    RegWriteString(kLocalMachine, sub, "Entries", std::to_string(lines.size()));
  }
}

std::vector<std::string> UninstallFileLines(const std::string& key) {
  std::vector<std::string> out;
  for (int i = 0; i <= kLastFilesKey; ++i) {
    const std::string sub = FilesKey(key, i);
    if (!RegKeyExists(TRegRoot::LocalMachine, sub)) {
      if (i > 0) break;
      continue;
    }
    const int n = SafeEntries(sub);
    for (int j = 1; j <= n; ++j) out.push_back(RegReadString(kLocalMachine, sub, "File" + std::to_string(j), ""));
  }
  return out;
}
