/*
 * Turns launcher descriptions into the text of desktop entries and merged menu files, and reads
 * such text back. A command passes through two layers on its way out, first the quoting of each
 * argument and then the key-file escapes of the whole value, and reading undoes them in the
 * opposite order. Callers hold ANSI strings, which become UTF-8 as a value is escaped and ANSI
 * again as it is read. No state is kept between calls.
 */
#include "installer/desktop_entry.h"

#include <cstring>

#include "platform/core/classes.h"
#include "platform/core/exceptions.h"
#include "platform/core/files.h"
#include "platform/core/paths.h"
#include "platform/core/strings.h"
#include "platform/os/make_path.h"
#include "platform/os/replace_file.h"

namespace {

// strchr also finds the zero that ends its list, so without the first test a zero byte would count
// as reserved.
bool Reserved(char c) { return c && std::strchr(" \t\n\"'\\><~|&;$*?#()`=", c) != nullptr; }

// A value of a key-file line: UTF-8, with \\ \n \t \r escaped.
std::string KeyValue(const std::string& ansi) {
  std::string out;
  for (char c : AnsiToUtf8(ansi)) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Scans left to right, so an escaped backslash is used up before the letter behind it: the three
// characters \\n give a backslash and an n, not a line break. An unknown escape yields its second
// character, and a lone backslash at the end stays.
std::string KeyUnescape(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\\' && i + 1 < utf8.size()) {
      char n = utf8[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n;
    } else {
      out += utf8[i];
    }
  }
  return Utf8ToAnsi(out);
}

std::string XmlText(const std::string& ansi) {
  std::string out;
  for (char c : AnsiToUtf8(ansi)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// The four characters given a backslash are all reserved too, so a backslash is written only
// inside quotes, which ParseExecLine relies on. A percent sign alone doesn't call for quotes: 50%
// becomes 50%%, while a$b becomes "a\$b". An empty argument becomes a pair of quotes, so that it
// isn't lost.
std::string QuoteExecArgument(const std::string& argument) {
  std::string body;
  bool quote = argument.empty();
  for (char c : argument) {
    if (Reserved(c)) quote = true;
    if (c == '%') {
      body += "%%";
      continue;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') body += '\\';
    body += c;
  }
  return quote ? "\"" + body + "\"" : body;
}

std::string ExecLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = QuoteExecArgument(program);
  for (const std::string& a : arguments) line += " " + QuoteExecArgument(a);
  return line;
}

// Outside quotes a blank ends an argument and a backslash is an ordinary character; inside, a
// backslash takes the next character as it is. inArg is kept apart from current so that "" counts
// as an empty argument while a run of blanks yields none. An unclosed quote ends with the text.
std::vector<std::string> ParseExecLine(const std::string& exec) {
  std::vector<std::string> args;
  std::string current;
  bool inArg = false, quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        current += exec[++i];
      } else if (c == '"') {
        quoted = false;
      } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
        current += '%';
        ++i;
      } else {
        current += c;
      }
    } else if (c == ' ') {
      if (inArg) args.push_back(current);
      current.clear();
      inArg = false;
    } else if (c == '"') {
      quoted = inArg = true;
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      current += '%';
      ++i;
      inArg = true;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(current);
  return args;
}

std::string DesktopEntryText(const TDesktopEntry& e) {
  std::string t = "[Desktop Entry]\nType=" + e.Type + "\nName=" + KeyValue(e.Name) + "\n";
  if (e.Type == "Application") {
    // Both layers show in the file: for a $ in an argument ExecLine puts one backslash before it
    // and KeyValue doubles that, giving \\$.
    t += "Exec=" + KeyValue(ExecLine(NativePath(e.Program), e.Arguments)) + "\n";
    if (!e.Path.empty()) t += "Path=" + KeyValue(NativePath(e.Path)) + "\n";
    t += "Terminal=false\n";
  }
  if (e.Type == "Link") t += "URL=" + KeyValue(e.URL) + "\n";
  if (!e.Icon.empty()) t += "Icon=" + KeyValue(NativePath(e.Icon)) + "\n";
  if (e.NoDisplay) t += "NoDisplay=true\n";
  return t;
}

bool ReadDesktopEntry(const std::string& path, TDesktopEntry& entry) {
  TStringList lines;
  try {
    lines.LoadFromFile(path);
  } catch (const Exception&) {
    return false;
  }
  entry = TDesktopEntry{};
  // Type starts as "Application", which would let a file without a Type key pass the final test.
  entry.Type.clear();
  bool inGroup = false;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string line = lines[i];
    if (!line.empty() && line[0] == '[') {
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    // Only the first equals sign splits the line, so a URL with a query keeps its own.
    size_t eq = line.find('=');
    if (!inGroup || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), raw = line.substr(eq + 1);
    if (key == "Type") entry.Type = raw;
    if (key == "Name") entry.Name = KeyUnescape(raw);
    if (key == "Path") entry.Path = KeyUnescape(raw);
    if (key == "Icon") entry.Icon = KeyUnescape(raw);
    if (key == "URL") entry.URL = KeyUnescape(raw);
    if (key == "NoDisplay") entry.NoDisplay = raw == "true";
    if (key == "Exec") {
      std::vector<std::string> args = ParseExecLine(KeyUnescape(raw));
      if (!args.empty()) {
        entry.Program = args.front();
        entry.Arguments.assign(args.begin() + 1, args.end());
      }
    }
  }
  return !entry.Type.empty();
}

void WriteDesktopEntry(const std::string& path, const TDesktopEntry& entry, unsigned mode) {
  uint32_t err = WriteFileReplacing(path, DesktopEntryText(entry));
  // The mode is set on the finished file, so a failure here raises the error with the new text
  // already in place.
  if (err == 0 && !SetFileMode(path, mode)) err = 5;
  if (err != 0) throw EInOutError("Cannot create the file " + path, static_cast<int>(err));
}

std::string ProgramIconFile(const std::string& program) {
  if (program.empty()) return {};
  for (const char* ext : {".svg", ".png"}) {
    const std::string icon = ChangeFileExt(program, ext);
    if (icon != program && FileExists(icon)) return icon;
  }
  return {};
}

std::string MenuFileText(const std::string& menuName, const std::string& directoryFile,
                         const std::vector<std::string>& entryFiles) {
  std::string t =
      "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
      "<Menu>\n  <Name>Applications</Name>\n  <Menu>\n    <Name>" +
      XmlText(menuName) + "</Name>\n    <Directory>" + XmlText(directoryFile) + "</Directory>\n    <Include>\n";
  for (const std::string& f : entryFiles) t += "      <Filename>" + XmlText(f) + "</Filename>\n";
  return t + "    </Include>\n  </Menu>\n</Menu>\n";
}

std::vector<std::string> MenuFileEntries(const std::string& text) {
  std::vector<std::string> out;
  const std::string open = "<Filename>", close = "</Filename>";
  for (size_t p = text.find(open); p != std::string::npos; p = text.find(open, p)) {
    p += open.size();
    size_t end = text.find(close, p);
    if (end == std::string::npos) break;
    std::string v = text.substr(p, end - p);
    // The ampersand comes last: the name &lt; is stored as &amp;lt; and undoing the ampersand
    // first would leave &lt; for a later step to turn into <.
    const std::pair<const char*, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    for (const auto& [from, to] : entities)
      for (size_t q = v.find(from); q != std::string::npos; q = v.find(from, q + 1)) v.replace(q, std::strlen(from), 1, to);
    out.push_back(Utf8ToAnsi(v));
    p = end;
  }
  return out;
}

std::string DesktopFileId(const std::string& text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // Different texts can give one id: "a b" and "a/b" both become a_b. Testing the unsigned value
    // keeps bytes from 0x80 up, which a signed char would make negative and so below 0x20.
    out += (c == '/' || c == '\\' || c == ' ' || u < 0x20 || c == ':' || c == '"') ? '_' : c;
  }
  return out.empty() ? "_" : out;
}
