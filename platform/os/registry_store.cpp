/*
 * Loads the whole text file of one root into a sorted map for each call, works on that map and
 * drops it, so nothing is cached between calls. Changes go through Change, which runs a lambda
 * between Load and Serialize under a file lock; lookups call Load without the lock and ignore its
 * result. SplitPath and OrderKey turn a path into the map key used on both sides, and the subkey
 * checks depend on that key's order. A thread-local text carries the reason for a refused change.
 */
#include "platform/os/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>

#include "platform/core/files.h"
#include "platform/core/strings.h"
#include "platform/os/replace_file.h"

namespace {

struct TKey {
  std::vector<std::string> parts;  // as created
  std::vector<std::pair<std::string, TRegValue>> values;
};

// The map key orders paths component by component without regard to case:
// the separator becomes 0x01, below every character a name can hold.
using TTree = std::map<std::string, TKey>;

// Both slashes separate, and empty components are dropped: "\Software\\Quillion\" gives Software
// and Quillion, and a path of separators alone gives the root's empty list.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Joins the first count components in lower case. With 0x01 between them "a\x01b" sorts before "a
// b", so a key's subtree follows it without a gap; a backslash would let "a b" fall between "a"
// and its subkeys.
std::string OrderKey(const std::vector<std::string>& parts, size_t count) {
  std::string k;
  for (size_t i = 0; i < count; ++i) {
    if (i) k += '\x01';
    k += AnsiLowerCase(parts[i]);
  }
  return k;
}

std::string NativeFolder() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored, as it would make the store depend on the current
  // folder.
  if (x && x[0] == '/') {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/") + "/.config";
  }
  return base + "/qninstall/registry";
}

// The characters that end a key or a name are escaped so Unescape does not stop early, and a
// newline becomes \x0a, which keeps each entry on one line for Parse.
std::string Escape(std::string_view s, bool keyPath) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"' || c == ']') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  (void)keyPath;
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads escaped text from line[pos] up to the unescaped terminator; pos ends
// on the terminator. False on a bad escape or a missing terminator.
bool Unescape(const std::string& line, size_t& pos, char terminator, std::string& out) {
  out.clear();
  while (pos < line.size()) {
    char c = line[pos];
    // The terminator is tested before escapes, and an escaped one is consumed together with its
    // backslash: a\]b] read up to ] gives a]b, with pos on the last character.
    if (c == terminator) return true;
    if (c == '\\') {
      if (pos + 1 >= line.size()) return false;
      char n = line[pos + 1];
      if (n == '\\' || n == '"' || n == ']') {
        out += n;
        pos += 2;
      } else if (n == 'x' && pos + 3 < line.size() && HexDigit(line[pos + 2]) >= 0 &&
                 HexDigit(line[pos + 3]) >= 0) {
        out += static_cast<char>(HexDigit(line[pos + 2]) * 16 + HexDigit(line[pos + 3]));
        pos += 4;
      } else {
        return false;
      }
    } else {
      out += c;
      ++pos;
    }
  }
  return false;
}

bool ParseValue(const std::string& kind, const std::string& text, TRegValue& v) {
  if (kind == "s") {
    size_t pos = 0;
    // A newline serves as the terminator because Parse has split the text at newlines, so none can
    // occur inside. Stopping exactly at text.size() shows that the whole text was read.
    std::string line = text + '\n';
    std::string out;
    if (!Unescape(line, pos, '\n', out) || pos != text.size()) return false;
    v = TRegValue::Text(out);
    return true;
  }
  if (kind == "i") {
    int32_t n = 0;
    // A leading blank or '$' is refused even where TryStrToInt would take it, leaving the decimal
    // form that Serialize writes.
    if (!TryStrToInt(text, n) || text.empty() || text[0] == ' ' || text[0] == '$') return false;
    v = TRegValue::Int(n);
    return true;
  }
  if (kind == "b") {
    // Each byte takes two digits, so an odd count is damage; "0aff" gives the bytes 0x0A and 0xFF,
    // and an empty text gives empty data.
    if (text.size() % 2) return false;
    std::string data;
    for (size_t i = 0; i < text.size(); i += 2) {
      int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
      if (hi < 0 || lo < 0) return false;
      data += static_cast<char>(hi * 16 + lo);
    }
    v = {TRegValue::TKind::Binary, data, 0};
    return true;
  }
  return false;
}

// Adds each missing key from the top down: A\B\C adds A, A\B and A\B\C. A key already there keeps
// its values and the case it was created with; an empty path adds nothing, since the root is there
// from Parse.
void AddKey(TTree& tree, const std::vector<std::string>& parts) {
  for (size_t n = 1; n <= parts.size(); ++n) {
    std::string k = OrderKey(parts, n);
    if (!tree.count(k)) tree[k].parts.assign(parts.begin(), parts.begin() + static_cast<long>(n));
  }
}

// False when the file exists but does not parse.
bool Parse(const std::string& text, TTree& tree) {
  tree.clear();
  tree[""];  // the root
  TKey* current = nullptr;
  std::string current_key;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;  // every line ends with "\n"
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == '[') {
      size_t pos = 1;
      std::string path;
      // The closing bracket has to be the line's last character; text after it counts as damage.
      if (!Unescape(line, pos, ']', path) || pos != line.size() - 1) return false;
      auto parts = SplitPath(path);
      AddKey(tree, parts);
      current_key = OrderKey(parts, parts.size());
      current = &tree[current_key];
    } else if (line[0] == '"') {
      if (!current) return false;
      size_t pos = 1;
      std::string name;
      if (!Unescape(line, pos, '"', name)) return false;
      // pos stands on the closing quote, so the kind is at pos + 2, the colon at pos + 3 and the
      // text from pos + 4. In "Count"=i:-42 the quote is at 6 and the text starts at 10. The
      // length test comes before the colon is read and still lets the text be empty.
      if (line.compare(pos, 2, "\"=") != 0 || pos + 4 > line.size() || line[pos + 3] != ':') return false;
      TRegValue v;
      if (!ParseValue(line.substr(pos + 2, 1), line.substr(pos + 4), v)) return false;
      current->values.emplace_back(name, v);
    } else {
      return false;
    }
  }
  return true;
}

std::string Serialize(const TTree& tree) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (const auto& [k, key] : tree) {
    // The root is written, as [], only when it holds values; Parse makes it anew each time.
    if (k.empty() && key.values.empty()) continue;
    std::string path;
    for (size_t i = 0; i < key.parts.size(); ++i) {
      if (i) path += '\\';
      path += key.parts[i];
    }
    // The separators are escaped like any backslash; a name never holds one.
    out += '[' + Escape(path, true) + "]\n";
    for (const auto& [name, v] : key.values) {
      out += '"' + Escape(name, false) + "\"=";
      switch (v.kind) {
        case TRegValue::TKind::String: out += "s:" + Escape(v.data, false); break;
        case TRegValue::TKind::Integer: out += "i:" + std::to_string(v.number); break;
        case TRegValue::TKind::Binary:
          out += "b:";
          for (char c : v.data) {
            out += hex[static_cast<unsigned char>(c) >> 4];
            out += hex[static_cast<unsigned char>(c) & 15];
          }
          break;
      }
      out += '\n';
    }
  }
  return out;
}

std::string RootFile(TRegRoot root) { return NativeFolder() + "/" + RegRootName(root); }

// 0: read (a missing file is an empty tree); ERROR_FILE_CORRUPT: damaged.
uint32_t Load(TRegRoot root, TTree& tree) {
  std::string text;
  int fd = open((RootFile(root) + ".reg").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    // A failed read counts as damage, so Change cannot store a tree built from half the file over
    // the whole one.
    if (n < 0) return ERROR_FILE_CORRUPT;
  }
  if (!Parse(text, tree)) {
    // Parse stops at the first bad line with the earlier entries already in the tree; parsing an
    // empty text leaves just the root.
    Parse("", tree);
    return ERROR_FILE_CORRUPT;
  }
  return 0;
}

// Makes each prefix in turn, so /a/b/c tries /a, /a/b and /a/b/c. Folders already there answer
// EEXIST and keep their mode.
uint32_t MakeFolders(const std::string& folder) {
  std::string cur;
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      cur = folder.substr(0, i);
      if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return WinErrorFromErrno(errno);
    }
  }
  return 0;
}

// write may take fewer bytes than asked, so it goes on from done. On false, errno still holds the
// cause, which Change reads.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Why this thread's last change was refused, in words (see RegChangeReason).
thread_local std::string tChangeReason;

// Runs change on the freshly loaded tree under the root's lock and stores
// the result. change returns 0 to store, else an error that stores nothing.
template <typename F>
uint32_t Change(TRegRoot root, F change) {
  tChangeReason.clear();
  std::string folder = NativeFolder();
  if (uint32_t e = MakeFolders(folder)) return e;
  std::string base = RootFile(root);
  // The lock is on a file of its own because the store itself is normally replaced by a rename: a
  // lock on the old file would not hold back a writer that opens the new one.
  int lock = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return WinErrorFromErrno(errno);
  while (flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      uint32_t e = WinErrorFromErrno(errno);
      close(lock);
      return e;
    }
  }
  TTree tree;
  // Loaded only once the lock is held; a tree read earlier could miss another process's change and
  // undo it when stored.
  uint32_t result = Load(root, tree);
  if (result == 0) result = change(tree);
  if (result == 0) {
    // The store is the user's file like any other: replaced whole, through
    // a link to the file it names, never over a read-only one.
    TFileReplacement part;
    const std::string text = Serialize(tree);
    // The mode 0600 counts for a new store; an existing one keeps its own.
    int e = part.Begin(base + ".reg", nullptr, 0600);
    // When the write fails Commit is not reached, and the destructor of part removes the
    // unfinished file.
    if (e == 0) e = WriteAll(part.Fd(), text) ? part.Commit() : errno;
    if (e != 0) result = WinErrorFromErrno(e == EBUSY ? EWOULDBLOCK : e);
    if (e != 0 && !part.Reason().empty())
      tChangeReason =
          "Cannot create the file " + FileNameFromUtf8(base + ".reg") + ": " + FileNameFromUtf8(part.Reason());
  }
  close(lock);  // ends the flock
  return result;
}

// The result points into tree and is valid as long as that entry stays there; null when the path
// has no key.
TKey* FindKey(TTree& tree, std::string_view path) {
  auto parts = SplitPath(path);
  auto it = tree.find(OrderKey(parts, parts.size()));
  return it == tree.end() ? nullptr : &it->second;
}

// Searches in creation order without regard to case and answers the first match, or -1.
int FindValue(const TKey& key, std::string_view name) {
  for (size_t i = 0; i < key.values.size(); ++i)
    if (AnsiSameText(key.values[i].first, name)) return static_cast<int>(i);
  return -1;
}

}  // namespace

std::string RegRootName(TRegRoot root) {
  static const char* names[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG", "HKEY_CURRENT_USER",
                                "HKEY_DYN_DATA",     "HKEY_LOCAL_MACHINE",  "HKEY_USERS"};
  // The table follows the order of TRegRoot, and RootFile builds file names from it, so changing
  // an entry would lose sight of the existing store. The remainder keeps the index within the six
  // names.
  return names[static_cast<int>(root) % 6];
}

std::string RegistryFolder() { return NativeFolder(); }

const std::string& RegChangeReason() { return tChangeReason; }

bool RegKeyExists(TRegRoot root, std::string_view path) {
  TTree tree;
  // A store that does not parse leaves a tree with the root alone, so any other key counts as
  // missing.
  Load(root, tree);
  return FindKey(tree, path) != nullptr;
}

uint32_t RegCreateKey(TRegRoot root, std::string_view path) {
  return Change(root, [&](TTree& tree) {
    // Creating a key that exists succeeds and changes nothing in the tree.
    AddKey(tree, SplitPath(path));
    return 0u;
  });
}

uint32_t RegQueryValue(TRegRoot root, std::string_view path, std::string_view name, TRegValue* value) {
  TTree tree;
  Load(root, tree);
  TKey* key = FindKey(tree, path);
  // On a missing key or value *value is left untouched.
  if (!key) return ERROR_FILE_NOT_FOUND;
  int i = FindValue(*key, name);
  if (i < 0) return ERROR_FILE_NOT_FOUND;
  *value = key->values[static_cast<size_t>(i)].second;
  return 0;
}

uint32_t RegSetValue(TRegRoot root, std::string_view path, std::string_view name, const TRegValue& value) {
  return Change(root, [&](TTree& tree) {
    auto parts = SplitPath(path);
    AddKey(tree, parts);
    // AddKey has to run first: indexing a missing key would insert one with empty parts, which
    // Serialize would write as the root.
    TKey& key = tree[OrderKey(parts, parts.size())];
    int i = FindValue(key, name);
    if (i < 0)
      key.values.emplace_back(std::string(name), value);
    else
      key.values[static_cast<size_t>(i)].second = value;
    return 0u;
  });
}

uint32_t RegDeleteValue(TRegRoot root, std::string_view path, std::string_view name) {
  return Change(root, [&](TTree& tree) -> uint32_t {
    TKey* key = FindKey(tree, path);
    // An error from here makes Change skip the store, so the file is not rewritten.
    if (!key) return ERROR_FILE_NOT_FOUND;
    int i = FindValue(*key, name);
    if (i < 0) return ERROR_FILE_NOT_FOUND;
    key->values.erase(key->values.begin() + i);
    return 0;
  });
}

uint32_t RegDeleteKey(TRegRoot root, std::string_view path) {
  return Change(root, [&](TTree& tree) -> uint32_t {
    auto parts = SplitPath(path);
    if (parts.empty()) return ERROR_ACCESS_DENIED;
    std::string k = OrderKey(parts, parts.size());
    auto it = tree.find(k);
    if (it == tree.end()) return ERROR_FILE_NOT_FOUND;
    auto next = std::next(it);
    // One look at the next entry is enough because subkeys sort right behind their key: after "a",
    // the entry "a\x01b" refuses the removal, while "ab" does not.
    if (next != tree.end() && next->first.compare(0, k.size() + 1, k + '\x01') == 0) return ERROR_ACCESS_DENIED;
    tree.erase(it);
    return 0;
  });
}

uint32_t RegEnumKeys(TRegRoot root, std::string_view path, std::vector<std::string>* names) {
  names->clear();
  TTree tree;
  Load(root, tree);
  auto parts = SplitPath(path);
  std::string k = OrderKey(parts, parts.size());
  if (!tree.count(k)) return ERROR_FILE_NOT_FOUND;
  // The root's prefix is empty and matches each entry, the root included; the component count
  // below sorts those out.
  std::string prefix = parts.empty() ? std::string() : k + '\x01';
  for (auto it = tree.lower_bound(prefix); it != tree.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    // One component more than the path means a direct subkey: listing A takes A\B and passes over
    // A\B\C. The name comes from parts, as the map key is in lower case.
    if (it->second.parts.size() == parts.size() + 1) names->push_back(it->second.parts.back());
  }
  return 0;
}

uint32_t RegEnumValues(TRegRoot root, std::string_view path, std::vector<std::string>* names) {
  names->clear();
  TTree tree;
  Load(root, tree);
  TKey* key = FindKey(tree, path);
  if (!key) return ERROR_FILE_NOT_FOUND;
  for (const auto& v : key->values) names->push_back(v.first);
  return 0;
}
